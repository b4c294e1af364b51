#include "facts.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace korva::lsp {

std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const std::vector<Form> &forms() {
    // The instruction forms as the manual's instruction chapter gives them.
    static const std::vector<Form> table = {
        {"LD A,#i", "51 i", 2, ""},
        {"LD A,M", "46 M", 2, ""},
        {"LD A,[X]", "0E", 1, ""},
        {"LD A,[#d,X]", "52 d", 3, "both devices"},
        {"LD M1,#i", "21 M1 i", 3, "M1 †"},
        {"LD M1,M2", "22 M2 M1", 3, "copies M2 to M1; source byte first; M1, M2 †"},
        {"LD X,#i12", "25 lo hi", 3, ""},
        {"ST A,M", "47 M", 2, ""},
        {"ST A,[X]", "11", 1, ""},
        {"ST A,[#d,X]", "40 d", 3, "both devices"},
        {"ADC A,#i", "60 i", 2, ""},
        {"ADC A,M", "42 M", 2, ""},
        {"ADC A,[X]", "02", 1, ""},
        {"ADD A,#i", "66 i", 2, ""},
        {"ADD A,M", "43 M", 2, ""},
        {"ADD A,[X]", "03", 1, ""},
        {"AND A,#i", "61 i", 2, ""},
        {"AND A,M", "50 M", 2, ""},
        {"AND A,[X]", "04", 1, ""},
        {"OR A,#i", "62 i", 2, ""},
        {"OR A,M", "44 M", 2, ""},
        {"OR A,[X]", "05", 1, ""},
        {"SUBC A,#i", "63 i", 2, ""},
        {"SUBC A,M", "53 M", 2, ""},
        {"SUBC A,[X]", "06", 1, ""},
        {"XOR A,#i", "64 i", 2, ""},
        {"XOR A,M", "45 M", 2, ""},
        {"XOR A,[X]", "07", 1, ""},
        {"IFEQ A,#i", "65 i", 2, ""},
        {"IFEQ A,M", "56 M", 2, ""},
        {"IFEQ A,[X]", "09", 1, ""},
        {"IFEQ A,[#d,X]", "76 d", 2, "ZEV5602 only"},
        {"IFEQ M,#i", "20 M i", 3, "M †"},
        {"IFEQ X,#i12", "26 lo hi", 3, ""},
        {"IFGT A,#i", "67 i", 2, ""},
        {"IFGT A,M", "55 M", 2, ""},
        {"IFGT A,[X]", "0A", 1, ""},
        {"IFGT A,[#d,X]", "77 d", 2, "ZEV5602 only"},
        {"IFGT X,#i12", "27 lo hi", 3, ""},
        {"IFLT X,#i12", "28 lo hi", 3, "the only form of IFLT"},
        {"IFNE A,#i", "57 i", 2, ""},
        {"IFNE A,M", "54 M", 2, ""},
        {"IFNE A,[X]", "0B", 1, ""},
        {"IFNE A,[#d,X]", "78 d", 2, "ZEV5602 only"},
        {"RLC A", "15", 1, ""},
        {"RLC M", "79 M", 2, ""},
        {"RRC A", "13", 1, ""},
        {"RRC M", "7A M", 2, ""},
        {"INC A", "1B", 1, ""},
        {"INC X", "0D", 1, ""},
        {"INC M", "7C M", 2, ""},
        {"DEC A", "1A", 1, ""},
        {"DEC X", "0C", 1, ""},
        {"DEC M", "7B M", 2, ""},
        {"CLR A", "16", 1, ""},
        {"CLR X", "0F", 1, ""},
        {"CLR M", "7D M", 1, ""},
        {"IFC", "19", 1, "next instruction only if the carry is set"},
        {"IFNC", "1F", 1, "next instruction only if the carry is clear"},
        {"RC", "1E", 1, "reset the carry"},
        {"SC", "1D", 1, "set the carry"},
        {"INVC", "12", 1, "invert the carry"},
        {"NOP", "1C", 1, ""},
        {"INTR", "00", 5, "software interrupt"},
        {"RET", "17", 5, ""},
        {"RETI", "18", 5, ""},
        {"JMP addr", "24 lo hi", 4, "addr †"},
        {"JSR addr", "23 lo hi", 5, "addr †"},
        {"JMP [#d,X]", "7E d", 3, "ZEV5602 only; the comma is required"},
        {"JSR [#d,X]", "7F d", 5, "ZEV5602 only; the comma is required"},
        {"JP target", "C1 to DF, E0 to FF", 1, "one byte; target from $-30 to $+32"},
        {"SBIT b,M", "48+b M", 2, "set bit b of M; M †"},
        {"SBIT b,[X]", "B0+b", 2, ""},
        {"RBIT b,M", "68+b M", 2, "reset bit b of M; M †"},
        {"RBIT b,[X]", "B8+b", 2, ""},
        {"IFBIT b,M", "58+b M", 2, "next instruction only if the bit is set; M †"},
        {"IFBIT b,A", "A0+b", 1, ""},
        {"LDC b,M", "80+b M", 2, "load the carry from the bit; M †"},
        {"STC b,M", "88+b M", 2, "store the carry into the bit; M †"},
    };
    return table;
}

namespace {

std::string mnemonic_of(const char *form) {
    std::string f = form;
    return f.substr(0, f.find(' '));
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
        for (const Form &f : forms())
            l.push_back(mnemonic_of(f.form));
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        return l;
    }();
    return list;
}

const std::vector<std::string> &pseudo_ops() {
    static const std::vector<std::string> list = {"DB", "DEVICE", "DW", "END", "EQU", "ORG"};
    return list;
}

const char *pseudo_help(const std::string &name) {
    std::string n = upper(name);
    if (n == "DB")
        return "DB e,e,...: one byte per operand, -128 to 255; a string alone gives one byte per "
               "character";
    if (n == "DW") return "DW e,e,...: two bytes per operand, low byte first";
    if (n == "EQU") return "NAME EQU e: defines NAME with the value e (no forward reference)";
    if (n == "ORG") return "ORG e: continues at address e";
    if (n == "END") return "END [e]: ends the source; the operand only shows as the listed address";
    if (n == "DEVICE")
        return ".DEVICE name: selects ZEV5602 or ZEV5501; the dot in column 1, before every "
               "other statement";
    return nullptr;
}

bool is_mnemonic(const std::string &name) {
    std::string n = upper(name);
    return std::binary_search(mnemonics().begin(), mnemonics().end(), n) ||
           std::find(pseudo_ops().begin(), pseudo_ops().end(), n) != pseudo_ops().end();
}

const std::vector<Reserved> &reserved_words() {
    static const std::vector<Reserved> table = {
        {"A", -1, "register (accumulator)"},
        {"X", -1, "register (index register)"},
        {"R0", -1, "register (reserved, accepted by no instruction)"},
        {"R1", -1, "register (reserved, accepted by no instruction)"},
        {"R2", -1, "register (reserved, accepted by no instruction)"},
        {"R3", -1, "register (reserved, accepted by no instruction)"},
        {"R4", -1, "register (reserved, accepted by no instruction)"},
        {"R5", -1, "register (reserved, accepted by no instruction)"},
        {"R7", -1, "register (reserved, accepted by no instruction)"},
        {"$", -1, "operator (the location counter)"},
        {"AND", -1, "operator (bitwise and)"},
        {"EQ", -1, "operator (=)"},
        {"GE", -1, "operator (>=)"},
        {"GT", -1, "operator (>)"},
        {"HIGH", -1, "operator (bits 8 to 15)"},
        {"LE", -1, "operator (<=)"},
        {"LOW", -1, "operator (bits 0 to 7)"},
        {"LT", -1, "operator (<)"},
        {"MOD", -1, "operator (remainder)"},
        {"NE", -1, "operator (<>)"},
        {"NOT", -1, "operator (bitwise complement)"},
        {"OR", -1, "operator (bitwise or)"},
        {"SHL", -1, "operator (shift left)"},
        {"SHR", -1, "operator (shift right)"},
        {"XOR", -1, "operator (exclusive or)"},
        {"HBC", 0xA0, "special register"},
        {"PSELRD", 0xA1, "special register"},
        {"HPATTERN", 0xA2, "special register"},
        {"LPATTERN", 0xA3, "special register"},
        {"BPSEL", 0xA4, "special register"},
        {"DAT0", 0xA9, "special register"},
        {"T1RALO", 0xAA, "special register"},
        {"T1RAHI", 0xAB, "special register"},
        {"TMR1LO", 0xAC, "special register"},
        {"TMR1HI", 0xAD, "special register"},
        {"T1CNTRL", 0xAE, "special register"},
        {"WKEDG", 0xAF, "special register"},
        {"WKPND", 0xB0, "special register"},
        {"WKEN", 0xB1, "special register"},
        {"PORTGD", 0xB2, "special register"},
        {"PORTGC", 0xB3, "special register"},
        {"PORTGP", 0xB4, "special register"},
        {"WDSVR", 0xB5, "special register"},
        {"T0CNTRL", 0xB6, "special register"},
        {"HALT", 0xB7, "special register"},
        {"LBD", 0xBD, "special register"},
        {"XHI", 0xBE, "special register"},
        {"XLO", 0xBF, "special register"},
        {"PMC", 0xC0, "special register"},
        {"SP", 0xCE, "special register"},
        {"STATUS", 0xCF, "special register"},
        {"T0VLO", 0xFF6, "vector"},
        {"T0VHI", 0xFF7, "vector"},
        {"T1VLO", 0xFF8, "vector"},
        {"T1VHI", 0xFF9, "vector"},
        {"WUVLO", 0xFFA, "vector"},
        {"WUVHI", 0xFFB, "vector"},
        {"SWVLO", 0xFFC, "vector"},
        {"SWVHI", 0xFFD, "vector"},
    };
    return table;
}

const Reserved *find_reserved(const std::string &name) {
    static const std::unordered_map<std::string, const Reserved *> by_name = [] {
        std::unordered_map<std::string, const Reserved *> m;
        for (const Reserved &r : reserved_words())
            m.emplace(r.name, &r);
        return m;
    }();
    if (name.size() > 8) // the longest reserved word has 8 letters
        return nullptr;
    auto it = by_name.find(upper(name));
    return it == by_name.end() ? nullptr : it->second;
}

const std::vector<Device> &devices() {
    static const std::vector<Device> table = {{"ZEV5602", 0x800, 2048}, {"ZEV5501", 0xC00, 1024}};
    return table;
}

const Device *find_device(const std::string &name) {
    std::string n = upper(name);
    for (const Device &d : devices())
        if (n == d.name) return &d;
    return nullptr;
}

} // namespace korva::lsp
