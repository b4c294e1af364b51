#include "source.h"

#include <algorithm>
#include <cstring>

#include "facts.h"
#include "kveval.h"

namespace korva::lsp {

// Letters and word characters are the assembler's own classes.
bool is_letter(unsigned char c) {
    return korva::is_alpha(static_cast<char>(c)) != 0;
}

bool is_word_char(unsigned char c) {
    return korva::is_alnum(static_cast<char>(c)) != 0;
}

bool is_dropped(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F;
}

int SourceIndex::token_at(std::size_t offset) const {
    auto it = std::upper_bound(tokens.begin(), tokens.end(), offset,
                               [](std::size_t o, const Token &t) { return o < t.begin; });
    if (it == tokens.begin()) return -1;
    --it;
    if (offset <= it->end) return static_cast<int>(it - tokens.begin());
    return -1;
}

const LineInfo *SourceIndex::line_info(std::size_t line) const {
    if (line == 0 || line > lines.size()) return nullptr;
    return &lines[line - 1];
}

namespace {

struct Lexer {
    const std::string &b;
    std::size_t end;
    SourceIndex &ix;
    std::size_t line;

    std::size_t word_end(std::size_t i) const {
        while (i < end && is_word_char(static_cast<unsigned char>(b[i])))
            ++i;
        return i;
    }
    std::size_t skip_blanks(std::size_t i) const {
        while (i < end &&
               (b[i] == ' ' || b[i] == '\t' || is_dropped(static_cast<unsigned char>(b[i]))))
            ++i;
        return i;
    }
    int add(TokKind k, std::size_t from, std::size_t to, std::string text) {
        ix.tokens.push_back({k, from, to, line, std::move(text), true});
        return static_cast<int>(ix.tokens.size()) - 1;
    }
    // The operand field from i on; returns the comment's offset.
    std::size_t operands(std::size_t i, bool device) {
        while (i < end) {
            unsigned char c = static_cast<unsigned char>(b[i]);
            if (c == ';') return i;
            if (c == '\'' || c == '"') {
                std::size_t j = i + 1;
                while (j < end && b[j] != static_cast<char>(c))
                    ++j;
                bool closed = j < end;
                int t = add(TokKind::String, i, closed ? j + 1 : end, b.substr(i + 1, j - i - 1));
                ix.tokens[t].closed = closed;
                i = closed ? j + 1 : end;
                continue;
            }
            if (c >= '0' && c <= '9') {
                std::size_t j = word_end(i);
                add(TokKind::Number, i, j, b.substr(i, j - i));
                i = j;
                continue;
            }
            if (is_letter(c)) {
                std::size_t j = word_end(i);
                std::string w = b.substr(i, j - i);
                if (device)
                    add(TokKind::Device, i, j, w);
                else if (find_reserved(w))
                    add(TokKind::Reserved, i, j, w);
                else
                    add(TokKind::Name, i, j, w);
                i = j;
                continue;
            }
            ++i;
        }
        return end;
    }
};

} // namespace

bool index_line(const Text &text, std::size_t k, SourceIndex &ix) {
    const std::string &b = text.bytes();
    std::size_t start = text.korva_start(k), end = text.korva_end(k);
    Lexer lx{b, end, ix, k};
    LineInfo li;
    li.line = k;
    li.comment = end;
    std::size_t i = start;
    bool is_end = false;
    if (i < end) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (is_letter(c)) {
            std::size_t j = lx.word_end(i);
            std::size_t name_end = j;
            if (name_end > i + 1 && b[name_end - 1] == ':') --name_end;
            li.label = lx.add(TokKind::Label, i, name_end, b.substr(i, name_end - i));
            i = j;
        } else if (c == '.') {
            li.dotted = true;
            ++i;
        } else if (c != ' ' && c != '\t' && c != ';') {
            while (i < end && b[i] != ' ' && b[i] != '\t')
                ++i;
        }
    }
    if (!li.dotted) i = lx.skip_blanks(i);
    if (i < end && b[i] != ';' && is_letter(static_cast<unsigned char>(b[i]))) {
        std::size_t j = lx.word_end(i);
        li.mnemonic = lx.add(TokKind::Mnemonic, i, j, b.substr(i, j - i));
        i = j;
    }
    li.operands = i;
    std::string m = li.mnemonic >= 0 ? upper(ix.tokens[li.mnemonic].text) : "";
    li.comment = lx.operands(i, m == "DEVICE");
    is_end = m == "END" && !li.dotted;
    ix.lines.push_back(li);
    return is_end;
}

SourceIndex index_source(const Text &text) {
    SourceIndex ix;
    ix.tokens.reserve(text.korva_lines() * 3);
    ix.lines.reserve(text.korva_lines());
    for (std::size_t k = 1; k <= text.korva_lines(); ++k)
        if (index_line(text, k, ix)) break;
    ix.defs.reserve(ix.lines.size() / 2 + 16);
    for (std::size_t t = 0; t < ix.tokens.size(); ++t) {
        const Token &tok = ix.tokens[t];
        if (tok.kind == TokKind::Label && !find_reserved(tok.text))
            ix.defs.emplace(tok.text, static_cast<int>(t));
    }
    return ix;
}

namespace {

bool is_use(const Token &t, const std::string &name) {
    return (t.kind == TokKind::Name || t.kind == TokKind::Label) && t.text == name &&
           !(t.kind == TokKind::Label && find_reserved(t.text));
}

} // namespace

std::vector<int> SourceIndex::uses(const std::string &name) const {
    std::vector<int> out;
    for (std::size_t t = 0; t < tokens.size(); ++t)
        if (is_use(tokens[t], name)) out.push_back(static_cast<int>(t));
    return out;
}

bool SourceIndex::used(const std::string &name) const {
    for (const Token &t : tokens)
        if (is_use(t, name)) return true;
    return false;
}

std::optional<unsigned> number_value(const std::string &word) {
    if (word.empty()) return std::nullopt;
    std::string w = upper(word);
    unsigned base = 10;
    std::string digits = w;
    char last = w.back();
    if (last == 'H' || last == 'B' || last == 'O' || last == 'Q' || last == 'D') {
        base = last == 'H' ? 16 : last == 'B' ? 2 : last == 'D' ? 10 : 8;
        digits = w.substr(0, w.size() - 1);
    }
    if (digits.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (d >= base) return std::nullopt;
        v = (v * base + d) & 0xFFFF;
    }
    return v;
}

unsigned string_value(const std::string &content) {
    std::string s;
    for (char c : content)
        if (!is_dropped(static_cast<unsigned char>(c))) s += c;
    if (s.empty()) return 0;
    unsigned v = static_cast<unsigned char>(s[0]);
    if (s.size() >= 2) v = v * 256 + static_cast<unsigned char>(s[1]);
    return v;
}

} // namespace korva::lsp
