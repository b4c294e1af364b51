// Navigation: definitions, references, highlights, rename and the outline,
// over the user symbols of korva's reading of the text (index.h).
#ifndef KORVA_LSP_FEATURES_NAVIGATION_H
#define KORVA_LSP_FEATURES_NAVIGATION_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

// The user symbol's word at offset (a name, or a label korva took), or -1.
int symbol_at(const Snapshot &s, std::size_t offset);

// Where the symbol at offset is first defined.
std::optional<Span> definition(const Snapshot &s, std::size_t offset);

struct Reference {
    Span span;
    bool definition; // the label that defines it
};
// Every use of the symbol at offset, in text order, its definitions included.
std::vector<Reference> references(const Snapshot &s, std::size_t offset);

struct RenameTarget {
    Span span;
    std::string name; // as korva reads it
};
// The symbol at offset, when it is defined in the text or known to the last run.
std::optional<RenameTarget> prepare_rename(const Snapshot &s, std::size_t offset);

struct RenameResult {
    std::string error;       // why the rename cannot be done, or ""
    std::vector<Span> edits; // each replaced by the new name
};
RenameResult rename(const Snapshot &s, std::size_t offset, const std::string &new_name);

struct SymbolEntry {
    std::string name;
    bool equ;           // an EQU constant, else a label
    std::string detail; // "label 0805H", "EQU 0020H", or without a value
    Span line;          // its defining line
    Span word;          // its defining word
};
// The symbols the text defines, in text order; only those whose name
// contains query (any case) when query is not null.
std::vector<SymbolEntry> document_symbols(const Snapshot &s, const std::string *query = nullptr);

} // namespace korva::lsp

#endif
