// kveval: the source character stream, the lexical analyser and the
// expression evaluator.
#include "kveval.h"

#include <cstring>

#include "kvutil.h"

namespace korva {

// --- character stream ------------------------------------------------------

// Character classes. Letters are 0x41..0x7E but the square brackets, and
// ! $ % & : ? ; digits 0..9; hex digits also a..f and A..F. A byte taken as a
// signed char above 0x7F is in no class.
enum { C_ALPHA = 1, C_DIGIT = 2, C_HEX = 4 };

struct CLASSES {
    unsigned char of[256];
    constexpr CLASSES() : of() {
        for (int c = 0x41; c <= 0x7E; c++)
            if (c != 0x5B && c != 0x5D) of[c] = C_ALPHA;
        for (int c : {'!', '$', '%', '&', ':', '?'}) of[c] = C_ALPHA;
        for (int c = '0'; c <= '9'; c++) of[c] = C_DIGIT | C_HEX;
        for (int c = 'A'; c <= 'F'; c++) of[c] |= C_HEX;
        for (int c = 'a'; c <= 'f'; c++) of[c] |= C_HEX;
    }
};

static constexpr CLASSES classes;

static inline int char_class(char c) { return classes.of[static_cast<unsigned char>(c)]; }

// A character that continues a word: a letter or a digit.
static inline int word_char(int c) { return classes.of[c & 0xFF] & (C_ALPHA | C_DIGIT); }

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static int lptr;  // where the next byte read is stored in line
static int eol;   // the current line's LF has been read
static int oldc;  // the pushed-back character; 0 is none
static int quote; // inside a quoted string
// Re-delivery after an expression: expr arms it when it ends on a terminator,
// and the next read then delivers that terminator again (the one-character
// token, or the first character c2 of the register name that ended it).
enum : char { REDO_NONE = 'A', REDO_ARMED = 'B', REDO_AFTER_LF = 0 };
static char tempc = REDO_NONE;       // REDO_NONE, REDO_ARMED, or REDO_AFTER_LF after an LF token
static char c2;                      // first character of the identifier read last, or 0
static int oldt;                     // a token is pushed back
static int last;                     // the last character popc delivered or read
static int copied;                   // line already holds the whole current line
static const unsigned char *line_lf; // then: the line's LF in the read buffer

// The register name that ended expr is due again (its first character c2).
static inline int register_due() {
    return tempc == REDO_ARMED && c2;
}

// Stores a byte read in line: at most LINE_KEEP characters are kept, then
// the LF and a NUL, however long the physical line is. A line that copy_line
// has stored whole needs nothing more.
static void save(int c) {
    if (copied) return;
    if (c == '\n') {
        line_len = lptr;
        line[lptr++] = '\n';
        line[lptr] = '\0';
    } else if (lptr < LINE_KEEP) {
        line[lptr++] = static_cast<char>(c);
    }
}

// Stores the line about to be read in line at once, as save would byte by
// byte, when its LF is in the read buffer already; a line that runs past the
// buffer is saved as it is read. Every line is read up to its LF before it is
// listed, so the two give the same text. Only pass 2 lists lines, so pass 1
// skips the copy (reads pass). (bench/PROFILE.md, "A second round": a line
// stored whole when it starts; "A third round": pass 1 does not copy.)
static void copy_line() {
    copied = 0;
    if (text_waiting(source) == 0 && !text_fill(source)) return;
    const unsigned char *b = text_peek(source);
    const void *lf = std::memchr(b, '\n', text_waiting(source));
    if (!lf) return;
    line_lf = static_cast<const unsigned char *>(lf);
    std::size_t body = static_cast<std::size_t>(line_lf - b);
    if (body > 0 && b[body - 1] == '\r') body--; /* CR LF reads as LF */
    if (pass != 1) { /* pass 1 lists nothing */
        std::size_t n = body < std::size_t{LINE_KEEP} ? body : std::size_t{LINE_KEEP};
        std::memcpy(line, b, n);
        line[n] = '\n';
        line[n + 1] = '\0';
        line_len = static_cast<int>(n);
    }
    copied = 1;
}

// Starts a line: drops the push-backs and reports whether the input is
// exhausted, which is seen only once a read has met the end of the file.
// Reads source, filestk, filesp; a read error is fatal.
int newline() {
    oldc = eol = oldt = 0;
    lptr = 0;
    while (source->eof) {
        if (source->err) fatal_error("Error Reading Source File");
        if (filesp == 0) return 1;
        text_close(source);
        source = filestk[--filesp];
    }
    copy_line();
    return 0;
}

// Reads the rest of a line that is stored whole, up to and including its LF
// (a comment, or the LF itself): the line's end as next_char_slow delivers it.
static inline int take_lf() {
    text_take_to(source, line_lf + 1);
    last = '\n';
    eol = 1;
    copied = 0; /* nothing more is read from the line, so nothing is saved */
    return '\n';
}

// The next character: printable, LF, or a tab inside a string. Comments,
// control bytes and bytes 0x7F..0xFF are kept in line but not delivered; the
// end of the file reads as LF. The inlined next_char below takes the common
// bytes itself and leaves the rest to this.
static int next_char_slow() {
    if (oldc) {
        if (register_due()) { /* the register name that ended expr, again */
            last = c2;
            c2 = 0;
            tempc = REDO_NONE;
            return last;
        }
        last = oldc;
        oldc = 0;
        return last;
    }
    if (tempc == REDO_AFTER_LF) tempc = REDO_NONE;
    if (eol) return '\n';
    for (;;) {
        if (tempc == REDO_ARMED) { /* the one-character token that ended expr, again */
            tempc = REDO_NONE;
            if (last != ' ') return last;
        }
        last = text_getc(source);
        if (last == ';' && !quote) { /* the comment is kept in line, not delivered */
            if (copied) return take_lf();
            save(last);
            std::size_t kept;
            last = text_copy_to_lf(source, line + lptr, LINE_KEEP - lptr, &kept);
            lptr += static_cast<int>(kept);
        }
        if (last == TEXT_EOF) last = '\n';
        save(last);
        if (last >= 0x20 && last <= 0x7E) return last;
        if (last == '\n') {
            eol = 1;
            copied = 0; /* nothing more is read from the line, so nothing is saved */
            return last;
        }
        if (last == '\t') return quote ? '\t' : ' ';
    }
}

// --- the fast path -----------------------------------------------------------
//
// The readers below (next_char, token_start, word_rest, empty_line) take
// bytes straight from the read buffer (text_peek, text_take_to) while
// next_from_buffer holds: nothing is pushed back or due again, and the line
// is stored whole with its LF not read yet (copy_line found the LF in the
// buffer; copied is cleared when it is read). Then the next character
// next_char_slow would deliver is the byte at text_peek as it stands (a tab
// aside), line needs no save, and a scan for a word or for blanks stops at
// the LF at line_lf at the latest, so it never runs past the bytes read.
// Everything else goes to next_char_slow.
static inline int next_from_buffer() { return copied && !oldc && tempc == REDO_NONE; }

// The first byte at b that is no blank: a space, or a tab outside a string.
static inline const unsigned char *skip_blanks(const unsigned char *b) {
    while (*b == ' ' || (*b == '\t' && !quote)) b++;
    return b;
}

// A printable byte other than the one that starts a comment.
static inline int plain_char(int c) { return c >= 0x20 && c <= 0x7E && c != ';'; }

// next_char_slow's answer for the common bytes, inlined into every reader
// (bench/PROFILE.md, "A second round": the small inlined reader, which also
// takes tabs, line ends and comments).
static KORVA_ALWAYS_INLINE int next_char() {
    if (oldc && !register_due()) {
        last = oldc;
        oldc = 0;
        return last;
    }
    if (next_from_buffer()) {
        const unsigned char *b = text_peek(source);
        int c = *b;
        if (plain_char(c)) {
            text_take_to(source, b + 1);
            return last = c;
        }
        if (!quote) { /* the blank, line end and comment of next_char_slow, as it reads them */
            if (c == '\t') {
                text_take_to(source, b + 1);
                last = '\t';
                return ' ';
            }
            if (c == '\n' || c == ';') return take_lf();
        }
    }
    return next_char_slow();
}

// The line's LF has been read and nothing is pushed back: the statement's
// checks ask again, and next_char_slow would answer LF. Sets what it would.
static inline int past_lf() {
    if (!eol || oldc) return 0;
    if (tempc == REDO_AFTER_LF) tempc = REDO_NONE;
    return 1;
}

int popc() { return past_lf() ? '\n' : next_char(); }

void pushc(char c) { oldc = static_cast<signed char>(c); }

void trash() {
    if (past_lf()) { /* the LF, read and pushed back */
        oldc = '\n';
        return;
    }
    int c;
    while ((c = next_char()) == ' ') {
    }
    pushc(static_cast<char>(c));
}

// The first character after the blanks, as trash() and then next_char()
// deliver it. Unless a register name is due again (register_due): a
// pushed-back blank is read and so are the blanks after it; a pushed-back
// character other than a blank is the one, and so is the first printable byte
// after the blanks of a line stored whole. Anything else goes the long way.
// Without the fast path W1 takes 11 % more instructions (bench/PROFILE.md,
// "The renovation", token_start).
static inline int token_start() {
    if (!register_due()) {
        if (oldc == ' ') { /* trash's first read */
            oldc = 0;
            last = ' ';
        }
        if (oldc) {
            last = oldc;
            oldc = 0;
            return last;
        }
        if (next_from_buffer()) {
            const unsigned char *b = skip_blanks(text_peek(source));
            if (plain_char(*b)) {
                text_take_to(source, b + 1);
                return last = *b;
            }
        }
    }
    trash();
    return next_char();
}

int first_nonblank() { return token_start(); }

// Reads the rest of a word whose first n characters are in s already;
// returns the word's length. A run of word bytes in the read buffer is
// copied at once, and one of up to 16 bytes as a fixed 16 (one move instead
// of a call; bench/PROFILE.md, "The renovation", word_rest). That is done
// only where the read buffer holds 16 bytes from the run's start and s has
// room for 16 past n; the bytes copied past the run are no part of the word,
// which its NUL ends, and a lookup that loads them masks them off.
static int word_rest(char *s, int n) {
    int c;
    for (;;) {
        if (next_from_buffer()) {
            const unsigned char *start = text_peek(source), *b = start;
            while (word_char(*b)) b++;
            int run = static_cast<int>(b - start);
            if (run > 0) {
                int to_word = run < LINE_KEEP - n ? run : LINE_KEEP - n;
                if (run <= 16 && n + 16 < WORD_SIZE - 1 && text_waiting(source) >= 16)
                    std::memcpy(s + n, start, 16);
                else
                    std::memcpy(s + n, start, static_cast<std::size_t>(to_word));
                n += to_word;
                last = b[-1];
                text_take_to(source, b);
            }
        }
        c = next_char();
        if (!word_char(c)) break;
        if (n < LINE_KEEP) s[n++] = static_cast<char>(c);
    }
    pushc(static_cast<char>(c));
    s[n] = '\0';
    return n;
}

// A line of blanks and a comment at most is read to its end at once; without
// that W1 takes 8 % more instructions (bench/PROFILE.md, "The renovation",
// empty_line).
int empty_line() {
    if (!next_from_buffer() || quote) return 0;
    const unsigned char *b = skip_blanks(text_peek(source));
    if (b != line_lf && *b != ';' && !(*b == '\r' && b + 1 == line_lf))
        return 0; /* CR LF reads as LF */
    take_lf();
    return 1;
}

int pops_from(char *s, char first) {
    s[0] = first;
    return word_rest(s, 1);
}

// Reads a word: blanks, then letters and digits up to the first other
// character, which is pushed back.
void pops(char *s) {
    trash();
    word_rest(s, 0);
}

int is_alpha(char c) { return (char_class(c) & C_ALPHA) != 0; }
int isnum(char c) { return (char_class(c) & C_DIGIT) != 0; }
int ishex(char c) { return (char_class(c) & C_HEX) != 0; }
int is_alnum(char c) { return (char_class(c) & (C_ALPHA | C_DIGIT)) != 0; }

// --- lexical analyser --------------------------------------------------------

static char lexc;   // the character the lexer classified last, kept across lines
static int bad;     // an error was raised since expr started

void exp_error(char c) {
    bad = 1;
    forwd = 1;
    error(c);
}

void unlex() { oldt = 1; }

// Converts token.sval in base; a character that is no digit of the base
// raises D after its value has been added.
static void make_number(int base) {
    token.attr = T_VALUE;
    token.valu = 0;
    for (const char *p = token.sval; *p; p++) {
        int d = isnum(*p) ? *p - '0' : upper(static_cast<unsigned char>(*p)) - 0x37;
        token.valu = static_cast<word>(token.valu * base + d);
        if (!ishex(*p) || static_cast<unsigned>(d) >= static_cast<unsigned>(base)) {
            exp_error('D');
            return;
        }
    }
}

// A name: a reserved word, else a user symbol (case-sensitive).
static void lex_name(char c) {
    int n = pops_from(token.sval, c);
    const OPCODE *op = find_operator_word(token.sval, n);
    if (op) {
        token.attr = op->attr;
        token.valu = op->valu;
    } else {
        token.attr = T_VALUE;
        token.valu = 0;
        SYMBOL *sp = find_symbol_word(token.sval, n);
        if (sp) {
            token.attr = sp->attr;
            token.valu = sp->valu;
            /* used above its definition */
            if (pass == 2 && (sp->attr & SYM_NOT_REACHED)) forwd = 1;
        } else {
            exp_error('U');
        }
    }
    c2 = c;
}

// A number: the word's last character selects the base and is dropped. The
// statement reader keeps the word as written (keep_token adds its value).
static void lex_number(char c) {
    std::size_t n = static_cast<std::size_t>(pops_from(token.sval, c));
    if (keep_words) keep_word(W_NUMBER, token.sval, 0, 0, 0);
    int base = 0;
    switch (upper(token.sval[n - 1])) {
    case 'B': base = 2; break;
    case 'O':
    case 'Q': base = 8; break;
    case 'D': base = 10; break;
    case 'H': base = 16; break;
    }
    if (base)
        token.sval[n - 1] = '\0'; /* the suffix is no digit */
    else
        base = 10;
    make_number(base);
}

// A string closed by its own opening quote; its value packs the first two
// characters.
static void lex_string(int open) {
    quote = 1;
    token.attr = T_STRING;
    int n = 0, c;
    while ((c = popc()) != open) {
        if (c == '\n') {
            exp_error('"');
            break;
        }
        if (n < LINE_KEEP) token.sval[n++] = static_cast<char>(c);
    }
    token.sval[n] = '\0';
    quote = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(token.sval);
    token.valu = n == 0 ? 0 : n == 1 ? s[0] : static_cast<word>(s[0] * 256 + s[1]);
}

// A relational operator; the second character must follow at once.
static void lex_relation(int first) {
    token.attr = AT_RELATION;
    int c = popc();
    lexc = static_cast<char>(c);
    word code = 0; /* no pair: no pair's code is 0 */
    if (first == '<')
        code = c == '=' ? OPR_LE : c == '>' ? OPR_NE : 0;
    else if (first == '=')
        code = c == '<' ? OPR_LE : c == '>' ? OPR_GE : 0;
    else
        code = c == '<' ? OPR_NE : c == '=' ? OPR_GE : 0;
    if (code == 0) { /* a single sign: OPR_LT, OPR_EQ or OPR_GT, whose codes are the signs */
        pushc(static_cast<char>(c));
        code = static_cast<word>(first);
    }
    token.valu = code;
}

static void set_oper(word attr, word valu) {
    token.attr = attr;
    token.valu = valu;
}

// Classifies the character c that starts a token; temp is the character
// classified before it.
static void lex_token(int c, char temp) {
    if (is_alpha(static_cast<char>(c))) return lex_name(static_cast<char>(c));
    if (isnum(static_cast<char>(c))) return lex_number(static_cast<char>(c));
    switch (c) {
    case '\n':
        if (temp == ',' || temp == '+' || temp == '-') exp_error('E'); /* line ends in an operator */
        token.attr = T_EOL;
        return;
    case '"':
    case '\'': return lex_string(c);
    case '#': token.attr = T_HASH; return;
    case '(': return set_oper(AT_LPAREN, OPR_LPAREN);
    case ')': return set_oper(AT_RPAREN, OPR_RPAREN);
    case '*': return set_oper(AT_MUL, OPR_MUL);
    case '/': return set_oper(AT_MUL, OPR_DIV);
    case '+':
    case '-':
        if (temp == '[') exp_error('E');
        return set_oper(AT_SIGN, static_cast<word>(c)); /* OPR_PLUS, OPR_MINUS */
    case ',':
        if (temp == '[') exp_error('E');
        token.attr = T_COMMA;
        return;
    case '.': token.attr = T_PERIOD; return;
    case '<':
    case '=':
    case '>': return lex_relation(c);
    case '[': token.attr = T_LBRACKET; return;
    case ']':
        if (temp == '[') exp_error('E');
        token.attr = T_RBRACKET;
        return;
    default: token.attr = T_EOL; return; /* not delivered outside a string */
    }
}

// An at sign makes the register token that follows it indirect; a run of at
// signs applies from the innermost out, as nested reads would.
static void make_indirect(long ats) {
    for (; ats > 0; ats--) {
        if (token_kind() != T_REG) {
            exp_error('S');
        } else if (token.valu == REG_R0) {
            token.valu = REG_AT_R0;
        } else if (token.valu == REG_R1) {
            token.valu = REG_AT_R1;
        } else if (token.valu == REG_A) {
            token.valu = REG_AT_A;
        } else {
            exp_error('S');
        }
    }
}

// Keeps the word the lexer has just read, whose first character was c, for
// the statement reader; bad_before is what bad was before the word.
static void keep_token(int c, int bad_before) {
    if (isnum(static_cast<char>(c))) { /* kept by lex_number as written: its value now */
        WORD_READ &w = words_read.back();
        w.attr = token.attr;
        w.valu = token.valu;
        w.bad = bad;
    } else if (is_alpha(static_cast<char>(c))) {
        keep_word(find_operator(token.sval) ? W_RESERVED : W_NAME, token.sval, token.attr,
                  token.valu, bad);
    } else if (c == '"' || c == '\'') {
        keep_word(W_STRING, token.sval, token.attr, token.valu, bad);
    } /* else no word: a sign, a bracket, the line's end */
    bad |= bad_before;
}

// Reads the next token, or returns the pushed-back one. A run of at signs
// before the token is read in a loop.
TOKEN *lex() {
    if (oldt) {
        oldt = 0;
        return &token;
    }
    int bad_before = bad;
    if (keep_words) bad = 0; /* what the word itself raises */
    long ats = 0;
    int c;
    char temp;
    for (;;) {
        c2 = 0;
        if (tempc == REDO_ARMED) tempc = REDO_NONE;
        temp = lexc;
        c = token_start();
        lexc = static_cast<char>(c);
        if (c == '\n') tempc = REDO_AFTER_LF;
        if (c != '@') break;
        ats++;
    }
    lex_token(c, temp);
    if (ats) make_indirect(ats);
    if (keep_words) keep_token(c, bad_before);
    return &token;
}

// --- expression evaluator ------------------------------------------------------

// The precedence an expression starts from, looser than every operator's, and
// that of an opening parenthesis.
enum : word { PRE_TOP = 0x0B00, PRE_PAREN = AT_LPAREN & OP_PREC };
enum { MAX_LEVEL = 256 };

static int level; // prefix operators and parentheses open at the moment

static word apply(word op, word u, word v) {
    switch (op) {
    case OPR_PLUS: return static_cast<word>(u + v);
    case OPR_MINUS: return static_cast<word>(u - v);
    case OPR_MUL: return static_cast<word>(static_cast<std::uint32_t>(u) * v);
    case OPR_DIV:
    case OPR_MOD:
        if (v == 0) { /* division by zero: the expression yields 0 */
            exp_error('E');
            return 0;
        }
        return op == OPR_DIV ? static_cast<word>(u / v) : static_cast<word>(u % v);
    case OPR_AND: return u & v;
    case OPR_OR: return u | v;
    case OPR_XOR: return u ^ v;
    case OPR_EQ: return u == v;
    case OPR_NE: return u != v;
    case OPR_LT: return u < v;
    case OPR_LE: return u <= v;
    case OPR_GT: return u > v;
    case OPR_GE: return u >= v;
    case OPR_SHL:
    case OPR_SHR:
        if (v > 15) {
            exp_error('E');
            return u;
        }
        return op == OPR_SHL ? static_cast<word>(static_cast<std::uint32_t>(u) << v)
                             : static_cast<word>(u >> v);
    default: return u;
    }
}

// One operand and every infix operator that binds tighter than pre. The
// terminator (LF, comma, or a token of kind 5 and above) is consumed by the
// outermost level; inner levels push it back.
static word eval(word pre) {
    word u;
    for (;;) { /* the operand */
        lex();
        int kind = token_kind();
        if (kind == T_STRING || kind == T_VALUE) {
            u = token.valu;
            break;
        }
        if (kind == T_OPER) {
            if (!(token.attr & OP_PREFIX)) {
                exp_error('E');
                continue;
            }
            word op = token.valu;
            if (op == OPR_PC) {
                u = pc;
                break;
            }
            if (level >= MAX_LEVEL) { /* too deep: the operand is 0, unread */
                exp_error('(');
                u = 0;
                break;
            }
            word p = (op == OPR_PLUS || op == OPR_MINUS) ? 0 : token.attr & OP_PREC;
            level++;
            word v = eval(p);
            level--;
            switch (op) {
            case OPR_MINUS: u = static_cast<word>(0 - v); break;
            case OPR_HIGH: u = v >> 8; break;
            case OPR_LOW: u = v & 0xFF; break;
            case OPR_NOT: u = static_cast<word>(~v); break;
            default: u = v; break; /* plus, opening parenthesis */
            }
            break;
        }
        if (kind == T_EOL) {
            exp_error('E');
            return 0;
        }
        if (pre != PRE_TOP) unlex(); /* a comma or kind 5 and above */
        exp_error('E');
        return 0;
    }
    for (;;) { /* the operators */
        lex();
        int kind = token_kind();
        if (kind == T_EOL || kind == T_COMMA || kind >= T_REG) {
            if (kind != T_EOL && pre != PRE_TOP) unlex();
            if (pre == PRE_PAREN) exp_error('(');
            if (tempc == REDO_NONE) tempc = REDO_ARMED;
            return u;
        }
        if (kind == T_STRING || kind == T_VALUE) {
            exp_error('a');
            continue;
        }
        if (!(token.attr & OP_INFIX)) {
            exp_error('E');
            continue;
        }
        word q = token.attr & OP_PREC;
        if (q >= pre) {
            unlex();
            return u;
        }
        word op = token.valu;
        if (op == OPR_RPAREN) {
            if (pre == PRE_PAREN) return u;
            exp_error('(');
            continue;
        }
        word v = eval(q);
        u = apply(op, u, v);
    }
}

word expr() {
    bad = 0;
    level = 0;
    word v = eval(PRE_TOP);
    if (keep_words) keep_value(bad ? 0 : v, bad);
    return bad ? 0 : v;
}

void reset_eval() {
    lptr = eol = oldc = quote = oldt = copied = 0;
    line_lf = nullptr;
    tempc = REDO_NONE;
    c2 = 0;
    last = 0;
    lexc = 0;
    bad = 0;
    level = 0;
}

} // namespace korva
