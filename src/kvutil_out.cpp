// kvutil: the listing file and the Intel HEX object file.
#include "kvutil.h"

#include <cstring>

namespace korva {

// --- listing file ------------------------------------------------------------

static TEXTFILE *list;          // the listing; null until lopen succeeds
static unsigned t_bytes;        // bytes of instruction lines, for the footer
static int col;                 // entries written in the symbol list's current row

void lopen(const std::string &nam) {
    list = text_open_rewrite(nam);
    if (!list) fatal_error("Listing File Did Not Open");
}

struct CYCLES {
    word last;   // last opcode of the run
    int cycles;
};

// Machine cycles of an instruction by its first byte: one row per run of
// opcodes, rows in ascending order of their last opcode.
// clang-format off
static constexpr CYCLES cycle_runs[] = {
    {0x00, 5}, {0x01, 0}, {0x16, 1}, {0x18, 5}, {0x1F, 1}, {0x22, 3},
    {0x23, 5}, {0x24, 4}, {0x40, 3}, {0x41, 0}, {0x51, 2}, {0x52, 3},
    {0x7C, 2}, {0x7D, 1}, {0x7E, 3}, {0x7F, 5}, {0x8F, 2}, {0x9F, 0},
    {0xA7, 1}, {0xBF, 2}, {0xFF, 1},
};
// clang-format on

// The runs spread out to one entry per first byte, by the compiler.
struct CYCLE_TABLE {
    unsigned char of[256];
    constexpr CYCLE_TABLE() : of() {
        for (int op = 0, r = 0; op < 256; op++) {
            while (op > cycle_runs[r].last) r++;
            of[op] = static_cast<unsigned char>(cycle_runs[r].cycles);
        }
    }
};
static constexpr CYCLE_TABLE cycle_table;
static_assert(cycle_runs[sizeof cycle_runs / sizeof *cycle_runs - 1].last == 0xFF, "the runs end at FF");

int num_cycles(word opcode) { return opcode <= 0xFF ? cycle_table.of[opcode] : 0; }

// Writes "\nTOTAL BYTES ..." and the page break after the row that set eject.
static void check_page() {
    if (!eject) return;
    text_printf(list, "\nTOTAL BYTES :  %u\n", t_bytes);
    text_printf(list, "\nERROR (S)   :  %u\n\n", static_cast<unsigned>(errors));
    text_puts(list, "\f\n");
    eject = 0;
}

// A line end as it goes to disk, CR LF, at p.
static inline unsigned char *put_crlf(unsigned char *p) {
    *p++ = '\r';
    *p++ = '\n';
    return p;
}

static const char upper_digit[] = "0123456789ABCDEF";
static const char lower_digit[] = "0123456789abcdef";

// Puts v in four hex digits at p ("%04X" or "%04x").
static unsigned char *put_hex4(unsigned char *p, word v, const char *digits) {
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = digits[(v >> shift) & 0xF];
    return p;
}

// Puts the stored text of line up to its LF at p, the LF as CR LF; a NUL
// inside the line is listed like any other byte. Reads line and line_len,
// which the readers set where they store the LF.
static unsigned char *put_line(unsigned char *p) {
    const char *lf = line_len >= 0 && line_len < LINE_SIZE && line[line_len] == '\n'
                         ? line + line_len
                         : static_cast<const char *>(std::memchr(line, '\n', sizeof line));
    std::size_t n = lf ? static_cast<std::size_t>(lf - line) : std::strlen(line);
    std::memcpy(p, line, n);
    p += n;
    return lf ? put_crlf(p) : p;
}

// The columns of a listing row, 0-based: the error letter, the cycles, the
// address in four hex digits, then four slots of SLOT_WIDTH for the bytes
// (two hex digits and a blank), and the text from COL_TEXT. Whatever a row
// leaves out stays blank.
enum {
    COL_ERROR = 0,
    COL_CYCLES = 4,
    COL_ADDRESS = 9,
    COL_BYTES = 16,
    SLOT_WIDTH = 3,
    COL_TEXT = 28
};
static_assert(COL_BYTES + 4 * SLOT_WIDTH == COL_TEXT,
              "four byte slots fill the row up to the text");

enum { ROW_MAX = COL_TEXT + LINE_SIZE + 1 }; // a row's columns, its text and CR LF

// Writes the rows of the current line: error letter, cycles, address, up to
// four bytes a row, then the text as read. Reads errcode, bytes, obj,
// listhex, eject, errors; advances address per byte shown; writes line,
// line_len and eject. The row is put together in the output buffer by hand,
// blanks first and then the fields at their columns, which gives the bytes
// the printf formats gave (bench/PROFILE.md: proposal 1, and "A second
// round": the listing row).
void lputs(int psuedo) {
    if (!list) return;
    int i = bytes;
    const word *o = obj;
    for (;;) {
        unsigned char *p = text_room(list, ROW_MAX);
        std::memset(p, ' ', COL_TEXT); /* the columns' blanks, then the fields */
        p[COL_ERROR] = static_cast<unsigned char>(errcode);
        if (i != 0 && psuedo == 0) {
            t_bytes += static_cast<unsigned>(i);
            p[COL_CYCLES] = static_cast<unsigned char>('0' + num_cycles(*o)); /* 0..5 */
        }
        if (listhex) {
            put_hex4(p + COL_ADDRESS, address, upper_digit);
            for (unsigned char *slot = p + COL_BYTES; slot < p + COL_TEXT && i != 0;
                 slot += SLOT_WIDTH) {
                i--;
                address++;
                slot[0] = upper_digit[(*o >> 4) & 0xF];
                slot[1] = upper_digit[*o++ & 0xF];
            }
        }
        text_advance(list, put_line(p + COL_TEXT));
        std::strcpy(line, "\n"); /* a further row ends in a bare line end */
        line_len = 0;
        check_page();
        if (text_failed(list)) fatal_error("Disk or Directory Full");
        if (!listhex || i == 0) return;
    }
}

// A symbol-list entry: the value in four lower-case hex digits and blanks up
// to ENTRY_NAME, then the name, padded with blanks to NAME_WIDTH; a tab after
// each entry but a row's last, ENTRIES_PER_ROW to a row.
enum { ENTRY_NAME = 7, NAME_WIDTH = 16, ENTRIES_PER_ROW = 3 };

// Writes one symbol-list entry.
static void list_entry(const SYMBOL *sp) {
    const char *name = symbol_name(sp);
    std::size_t len = std::strlen(name);
    std::size_t width = len < NAME_WIDTH ? std::size_t{NAME_WIDTH} : len;
    unsigned char *p = text_room(list, ENTRY_NAME + width + 2);
    std::memset(p, ' ', ENTRY_NAME + NAME_WIDTH); /* the blanks after the value and the name */
    put_hex4(p, sp->valu, lower_digit);
    std::memcpy(p + ENTRY_NAME, name, len);
    p += ENTRY_NAME + width;
    col = (col + 1) % ENTRIES_PER_ROW;
    if (col != 0)
        *p++ = '\t';
    else
        p = put_crlf(p);
    text_advance(list, p);
}

// Writes the symbols of the subtree sp in order: left subtree, node, right
// subtree. The walk threads the tree (Morris) instead of recursing, since a
// tree built from sorted names is as deep as it is long; every thread is
// removed again before the walk moves on.
static void list_sym(SYMBOL *sp) {
    while (sp) {
        if (!sp->left) {
            list_entry(sp);
            sp = sp->right;
            continue;
        }
        SYMBOL *pred = sp->left;
        while (pred->right && pred->right != sp) pred = pred->right;
        if (!pred->right) {
            pred->right = sp; /* thread back to sp once its left subtree is done */
            sp = sp->left;
        } else {
            pred->right = nullptr;
            list_entry(sp);
            sp = sp->right;
        }
    }
}

// Writes the symbol list and the final form feed, and closes the listing.
void lclose() {
    if (!list) return;
    if (sroot) {
        list_sym(sroot);
        if (col != 0) text_puts(list, "\n");
    }
    text_puts(list, "\f");
    TEXTFILE *f = list;
    list = nullptr;
    if (text_error(f)) fatal_error("Disk or Directory Full");
    if (text_close(f) != 0) fatal_error("Disk or Directory Full");
}

// --- hex object file ---------------------------------------------------------

static TEXTFILE *hex;            // the object file; null until hopen succeeds
static word buf[16];             // bytes gathered for the next data record
static word cnt;                 // number of bytes in buf
static word sum;                 // running sum of every pair written; 0 mod 256 between records

void hopen(const std::string &nam) {
    hex = text_open_write(nam);
    if (!hex) fatal_error("Object File Did Not Open");
}

// Puts byte b as two upper-case hex digits at p and adds it to sum.
static unsigned char *put_byte(unsigned char *p, word b) {
    *p++ = upper_digit[(b >> 4) & 0xF];
    *p++ = upper_digit[b & 0xF];
    sum = static_cast<word>(sum + b);
    return p;
}

// Writes one record of type typ (0 data, 1 end) from buf, cnt and the load
// address zev.addr, then moves the load address past it.
static void record(word typ) {
    if (typ != 0) zev.addr = 0;
    unsigned char *p = text_room(hex, 1 + 2 * (4 + 16 + 1) + 2);
    *p++ = ':';
    p = put_byte(p, cnt);
    p = put_byte(p, zev.addr >> 8);
    p = put_byte(p, zev.addr & 0xFF);
    p = put_byte(p, typ);
    for (word k = 0; k < cnt; k++) p = put_byte(p, buf[k]);
    p = put_byte(p, static_cast<word>(0 - sum) & 0xFF);
    text_advance(hex, put_crlf(p));
    zev.addr = static_cast<word>(zev.addr + cnt);
    cnt = 0;
    if (text_failed(hex)) fatal_error("Disk or Directory Full");
}

void hputc(word c) {
    if (!hex) return;
    buf[cnt++] = c & 0xFF;
    if (cnt == 16) record(0);
}

// Writes the pending record, if any, and moves the load address to a.
void hseek(word a) {
    if (!hex) return;
    if (cnt) record(0);
    zev.addr = a;
}

void hclose() {
    if (!hex) return;
    if (cnt) record(0);
    record(1);
    TEXTFILE *f = hex;
    hex = nullptr;
    if (text_close(f) != 0) fatal_error("Disk or Directory Full");
}

void flush_outputs() {
    if (list) text_settle(list);
    if (hex) text_settle(hex);
}

} // namespace korva
