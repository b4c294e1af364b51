// The source formatter: see format.h. The fields are korva's words of the
// line (index.h); what lies between them is blanks, which korva skips.
#include "format.h"

#include <algorithm>
#include <string_view>

#include "kvutil.h"
#include "scan.h"

namespace korva::lsp {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

struct Fields {
    std::string_view label, mnemonic, operands, comment;
};

// The fields of korva's line l of text; false for a line to leave as it is.
bool split(std::string_view b, const SourceIndex &ix, const Line &l, Fields &f) {
    if (l.eof || l.dotted || l.is_pseudo(korva::PS_DEVICE)) return false;
    const std::size_t begin = l.begin, end = l.end;
    if (begin == end) return false;
    for (std::size_t i = begin; i < l.comment; ++i)
        if (dropped_byte(static_cast<unsigned char>(b[i]))) return false;
    for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
        if (ix.words[w].kind == korva::W_STRING && !ix.words[w].closed) return false;
    std::size_t i = begin;
    if (l.label >= 0) {
        const Word &w = ix.words[l.label];
        if (w.begin != begin) return false;
        i = w.end;
        if (i < end && b[i] == ':') i++; /* the colon korva drops stays with the label */
        if (i < end && !is_blank(b[i]) && b[i] != ';') return false;
        f.label = b.substr(begin, i - begin);
    } else if (!is_blank(b[begin])) {
        return false; /* a comment line, or no letter in column 1 */
    }
    while (i < end && is_blank(b[i]))
        i++;
    if (i == end || i == l.comment) {
        if (f.label.empty()) return false; /* an empty or comment line */
        f.comment = b.substr(l.comment, end - l.comment);
        return true;
    }
    if (l.mnemonic < 0 || ix.words[l.mnemonic].begin != i) return false; /* no word here */
    const Word &m = ix.words[l.mnemonic];
    f.mnemonic = b.substr(m.begin, m.end - m.begin);
    std::size_t o = m.end;
    while (o < l.comment && is_blank(b[o]))
        o++;
    std::size_t e = l.comment;
    while (e > o && is_blank(b[e - 1]))
        e--;
    f.operands = b.substr(o, e - o);
    f.comment = b.substr(l.comment, end - l.comment);
    return true;
}

// The column where a field starts: its own, or one blank after the text
// before it.
long long field_start(long long wanted, std::size_t used) {
    long long after = static_cast<long long>(used) + 1;
    return std::max(wanted, after);
}

// The line laid out, or false when it stays as it is.
bool layout(std::string_view b, const SourceIndex &ix, const Line &l, const FormatOptions &opt,
            std::string &out) {
    if (l.end - l.begin > static_cast<std::size_t>(korva::LINE_KEEP)) return false;
    Fields f;
    if (!split(b, ix, l, f)) return false;
    struct Part {
        std::string_view text;
        long long column;
    };
    Part parts[3] = {{f.mnemonic, opt.mnemonic_column},
                     {f.operands, opt.operand_column},
                     {f.comment, opt.comment_column}};
    /* the length first, so that a wild column never builds a wild line */
    long long len = static_cast<long long>(f.label.size());
    for (const Part &p : parts) {
        if (p.text.empty()) continue;
        len = field_start(p.column, static_cast<std::size_t>(len)) +
              static_cast<long long>(p.text.size());
        if (len > static_cast<long long>(korva::LINE_KEEP)) return false;
    }
    out.assign(f.label);
    for (const Part &p : parts) {
        if (p.text.empty()) continue;
        long long col = field_start(p.column, out.size());
        out.append(static_cast<std::size_t>(col) - out.size(), ' ');
        out.append(p.text);
    }
    return true;
}

} // namespace

std::vector<LineEdit> format_lines(const Text &text, const SourceIndex &ix,
                                   const FormatOptions &opt, std::size_t first_line,
                                   std::size_t last_line) {
    std::vector<LineEdit> edits;
    std::string_view b(text.bytes());
    std::string out;
    for (std::size_t n = first_line; n <= last_line && n < ix.lines.size(); n++) {
        const Line &l = ix.lines[n];
        if (layout(b, ix, l, opt, out) && out != b.substr(l.begin, l.end - l.begin))
            edits.push_back({n, out});
    }
    return edits;
}

} // namespace korva::lsp
