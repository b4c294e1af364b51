// Hover: what the statement under the cursor assembled to (its address, bytes
// and cycles in the last run's listing) and what the word under the cursor
// is. Plain text, no protocol: the playground's module compiles this as it is.
#ifndef KORVA_LSP_FEATURES_HOVER_H
#define KORVA_LSP_FEATURES_HOVER_H

#include <cstddef>
#include <optional>
#include <string>

#include "snapshot.h"

namespace korva::lsp {

struct HoverInfo {
    std::string text;         // lines joined by LF
    std::optional<Span> word; // the word the text is about
};

// The hover at offset of the snapshot's text, or nothing to show. The word is
// read from the text as it stands; a symbol's value and defining line come
// from the last run (and its text), a statement's address and bytes only while
// its line reads as it did in that run; a stale answer says so on its last line.
std::optional<HoverInfo> hover(const Snapshot &s, std::size_t offset);

// The last line of an answer from a run whose text has changed since.
extern const char *const kStaleNote;

} // namespace korva::lsp

#endif
