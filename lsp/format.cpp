// The source formatter: see format.h. The character classes are the assembler's
// own (kveval.h); the reading of a line's first fields follows korva's own reader:
// a word is a run of letters and digits; a tab outside a string is a blank;
// control bytes and bytes 0x7F and above are skipped wherever they stand, so
// they may join two words.
#include "format.h"

#include <algorithm>
#include <string_view>

#include "kveval.h"

namespace korva::lsp {

namespace {

// The listing keeps this many characters of a line.
constexpr std::size_t listed_width = 254;

// Letters, digits and word characters are the assembler's own classes.
bool is_letter(unsigned char c) {
    return korva::is_alpha(static_cast<char>(c)) != 0;
}
bool is_word(unsigned char c) {
    return korva::is_alnum(static_cast<char>(c)) != 0;
}
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

// A byte that korva reads: a printable one or a tab.
bool is_read(unsigned char c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t';
}

unsigned char at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && is_blank(at(s, i)))
        i++;
    return i;
}

std::size_t skip_word(std::string_view s, std::size_t i) {
    while (i < s.size() && is_word(at(s, i)))
        i++;
    return i;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The mnemonic korva finds on a line, upper-cased, or "" when it finds none
// (the dotted word for a dotted line). Bytes that korva skips are dropped
// first, a semicolon ends the line (no quote can open before the mnemonic).
std::string mnemonic_read(std::string_view raw) {
    std::string s;
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!is_read(u)) continue;
        if (u == ';') break;
        s += u == '\t' ? ' ' : c;
    }
    std::string_view v(s);
    std::size_t i = 0;
    if (v.empty()) return "";
    unsigned char c = at(v, 0);
    if (c == '.') {
        i = skip_blanks(v, 1);
        return upper(v.substr(i, skip_word(v, i) - i));
    }
    if (is_letter(c)) {
        i = skip_word(v, 0);
    } else if (c != ' ') { /* error L: skipped up to the next blank */
        while (i < v.size() && v[i] != ' ')
            i++;
    }
    i = skip_blanks(v, i);
    if (i >= v.size() || !is_letter(at(v, i))) return "";
    return upper(v.substr(i, skip_word(v, i) - i));
}

struct Fields {
    std::string_view label, mnemonic, operands, comment;
};

// Splits a plain statement into its fields; false for a line to leave as it
// is.
bool split(std::string_view s, Fields &f) {
    if (s.empty()) return false;
    std::size_t i = 0;
    unsigned char c0 = at(s, 0);
    if (is_letter(c0)) {
        i = skip_word(s, 0);
        f.label = s.substr(0, i);
        if (i < s.size() && !is_blank(at(s, i)) && at(s, i) != ';') return false;
    } else if (!is_blank(c0)) {
        return false; /* a comment line, a dotted line, error L, a skipped byte */
    }
    i = skip_blanks(s, i);
    if (i == s.size() || at(s, i) == ';') {
        if (f.label.empty()) return false; /* an empty or comment line */
        f.comment = s.substr(i);
        return true;
    }
    if (!is_letter(at(s, i))) return false; /* error S, or a skipped byte */
    std::size_t m = skip_word(s, i);
    f.mnemonic = s.substr(i, m - i);
    std::string mn = upper(f.mnemonic);
    if (mn == "DEVICE") return false;
    if (mn != "END" && mn.compare(0, 3, "END") == 0) return false;
    std::size_t o = skip_blanks(s, m);
    std::size_t k = o;
    char quote = 0;
    for (; k < s.size(); k++) {
        char c = s[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            break;
        }
    }
    if (quote) return false; /* never closed: the rest of the line is its text */
    for (std::size_t j = 0; j < k; j++)
        if (!is_read(at(s, j))) return false;
    std::size_t e = k;
    while (e > o && is_blank(at(s, e - 1)))
        e--;
    f.operands = s.substr(o, e - o);
    f.comment = s.substr(k);
    return true;
}

// The column where a field starts: its own, or one blank after the text
// before it.
long long field_start(long long wanted, std::size_t used) {
    long long after = static_cast<long long>(used) + 1;
    return std::max(wanted, after);
}

// The line laid out, or false when it stays as it is.
bool layout(std::string_view s, const FormatOptions &opt, std::string &out) {
    if (s.size() > listed_width) return false;
    Fields f;
    if (!split(s, f)) return false;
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
        if (len > static_cast<long long>(listed_width)) return false;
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

std::vector<LineEdit> format_lines(const std::string &text, const FormatOptions &opt,
                                   std::size_t first_line, std::size_t last_line) {
    std::vector<LineEdit> edits;
    std::string_view all(text);
    std::size_t start = 0;
    std::string out;
    for (std::size_t n = 0; n <= last_line && start <= all.size(); n++) {
        std::size_t lf = all.find('\n', start);
        bool has_lf = lf != std::string_view::npos;
        std::size_t end = has_lf ? lf : all.size();
        std::size_t body = end;
        if (has_lf && body > start && all[body - 1] == '\r') body--;
        std::string_view line = all.substr(start, body - start);
        if (n >= first_line && layout(line, opt, out) && out != line) edits.push_back({n, out});
        std::string m = mnemonic_read(line);
        if (m.compare(0, 3, "END") == 0) break; /* korva reads no further */
        if (!has_lf) break;
        start = lf + 1;
    }
    return edits;
}

} // namespace korva::lsp
