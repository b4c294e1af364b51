// The byte scanner: see scan.h. Letters, digits and word characters are the
// assembler's own classes (kveval.h), reserved words and mnemonics its own
// tables (kvutil.h). What it follows of korva's character stream: bytes below
// 0x20 but the tab, and 0x7F and above, are dropped wherever they stand (so
// they may join two words); a tab outside a string is a blank; a semicolon
// outside a string starts the comment; a word is a run of letters and digits,
// of which korva keeps LINE_KEEP characters.
#include "scan.h"

#include "kveval.h"
#include "kvutil.h"

namespace korva::lsp {

bool dropped_byte(unsigned char c) {
    return (c < 0x20 && c != '\t') || c >= 0x7F;
}

namespace {

struct Scanner {
    std::string_view b;
    std::size_t end;
    ScannedLine &out;

    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(b[i]); }

    // The next byte korva delivers at or after i (end when none).
    std::size_t delivered(std::size_t i) const {
        while (i < end && dropped_byte(at(i)))
            i++;
        return i;
    }
    // The next delivered byte that is no blank.
    std::size_t skip_blanks(std::size_t i) const {
        for (i = delivered(i); i < end && (at(i) == ' ' || at(i) == '\t'); i = delivered(i + 1)) {
        }
        return i;
    }
    bool word_char(std::size_t i) const {
        return i < end && korva::is_alnum(static_cast<char>(at(i))) != 0;
    }

    // The row of a table's lookup for word w (a word buffer of eight bytes and
    // more, as the lookup reads them), or null.
    const OPCODE *table_word(const ScannedWord &w, const OPCODE *(*find)(const char *, int)) const {
        char buf[sizeof(OPCODE{}.oname) + 8] = {};
        if (w.len >= sizeof(OPCODE{}.oname)) return nullptr;
        out.texts.copy(buf, w.len, w.text);
        return find(buf, static_cast<int>(w.len));
    }

    // The run of word characters that starts at i, as korva's word reader
    // takes it; returns where the scan goes on.
    std::size_t word(std::size_t i, int kind) {
        ScannedWord w{kind, i, i, out.texts.size(), 0, true};
        std::size_t j = i, n = 0;
        for (; word_char(j); j = delivered(j + 1), n++) {
            if (n < static_cast<std::size_t>(korva::LINE_KEEP)) out.texts += b[j];
            w.end = j + 1;
        }
        w.len = out.texts.size() - w.text;
        if (kind == korva::W_LABEL && out.texts.back() == ':') {
            out.texts.pop_back();
            w.len--;
            // The span leaves out the colon korva drops when it is the run's
            // last byte; a label cut at LINE_KEEP drops one inside the run.
            if (n <= static_cast<std::size_t>(korva::LINE_KEEP)) w.end--;
        }
        out.words.push_back(w);
        return j;
    }

    // A quoted string from its opening quote at i to the same quote or the
    // line's end; a tab stays in it, dropped bytes do not.
    std::size_t string(std::size_t i) {
        char quote = b[i];
        ScannedWord w{korva::W_STRING, i, end, out.texts.size(), 0, false};
        std::size_t j = i + 1;
        for (; j < end; j++) {
            if (b[j] == quote) {
                w.closed = true;
                w.end = j + 1;
                break;
            }
            if (!dropped_byte(at(j)) &&
                out.texts.size() - w.text < static_cast<std::size_t>(korva::LINE_KEEP))
                out.texts += b[j];
        }
        w.len = out.texts.size() - w.text;
        out.words.push_back(w);
        return w.closed ? j + 1 : end;
    }

    // The operand field from i to the comment, as the lexer reads it.
    void operands(std::size_t i) {
        for (;;) {
            i = skip_blanks(i);
            if (i >= end) return;
            unsigned char c = at(i);
            if (c == ';') {
                out.comment = i;
                return;
            }
            if (korva::is_alpha(static_cast<char>(c))) {
                std::size_t j = word(i, korva::W_NAME);
                ScannedWord &w = out.words.back();
                if (table_word(w, korva::find_operator_word)) w.kind = korva::W_RESERVED;
                i = j;
            } else if (korva::isnum(static_cast<char>(c))) {
                i = word(i, korva::W_NUMBER);
            } else if (c == '"' || c == '\'') {
                i = string(i);
            } else {
                i++; /* a sign, a bracket, a comma, the hash: no word */
            }
        }
    }

    // After the mnemonic word of this line: a DEVICE statement's name, read as
    // a word of any letters and digits, then the operands.
    void statement(std::size_t i) {
        const OPCODE *op = table_word(out.words.back(), korva::find_code_word);
        if (op && (op->attr & korva::PSEUDO_OP) && op->valu == korva::PS_DEVICE) {
            i = skip_blanks(i);
            if (word_char(i)) i = word(i, korva::W_DEVICE);
        }
        operands(i);
    }

    void line(std::size_t from) {
        std::size_t i = delivered(from);
        if (i >= end) return;
        unsigned char c = at(i);
        if (c == ';') {
            out.comment = i;
            return;
        }
        if (c == '.') { /* a dotted statement: the word after the dot and its blanks */
            i = skip_blanks(i + 1);
            if (!word_char(i)) return operands(i);
            return statement(word(i, korva::W_DOTTED));
        }
        if (korva::is_alpha(static_cast<char>(c))) {
            i = word(i, korva::W_LABEL);
        } else if (c != ' ' && c != '\t') {
            /* no letter in column 1: korva skips up to a blank or the comment */
            while (i < end && at(i) != ' ' && at(i) != '\t' && at(i) != ';')
                i = delivered(i + 1);
        }
        i = skip_blanks(i);
        if (i >= end) return;
        if (at(i) == ';') {
            out.comment = i;
            return;
        }
        if (!korva::is_alpha(static_cast<char>(at(i)))) return operands(i);
        statement(word(i, korva::W_MNEMONIC));
    }
};

} // namespace

void scan_line(std::string_view text, std::size_t from, std::size_t to, ScannedLine &out) {
    out.words.clear();
    out.texts.clear();
    out.comment = to;
    Scanner s{text, to, out};
    s.line(from);
}

} // namespace korva::lsp
