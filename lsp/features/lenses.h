// Lenses and hints: the program's size on its device statement, each line's
// address, the bytes and cycles of a range, and the listing itself, from the
// last run's outputs.
#ifndef KORVA_LSP_FEATURES_LENSES_H
#define KORVA_LSP_FEATURES_LENSES_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

struct Lens {
    Span line;
    std::string title;
};
// On the device statement (the first DEVICE statement korva read that names
// a device): "N of CAP bytes", N the distinct addresses the object file
// programs, CAP the device's program memory; " (last run)" when stale.
std::vector<Lens> code_lenses(const Snapshot &s);

struct AddressHint {
    std::size_t at;    // the start of the line
    std::string label; // "0805"
};
// The address of each line from korva's line first to last that has bytes.
std::vector<AddressHint> address_hints(const Snapshot &s, std::size_t first, std::size_t last);

struct Measure {
    std::size_t bytes = 0; // distinct program-memory addresses the lines write
    long cycles = 0;
    std::optional<unsigned> first_address, last_address;
};
// korva's lines first to last in the last run's listing.
Measure measure(const Snapshot &s, std::size_t first, std::size_t last);

// The last run's listing with CR LF made LF ("" without a run).
std::string listing_text(const Snapshot &s);

} // namespace korva::lsp

#endif
