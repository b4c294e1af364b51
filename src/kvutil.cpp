// kvutil: diagnostics, the symbol table and the built-in tables.
#include "kvutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korva {

// --- diagnostics -----------------------------------------------------------

enum { EXIT_FATAL = 255 };

struct ERRMSG {
    char code;
    const char *msg;
};

// One row per error letter. X has no message: in pass 2 it ends the run.
// clang-format off
static const ERRMSG errmsgs[] = {
    {'"', "Missing Quotation Mark"},
    {'(', "Parenthesis Imbalance"},
    {'*', "Illegal or Missing Statement"},
    {'B', "Branch Target Out of Bounds"},
    {'D', "Illegal Digit"},
    {'E', "Illegal Expression"},
    {'L', "Illegal Label"},
    {'M', "Multiple Label Definition"},
    {'O', "Illegal Opcode"},
    {'P', "Phasing Error"},
    {'S', "Illegal Syntax"},
    {'T', "Too Many Arguments"},
    {'U', "Undefined Label"},
    {'V', "Illegal Value"},
    {'a', "Illegal String"},
};
// clang-format on

const char *error_message(char code) {
    for (const ERRMSG &e : errmsgs)
        if (e.code == code) return e.msg;
    return nullptr;
}

// Opens a summary file in tempdir, writes text and closes it again. A file
// that cannot be opened is skipped: the console and the status do not depend
// on it.
void write_summary(const char *name, const char *mode, const char *text) {
    std::string path = path_join(tempdir, name);
    TEXTFILE *f = mode[0] == 'a' ? text_open_append(path) : text_open_write(path);
    if (!f) return;
    text_puts(f, text);
    text_close(f);
}

// Records error code against the current line; only the line's first error
// counts. The first call of the run creates korverr.tmp (appending), so even a
// pass-1 error leaves it; later calls open it only to write, since opening
// without writing changes nothing (a line of 100 000 errors costs no opens).
// In pass 2 the error is printed and logged; X ends the run.
// Reads pass, arv, cnt_line, tempdir; writes errcode, errors.
void error(char code) {
    static int errfile_made;
    TEXTFILE *errfile = nullptr;
    if (!errfile_made || (errcode == ' ' && pass == 2)) {
        errfile = text_open_append(path_join(tempdir, "korverr.tmp"));
        errfile_made = 1;
    }
    if (errcode == ' ') {
        if (keep_words) values_at_error = values_read.size();
        errcode = code;
        errors++;
        if (pass == 2) {
            if (code == 'X') {
                if (errfile) text_close(errfile);
                fatal_error("ZEVx Device Selection Error");
            }
            const char *msg = error_message(code);
            char text[64];
            std::snprintf(text, sizeof text, KV_ERROR_AT "%4d: %c, %s\n", cnt_line, code,
                          msg ? msg : "");
            std::printf(KV_ERROR_LEAD "%s%s", arv.c_str(), text);
            if (errfile) {
                text_puts(errfile, KV_ERROR_LEAD);
                text_puts(errfile, arv.c_str());
                text_puts(errfile, text);
            }
        }
    }
    if (errfile) text_close(errfile);
}

// Reports msg on the console and in both summary files, then ends the process
// with status 255. Output already handed to the listing and the object file is
// written out first.
void fatal_error(const char *msg) {
    std::string text = std::string(KV_FATAL_LEAD) + msg + "\n";
    write_summary("korverr.tmp", "a", text.c_str());
    std::fputs(text.c_str(), stdout);
    write_summary("korvfin.tmp", "w", text.c_str());
    flush_outputs();
    std::exit(EXIT_FATAL);
}

// The figure of digits at r[p..end), or -1 when there is none or another
// character stands there.
static long decimal(const std::string &r, std::size_t p, std::size_t end) {
    if (p >= end) return -1;
    long n = 0;
    for (; p < end; p++) {
        if (r[p] < '0' || r[p] > '9' || n > 0xFFFFFFFL) return -1;
        n = n * 10 + (r[p] - '0');
    }
    return n;
}

// The console's lines one at a time, as the writers above and the driver's
// summary build them.
void read_console(const std::string &out, const std::string &source, CONSOLE &c) {
    c.errors.clear();
    c.fatal = 0;
    c.fatal_message.clear();
    c.fatal_at = 0;
    c.error_count = -1;
    c.clean = 0;
    const std::string lead = KV_ERROR_LEAD + source + KV_ERROR_AT;
    const std::size_t fatal = std::strlen(KV_FATAL_LEAD), count = std::strlen(KV_ERROR_COUNT);
    for (std::size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::size_t end = lf > at && out[lf - 1] == '\r' ? lf - 1 : lf;
        std::string r = out.substr(at, end - at);
        if (r.compare(0, lead.size(), lead) == 0) {
            /* the line number (blanks first), ": ", the letter, ", ", the message */
            std::size_t p = lead.size(), digits;
            while (p < r.size() && r[p] == ' ')
                p++;
            for (digits = p; p < r.size() && r[p] >= '0' && r[p] <= '9';)
                p++;
            long n = decimal(r, digits, p);
            if (n < 0 || r.compare(p, 2, ": ") != 0 || p + 5 > r.size() ||
                r.compare(p + 3, 2, ", ") != 0)
                continue;
            c.errors.push_back({static_cast<int>(n), r[p + 2], r.substr(p + 5), at});
        } else if (r.compare(0, fatal, KV_FATAL_LEAD) == 0) {
            c.fatal = 1;
            c.fatal_message = r.substr(fatal);
            c.fatal_at = at;
        } else if (r == KV_NO_ERRORS) {
            c.clean = 1;
        } else if (r.size() > count && r.compare(r.size() - count, count, KV_ERROR_COUNT) == 0) {
            c.error_count = decimal(r, 0, r.size() - count);
        }
    }
}

// --- symbol table ----------------------------------------------------------

// An unbalanced binary tree keyed by the byte-wise comparison of the names.
// Nodes are never moved or freed. The searches are loops: a tree built from
// names in sorted order is one long chain.

// The first eight bytes of a name, byte i in bits 8i..8i+7 and NULs past
// its end; *more tells whether the name goes on past them.
static inline std::uint64_t first_eight(const char *nam, int *more) {
    std::uint64_t x = 0;
    int i = 0;
    for (; i < 8 && nam[i]; i++)
        x |= static_cast<std::uint64_t>(static_cast<unsigned char>(nam[i])) << (8 * i);
    *more = i == 8 && nam[8] != '\0';
    return x;
}

// The first eight bytes of a word of len characters (no NUL among them) at
// the start of a word buffer, as first_eight gives them: read at once where
// the byte order allows, whatever the buffer holds past the word.
static inline std::uint64_t word_eight(const char *word, int len) {
    std::uint64_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&x, word, sizeof x);
    if (len < 8) x &= (std::uint64_t{1} << (8 * len)) - 1;
#else
    for (int i = 0; i < len && i < 8; i++)
        x |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i])) << (8 * i);
#endif
    return x;
}

// x with its bytes in the opposite order.
static inline std::uint64_t byte_swap(std::uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    std::uint64_t y = 0;
    for (int i = 0; i < 8; i++, x >>= 8)
        y = y << 8 | (x & 0xFF);
    return y;
#endif
}

// The first eight bytes of a name as one number whose order is the names'
// byte-wise order (a shorter name is padded with NULs, so it sorts first).
static std::uint64_t name_key(const char *nam) {
    int more;
    return byte_swap(first_eight(nam, &more));
}

// strcmp's order of nam (whose key is key) and the node's name, for a node
// whose key equals key: the names are equal when both end within the key.
static int compare_rest(const char *nam, std::uint64_t key, const SYMBOL *sp) {
    if ((key & 0xFF) == 0) return 0;
    return std::strcmp(nam + 8, symbol_name(sp) + 8);
}

// The searches. Most names differ within their first eight bytes, which the
// keys decide alone. A search asks for both children while it compares, since
// the next node is one of them and a large tree does not stay in the cache,
// and picks the child without a jump, since either is as likely. new_symbol
// walks the same way but follows links, as it needs the empty one to hang a
// new node on; the lookups follow the child they have already loaded, since
// reading it back through a link puts one more load on every step's path: one
// walk returning the link for all three measured 1.7 % more instructions on
// W2 100k, and one comparison function for both 0.7 % (bench/PROFILE.md,
// "The renovation", the symbol searches). The prefetches and the jump-free
// choice save time, not instructions (PROFILE.md, "A second round": symbol
// nodes and the conditional move).
static SYMBOL *find_key(const char *nam, std::uint64_t key) {
    SYMBOL *sp = sroot;
    while (sp) {
        SYMBOL *left = sp->left, *right = sp->right;
        KORVA_PREFETCH(left);
        KORVA_PREFETCH(right);
        if (key == sp->key) {
            int i = compare_rest(nam, key, sp);
            if (i == 0) return sp;
            sp = i < 0 ? left : right;
        } else {
            sp = key < sp->key ? left : right;
        }
    }
    return nullptr;
}

SYMBOL *find_symbol(const char *nam) { return find_key(nam, name_key(nam)); }

SYMBOL *find_symbol_word(const char *word, int len) {
    return find_key(word, byte_swap(word_eight(word, len)));
}

// Nodes are carved side by side from large blocks, in slots of 32 bytes on
// 32-byte boundaries: a search reads the key and the links of every node it
// passes, and so finds them in one cache line, two nodes to a line. A block
// begins with a link to the block carved before it, so that free_symbols
// finds them. The names lie apart, one after another in a store of their own
// that grows as needed; a node keeps where its name starts.
enum { BLOCK_BYTES = 1 << 20, NODE_ALIGN = 32, NAMES_FIRST = 1 << 16 };
static constexpr std::size_t NODE_SLOT = (sizeof(SYMBOL) + NODE_ALIGN - 1) / NODE_ALIGN * NODE_ALIGN;
static_assert(alignof(SYMBOL) <= NODE_ALIGN, "a slot boundary suits a node");

struct BLOCK {
    BLOCK *before;
};

static BLOCK *blocks;                       // the newest block; older ones follow
static unsigned char *node_next, *node_end; // room left for nodes
static char *names;                         // the names, each with its NUL
static std::size_t names_used, names_size;  // bytes of names taken, and allocated

// Room for one more node; null without memory.
static void *carve_node() {
    if (static_cast<std::size_t>(node_end - node_next) < NODE_SLOT) {
        BLOCK *b = static_cast<BLOCK *>(std::malloc(BLOCK_BYTES));
        if (!b) return nullptr;
        b->before = blocks;
        blocks = b;
        std::uintptr_t first = reinterpret_cast<std::uintptr_t>(b + 1);
        first = (first + NODE_ALIGN - 1) & ~std::uintptr_t{NODE_ALIGN - 1};
        node_next = reinterpret_cast<unsigned char *>(first);
        node_end = reinterpret_cast<unsigned char *>(b) + BLOCK_BYTES;
    }
    void *p = node_next;
    node_next += NODE_SLOT;
    return p;
}

// Stores n bytes of a name and returns where they start; the store is
// addressed with 32 bits, so it stays below 4 GiB. Returns 0 without room
// (the first name starts at 1: offset 0 is never used).
static std::uint32_t store_name(const char *nam, std::size_t n) {
    if (names_used == 0) names_used = 1; /* 0 stays free to mean "no room" */
    if (names_used + n > names_size) {
        std::size_t size = names_size ? names_size : std::size_t{NAMES_FIRST};
        while (names_used + n > size) size *= 2;
        if (size > std::size_t{0xFFFFFFFF}) return 0;
        char *more = static_cast<char *>(std::realloc(names, size));
        if (!more) return 0;
        names = more;
        names_size = size;
    }
    std::memcpy(names + names_used, nam, n);
    names_used += n;
    return static_cast<std::uint32_t>(names_used - n);
}

const char *symbol_name(const SYMBOL *sp) { return names + sp->name; }

void free_symbols() {
    while (blocks) {
        BLOCK *b = blocks;
        blocks = b->before;
        std::free(b);
    }
    std::free(names);
    names = nullptr;
    names_used = names_size = 0;
    node_next = node_end = nullptr;
    sroot = nullptr;
}

// Returns the node named nam, creating a zero-filled one when there is none.
// Writes sroot. No memory for the node or its name is the fatal "Too Many
// Symbols".
SYMBOL *new_symbol(const char *nam) {
    std::uint64_t key = name_key(nam);
    SYMBOL **link = &sroot;
    while (SYMBOL *sp = *link) { /* find_key's walk, by the links */
        KORVA_PREFETCH(sp->left);
        KORVA_PREFETCH(sp->right);
        if (key == sp->key) {
            int i = compare_rest(nam, key, sp);
            if (i == 0) return sp;
            link = i < 0 ? &sp->left : &sp->right;
        } else {
            link = key < sp->key ? &sp->left : &sp->right;
        }
    }
    void *node = carve_node();
    std::uint32_t name = node ? store_name(nam, std::strlen(nam) + 1) : 0;
    if (name == 0) fatal_error("Too Many Symbols");
    SYMBOL *sp = new (node) SYMBOL();
    sp->name = name;
    sp->key = key;
    *link = sp;
    return sp;
}

// --- built-in tables ------------------------------------------------------

// The mnemonic table, in ascending order under ustrcmp (checked below).
// clang-format off
constexpr OPCODE opctbl[OPCTBL_SIZE] = {
    {CL_ARITH,    TV_ADC,     "ADC"},
    {CL_ARITH,    TV_ADD,     "ADD"},
    {CL_ARITH,    TV_AND,     "AND"},
    {CL_CLR,      TV_CLR,     "CLR"},
    {PSEUDO_OP,   PS_DB,      "DB"},
    {CL_DEC,      TV_DEC,     "DEC"},
    {PSEUDO_OP,   PS_DEVICE,  "DEVICE"},
    {PSEUDO_OP,   PS_DW,      "DW"},
    {PSEUDO_OP,   PS_END,     "END"},
    {PSEUDO_OP,   PS_EQU,     "EQU"},
    {CL_BIT,      TV_IFBIT,   "IFBIT"},
    {CL_CARRY,    TV_IFC,     "IFC"},
    {CL_ARITH,    TV_IFEQ,    "IFEQ"},
    {CL_ARITH,    TV_IFGT,    "IFGT"},
    {CL_ARITH,    TV_IFLT,    "IFLT"},
    {CL_CARRY,    TV_IFNC,    "IFNC"},
    {CL_ARITH,    TV_IFNE,    "IFNE"},
    {CL_INC,      TV_INC,     "INC"},
    {CL_INHERENT, TV_INTR,    "INTR"},
    {CL_INHERENT, TV_INVC,    "INVC"},
    {CL_JUMP,     TV_JMP,     "JMP"},
    {CL_JP,       TV_JP,      "JP"},
    {CL_JUMP,     TV_JSR,     "JSR"},
    {CL_TRANSFER, TV_LD,      "LD"},
    {CL_BIT,      TV_LDC,     "LDC"},
    {CL_INHERENT, TV_NOP,     "NOP"},
    {CL_ARITH,    TV_OR,      "OR"},
    {PSEUDO_OP,   PS_ORG,     "ORG"},
    {CL_BIT,      TV_RBIT,    "RBIT"},
    {CL_CARRY,    TV_RC,      "RC"},
    {CL_INHERENT, TV_RET,     "RET"},
    {CL_INHERENT, TV_RETI,    "RETI"},
    {CL_ROTATE,   TV_RLC,     "RLC"},
    {CL_ROTATE,   TV_RRC,     "RRC"},
    {CL_BIT,      TV_SBIT,    "SBIT"},
    {CL_CARRY,    TV_SC,      "SC"},
    {CL_TRANSFER, TV_ST,      "ST"},
    {CL_BIT,      TV_STC,     "STC"},
    {CL_ARITH,    TV_SUBC,    "SUBC"},
    {CL_ARITH,    TV_XOR,     "XOR"},
};

// The reserved words of the operand field: registers (kind 5), named
// addresses (kind 4) and word operators (kind 2, with their flags and
// precedence). In ascending order under ustrcmp (checked below).
constexpr OPCODE oprtbl[OPRTBL_SIZE] = {
    {AT_PC,        OPR_PC,    "$"},
    {T_REG,        REG_A,     "A"},
    {AT_AND,       OPR_AND,   "AND"},
    {T_VALUE,      0x00A4,    "BPSEL"},
    {T_VALUE,      0x00A9,    "DAT0"},
    {AT_RELATION,  OPR_EQ,    "EQ"},
    {AT_RELATION,  OPR_GE,    "GE"},
    {AT_RELATION,  OPR_GT,    "GT"},
    {T_VALUE,      0x00B7,    "HALT"},
    {T_VALUE,      0x00A0,    "HBC"},
    {AT_HIGHLOW,   OPR_HIGH,  "HIGH"},
    {T_VALUE,      0x00A2,    "HPATTERN"},
    {T_VALUE,      0x00BD,    "LBD"},
    {AT_RELATION,  OPR_LE,    "LE"},
    {AT_HIGHLOW,   OPR_LOW,   "LOW"},
    {T_VALUE,      0x00A3,    "LPATTERN"},
    {AT_RELATION,  OPR_LT,    "LT"},
    {AT_MUL,       OPR_MOD,   "MOD"},
    {AT_RELATION,  OPR_NE,    "NE"},
    {AT_NOT,       OPR_NOT,   "NOT"},
    {AT_OR,        OPR_OR,    "OR"},
    {T_VALUE,      0x00C0,    "PMC"},
    {T_VALUE,      0x00B3,    "PORTGC"},
    {T_VALUE,      0x00B2,    "PORTGD"},
    {T_VALUE,      0x00B4,    "PORTGP"},
    {T_VALUE,      0x00A1,    "PSELRD"},
    {T_REG,        REG_R0,    "R0"},
    {T_REG,        REG_R1,    "R1"},
    {T_REG,        REG_R2,    "R2"},
    {T_REG,        REG_R3,    "R3"},
    {T_REG,        REG_R4,    "R4"},
    {T_REG,        REG_R5,    "R5"},
    {T_REG,        REG_R7,    "R7"},
    {AT_MUL,       OPR_SHL,   "SHL"},
    {AT_MUL,       OPR_SHR,   "SHR"},
    {T_VALUE,      0x00CE,    "SP"},
    {T_VALUE,      0x00CF,    "STATUS"},
    {T_VALUE,      0x0FFD,    "SWVHI"},
    {T_VALUE,      0x0FFC,    "SWVLO"},
    {T_VALUE,      0x00B6,    "T0CNTRL"},
    {T_VALUE,      0x0FF7,    "T0VHI"},
    {T_VALUE,      0x0FF6,    "T0VLO"},
    {T_VALUE,      0x00AE,    "T1CNTRL"},
    {T_VALUE,      0x00AB,    "T1RAHI"},
    {T_VALUE,      0x00AA,    "T1RALO"},
    {T_VALUE,      0x0FF9,    "T1VHI"},
    {T_VALUE,      0x0FF8,    "T1VLO"},
    {T_VALUE,      0x00AD,    "TMR1HI"},
    {T_VALUE,      0x00AC,    "TMR1LO"},
    {T_VALUE,      0x00B5,    "WDSVR"},
    {T_VALUE,      0x00AF,    "WKEDG"},
    {T_VALUE,      0x00B1,    "WKEN"},
    {T_VALUE,      0x00B0,    "WKPND"},
    {T_VALUE,      0x0FFB,    "WUVHI"},
    {T_VALUE,      0x0FFA,    "WUVLO"},
    {T_REG,        REG_X,     "X"},
    {T_VALUE,      0x00BE,    "XHI"},
    {T_VALUE,      0x00BF,    "XLO"},
    {AT_OR,        OPR_XOR,   "XOR"},
};
// clang-format on

const DEVICE devices[DEVICE_COUNT] = {
    {"ZEV5602", {0x800, 1, 0x800}},
    {"ZEV5501", {0xC00, 2, 0x400}},
};

const DEVICE *find_device(const std::string &name) {
    for (const DEVICE &d : devices)
        if (ustrcmp(d.name, name.c_str()) == 0) return &d;
    return nullptr;
}

static constexpr int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Whether each row's name sorts after the one before under ustrcmp's order,
// as b_search needs (the lookups below hash instead, but give the same rows).
static constexpr bool ascending(const OPCODE *t, int n) {
    for (int k = 1; k < n; k++) {
        const char *s = t[k - 1].oname, *u = t[k].oname;
        int i = 0;
        while (s[i] &&
               upper(static_cast<unsigned char>(s[i])) == upper(static_cast<unsigned char>(u[i])))
            i++;
        if (upper(static_cast<unsigned char>(s[i])) >= upper(static_cast<unsigned char>(u[i])))
            return false;
    }
    return true;
}
static_assert(ascending(opctbl, OPCTBL_SIZE), "the mnemonic table is in ustrcmp order");
static_assert(ascending(oprtbl, OPRTBL_SIZE), "the reserved-word table is in ustrcmp order");

// 0 when s and t are equal ignoring case, else the difference of the first
// pair of upper-cased characters that differ (s's minus t's).
int ustrcmp(const char *s, const char *t) {
    for (;; s++, t++) {
        int i = upper(static_cast<unsigned char>(*s)) - upper(static_cast<unsigned char>(*t));
        if (i != 0) return i;
        if (*t == '\0') return 0;
    }
}

// Binary search of the half-open range [lo, hi). lo moves onto the row just
// compared, not past it, so the range shrinks until it holds one row.
const OPCODE *b_search(const OPCODE *lo, const OPCODE *hi, const char *nam) {
    for (;;) {
        const OPCODE *chk = lo + (hi - lo) / 2;
        int i = ustrcmp(chk->oname, nam);
        if (i == 0) return chk;
        if (chk == lo) return nullptr;
        if (i < 0)
            lo = chk;
        else
            hi = chk;
    }
}

// The lookups of find_code and find_operator: each table's names, upper-cased
// and packed one byte each into a number, in an open-addressing hash table
// built by the compiler. Two names are equal under ustrcmp exactly when their
// numbers are, so a lookup finds the row that b_search would; no name in
// either table has more than KEY_CHARS characters, so a longer name is in
// neither.
enum { KEY_CHARS = 8, HASH_SLOTS = 128 };

// The packed number of a table name: its bytes upper-cased, byte i in bits
// 8i..8i+7; 0 when the name is empty or longer than KEY_CHARS.
static constexpr std::uint64_t table_number(const char *nam) {
    std::uint64_t n = 0;
    for (int i = 0; nam[i]; i++) {
        if (i == KEY_CHARS) return 0;
        n |= static_cast<std::uint64_t>(upper(static_cast<unsigned char>(nam[i]))) << (8 * i);
    }
    return n;
}

// The number of a name's first eight bytes x (NULs past its end), upper-cased
// at once (a byte from 'a' to 'z' loses 0x20), or 0 for a name in no table:
// one with a byte of 0x80 and above, as no table name has. Byte by byte, W1
// takes 9 % more instructions (bench/PROFILE.md, "The renovation",
// upper_number).
static std::uint64_t upper_number(std::uint64_t x) {
    const std::uint64_t ones = 0x0101010101010101ull, high = ones * 0x80;
    if (x & high) return 0;
    /* each byte is below 0x80, so no sum below carries into the next byte */
    std::uint64_t from_a = x + ones * (0x80 - 'a');     /* high bit: 'a' or more */
    std::uint64_t past_z = x + ones * (0x80 - 'z' - 1); /* high bit: past 'z' */
    return x - ((from_a & ~past_z & high) >> 2);
}

// The same number of any name, or 0 for one too long to be in a table.
static std::uint64_t name_number(const char *nam) {
    static_assert(KEY_CHARS == 8, "a name number holds eight bytes");
    int more;
    std::uint64_t x = first_eight(nam, &more);
    return more ? 0 : upper_number(x);
}

// The same number of a word of len characters at the start of a word buffer.
static std::uint64_t word_number(const char *word, int len) {
    return len > KEY_CHARS ? 0 : upper_number(word_eight(word, len));
}

static constexpr unsigned hash_slot(std::uint64_t n) {
    return static_cast<unsigned>((n * 0x9E3779B97F4A7C15ull) >> 57); /* the top 7 bits */
}

struct NAME_HASH {
    std::uint64_t number[HASH_SLOTS]; // a row's packed name, 0 in an empty slot
    unsigned char row[HASH_SLOTS];    // the row's index
    bool overfull;                    // a name too long, or a table too large
    constexpr NAME_HASH(const OPCODE *t, int n) : number(), row(), overfull(n >= HASH_SLOTS) {
        for (int i = 0; i < n && !overfull; i++) {
            std::uint64_t k = table_number(t[i].oname);
            if (k == 0) {
                overfull = true;
                break;
            }
            unsigned s = hash_slot(k);
            while (number[s] != 0) s = (s + 1) % HASH_SLOTS;
            number[s] = k;
            row[s] = static_cast<unsigned char>(i);
        }
    }
};

static constexpr NAME_HASH opc_hash(opctbl, OPCTBL_SIZE);
static constexpr NAME_HASH opr_hash(oprtbl, OPRTBL_SIZE);
static_assert(!opc_hash.overfull && !opr_hash.overfull, "a reserved name is too long to hash");

// The row whose number is k (a name's number, 0 for none).
static const OPCODE *hash_find(const NAME_HASH &h, const OPCODE *table, std::uint64_t k) {
    if (k == 0) return nullptr;
    for (unsigned s = hash_slot(k); h.number[s] != 0; s = (s + 1) % HASH_SLOTS)
        if (h.number[s] == k) return table + h.row[s];
    return nullptr;
}

const OPCODE *find_code(const char *nam) { return hash_find(opc_hash, opctbl, name_number(nam)); }

const OPCODE *find_operator(const char *nam) { return hash_find(opr_hash, oprtbl, name_number(nam)); }

const OPCODE *find_code_word(const char *word, int len) {
    return hash_find(opc_hash, opctbl, word_number(word, len));
}

const OPCODE *find_operator_word(const char *word, int len) {
    return hash_find(opr_hash, oprtbl, word_number(word, len));
}

} // namespace korva
