// kvutil: the listing file and the Intel HEX object file.
#include "kvutil.h"

#include <algorithm>
#include <cstdio>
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
    text_printf(list, "\n" KV_TOTAL_BYTES "%u\n", t_bytes);
    text_printf(list, "\n" KV_ERROR_TOTAL "%u\n\n", static_cast<unsigned>(errors));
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

// The row's columns (COL_ERROR ..) are the listing's layout in kvutil.h.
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

// Writes one symbol-list entry (its layout: ENTRY_NAME in kvutil.h).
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

// --- reading the listing -------------------------------------------------------

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of n hex digits at p, each one of digits (upper_digit or
// lower_digit, as the writer puts them), or -1.
static long hex_field(const char *p, int n, const char *digits) {
    long v = 0;
    for (int k = 0; k < n; k++) {
        const void *d = p[k] ? std::memchr(digits, p[k], 16) : nullptr;
        if (!d) return -1;
        v = v * 16 + (static_cast<const char *>(d) - digits);
    }
    return v;
}

static int all_blank(const char *p, std::size_t n) {
    for (std::size_t k = 0; k < n; k++)
        if (p[k] != ' ') return 0;
    return 1;
}

// The next row of prn from *at: its start and its length without its line end
// (an LF, and a CR before it). 0 at the end, and for a last row without a line
// end: an unfinished row counts for nothing.
static int next_row(const std::string &prn, std::size_t *at, std::size_t *start, std::size_t *len) {
    std::size_t lf = *at < prn.size() ? prn.find('\n', *at) : std::string::npos;
    if (lf == std::string::npos) return 0;
    *start = *at;
    *len = lf - *at;
    if (*len > 0 && prn[lf - 1] == '\r') --*len;
    *at = lf + 1;
    return 1;
}

// The fields of a row of n bytes at r as lputs writes them; 0 when the row is
// not one.
struct ROW_FIELDS {
    char error;
    int cycles, address, nbytes;
    unsigned char bytes[SLOTS];
};
static int read_row(const char *r, std::size_t n, ROW_FIELDS *f) {
    if (n < COL_TEXT || !all_blank(r + 1, COL_CYCLES - 1)) return 0;
    f->error = r[COL_ERROR];
    f->cycles = -1;
    if (r[COL_CYCLES] != ' ') {
        if (r[COL_CYCLES] < '0' || r[COL_CYCLES] > '9') return 0;
        f->cycles = r[COL_CYCLES] - '0';
    }
    if (!all_blank(r + COL_CYCLES + 1, COL_ADDRESS - COL_CYCLES - 1)) return 0;
    f->address = -1;
    if (!all_blank(r + COL_ADDRESS, 4)) {
        long a = hex_field(r + COL_ADDRESS, 4, upper_digit);
        if (a < 0) return 0;
        f->address = static_cast<int>(a);
    }
    if (!all_blank(r + COL_ADDRESS + 4, COL_BYTES - COL_ADDRESS - 4)) return 0;
    f->nbytes = 0;
    for (const char *slot = r + COL_BYTES; slot < r + COL_TEXT; slot += SLOT_WIDTH) {
        if (all_blank(slot, static_cast<std::size_t>(r + COL_TEXT - slot)))
            break; /* the slots after the last byte are blank */
        long b = hex_field(slot, 2, upper_digit);
        if (b < 0 || slot[2] != ' ' || f->address < 0) return 0;
        f->bytes[f->nbytes++] = static_cast<unsigned char>(b);
    }
    return 1;
}

// The footer's figure after its lead in the row of n bytes at r, or -1.
static long footer_figure(const char *r, std::size_t n, const char *lead) {
    std::size_t k = std::strlen(lead);
    if (n <= k || std::memcmp(r, lead, k) != 0) return -1;
    long v = 0;
    for (; k < n; k++) {
        if (r[k] < '0' || r[k] > '9' || v > 0xFFFFFFFL) return -1;
        v = v * 10 + (r[k] - '0');
    }
    return v;
}

void read_listing(const std::string &prn, LISTING &lst) {
    lst.lines.clear();
    lst.rows.clear();
    lst.bytes.clear();
    lst.byte_addr.clear();
    lst.symbols.clear();
    lst.complete = 0;
    lst.total_bytes = lst.error_count = -1;
    std::size_t at = 0, start = 0, n = 0;
    int more;
    // The source rows, up to the empty row before the footer. A row with bytes
    // and no text goes on with the line before it.
    while ((more = next_row(prn, &at, &start, &n)) && n != 0) {
        ROW_FIELDS f;
        if (!read_row(prn.data() + start, n, &f)) break;
        if (n > COL_TEXT || f.nbytes == 0 || lst.lines.empty()) {
            LISTED_LINE l = {};
            l.line = static_cast<int>(lst.lines.size()) + 1;
            l.error = f.error;
            l.cycles = f.cycles;
            l.address = f.address;
            l.first_byte = static_cast<std::uint32_t>(lst.bytes.size());
            l.text = static_cast<std::uint32_t>(start + COL_TEXT);
            l.text_len = static_cast<std::uint32_t>(n - COL_TEXT);
            l.first_row = static_cast<std::uint32_t>(lst.rows.size());
            lst.lines.push_back(l);
        }
        lst.rows.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(n)});
        lst.lines.back().rows++;
        for (int k = 0; k < f.nbytes; k++) {
            lst.bytes.push_back(f.bytes[k]);
            lst.byte_addr.push_back(static_cast<word>(f.address + k));
        }
        lst.lines.back().nbytes += static_cast<std::uint32_t>(f.nbytes);
    }
    if (!more) return;
    // The footer, as check_page writes it.
    if (!next_row(prn, &at, &start, &n)) return;
    lst.total_bytes = footer_figure(prn.data() + start, n, KV_TOTAL_BYTES);
    if (lst.total_bytes < 0 || !next_row(prn, &at, &start, &n) || n != 0 ||
        !next_row(prn, &at, &start, &n))
        return;
    lst.error_count = footer_figure(prn.data() + start, n, KV_ERROR_TOTAL);
    if (lst.error_count < 0 || !next_row(prn, &at, &start, &n) || n != 0 ||
        !next_row(prn, &at, &start, &n) || n != 1 || prn[start] != '\f')
        return;
    lst.complete = 1;
    // The symbol list, entry by entry, up to the final form feed.
    while (at < prn.size() && prn[at] != '\f') {
        std::size_t end = prn.find_first_of("\t\r\n\f", at);
        if (end == std::string::npos) end = prn.size();
        const char *e = prn.data() + at;
        if (end - at > ENTRY_NAME && hex_field(e, 4, lower_digit) >= 0 &&
            all_blank(e + 4, ENTRY_NAME - 4)) {
            std::size_t name = at + ENTRY_NAME, stop = prn.find(' ', name);
            if (stop == std::string::npos || stop > end) stop = end;
            lst.symbols.push_back({static_cast<std::uint32_t>(name),
                                   static_cast<std::uint32_t>(stop - name),
                                   static_cast<word>(hex_field(e, 4, lower_digit))});
        }
        at = end;
        if (at < prn.size() && prn[at] == '\r') at++;
        if (at < prn.size() && (prn[at] == '\t' || prn[at] == '\n')) at++;
    }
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

// --- reading Intel HEX -----------------------------------------------------

std::string hex_number(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    std::string s = buf;
    if (s[0] >= 'A') s.insert(0, "0");
    return s + "H";
}

static std::string format(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// The bytes of one record (without its line end), from the byte count to the
// checksum, once its characters, length and checksum are right; returns 0 or
// sets msg and returns 1.
static int record_bytes(const std::string &l, std::vector<unsigned> &b, std::string &msg) {
    if (l.empty()) {
        msg = "empty line where a record is expected";
        return 1;
    }
    if (l[0] != ':') {
        msg = "missing start code ':'";
        return 1;
    }
    for (std::size_t i = 1; i < l.size(); i++) {
        if (hex_digit(l[i]) >= 0) continue;
        unsigned char c = static_cast<unsigned char>(l[i]);
        msg = c > 0x20 && c < 0x7F
                  ? format("bad hex digit '%c' in column %u", c, unsigned(i + 1))
                  : format("bad hex digit 0x%02X in column %u", c, unsigned(i + 1));
        return 1;
    }
    std::size_t digits = l.size() - 1;
    if (digits < 10) {
        msg = format("short line: a record needs at least 10 hex digits, this one has %u",
                     unsigned(digits));
        return 1;
    }
    b.clear();
    for (std::size_t i = 1; i + 1 < l.size(); i += 2)
        b.push_back(static_cast<unsigned>(hex_digit(l[i]) * 16 + hex_digit(l[i + 1])));
    unsigned count = b[0];
    if (digits != 10 + 2 * count) {
        msg = std::string(digits < 10 + 2 * count ? "short" : "long") + " line: byte count " +
              hex_number(count, 2) + " needs " + std::to_string(10 + 2 * count) +
              " hex digits, the record has " + std::to_string(digits);
        return 1;
    }
    unsigned sum = 0;
    for (std::size_t k = 0; k + 1 < b.size(); k++)
        sum += b[k];
    if (((sum + b.back()) & 0xFF) != 0) {
        msg = "wrong checksum " + hex_number(b.back(), 2) + ", the record's bytes need " +
              hex_number((0x100 - (sum & 0xFF)) & 0xFF, 2);
        return 1;
    }
    return 0;
}

// The base that the extended address records set for the data records after
// them: the segment times 16 (02) or the upper 16 bits of a linear address (04).
struct HEXBASE {
    unsigned long base = 0;
    int type = 0; // the record type that set it, 0 for none
    unsigned value = 0;
    int line = 0;
};

// The data of a two- or four-byte address record, or -1 with msg set.
static long address_data(const std::vector<unsigned> &b, unsigned need, const char *what,
                         std::string &msg) {
    unsigned count = b[0];
    if (count != need) {
        msg = std::string(what) + " record needs " + std::to_string(need) +
              " data bytes, this one has " + std::to_string(count);
        return -1;
    }
    long v = 0;
    for (unsigned k = 0; k < count; k++)
        v = v << 8 | static_cast<long>(b[4 + k]);
    return v;
}

// Adds a record's bytes b (as record_bytes gives them) from line lineno to
// img; returns 0 or sets msg and returns 1. ended is set by the end record.
static int add_record(const std::vector<unsigned> &b, int lineno, HEXIMAGE &img, HEXBASE &base,
                      int &ended, int once, std::string &msg) {
    unsigned count = b[0], type = b[3], addr = b[1] << 8 | b[2];
    if (type == 1) {
        if (count != 0) {
            msg = "end record with data bytes";
            return 1;
        }
        ended = 1;
        return 0;
    }
    if (type == 2 || type == 4) {
        long v = address_data(
            b, 2, type == 2 ? "an extended segment address" : "an extended linear address", msg);
        if (v < 0) return 1;
        base.base =
            type == 2 ? static_cast<unsigned long>(v) << 4 : static_cast<unsigned long>(v) << 16;
        base.type = static_cast<int>(type);
        base.value = static_cast<unsigned>(v);
        base.line = lineno;
        return 0;
    }
    if (type == 3 || type == 5) {
        long v = address_data(
            b, 4, type == 3 ? "a start segment address" : "a start linear address", msg);
        if (v < 0) return 1;
        char buf[96];
        if (type == 3)
            std::snprintf(buf, sizeof buf, "%04lX:%04lX", static_cast<unsigned long>(v) >> 16,
                          static_cast<unsigned long>(v) & 0xFFFF);
        else
            std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(v));
        img.notes.push_back(
            std::string("line ") + std::to_string(lineno) + " of the input: " +
            (type == 3 ? "start segment address (CS:IP) " : "start linear address ") + buf +
            "H, which a korva source does not state");
        return 0;
    }
    if (type != 0) {
        msg = "unknown record type " + hex_number(type, 2) + " (00 to 05 are read)";
        return 1;
    }
    if (base.type == 0 && addr + count > 0x10000) {
        msg = "record at " + hex_number(addr, 4) + " with " + std::to_string(count) +
              " bytes runs past address 0FFFFH";
        return 1;
    }
    if (count && base.base + addr + count - 1 > 0xFFFF) {
        unsigned long first = std::max(base.base + addr, 0x10000UL);
        msg = "data at " + hex_number(static_cast<unsigned>(first), 4) +
              " lies above 0FFFFH, beyond a ZEVx image (the record's address " +
              hex_number(addr, 4) + " after the " +
              (base.type == 2 ? "extended segment address " : "extended linear address ") +
              hex_number(base.value, 4) + " of line " + std::to_string(base.line) + ")";
        return 1;
    }
    for (unsigned k = 0; once && k < count; k++) {
        auto seen = img.bytes.find(static_cast<word>(base.base + addr + k));
        if (seen != img.bytes.end()) {
            msg = "address " + hex_number(seen->first, 4) + " given twice (first on line " +
                  std::to_string(img.recs[seen->second.rec].line) + ")";
            return 1;
        }
    }
    if (!count) return 0;
    int rec = static_cast<int>(img.recs.size());
    img.recs.push_back({static_cast<word>(base.base + addr), count, lineno,
                        static_cast<std::uint32_t>(img.data.size())});
    for (unsigned k = 0; k < count; k++) {
        unsigned char v = static_cast<unsigned char>(b[4 + k]);
        img.data.push_back(v);
        img.bytes[static_cast<word>(base.base + addr + k)] = {v, rec};
    }
    return 0;
}

int read_hex(const std::string &text, HEXIMAGE &img, std::string &msg, int once) {
    img = HEXIMAGE();
    int lineno = 0, ended = 0;
    HEXBASE base;
    std::vector<unsigned> b;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(pos, nl - pos);
        pos = nl + 1;
        lineno++;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (ended) {
            if (l.empty()) continue;
            msg = "text after the end record";
            return lineno;
        }
        if (record_bytes(l, b, msg) || add_record(b, lineno, img, base, ended, once, msg))
            return lineno;
    }
    if (!ended) {
        msg = "missing end record (:00000001FF)";
        return lineno + 1;
    }
    return 0;
}

void flush_outputs() {
    if (list) text_settle(list);
    if (hex) text_settle(hex);
}

} // namespace korva
