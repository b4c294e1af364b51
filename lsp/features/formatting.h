// Formatting: the formatter's edits (format.h) for the whole text or the lines
// of a range.
#ifndef KORVA_LSP_FEATURES_FORMATTING_H
#define KORVA_LSP_FEATURES_FORMATTING_H

#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "snapshot.h"

namespace korva::lsp {

// The edits (each replaces a line's content and leaves its line end as it is) for every line korva
// reads, or for the lines range touches (a range that ends at the start of a line leaves that line
// out).
std::vector<TextChange> formatting(const Snapshot &s, const FormatOptions &opt,
                                   std::optional<Span> range = std::nullopt);

} // namespace korva::lsp

#endif
