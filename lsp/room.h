// How much of a device's program memory a program takes, from the object file
// alone (what the device is programmed with): the figures of the server's lens
// on the device statement and of the playground's map. Plain records, shared
// by the server and the playground's module.
#ifndef KORVA_LSP_ROOM_H
#define KORVA_LSP_ROOM_H

#include <cstddef>
#include <string>
#include <vector>

#include "result.h"

namespace korva::lsp {

struct Room {
    unsigned first = 0, last = 0;     // program memory: first..last
    std::size_t capacity = 0;         // its size in bytes
    std::size_t used = 0;             // distinct addresses in it that the object file programs
    std::size_t free = 0;             // capacity - used
    unsigned gap_first = 0;           // the largest run of free addresses (the first of the
    std::size_t gap_size = 0;         //   largest), 0 bytes when memory is full
    std::size_t twice = 0;            // addresses the object file gives more than once
    std::vector<ProgramByte> outside; // bytes outside program memory, in the file's order
};

// The room a program takes on a device (ZEV5602: 0800H-0FFFH, 2,048 bytes;
// ZEV5501: 0C00H-0FFFH, 1,024 bytes).
Room room_of(const std::vector<ProgramByte> &program, const korva::DEVICE &device);

// "1,873 of 2,048 bytes, 175 free; largest gap 0F60H-0FFFH, 160 bytes", and
// "; 3 bytes outside program memory" when there are such bytes.
std::string room_title(const Room &room);

// A number with a comma between each three digits ("2,048").
std::string thousands(std::size_t n);

// A label block: a label's line and every line up to the next label's, and
// the bytes of program memory its lines program.
struct LabelBlock {
    std::string label;
    std::size_t line = 0; // the label's line
    std::size_t bytes = 0;
};

// The blocks of the labels at labels (line, name; in line order), largest
// first (in line order among equals); the bytes before the first label form a
// block named "" when there are any.
std::vector<LabelBlock> label_blocks(const std::vector<std::pair<std::size_t, std::string>> &labels,
                                     const std::vector<ProgramByte> &program, const Room &room);

} // namespace korva::lsp

#endif
