/*
 * Answers symbol requests from the present text's index, and asks the last run only for symbol
 * values. Each cursor request starts in symbol_at, which gives a word's place in the index or -1;
 * its text then serves as the key to the definition in defs or to the uses. rename returns either
 * an error or the spans to replace, never both, and changes no text itself. document_symbols needs
 * no cursor and lists the definitions.
 */
#include "features/navigation.h"

#include <algorithm>

#include "facts.h"
#include "kveval.h"
#include "kvutil.h"

namespace korva::lsp {

int symbol_at(const Snapshot &s, std::size_t offset) {
    int w = s.index.word_at(offset);
    if (w < 0 || !s.index.is_symbol(s.index.words[w])) return -1;
    return w;
}

std::optional<Span> definition(const Snapshot &s, std::size_t offset) {
    int w = symbol_at(s, offset);
    if (w < 0) return std::nullopt;
    auto def = s.index.defs.find(std::string(s.index.text(w)));
    if (def == s.index.defs.end()) return std::nullopt;
    const Word &d = s.index.words[def->second];
    return Span{d.begin, d.end};
}

std::vector<Reference> references(const Snapshot &s, std::size_t offset) {
    std::vector<Reference> out;
    int w = symbol_at(s, offset);
    if (w < 0) return out;
    for (int u : s.index.uses(s.index.text(w))) {
        const Word &x = s.index.words[u];
        out.push_back({{x.begin, x.end}, x.kind == korva::W_LABEL});
    }
    return out;
}

namespace {

// A name is known by a definition in the present text or a value in the last run; v is filled only
// because value_of needs it.
bool known(const Snapshot &s, std::string_view name) {
    korva::word v;
    return s.index.defs.count(std::string(name)) || (s.run && s.run->value_of(name, v));
}

// Why name cannot be a symbol, or "".
std::string bad_name(const std::string &nn) {
    if (nn.empty() || !korva::is_alpha(nn[0]))
        return "'" + nn +
               "' is not a valid symbol: a symbol starts with a letter (A to Z, a to z, or one of "
               "! $ % & : ? \\ ^ _ { | } ~ `)";
    for (char c : nn)
        if (!korva::is_alnum(c))
            return "'" + nn + "' is not a valid symbol: a symbol holds only letters and digits";
    // A colon passes as a letter above, so A: gets this far; written as a label it would turn into
    // A. A lone colon is let through.
    if (nn.size() > 1 && nn.back() == ':')
        return "'" + nn + "' is not a valid symbol: a colon at the end of a label is dropped";
    if (nn.size() > static_cast<std::size_t>(korva::LINE_KEEP))
        return "'" + nn.substr(0, 20) + "...' is not a valid symbol: only " +
               std::to_string(korva::LINE_KEEP) + " characters of a name count";
    if (find_reserved(nn)) return "'" + nn + "' is a reserved word";
    if (is_mnemonic(nn)) return "'" + nn + "' is a mnemonic";
    return "";
}

} // namespace

std::optional<RenameTarget> prepare_rename(const Snapshot &s, std::size_t offset) {
    int w = symbol_at(s, offset);
    if (w < 0 || !known(s, s.index.text(w))) return std::nullopt;
    const Word &x = s.index.words[w];
    return RenameTarget{{x.begin, x.end}, std::string(s.index.text(x))};
}

RenameResult rename(const Snapshot &s, std::size_t offset, const std::string &nn) {
    RenameResult r;
    int w = symbol_at(s, offset);
    if (w < 0 || !s.index.defs.count(std::string(s.index.text(w)))) {
        r.error = "there is no symbol defined in this document at this position";
        return r;
    }
    std::string old(s.index.text(w));
    r.error = bad_name(nn);
    korva::word v;
    // Taking a name already in use would merge two symbols, so both the present text and the last
    // run are asked. The old name itself is exempt, and renaming to it changes nothing.
    if (r.error.empty() && nn != old && (s.index.used(nn) || (s.run && s.run->value_of(nn, v))))
        r.error = "'" + nn + "' is taken: it is already a symbol of this program";
    if (!r.error.empty()) return r;
    for (int u : s.index.uses(old))
        r.edits.push_back({s.index.words[u].begin, s.index.words[u].end});
    return r;
}

std::vector<SymbolEntry> document_symbols(const Snapshot &s, const std::string *query) {
    std::vector<int> defs;
    // An empty search text, from a null or an empty query, takes every symbol; otherwise letter
    // case is ignored and a match anywhere in the name counts.
    std::string q = query ? upper(*query) : std::string();
    for (const auto &d : s.index.defs)
        if (q.empty() || upper(d.first).find(q) != std::string::npos) defs.push_back(d.second);
    // Sorted by word number, the symbols come in the order of the index's words instead of the
    // order defs keeps.
    std::sort(defs.begin(), defs.end());
    std::vector<SymbolEntry> out;
    out.reserve(defs.size());
    for (int d : defs) {
        const Word &w = s.index.words[d];
        const Line &l = s.index.lines[w.line - 1];
        SymbolEntry e;
        e.name = std::string(s.index.text(w));
        e.equ = l.is_pseudo(korva::PS_EQU);
        e.detail = e.equ ? "EQU" : "label";
        korva::word v;
        if (s.run && s.run->value_of(e.name, v)) e.detail += " " + korva::hex_number(v, 4);
        e.line = {l.begin, l.end};
        e.word = {w.begin, w.end};
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace korva::lsp
