#include "features/tokens.h"

#include <algorithm>
#include <unordered_set>

#include "facts.h"
#include "kvutil.h"

namespace korva::lsp {

const std::vector<std::string> &token_types() {
    static const std::vector<std::string> names = {"mnemonic", "pseudoOperation", "label",
                                                   "constant", "register",        "operator",
                                                   "number",   "string",          "comment"};
    return names;
}

const std::vector<std::string> &token_modifiers() {
    static const std::vector<std::string> names = {"declaration", "undefined", "unused",
                                                   "defaultLibrary"};
    return names;
}

std::vector<std::string> undefined_names(const RunResult &r) {
    std::vector<std::string> out;
    if (!r.index || !r.facts.listing.complete) return out;
    const SourceIndex &ix = *r.index;
    for (const RunDiagnostic &d : r.facts.diagnostics) {
        if (d.kind != RunDiagnostic::Error || d.letter != 'U') continue;
        const Line *l = ix.line(d.line);
        if (!l) continue;
        for (std::uint32_t w = l->first_word; w < l->first_word + l->words; ++w) {
            korva::word v;
            if (ix.words[w].kind == korva::W_NAME && !r.value_of(ix.text(w), v))
                out.emplace_back(ix.text(w));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// What a reserved word is: a register, a special register, a vector or an
// operator word.
void reserved_token(std::string_view name, SemanticToken &t) {
    const Reserved *r = find_reserved(name);
    if (!r || r->value < 0) {
        t.type =
            r && std::string_view(r->kind).substr(0, 8) == "register" ? TokRegister : TokOperator;
        return;
    }
    t.type = r->value < 0x100 ? TokRegister : TokConstant;
    t.modifiers = ModDefaultLibrary;
}

} // namespace

std::vector<SemanticToken> semantic_tokens(const Snapshot &s, Span range) {
    std::vector<SemanticToken> out;
    const SourceIndex &ix = s.index;
    std::vector<bool> unused(ix.words.size(), false);
    for (int w : ix.unused_labels())
        unused[static_cast<std::size_t>(w)] = true;
    std::unordered_set<std::string> undefined;
    if (s.run)
        for (std::string &n : undefined_names(*s.run))
            if (!ix.defs.count(n)) undefined.insert(std::move(n));
    for (const Line &l : ix.lines) {
        if (l.eof || l.end < range.begin) continue;
        if (l.begin > range.end) break;
        for (std::uint32_t wi = l.first_word; wi < l.first_word + l.words; ++wi) {
            const Word &w = ix.words[wi];
            SemanticToken t{{w.begin, w.end}, TokLabel, 0};
            switch (w.kind) {
            case korva::W_LABEL:
                if (!ix.is_symbol(w)) continue;
                t.type = l.is_pseudo(korva::PS_EQU) ? TokConstant : TokLabel;
                t.modifiers = ModDeclaration | (unused[wi] ? ModUnused : 0u);
                break;
            case korva::W_MNEMONIC:
            case korva::W_DOTTED:
                if (static_cast<int>(wi) != l.mnemonic || !l.opcod) continue;
                t.type = l.opcod->attr & korva::PSEUDO_OP ? TokPseudoOperation : TokMnemonic;
                break;
            case korva::W_NAME: {
                auto def = ix.defs.find(std::string(ix.text(w)));
                if (def != ix.defs.end())
                    t.type = ix.is_equ(def->second) ? TokConstant : TokLabel;
                else if (undefined.count(std::string(ix.text(w))))
                    t.modifiers = ModUndefined;
                break;
            }
            case korva::W_RESERVED: reserved_token(ix.text(w), t); break;
            case korva::W_NUMBER: t.type = TokNumber; break;
            case korva::W_STRING: t.type = TokString; break;
            case korva::W_DEVICE:
                if (!korva::find_device(std::string(ix.text(w)))) continue;
                t.type = TokConstant;
                t.modifiers = ModDefaultLibrary;
                break;
            default: continue;
            }
            out.push_back(t);
        }
        if (l.comment < l.end) out.push_back({{l.comment, l.end}, TokComment, 0});
    }
    return out;
}

} // namespace korva::lsp
