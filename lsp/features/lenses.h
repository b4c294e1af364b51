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
    bool blocks = false; // its command lists the label blocks (label_blocks_text)
};
// On the device statement (the first DEVICE statement korva read that names
// a device): the room the program takes in the device's program memory, from
// the object file (room.h: "1,873 of 2,048 bytes, 175 free; largest gap
// 0F60H-0FFFH, 160 bytes"); " (last run)" when stale. A run that left no
// complete object file gets a lens that says so.
std::vector<Lens> code_lenses(const Snapshot &s);

// The label blocks of the last run by size, largest first, as a text to show
// (a line for each block: its label, its line, its bytes), or "" when there is
// no run to take them from.
std::string label_blocks_text(const Snapshot &s);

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
