#include "facts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "kvdis.h"
#include "kvutil.h"

namespace korva::lsp {

std::string upper(std::string_view v) {
    std::string s(v);
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string hex_digits(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

namespace {

// How each of korva-dis's operand layouts is written here: its operands, what
// follows the opcode's byte, and its place in the order a mnemonic's forms are
// shown. One row per layout, in the enum's order.
struct Notation {
    int layout;
    const char *operands;
    const char *after; // the bytes after the opcode's
    int shown;         // forms of a mnemonic are listed by this, lowest first
};

// clang-format off
constexpr Notation notation[] = {
    {L_NONE,  "",         "",       16}, {L_A,    "A",      "",       7},
    {L_X,     "X",        "",       8},  {L_A_XI, "A,[X]",  "",       2},
    {L_A_I,   "A,#i",     " i",     0},  {L_A_M,  "A,M",    " M",     1},
    {L_A_IX,  "A,[#d,X]", " d",     3},  {L_M,    "M",      " M",     9},
    {L_M_I,   "M,#i",     " M i",   4},  {L_M_M,  "M1,M2",  " M2 M1", 5},
    {L_X_I12, "X,#i12",   " lo hi", 6},  {L_REL,  "target", "",       12},
    {L_ADDR,  "addr",     " lo hi", 10}, {L_IX,   "[#d,X]", " d",     11},
    {L_B_M,   "b,M",      " M",     13}, {L_B_A,  "b,A",    "",       15},
    {L_B_XI,  "b,[X]",    "",       14},
};
// clang-format on

constexpr bool notation_in_step() {
    if (sizeof notation / sizeof notation[0] != L_COUNT) return false;
    for (int k = 0; k < L_COUNT; k++)
        if (notation[k].layout != k) return false;
    return true;
}
static_assert(notation_in_step(), "notation has one row per layout, in the enum's order");

// The notes shown beside a form: what its bytes and operands cannot say.
// († marks an operand that must begin with a number, a symbol or a
// special-register name, kDaggerNote; the indexed forms' device and JP's reach
// are added from the tables.)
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

} // namespace

const char *const kDaggerNote = "† the operand must begin with a number, a symbol or a "
                                "special-register name, not with (, -, $ or a string";

bool has_dagger(const std::string &notes) {
    return notes.find("†") != std::string::npos;
}

namespace {

std::string hex2(unsigned v) {
    return hex_digits(v & 0xFFu, 2);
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
    f.length = layout_len(layout);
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
        std::vector<Form> out;
        for (const OPCODE &row : opctbl) {
            if (row.attr & PSEUDO_OP) continue;
            std::vector<std::pair<int, Form>> mine;
            int tl = table_value_layout(row);
            mine.push_back({notation[tl].shown, make_form(row, row.valu, tl, false)});
            for (const NAMED &n : named_forms)
                if (std::string(n.mnemonic) == row.oname)
                    mine.push_back(
                        {notation[n.layout].shown, make_form(row, n.op, n.layout, n.iset1 != 0)});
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

std::vector<const Form *> forms_of(std::string_view mnemonic) {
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

const char *pseudo_help(word ps) {
    switch (ps) {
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

bool is_mnemonic(std::string_view name) {
    if (name.size() >= sizeof(OPCODE{}.oname)) return false;
    return find_code(upper(name).c_str()) != nullptr;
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

const Reserved *find_reserved(std::string_view name) {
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

} // namespace korva::lsp
