/*
 * Builds a hover from up to two parts: the listing row of the line under the cursor, taken from
 * the last run, and a text about the word there, chosen by the word's kind. hover finds the line
 * and the word in the present text, then word_text hands the word to the helper for mnemonics,
 * symbols or reserved words, or answers numbers, strings and devices itself. An empty string from
 * a helper means nothing to show, and with no part left there is no hover. When korva's reading of
 * the text is absent, its problem is the answer instead.
 */
#include "features/hover.h"

#include <vector>

#include "facts.h"
#include "kvutil.h"

namespace korva::lsp {

const char *const kStaleNote = "(from the last run of korva; the text has changed since)";

namespace {

std::string cycles_text(int n) {
    return std::to_string(n) + (n == 1 ? " cycle" : " cycles");
}

// Takes bits from the low end and puts each in front, so 5 grows as 1, 01, 101 and gives 101B. The
// body runs before the test, so 0 gives 0B rather than a bare B.
std::string binary(unsigned v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + (v & 1)));
        v >>= 1;
    } while (v);
    return s + "B";
}

std::string value_text(unsigned v) {
    return korva::hex_number(v, 4) + ", " + std::to_string(v) + ", " + binary(v);
}

// "0805  48 B2  2 cycles": a statement's row of the listing.
std::string statement_text(const RunResult &r, const korva::LISTED_LINE &l) {
    std::string s = hex_digits(static_cast<unsigned>(l.address), 4);
    if (l.nbytes) {
        s += " ";
        // The row holds no bytes itself: first_byte is where its nbytes start in the listing's
        // shared array.
        for (std::uint32_t k = 0; k < l.nbytes; ++k)
            s += " " + hex_digits(r.facts.listing.bytes[l.first_byte + k], 2);
    }
    // A negative count means the row has no cycles to show; 0 is shown.
    if (l.cycles >= 0) s += "  " + cycles_text(l.cycles);
    if (l.error != ' ') s += "  (error " + std::string(1, l.error) + ")";
    return s;
}

// A word with forms gets one line for each, and the dagger note once at the end if any form's
// notes carry a dagger. A word without forms gets the pseudo-op help if there is one, else an
// empty string.
std::string mnemonic_text(std::string_view word) {
    std::vector<const Form *> fs = forms_of(word);
    if (fs.empty()) {
        const OPCODE *row = is_mnemonic(word) ? korva::find_code(upper(word).c_str()) : nullptr;
        const char *h = row && (row->attr & korva::PSEUDO_OP) ? pseudo_help(row->valu) : nullptr;
        return h ? h : "";
    }
    std::string s = upper(word) + ":";
    bool dagger = false;
    for (const Form *f : fs) {
        s += "\n  " + f->form + "    " + f->bytes + "    " + cycles_text(f->cycles);
        if (!f->notes.empty()) s += "    " + f->notes;
        dagger = dagger || has_dagger(f->notes);
    }
    if (dagger) s += std::string("\n") + kDaggerNote;
    return s;
}

std::string reserved_text(std::string_view word) {
    const Reserved *rw = find_reserved(word);
    if (!rw) return "";
    std::string s = upper(word) + ": " + rw->kind;
    // A negative value marks a reserved word without one, so only its kind is shown.
    if (rw->value >= 0)
        s += ", " + korva::hex_number(static_cast<unsigned>(rw->value), 1) + " (" +
             std::to_string(rw->value) + ")";
    return s;
}

// A user symbol: its kind and defining line from the last run's reading (or
// the current one where no run completed), its value from the run's listing.
std::string symbol_text(const Snapshot &s, std::string_view name) {
    // Index and text must come from the same side: the index's word offsets count only in the text
    // it was read from.
    const bool from_run = s.run && s.run->index;
    const SourceIndex &facts = from_run ? *s.run->index : s.index;
    const Text &facts_text = from_run ? s.run->text : s.text;
    auto def = facts.defs.find(std::string(name));
    std::string kind = "label", where;
    if (def != facts.defs.end()) {
        if (facts.is_equ(def->second)) kind = "EQU";
        where = ", defined on line " +
                std::to_string(facts_text.proto_line(facts.words[def->second].begin) + 1);
    }
    korva::word v = 0;
    // The value is looked up before a missing definition is reported, so a name the run gives a
    // value but the index does not define is still shown, as a label without a line.
    if (s.run && s.run->value_of(name, v))
        return std::string(name) + ": " + kind + " " + korva::hex_number(v, 4) + " (" +
               std::to_string(v) + ")" + where;
    if (def == facts.defs.end()) return std::string(name) + ": not defined";
    return std::string(name) + ": " + kind + " (no value in the last run)" + where;
}

std::string word_text(const Snapshot &s, const Word &w) {
    std::string_view t = s.index.text(w);
    switch (w.kind) {
    case korva::W_MNEMONIC:
    case korva::W_DOTTED: return mnemonic_text(t);
    case korva::W_LABEL:
        // A reserved word in the label field is no label: korva refused it.
        return s.index.is_symbol(w) ? symbol_text(s, t) : reserved_text(t);
    case korva::W_NAME: return symbol_text(s, t);
    case korva::W_RESERVED: return reserved_text(t);
    case korva::W_NUMBER:
        // The value korva's lexer made of it; a word korva did not read has none.
        if (!w.read) return "";
        return std::string(t) + ": " +
               (w.bad ? std::string("a digit does not fit the number's base") : value_text(w.valu));
    case korva::W_STRING: return w.read ? "string as a value: " + value_text(w.valu) : "";
    case korva::W_DEVICE: {
        const korva::DEVICE *dv = korva::find_device(std::string(t));
        if (!dv) return "";
        return std::string(dv->name) + ": program memory " + korva::hex_number(dv->zev.addr, 4) +
               " to " + korva::hex_number(korva::PM_LAST, 4) + " (" +
               std::to_string(dv->zev.msize) + " bytes)";
    }
    default: return "";
    }
}

} // namespace

std::optional<HoverInfo> hover(const Snapshot &s, std::size_t offset) {
    if (s.index.lines.empty() && !s.index.problem.empty()) {
        // korva's reading of the text is not there: say why.
        HoverInfo h{s.index.problem, std::nullopt};
        if (s.stale && s.run) h.text += std::string("\n") + kStaleNote;
        return h;
    }
    std::size_t k = s.text.korva_line_of(offset);
    const Line *li = s.index.line(k); // null after END: korva reads nothing there
    std::vector<std::string> parts;
    const RunResult *r = s.run;
    // After an edit the listing's row k describes the cursor's line only if
    // that line still reads as it did.
    bool same_line =
        r &&
        (!s.stale || (k <= r->text.korva_lines() && r->text.korva_line(k) == s.text.korva_line(k)));
    if (r && li && same_line) {
        const korva::LISTED_LINE *l = r->listed(k);
        if (l && l->address >= 0 && !li->is_pseudo(korva::PS_EQU) &&
            !li->is_pseudo(korva::PS_DEVICE))
            parts.push_back(statement_text(*r, *l));
    }
    const Word *w = nullptr;
    if (li) {
        // word_at works on the whole text, so the line is compared too: a word of another line
        // must not be shown beside this line's listing row.
        int wi = s.index.word_at(offset);
        if (wi >= 0 && s.index.words[wi].line == k) w = &s.index.words[wi];
    }
    if (w) {
        std::string t = word_text(s, *w);
        if (!t.empty()) parts.push_back(t);
    }
    if (parts.empty()) return std::nullopt;
    HoverInfo h;
    for (const std::string &p : parts)
        h.text += (h.text.empty() ? "" : "\n") + p;
    if (s.stale && r) h.text += std::string("\n") + kStaleNote;
    if (w) h.word = Span{w->begin, w->end};
    return h;
}

} // namespace korva::lsp
