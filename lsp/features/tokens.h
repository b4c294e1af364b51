// Semantic tokens: every word korva reads on a line, typed by what korva made
// of it (index.h: its kind, the mnemonic row of its line, the definition of
// its name, the reserved-word table), and each line's comment; the undefined
// names from the last run's verdict. Plain structs, no protocol.
#ifndef KORVA_LSP_FEATURES_TOKENS_H
#define KORVA_LSP_FEATURES_TOKENS_H

#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

// The token types, in the legend's order.
enum TokenType {
    TokMnemonic,        // an instruction's mnemonic
    TokPseudoOperation, // DB, DW, END, EQU, ORG, DEVICE
    TokLabel,           // a label, defined or used (and a name defined nowhere)
    TokConstant,        // an EQU constant, a vector address, a device name
    TokRegister,        // A, X, R0..R7, and the special registers (PORTGD ...)
    TokOperator,        // $, AND, HIGH, ... (the operator words)
    TokNumber,
    TokString,
    TokComment,
};

// The token modifiers, as bits in the legend's order.
enum TokenModifier : unsigned {
    ModDeclaration = 1u << 0,    // the label field that defines the name
    ModUndefined = 1u << 1,      // the last run raised U on it (korva knows no such name)
    ModUnused = 1u << 2,         // a label nothing references (SourceIndex::unused_labels)
    ModDefaultLibrary = 1u << 3, // a name built into korva: special register, vector, device
};

// The legend's names: the types by TokenType, the modifiers by bit.
const std::vector<std::string> &token_types();
const std::vector<std::string> &token_modifiers();

struct SemanticToken {
    Span span; // on one of korva's lines
    TokenType type;
    unsigned modifiers;
};

// The tokens of the text's lines that korva reads, in text order: those of
// every line that range touches (all: {0, the text's size}).
std::vector<SemanticToken> semantic_tokens(const Snapshot &s, Span range);

// The names the run raised U for: the names on its U lines that its listing's
// symbol list does not hold, sorted, each once (none when its listing is not
// complete or its text was not read).
std::vector<std::string> undefined_names(const RunResult &r);

} // namespace korva::lsp

#endif
