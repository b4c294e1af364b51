#include "room.h"

#include <algorithm>

namespace korva::lsp {

Room room_of(const std::vector<ProgramByte> &program, const korva::DEVICE &device) {
    Room r;
    r.first = device.zev.addr;
    r.last = korva::PM_LAST;
    r.capacity = device.zev.msize;
    std::vector<unsigned char> seen(r.last - r.first + 1, 0);
    for (const ProgramByte &b : program) {
        if (b.address < r.first || b.address > r.last) {
            r.outside.push_back(b);
            continue;
        }
        unsigned char &s = seen[b.address - r.first];
        if (s == 1) r.twice++;
        if (s < 2) s++;
    }
    for (std::size_t k = 0; k < seen.size();) {
        if (seen[k]) {
            r.used++;
            k++;
            continue;
        }
        std::size_t j = k;
        while (j < seen.size() && !seen[j])
            j++;
        if (j - k > r.gap_size) {
            r.gap_size = j - k;
            r.gap_first = r.first + static_cast<unsigned>(k);
        }
        k = j;
    }
    r.free = r.capacity - r.used;
    return r;
}

std::string thousands(std::size_t n) {
    std::string s = std::to_string(n);
    for (std::size_t k = s.size(); k > 3; k -= 3)
        s.insert(k - 3, ",");
    return s;
}

std::string room_title(const Room &r) {
    std::string s = thousands(r.used) + " of " + thousands(r.capacity) + " bytes, " +
                    thousands(r.free) + " free";
    if (r.gap_size)
        s += "; largest gap " + korva::hex_number(r.gap_first, 4) + "-" +
             korva::hex_number(r.gap_first + static_cast<unsigned>(r.gap_size) - 1, 4) + ", " +
             thousands(r.gap_size) + (r.gap_size == 1 ? " byte" : " bytes");
    if (!r.outside.empty())
        s += "; " + thousands(r.outside.size()) + (r.outside.size() == 1 ? " byte" : " bytes") +
             " outside program memory";
    return s;
}

std::vector<LabelBlock> label_blocks(const std::vector<std::pair<std::size_t, std::string>> &labels,
                                     const std::vector<ProgramByte> &program, const Room &room) {
    std::vector<LabelBlock> blocks;
    if (labels.empty() || labels.front().first > 1) blocks.push_back({"", 1, 0});
    for (const auto &l : labels)
        blocks.push_back({l.second, l.first, 0});
    // Each address counts once, for the first line that programs it.
    std::vector<unsigned char> counted(room.last - room.first + 1, 0);
    for (const ProgramByte &b : program) {
        if (b.address < room.first || b.address > room.last || b.line == 0) continue;
        if (counted[b.address - room.first]) continue;
        counted[b.address - room.first] = 1;
        auto it =
            std::upper_bound(blocks.begin(), blocks.end(), b.line,
                             [](std::size_t line, const LabelBlock &k) { return line < k.line; });
        if (it != blocks.begin()) (it - 1)->bytes++;
    }
    if (!blocks.empty() && blocks.front().label.empty() && blocks.front().bytes == 0)
        blocks.erase(blocks.begin());
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const LabelBlock &a, const LabelBlock &b) { return a.bytes > b.bytes; });
    return blocks;
}

} // namespace korva::lsp
