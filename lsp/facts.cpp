#include "facts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "kvutil.h"

namespace korva::lsp {

std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// Operand layouts, in the order a mnemonic's forms are shown.
enum Layout {
    L_A_I,   // A,#i          op i
    L_A_M,   // A,M           op M
    L_A_XI,  // A,[X]         op
    L_A_IX,  // A,[#d,X]      op d
    L_M_I,   // M,#i          op M i
    L_M_M,   // M1,M2         op M2 M1
    L_X_I12, // X,#i12        op lo hi
    L_A,     // A             op
    L_X,     // X             op
    L_M,     // M             op M
    L_ADDR,  // addr          op lo hi
    L_IX,    // [#d,X]        op d
    L_REL,   // target        one byte
    L_B_M,   // b,M           op+b M
    L_B_XI,  // b,[X]         op+b
    L_B_A,   // b,A           op+b
    L_NONE,  // (no operand)  op
};

// How each layout is written: its operands and what follows the opcode.
struct Notation {
    const char *operands;
    const char *after; // the bytes after the opcode's
    int length;
};

const Notation notation[] = {
    {"A,#i", " i", 2},   {"A,M", " M", 2},       {"A,[X]", "", 1},        {"A,[#d,X]", " d", 2},
    {"M,#i", " M i", 3}, {"M1,M2", " M2 M1", 3}, {"X,#i12", " lo hi", 3}, {"A", "", 1},
    {"X", "", 1},        {"M", " M", 2},         {"addr", " lo hi", 3},   {"[#d,X]", " d", 2},
    {"target", "", 1},   {"b,M", " M", 2},       {"b,[X]", "", 1},        {"b,A", "", 1},
    {"", "", 1},
};

// The layout of a mnemonic's table value, by its instruction class.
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
    default: return L_NONE; // CL_CARRY, CL_INHERENT
    }
}

// The forms that are not a mnemonic's table value: the encoder's opcode
// constants, each with its mnemonic, its layout, and whether only a device
// with the indexed forms has it. Checked against korva's own encoding by
// tests/lsp/test_lsp_facts.cpp.
struct Named {
    word op;
    const char *mnemonic;
    int layout;
    bool iset1;
};

// clang-format off
const Named named_forms[] = {
    {clr_a,     "CLR",  L_A,     false}, {dec_a,     "DEC",  L_A,     false},
    {inc_a,     "INC",  L_A,     false}, {ifeq_m_i,  "IFEQ", L_M_I,   false},
    {ld_m_i,    "LD",   L_M_I,   false}, {ld_m_m,    "LD",   L_M_M,   false},
    {ld_x_i,    "LD",   L_X_I12, false}, {ifeq_x_i,  "IFEQ", L_X_I12, false},
    {ifgt_x_i,  "IFGT", L_X_I12, false}, {st_a_ix,   "ST",   L_A_IX,  false},
    {adc_a_m,   "ADC",  L_A_M,   false}, {add_a_m,   "ADD",  L_A_M,   false},
    {or_a_m,    "OR",   L_A_M,   false}, {xor_a_m,   "XOR",  L_A_M,   false},
    {ld_a_m,    "LD",   L_A_M,   false}, {st_a_m,    "ST",   L_A_M,   false},
    {and_a_m,   "AND",  L_A_M,   false}, {ld_a_i,    "LD",   L_A_I,   false},
    {ld_a_ix,   "LD",   L_A_IX,  false}, {subc_a_m,  "SUBC", L_A_M,   false},
    {ifne_a_m,  "IFNE", L_A_M,   false}, {ifgt_a_m,  "IFGT", L_A_M,   false},
    {ifeq_a_m,  "IFEQ", L_A_M,   false}, {ifne_a_i,  "IFNE", L_A_I,   false},
    {adc_a_i,   "ADC",  L_A_I,   false}, {and_a_i,   "AND",  L_A_I,   false},
    {or_a_i,    "OR",   L_A_I,   false}, {subc_a_i,  "SUBC", L_A_I,   false},
    {xor_a_i,   "XOR",  L_A_I,   false}, {ifeq_a_i,  "IFEQ", L_A_I,   false},
    {add_a_i,   "ADD",  L_A_I,   false}, {ifgt_a_i,  "IFGT", L_A_I,   false},
    {ifeq_a_ix, "IFEQ", L_A_IX,  true},  {ifgt_a_ix, "IFGT", L_A_IX,  true},
    {ifne_a_ix, "IFNE", L_A_IX,  true},  {rlc_m,     "RLC",  L_M,     false},
    {rrc_m,     "RRC",  L_M,     false}, {dec_m,     "DEC",  L_M,     false},
    {inc_m,     "INC",  L_M,     false}, {clr_m,     "CLR",  L_M,     false},
    {jmp_ix,    "JMP",  L_IX,    true},  {jsr_ix,    "JSR",  L_IX,    true},
    {ifbit_i_a, "IFBIT",L_B_A,   false}, {sbit_i_x,  "SBIT", L_B_XI,  false},
    {rbit_i_x,  "RBIT", L_B_XI,  false},
};
// clang-format on

// The notes shown beside a form: what its bytes and operands cannot say.
// († marks an operand that may be any expression; the indexed forms' device
// and JP's reach are added from the tables.)
struct Note {
    const char *form;
    const char *text;
};

const Note notes[] = {
    {"LD M1,#i", "M1 †"},
    {"LD M1,M2", "copies M2 to M1; source byte first; M1, M2 †"},
    {"IFEQ M,#i", "M †"},
    {"IFLT X,#i12", "the only form of IFLT"},
    {"IFC", "next instruction only if the carry is set"},
    {"IFNC", "next instruction only if the carry is clear"},
    {"RC", "reset the carry"},
    {"SC", "set the carry"},
    {"INVC", "invert the carry"},
    {"INTR", "software interrupt"},
    {"JMP addr", "addr †"},
    {"JSR addr", "addr †"},
    {"JMP [#d,X]", "the comma is required"},
    {"JSR [#d,X]", "the comma is required"},
    {"SBIT b,M", "set bit b of M; M †"},
    {"RBIT b,M", "reset bit b of M; M †"},
    {"IFBIT b,M", "next instruction only if the bit is set; M †"},
    {"LDC b,M", "load the carry from the bit; M †"},
    {"STC b,M", "store the carry into the bit; M †"},
};

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

// The devices that have the indexed forms, as "ZEV5602".
std::string iset1_devices() {
    std::string s;
    for (const DEVICE &d : korva::devices)
        if (d.zev.iset == 1) s += (s.empty() ? "" : ", ") + std::string(d.name);
    return s;
}

Form make_form(const OPCODE &row, word op, int layout, bool iset1) {
    const Notation &n = notation[layout];
    Form f;
    f.form = row.oname;
    std::string operands = n.operands;
    std::string after = n.after;
    if (layout == L_M_I && std::string(row.oname) == "LD") { // beside LD M1,M2
        operands = "M1,#i";
        after = " M1 i";
    }
    if (!operands.empty()) f.form += " " + operands;
    f.opcode = op;
    f.length = n.length;
    f.iset1_only = iset1;
    if (layout == L_REL) {
        // The targets JP reaches, from the encoder's distance codes.
        int back = 0, fwd = 0;
        while (jp_code(static_cast<word>(-(back + 1))) >= 0)
            ++back;
        while (jp_code(static_cast<word>(fwd + 1)) >= 0)
            ++fwd;
        f.bytes = hex2(op | static_cast<unsigned>(jp_code(0))) + " to " +
                  hex2(op | static_cast<unsigned>(jp_code(static_cast<word>(-back)))) + ", " +
                  hex2(op | static_cast<unsigned>(jp_code(1))) + " to " +
                  hex2(op | static_cast<unsigned>(jp_code(static_cast<word>(fwd))));
        f.cycles = num_cycles(static_cast<word>(op | jp_code(0)));
        f.notes =
            "one byte; target from $-" + std::to_string(back) + " to $+" + std::to_string(fwd);
        return f;
    }
    bool bit = layout == L_B_M || layout == L_B_XI || layout == L_B_A;
    f.bytes = hex2(op) + (bit ? "+b" : "") + after;
    f.cycles = num_cycles(op);
    std::string note;
    for (const Note &nt : notes)
        if (f.form == nt.form) note = nt.text;
    if (layout == L_A_IX || layout == L_IX) {
        std::string dev = iset1 ? iset1_devices() + " only" : "both devices";
        note = note.empty() ? dev : dev + "; " + note;
    }
    f.notes = note;
    return f;
}

} // namespace

const std::vector<Form> &forms() {
    static const std::vector<Form> table = [] {
        std::vector<std::pair<int, Form>> all; // (layout, form) by mnemonic
        std::vector<Form> out;
        for (const OPCODE &row : opctbl) {
            if (row.attr & PSEUDO_OP) continue;
            std::vector<std::pair<int, Form>> mine;
            int tl = table_value_layout(row);
            mine.push_back({tl, make_form(row, row.valu, tl, false)});
            for (const Named &n : named_forms)
                if (std::string(n.mnemonic) == row.oname)
                    mine.push_back({n.layout, make_form(row, n.op, n.layout, n.iset1)});
            std::stable_sort(mine.begin(), mine.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (auto &m : mine)
                out.push_back(std::move(m.second));
        }
        return out;
    }();
    return table;
}

namespace {

std::string mnemonic_of(const std::string &form) {
    return form.substr(0, form.find(' '));
}

} // namespace

std::vector<const Form *> forms_of(const std::string &mnemonic) {
    static const std::unordered_map<std::string, std::vector<const Form *>> by_name = [] {
        std::unordered_map<std::string, std::vector<const Form *>> m;
        for (const Form &f : forms())
            m[mnemonic_of(f.form)].push_back(&f);
        return m;
    }();
    auto it = by_name.find(upper(mnemonic));
    return it == by_name.end() ? std::vector<const Form *>{} : it->second;
}

const std::vector<std::string> &mnemonics() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (const OPCODE &row : opctbl)
            if (!(row.attr & PSEUDO_OP)) l.push_back(row.oname);
        std::sort(l.begin(), l.end());
        return l;
    }();
    return list;
}

const std::vector<std::string> &pseudo_ops() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (const OPCODE &row : opctbl)
            if (row.attr & PSEUDO_OP) l.push_back(row.oname);
        std::sort(l.begin(), l.end());
        return l;
    }();
    return list;
}

const char *pseudo_help(const std::string &name) {
    const OPCODE *row = find_code(upper(name).c_str());
    if (!row || !(row->attr & PSEUDO_OP)) return nullptr;
    switch (row->valu) {
    case PS_DB:
        return "DB e,e,...: one byte per operand, -128 to 255; a string alone gives one byte per "
               "character";
    case PS_DW: return "DW e,e,...: two bytes per operand, low byte first";
    case PS_EQU: return "NAME EQU e: defines NAME with the value e (no forward reference)";
    case PS_ORG: return "ORG e: continues at address e";
    case PS_END: return "END [e]: ends the source; the operand only shows as the listed address";
    case PS_DEVICE:
        return ".DEVICE name: selects ZEV5602 or ZEV5501; the dot in column 1, before every "
               "other statement";
    default: return nullptr;
    }
}

bool is_mnemonic(const std::string &name) {
    if (name.size() >= sizeof(OPCODE{}.oname)) return false;
    return find_code(upper(name).c_str()) != nullptr;
}

std::size_t longest_instruction() {
    static const std::size_t n = [] {
        std::size_t m = 0;
        for (const std::string &s : mnemonics())
            m = std::max(m, s.size());
        return m;
    }();
    return n;
}

bool is_instruction(std::string_view name) {
    char word[sizeof(OPCODE{}.oname)];
    if (name.empty() || name.size() >= sizeof word) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        word[i] =
            name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    word[name.size()] = '\0';
    const OPCODE *row = find_code(word);
    return row && !(row->attr & PSEUDO_OP);
}

namespace {

// What a register or an operator word is, in the order completion lists them.
struct Described {
    const char *name;
    const char *kind;
};

const Described described[] = {
    {"A", "register (accumulator)"},
    {"X", "register (index register)"},
    {"R0", "register (reserved, accepted by no instruction)"},
    {"R1", "register (reserved, accepted by no instruction)"},
    {"R2", "register (reserved, accepted by no instruction)"},
    {"R3", "register (reserved, accepted by no instruction)"},
    {"R4", "register (reserved, accepted by no instruction)"},
    {"R5", "register (reserved, accepted by no instruction)"},
    {"R7", "register (reserved, accepted by no instruction)"},
    {"$", "operator (the location counter)"},
    {"AND", "operator (bitwise and)"},
    {"EQ", "operator (=)"},
    {"GE", "operator (>=)"},
    {"GT", "operator (>)"},
    {"HIGH", "operator (bits 8 to 15)"},
    {"LE", "operator (<=)"},
    {"LOW", "operator (bits 0 to 7)"},
    {"LT", "operator (<)"},
    {"MOD", "operator (remainder)"},
    {"NE", "operator (<>)"},
    {"NOT", "operator (bitwise complement)"},
    {"OR", "operator (bitwise or)"},
    {"SHL", "operator (shift left)"},
    {"SHR", "operator (shift right)"},
    {"XOR", "operator (exclusive or)"},
};

} // namespace

const std::vector<Reserved> &reserved_words() {
    // The reserved-word table's rows: registers and operator words with their
    // descriptions, then the named addresses by value (data memory below 100H
    // holds the special registers; the rest are program-memory vectors).
    static const std::vector<Reserved> table = [] {
        std::vector<Reserved> t;
        for (const Described &d : described)
            for (const OPCODE &r : oprtbl)
                if (std::string(r.oname) == d.name && kind_of(r.attr) != T_VALUE)
                    t.push_back({r.oname, -1, d.kind});
        std::vector<const OPCODE *> named;
        for (const OPCODE &r : oprtbl)
            if (kind_of(r.attr) == T_VALUE) named.push_back(&r);
        std::stable_sort(named.begin(), named.end(),
                         [](const OPCODE *a, const OPCODE *b) { return a->valu < b->valu; });
        for (const OPCODE *r : named)
            t.push_back({r->oname, r->valu, r->valu < 0x100 ? "special register" : "vector"});
        return t;
    }();
    return table;
}

const Reserved *find_reserved(const std::string &name) {
    static const std::unordered_map<std::string, const Reserved *> by_name = [] {
        std::unordered_map<std::string, const Reserved *> m;
        for (const Reserved &r : reserved_words())
            m.emplace(r.name, &r);
        return m;
    }();
    if (name.size() >= sizeof(OPCODE{}.oname)) return nullptr;
    auto it = by_name.find(upper(name));
    return it == by_name.end() ? nullptr : it->second;
}

const std::vector<Device> &devices() {
    static const std::vector<Device> table = [] {
        std::vector<Device> t;
        for (const DEVICE &d : korva::devices)
            t.push_back({d.name, d.zev.addr, d.zev.msize});
        return t;
    }();
    return table;
}

const Device *find_device(const std::string &name) {
    std::string n = upper(name);
    for (const Device &d : devices())
        if (n == d.name) return &d;
    return nullptr;
}

} // namespace korva::lsp
