/*
 * Answers two editor requests from the index of the cursor's line: which words may stand at the
 * cursor, and which operand forms the instruction before it has. Both go through statement_line
 * first, and a null from it ends the request with nothing to show. completion then narrows by
 * position, and the order of its tests matters: column 1, strings and labels are ruled out before
 * the mnemonic field, DEVICE operands and other operands are told apart. Symbol names come from
 * the index and, when a run is present, from the run too, which also supplies their values.
 */
#include "features/completion.h"

#include <set>

#include "facts.h"
#include "kvutil.h"

namespace korva::lsp {

namespace {

// korva's line of offset, when korva reads it and offset is in its statement.
const Line *statement_line(const Snapshot &s, std::size_t offset) {
    const Line *li = s.index.line(s.text.korva_line_of(offset));
    // An offset equal to comment still passes, so a cursor directly before the comment counts as
    // in the statement.
    if (!li || li->eof || offset > li->comment) return nullptr;
    return li;
}

} // namespace

std::vector<CompletionEntry> completion(const Snapshot &s, std::size_t off) {
    std::vector<CompletionEntry> items;
    const Line *li = statement_line(s, off);
    // In column 1 a new word would be a label, so nothing is offered there.
    if (!li || off == li->begin) return items;
    const std::string &b = s.text.bytes();
    int wi = s.index.word_at(off);
    // At the opening quote itself the cursor is not yet inside the string, hence the strict
    // comparison.
    if (wi >= 0 && s.index.words[wi].kind == korva::W_STRING && off > s.index.words[wi].begin)
        return items;
    if (li->label >= 0) {
        const Word &l = s.index.words[li->label];
        // The colon belongs to the label: with LOOP: at offsets 0 to 4, offsets up to 5 give
        // nothing.
        if (off <= l.end + (l.end < b.size() && b[l.end] == ':' ? 1 : 0)) return items;
    }
    // With no mnemonic yet, the whole rest of the statement counts as the mnemonic field. Past
    // this point li->mnemonic is a valid index.
    bool in_mnemonic = li->mnemonic < 0 || off <= s.index.words[li->mnemonic].end;
    if (li->dotted && in_mnemonic) {
        for (const OPCODE &row : korva::opctbl)
            if ((row.attr & korva::PSEUDO_OP) && row.valu == korva::PS_DEVICE)
                items.push_back({row.oname, CompletionEntry::Keyword, pseudo_help(row.valu)});
        return items;
    }
    if (in_mnemonic) {
        for (const std::string &m : mnemonics()) {
            std::string detail;
            for (const Form *f : forms_of(m))
                detail += (detail.empty() ? "" : "; ") + f->form;
            items.push_back({m, CompletionEntry::Keyword, detail});
        }
        // DEVICE is left out because the dotted branch above offers it.
        for (const OPCODE &row : korva::opctbl)
            if ((row.attr & korva::PSEUDO_OP) && row.valu != korva::PS_DEVICE)
                items.push_back({row.oname, CompletionEntry::Keyword, pseudo_help(row.valu)});
        return items;
    }
    const OPCODE *m = korva::find_code(upper(s.index.text(li->mnemonic)).c_str());
    if (m && (m->attr & korva::PSEUDO_OP) && m->valu == korva::PS_DEVICE) {
        for (const korva::DEVICE &dv : korva::devices)
            items.push_back({dv.name, CompletionEntry::Device,
                             "program memory from " + korva::hex_number(dv.zev.addr, 4)});
        return items;
    }
    for (const Reserved &rw : reserved_words()) {
        if (std::string(rw.name) == "$") continue;
        std::string detail = rw.kind;
        if (rw.value >= 0) detail += " " + korva::hex_number(static_cast<unsigned>(rw.value), 4);
        items.push_back({rw.name,
                         rw.value >= 0 ? CompletionEntry::Constant : CompletionEntry::Keyword,
                         detail});
    }
    // The set merges names known to both the index and the run, and gives them in sorted order.
    std::set<std::string> names;
    for (const auto &kv : s.index.defs)
        names.insert(kv.first);
    if (s.run)
        for (const auto &kv : s.run->symbols())
            names.insert(kv.first);
    for (const std::string &n : names) {
        korva::word v;
        items.push_back({n, CompletionEntry::Symbol,
                         s.run && s.run->value_of(n, v) ? korva::hex_number(v, 4) : ""});
    }
    return items;
}

std::optional<SignatureHelpInfo> signature_help(const Snapshot &s, std::size_t off) {
    const Line *li = statement_line(s, off);
    if (!li || li->mnemonic < 0) return std::nullopt;
    const Word &m = s.index.words[li->mnemonic];
    if (off <= m.end) return std::nullopt;
    std::vector<const Form *> fs = forms_of(s.index.text(m));
    if (fs.empty()) return std::nullopt;
    // The operand the cursor is in: the commas before it outside brackets and
    // the strings korva reads on the line.
    SignatureHelpInfo h;
    const std::vector<Span> ops = s.index.operands(*li, s.text.bytes());
    // The last operand is never counted, so the result stays a valid operand number. A cursor at
    // an operand's end still belongs to that operand.
    for (std::size_t k = 0; k + 1 < ops.size(); ++k)
        if (ops[k].end < off) ++h.active_parameter;
    bool chosen = false;
    for (std::size_t n = 0; n < fs.size(); ++n) {
        const Form *f = fs[n];
        SignatureInfo sig;
        sig.label = f->form;
        std::size_t sp = sig.label.find(' ');
        if (sp != std::string::npos) {
            int dep = 0;
            std::size_t from = sp + 1;
            for (std::size_t i = from; i <= sig.label.size(); ++i) {
                // The end of the label acts as a final comma. For "LD A,#i" the scan starts at 3
                // and yields {3,4} and {5,7}; commas inside brackets do not split.
                char c = i < sig.label.size() ? sig.label[i] : ',';
                if (c == '[')
                    ++dep;
                else if (c == ']')
                    --dep;
                if (c == ',' && dep <= 0) {
                    sig.parameters.push_back({from, i});
                    from = i + 1;
                }
            }
        }
        // When no form has enough operands, active_signature stays 0, the first form.
        if (!chosen && sig.parameters.size() > h.active_parameter) {
            h.active_signature = n;
            chosen = true;
        }
        sig.documentation = f->bytes + ", " + std::to_string(f->cycles) +
                            (f->cycles == 1 ? " cycle" : " cycles") +
                            (!f->notes.empty() ? "; " + f->notes : "") +
                            (has_dagger(f->notes) ? std::string("\n") + kDaggerNote : "");
        h.signatures.push_back(std::move(sig));
    }
    return h;
}

} // namespace korva::lsp
