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

#include "state.h"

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

// What a † in a form's notes says of the operand it follows, as a line that
// begins with the mark (the manual's note on its tables of forms).
extern const char *const kDaggerNote;
// The notes hold a † (then kDaggerNote goes with them where they are shown).
bool has_dagger(const std::string &notes);

const std::vector<Form> &forms(); // by mnemonic, then in the manual's order
// The forms of one mnemonic (any case); empty when it is not one.
std::vector<const Form *> forms_of(std::string_view mnemonic);
const std::vector<std::string> &mnemonics(); // the instructions', upper case, sorted
// What a pseudo-operation does, by its code (korva::PS_DB ...), or null.
const char *pseudo_help(korva::word ps);
const std::vector<Reserved> &reserved_words();
const Reserved *find_reserved(std::string_view name); // any case
bool is_mnemonic(std::string_view name);              // any case, pseudo-ops included
// An instruction's mnemonic (not a pseudo-op), any case; allocates nothing.
bool is_instruction(std::string_view name);

std::string upper(std::string_view s);
// v in upper-case hex digits, at least digits of them ("0805", "B2"). A
// number as korva reads it back ("0805H") is korva::hex_number's.
std::string hex_digits(unsigned v, int digits);

} // namespace korva::lsp

#endif
