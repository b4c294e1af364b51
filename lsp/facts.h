// The assembler's fixed vocabulary for hover and completion: instruction
// forms with their bytes and cycles, the pseudo-operations, the devices and
// the reserved words with their values. Everything an instruction is made of
// (mnemonics, opcodes, cycles, devices, reserved words and their values) comes
// from the assembler's own tables, linked unchanged; only the printed
// notation of each operand layout and the prose of the notes are the server's.
#ifndef KORVA_LSP_FACTS_H
#define KORVA_LSP_FACTS_H

#include <string>
#include <string_view>
#include <vector>

namespace korva::lsp {

struct Form {
    std::string form;  // "LD A,#i"
    std::string bytes; // "51 i"
    int cycles;
    std::string notes;
    unsigned opcode; // the first byte (bit number and jump code 0)
    int length;      // bytes of the instruction
    bool iset1_only; // only on a device with the indexed forms (ZEV5602)
};

struct Reserved {
    const char *name;
    int value;        // -1 for registers and operator words
    const char *kind; // "register", "operator", "special register", "vector"
};

struct Device {
    const char *name;
    unsigned start;
    unsigned capacity;
};

const std::vector<Form> &forms(); // by mnemonic, then in the manual's order
// The forms of one mnemonic (any case); empty when it is not one.
std::vector<const Form *> forms_of(const std::string &mnemonic);
const std::vector<std::string> &mnemonics();      // upper case, sorted
const std::vector<std::string> &pseudo_ops();     // DB DW END EQU ORG DEVICE
const char *pseudo_help(const std::string &name); // null when not one
const std::vector<Reserved> &reserved_words();
const Reserved *find_reserved(const std::string &name); // any case
const std::vector<Device> &devices();
const Device *find_device(const std::string &name); // any case
bool is_mnemonic(const std::string &name);          // any case, pseudo-ops included
// An instruction's mnemonic (not a pseudo-op), any case; allocates nothing.
bool is_instruction(std::string_view name);
std::size_t longest_instruction(); // the letters of the longest instruction mnemonic

std::string upper(std::string s);

} // namespace korva::lsp

#endif
