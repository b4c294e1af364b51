// kvdis: the disassembler korva-dis.
//
// The forms come from the assembler's own tables: each row of opctbl gives the
// form of its table value, the form constants of kvutil.h give the others, and
// num_cycles gives every form's cycles. From them one decoding table by first
// byte is built, with each form's length and operand layout. A byte becomes an
// instruction only when the form exists on the device, fits into its run of
// contiguous bytes and its operands come back as the same bytes when korva
// encodes them; everything else is DB.
#include "kvdis.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "host.h"
#include "kvutil.h"
#include "version.h"

namespace korva {

// --- devices ---------------------------------------------------------------------

enum { PM_END = PM_LAST + 1 }; // program memory ends at 0xFFF on every device

// --- the decoding table ------------------------------------------------------------

// The length of each layout's instructions in bytes, one row per layout.
struct LAYOUT_LEN {
    int layout;
    int len;
};

// clang-format off
static constexpr LAYOUT_LEN layout_lens[] = {
    {L_NONE, 1}, {L_A, 1},    {L_X, 1},    {L_A_XI, 1},  {L_A_I, 2},   {L_A_M, 2},
    {L_A_IX, 2}, {L_M, 2},    {L_M_I, 3},  {L_M_M, 3},   {L_X_I12, 3}, {L_REL, 1},
    {L_ADDR, 3}, {L_IX, 2},   {L_B_M, 2},  {L_B_A, 1},   {L_B_XI, 1},
};
// clang-format on

static constexpr bool rows_in_step() {
    if (sizeof layout_lens / sizeof layout_lens[0] != L_COUNT) return false;
    for (int k = 0; k < L_COUNT; k++)
        if (layout_lens[k].layout != k) return false;
    return true;
}
static_assert(rows_in_step(), "layout_lens has one row per layout, in the enum's order");

int layout_len(int layout) {
    return layout_lens[layout].len;
}

struct FORM {
    const char *mnemonic; // the oname of its opctbl row; null: no form starts so
    word base;            // opcode of the form (bit number and jump code 0)
    int layout;
    int len;
    int cycles;
    int iset1; // exists only on a device whose iset is 1
};

// clang-format off
const NAMED named_forms[] = {
    {clr_a,     "CLR",   L_A,     0}, {dec_a,     "DEC",   L_A,     0},
    {inc_a,     "INC",   L_A,     0}, {ifeq_m_i,  "IFEQ",  L_M_I,   0},
    {ld_m_i,    "LD",    L_M_I,   0}, {ld_m_m,    "LD",    L_M_M,   0},
    {ld_x_i,    "LD",    L_X_I12, 0}, {ifeq_x_i,  "IFEQ",  L_X_I12, 0},
    {ifgt_x_i,  "IFGT",  L_X_I12, 0}, {st_a_ix,   "ST",    L_A_IX,  0},
    {adc_a_m,   "ADC",   L_A_M,   0}, {add_a_m,   "ADD",   L_A_M,   0},
    {or_a_m,    "OR",    L_A_M,   0}, {xor_a_m,   "XOR",   L_A_M,   0},
    {ld_a_m,    "LD",    L_A_M,   0}, {st_a_m,    "ST",    L_A_M,   0},
    {and_a_m,   "AND",   L_A_M,   0}, {ld_a_i,    "LD",    L_A_I,   0},
    {ld_a_ix,   "LD",    L_A_IX,  0}, {subc_a_m,  "SUBC",  L_A_M,   0},
    {ifne_a_m,  "IFNE",  L_A_M,   0}, {ifgt_a_m,  "IFGT",  L_A_M,   0},
    {ifeq_a_m,  "IFEQ",  L_A_M,   0}, {ifne_a_i,  "IFNE",  L_A_I,   0},
    {adc_a_i,   "ADC",   L_A_I,   0}, {and_a_i,   "AND",   L_A_I,   0},
    {or_a_i,    "OR",    L_A_I,   0}, {subc_a_i,  "SUBC",  L_A_I,   0},
    {xor_a_i,   "XOR",   L_A_I,   0}, {ifeq_a_i,  "IFEQ",  L_A_I,   0},
    {add_a_i,   "ADD",   L_A_I,   0}, {ifgt_a_i,  "IFGT",  L_A_I,   0},
    {ifeq_a_ix, "IFEQ",  L_A_IX,  1}, {ifgt_a_ix, "IFGT",  L_A_IX,  1},
    {ifne_a_ix, "IFNE",  L_A_IX,  1}, {rlc_m,     "RLC",   L_M,     0},
    {rrc_m,     "RRC",   L_M,     0}, {dec_m,     "DEC",   L_M,     0},
    {inc_m,     "INC",   L_M,     0}, {clr_m,     "CLR",   L_M,     0},
    {jmp_ix,    "JMP",   L_IX,    1}, {jsr_ix,    "JSR",   L_IX,    1},
    {ifbit_i_a, "IFBIT", L_B_A,   0}, {sbit_i_x,  "SBIT",  L_B_XI,  0},
    {rbit_i_x,  "RBIT",  L_B_XI,  0},
};
// clang-format on

// How many first bytes a form covers: eight bit numbers, 64 jump codes, or one.
static int span(int layout) {
    if (layout == L_B_M || layout == L_B_A || layout == L_B_XI) return 8;
    if (layout == L_REL) return 64;
    return 1;
}

static void add_form(FORM *table, const OPCODE *row, word op, int layout, int iset1) {
    if (!row) return;
    for (int k = 0; k < span(layout); k++) {
        word first = static_cast<word>(op + k);
        if (first > 0xFF) return;
        table[first] = {row->oname, op, layout, layout_lens[layout].len, num_cycles(first), iset1};
    }
}

int table_value_layout(const OPCODE &row) {
    switch (row.attr & CLASS_MASK) {
    case CL_TRANSFER: return L_A_XI;
    case CL_ARITH: return row.valu == TV_IFLT ? L_X_I12 : L_A_XI; // IFLT has only X,#i12
    case CL_ROTATE: return L_A;
    case CL_INC:
    case CL_DEC:
    case CL_CLR: return L_X;
    case CL_JP: return L_REL;
    case CL_JUMP: return L_ADDR;
    case CL_BIT: return L_B_M;
    default: return L_NONE; // CL_CARRY, CL_INHERENT: one byte
    }
}

static const FORM *decoding_table() {
    static FORM table[256];
    static int built;
    if (!built) {
        for (const OPCODE &row : opctbl)
            if (!(row.attr & PSEUDO_OP))
                add_form(table, &row, row.valu, table_value_layout(row), 0);
        for (const NAMED &n : named_forms)
            add_form(table, find_code(n.mnemonic), n.op, n.layout, n.iset1);
        built = 1;
    }
    return table;
}

// The reserved name of a data-memory address, or null: the special registers
// 0xA0..0xCF of the reserved-word table, which korva reads as their value.
static const char *register_name(unsigned m) {
    for (const OPCODE &r : oprtbl)
        if (kind_of(r.attr) == T_VALUE && r.valu >= 0xA0 && r.valu <= 0xCF && r.valu == m)
            return r.oname;
    return nullptr;
}

// --- decoding -------------------------------------------------------------------------

// One line of the output: an instruction, or up to DB_MAX data bytes.
struct ITEM {
    word addr;
    const FORM *form; // null: DB
    unsigned char b[8];
    int len;
    int org;     // an ORG to addr precedes it
    int outside; // outside program memory
};

enum { DB_MAX = 8 };

// The 16-bit operand of L_X_I12 and L_ADDR, and the target of L_REL.
static word operand_word(const ITEM &it) {
    return static_cast<word>(it.b[1] | it.b[2] << 8);
}

static word jump_target(const ITEM &it) {
    int code = it.b[0] & 0x3F;
    return static_cast<word>(code < 32 ? it.addr + 1 - code : it.addr + code - 31);
}

// The bytes korva writes for the decoded instruction: the operand bytes stand
// for themselves except where the encoder checks a range. A 12-bit immediate
// above 0xFFF becomes 0 (V), an absolute jump to 0x1000 or above is the opcode
// alone (B), and JP encodes its target's distance anew.
static std::vector<unsigned> reencode(const ITEM &it) {
    const FORM &f = *it.form;
    std::vector<unsigned> out(it.b, it.b + f.len);
    if (f.layout == L_X_I12 && operand_word(it) > 0xFFF) out = {f.base, 0, 0};
    if (f.layout == L_ADDR && operand_word(it) >= 0x1000) out = {f.base};
    if (f.layout == L_REL) {
        int code = jp_code(static_cast<word>(jump_target(it) - it.addr));
        out = {code < 0 ? f.base : static_cast<unsigned>(f.base | code)};
    }
    return out;
}

// The instruction that starts at a, or a DB item; end is the end of the run.
static ITEM decode_at(const std::vector<unsigned char> &run, unsigned run_start, unsigned a,
                      unsigned end, const DEVICE &dev) {
    ITEM it{};
    it.addr = static_cast<word>(a);
    it.len = 1;
    it.b[0] = run[a - run_start];
    const FORM &f = decoding_table()[it.b[0]];
    if (!f.mnemonic || (f.iset1 && dev.zev.iset != 1) || a + f.len > end) return it;
    for (int k = 1; k < f.len; k++)
        it.b[k] = run[a + k - run_start];
    it.form = &f;
    std::vector<unsigned> again = reencode(it);
    if (again != std::vector<unsigned>(it.b, it.b + f.len)) {
        it.form = nullptr; /* korva would not give these bytes back: DB */
        return it;
    }
    it.len = f.len;
    return it;
}

// --- writing --------------------------------------------------------------------------

static std::string label_of(word a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "L%04X", a);
    return buf;
}

static std::string mem(unsigned m) {
    const char *name = register_name(m);
    return name ? name : hex_number(m, 2);
}

static std::string operands(const ITEM &it, const std::set<word> &labels) {
    const FORM &f = *it.form;
    std::string b = std::to_string(it.b[0] & 7);
    switch (f.layout) {
    case L_A: return "A";
    case L_X: return "X";
    case L_A_XI: return "A,[X]";
    case L_A_I: return "A,#" + hex_number(it.b[1], 2);
    case L_A_M: return "A," + mem(it.b[1]);
    case L_A_IX: return "A,[#" + hex_number(it.b[1], 2) + ",X]";
    case L_M: return mem(it.b[1]);
    case L_M_I: return mem(it.b[1]) + ",#" + hex_number(it.b[2], 2);
    case L_M_M: return mem(it.b[2]) + "," + mem(it.b[1]); /* destination first */
    case L_X_I12: return "X,#" + hex_number(operand_word(it), 4);
    case L_REL: {
        word t = jump_target(it);
        if (labels.count(t)) return label_of(t);
        int d = static_cast<int>(t) - it.addr;
        return d < 0 ? "$-" + hex_number(static_cast<unsigned>(-d), 1) : "$+" + hex_number(d, 1);
    }
    case L_ADDR: {
        word t = operand_word(it);
        return labels.count(t) ? label_of(t) : hex_number(t, 4);
    }
    case L_IX: return "[#" + hex_number(it.b[1], 2) + ",X]";
    case L_B_M: return b + "," + mem(it.b[1]);
    case L_B_A: return b + ",A";
    case L_B_XI: return b + ",[X]";
    default: return "";
    }
}

static void pad(std::string &s, std::size_t col) {
    do
        s += ' ';
    while (s.size() < col);
}

// One source line: label field, mnemonic, operands and a comment.
static std::string source_line(const std::string &label, const std::string &mnemonic,
                               const std::string &ops, const std::string &comment) {
    std::string s = label.empty() ? "" : label + ":";
    pad(s, 8);
    s += mnemonic;
    if (!ops.empty()) {
        pad(s, 16);
        s += ops;
    }
    if (!comment.empty()) {
        pad(s, 32);
        s += "; " + comment;
    }
    return s + "\n";
}

static std::string comment_of(const ITEM &it) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04X ", it.addr);
    for (int k = 0; k < it.len; k++)
        n += std::snprintf(buf + n, sizeof buf - n, " %02X", it.b[k]);
    std::string s = buf;
    if (it.form) {
        pad(s, 16);
        s += std::to_string(it.form->cycles) + (it.form->cycles == 1 ? " cycle" : " cycles");
    }
    return s;
}

// The input's name for the header comment, with control characters replaced.
static std::string printable(const std::string &name) {
    std::string s = name;
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

// Runs: bytes at consecutive addresses that korva writes without an ORG
// between them; it starts a new record only after 16 bytes, so a record that
// ends short with the next one continuing needs an ORG too.
struct RUN {
    unsigned start;
    std::vector<unsigned char> bytes;
    std::vector<int> recs; // the record of each byte
};

static std::vector<RUN> find_runs(const HEXIMAGE &img) {
    std::vector<RUN> runs;
    for (auto p = img.bytes.begin(); p != img.bytes.end(); ++p) {
        unsigned a = p->first;
        bool cont = false;
        if (!runs.empty() && runs.back().start + runs.back().bytes.size() == a) {
            int prev = runs.back().recs.back();
            cont = prev == p->second.rec || img.recs[prev].count >= 16;
        }
        if (!cont) runs.push_back({a, {}, {}});
        runs.back().bytes.push_back(p->second.value);
        runs.back().recs.push_back(p->second.rec);
    }
    return runs;
}

static bool outside_memory(unsigned a, const DEVICE &dev) {
    return a < dev.zev.addr || a >= PM_END;
}

// Items: the runs decoded into instructions and DB lines; one warning for
// each stretch of bytes outside the device's program memory.
// Whether a lies in a data range, and where the next range after a starts.
static bool in_data(unsigned a, const std::vector<DATARANGE> &data) {
    for (const DATARANGE &d : data)
        if (a >= d.first && a <= d.last) return true;
    return false;
}

static unsigned next_data(unsigned a, const std::vector<DATARANGE> &data) {
    unsigned next = 0x10000;
    for (const DATARANGE &d : data)
        if (d.first > a && d.first < next) next = d.first;
    return next;
}

static std::vector<ITEM> decode_runs(const HEXIMAGE &img, const std::vector<RUN> &runs,
                                     const DEVICE &dev, const std::vector<DATARANGE> &data,
                                     std::vector<DISWARN> &warnings) {
    std::vector<ITEM> items;
    for (std::size_t r = 0; r < runs.size(); r++) {
        const RUN &run = runs[r];
        unsigned end = run.start + static_cast<unsigned>(run.bytes.size());
        unsigned mem_end = end < unsigned(PM_END) ? end : unsigned(PM_END);
        for (unsigned a = run.start; a < end;) {
            bool outside = outside_memory(a, dev);
            /* an instruction ends where memory, its run or the next data range does */
            unsigned limit = std::min(mem_end, next_data(a, data));
            if (outside || in_data(a, data)) limit = a;
            ITEM it = decode_at(run.bytes, run.start, a, limit, dev);
            it.outside = outside;
            it.org = a == run.start && (r > 0 || a != dev.zev.addr);
            if (outside && (a == run.start || !items.back().outside)) {
                unsigned last = a;
                while (last + 1 < end && outside_memory(last + 1, dev))
                    last++;
                std::string msg = "bytes at " + hex_number(a, 4) + " to " + hex_number(last, 4) +
                                  " lie outside the program memory of the " + dev.name + " (" +
                                  hex_number(dev.zev.addr, 4) + " to 0FFFH); korva will flag them";
                warnings.push_back({img.recs[run.recs[a - run.start]].line, msg});
            }
            /* a data byte joins the DB line before it while that line has room */
            ITEM *prev = items.empty() ? nullptr : &items.back();
            if (!it.form && !it.org && prev && !prev->form && prev->len < DB_MAX &&
                prev->outside == it.outside)
                prev->b[prev->len++] = it.b[0];
            else
                items.push_back(it);
            a += static_cast<unsigned>(it.len);
        }
    }
    return items;
}

// Labels: every jump target where an instruction starts.
static std::set<word> find_labels(const std::vector<ITEM> &items) {
    std::set<word> starts, labels;
    for (const ITEM &it : items)
        if (it.form) starts.insert(it.addr);
    for (const ITEM &it : items) {
        if (!it.form) continue;
        if (it.form->layout == L_REL && starts.count(jump_target(it)))
            labels.insert(jump_target(it));
        if (it.form->layout == L_ADDR && starts.count(operand_word(it)))
            labels.insert(operand_word(it));
    }
    return labels;
}

// Text: the header, then one line per item with an ORG where one is needed.
static std::string write_source(const std::vector<ITEM> &items, const std::set<word> &labels,
                                const DEVICE &dev, const std::string &name,
                                const std::vector<std::string> &notes) {
    std::string out = "; " + printable(name) +
                      ", disassembled by korva-dis V" KORVA_VERSION " for the " + dev.name + "\n";
    for (const std::string &note : notes)
        out += "; " + note + "\n";
    out += ".DEVICE " + std::string(dev.name) + "\n";
    for (const ITEM &it : items) {
        if (it.org) out += source_line("", "ORG", hex_number(it.addr, 4), "");
        if (it.form) {
            std::string label = labels.count(it.addr) ? label_of(it.addr) : "";
            out += source_line(label, it.form->mnemonic, operands(it, labels), comment_of(it));
        } else {
            std::string ops;
            for (int k = 0; k < it.len; k++)
                ops += (k ? "," : "") + hex_number(it.b[k], 2);
            out += source_line("", "DB", ops, comment_of(it));
        }
    }
    out += source_line("", "END", "", "");
    return out;
}

std::string disassemble(const HEXIMAGE &img, const DEVICE &dev, const std::string &name,
                        std::vector<DISWARN> &warnings, const std::vector<DATARANGE> &data) {
    std::vector<ITEM> items = decode_runs(img, find_runs(img), dev, data, warnings);
    return write_source(items, find_labels(items), dev, name, img.notes);
}

// --- the command line -------------------------------------------------------------------

static const char usage[] =
    "usage: korva-dis [--device ZEV5602|ZEV5501] [--data FIRST-LAST]... [-o OUT.asm [--force]]\n"
    "                 FILE.hex\n";

static int bad_usage(const std::string &msg) {
    std::fprintf(stderr, "korva-dis: %s\n%s", msg.c_str(), usage);
    return 2;
}

static void help() {
    std::printf("%s", usage);
    std::printf("\nDisassembles an Intel HEX file for the ZEV5602 or the ZEV5501 into a korva\n"
                "source that assembles back to the same object file.\n\n"
                "  --device NAME          the device, ZEV5602 (the default) or ZEV5501\n"
                "  --data FIRST-LAST      the bytes at the hexadecimal addresses FIRST to LAST\n"
                "                         (inclusive, as 0900-0913) are data: DB lines\n"
                "                         (may be given more than once)\n"
                "  -o OUT.asm             write the source to OUT.asm instead of standard output;\n"
                "                         a file of that name is left alone unless --force\n"
                "  --force                let -o write over an existing file\n"
                "  --help                 show this text\n"
                "  --version              show the version\n\n"
                "Exit status: 0 done, 1 bad input, 2 bad usage.\n");
}

// The whole file, or false with errno set.
static bool read_file(const std::string &path, std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 14];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    bool ok = !std::ferror(f);
    int err = errno;
    std::fclose(f);
    errno = err;
    return ok;
}

// What the command line asks for.
struct OPTIONS {
    std::string device = "ZEV5602", out, file;
    bool have_out = false, force = false;
    std::vector<DATARANGE> data;
};

// A hexadecimal address of one to four digits, or -1.
static long parse_address(const std::string &s) {
    if (s.empty() || s.size() > 4) return -1;
    long v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// FIRST-LAST into r; false when it is not such a range.
static bool parse_range(const std::string &s, DATARANGE &r) {
    std::size_t dash = s.find('-');
    if (dash == std::string::npos) return false;
    long first = parse_address(s.substr(0, dash)), last = parse_address(s.substr(dash + 1));
    if (first < 0 || last < first) return false;
    r = {static_cast<word>(first), static_cast<word>(last)};
    return true;
}

// Reads the arguments into opt; returns -1 to go on, or the exit status of a
// run that ends here (help, version, bad usage).
static int parse_args(int argc, char **argv, OPTIONS &opt) {
    bool have_file = false, options = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            help();
            return 0;
        } else if (options && a == "--version") {
            std::fputs(KORVA_VERSION_LINE("korva-dis"), stdout);
            return 0;
        } else if (options && (a == "--device" || a.compare(0, 9, "--device=") == 0)) {
            if (a == "--device" && i + 1 >= argc) return bad_usage("--device needs a device name");
            opt.device = a == "--device" ? argv[++i] : a.substr(9);
            if (!find_device(opt.device))
                return bad_usage("unknown device '" + opt.device + "' (ZEV5602 or ZEV5501)");
        } else if (options && (a == "--data" || a.compare(0, 7, "--data=") == 0)) {
            if (a == "--data" && i + 1 >= argc) return bad_usage("--data needs a range FIRST-LAST");
            std::string range = a == "--data" ? argv[++i] : a.substr(7);
            DATARANGE r;
            if (!parse_range(range, r))
                return bad_usage("bad data range '" + range +
                                 "' (two hexadecimal addresses FIRST-LAST, FIRST not above "
                                 "LAST, as 0900-0913)");
            opt.data.push_back(r);
        } else if (options && a == "-o") {
            if (i + 1 >= argc) return bad_usage("-o needs a file name");
            if (opt.have_out) return bad_usage("-o given twice");
            opt.out = argv[++i];
            opt.have_out = true;
        } else if (options && a == "--force") {
            opt.force = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return bad_usage("unknown option '" + a + "'");
        } else {
            if (have_file) return bad_usage("more than one input file");
            opt.file = a;
            have_file = true;
        }
    }
    if (!have_file) return bad_usage("no input file");
    // The usual output name is the source the hex file came from: never written over
    // without being asked. Anything of that name counts, a link to nowhere included.
    if (opt.have_out && !opt.force && path_exists(opt.out))
        return bad_usage(opt.out + " exists: give --force to write over it");
    return -1;
}

// Reads, disassembles and writes; returns the exit status.
static int run(const OPTIONS &opt) {
    std::string text;
    if (!read_file(opt.file, text)) {
        std::fprintf(stderr, "korva-dis: %s: cannot read: %s\n", opt.file.c_str(),
                     std::strerror(errno));
        return 1;
    }
    HEXIMAGE img;
    std::string msg;
    if (int bad = read_hex(text, img, msg)) {
        std::fprintf(stderr, "korva-dis: %s:%d: %s\n", opt.file.c_str(), bad, msg.c_str());
        return 1;
    }
    std::vector<DISWARN> warnings;
    std::string source = disassemble(img, *find_device(opt.device), opt.file, warnings, opt.data);
    for (const DISWARN &w : warnings)
        std::fprintf(stderr, "korva-dis: %s:%d: warning: %s\n", opt.file.c_str(), w.line,
                     w.msg.c_str());

    std::FILE *f = opt.have_out ? std::fopen(opt.out.c_str(), "wb") : stdout;
    if (!f) {
        std::fprintf(stderr, "korva-dis: %s: cannot write: %s\n", opt.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fwrite(source.data(), 1, source.size(), f);
    bool failed = std::ferror(f) != 0;
    if (opt.have_out ? std::fclose(f) != 0 : std::fflush(f) != 0) failed = true;
    if (failed) {
        std::fprintf(stderr, "korva-dis: %s: cannot write\n",
                     opt.have_out ? opt.out.c_str() : "stdout");
        return 1;
    }
    return 0;
}

int kvdis_main(int argc, char **argv) {
    OPTIONS opt;
    int status = parse_args(argc, argv, opt);
    return status >= 0 ? status : run(opt);
}

} // namespace korva
