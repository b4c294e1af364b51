// Completion and signature help, from where korva's reading of the line puts
// the cursor (index.h) and the assembler's tables (facts.h). Plain structs, no
// protocol: the playground's module compiles this as it is.
#ifndef KORVA_LSP_FEATURES_COMPLETION_H
#define KORVA_LSP_FEATURES_COMPLETION_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

struct CompletionEntry {
    enum Kind { Keyword, Device, Constant, Symbol };
    std::string label;
    Kind kind;
    std::string detail; // "" for none
};

// In the mnemonic field: the mnemonics and pseudo-operations; after a dot in
// column 1: DEVICE; in the operands of a DEVICE statement: the device names;
// in other operands: registers, reserved words and the program's symbols;
// nothing in labels, comments and strings, or after END.
std::vector<CompletionEntry> completion(const Snapshot &s, std::size_t offset);

struct SignatureInfo {
    std::string label;         // "LD A,#i"
    std::string documentation; // "51 i, 2 cycles"
    std::vector<std::pair<std::size_t, std::size_t>>
        parameters; // each operand's characters in label
};
struct SignatureHelpInfo {
    std::vector<SignatureInfo> signatures; // the mnemonic's forms
    std::size_t active_signature = 0;      // the first with more operands than active_parameter
    std::size_t active_parameter = 0;      // commas before the cursor outside brackets and strings
};
// In the operands of an instruction.
std::optional<SignatureHelpInfo> signature_help(const Snapshot &s, std::size_t offset);

} // namespace korva::lsp

#endif
