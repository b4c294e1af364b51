/*
 * Reads the last run's facts, its object file's program, its listing and its index, and lays them
 * over the present text. With no run, each entry point returns an empty result. The lens and the
 * label blocks share the device lookup and the check for why figures are missing; address_hints
 * and measure look up listing rows by korva's line numbers, which start at 1.
 */
#include "features/lenses.h"

#include <algorithm>
#include <set>

#include "facts.h"
#include "kvutil.h"
#include "room.h"

namespace korva::lsp {

namespace {

// The device a DEVICE statement of the index names, or null.
const korva::DEVICE *device_of(const SourceIndex &ix, const Line &l) {
    for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
        if (ix.words[w].kind == korva::W_DEVICE) return korva::find_device(std::string(ix.text(w)));
    return nullptr;
}

// The first DEVICE statement of the index that names a device, or null.
const Line *device_line(const SourceIndex &ix, const korva::DEVICE **dev) {
    for (const Line &l : ix.lines) {
        if (!l.is_pseudo(korva::PS_DEVICE)) continue;
        // The assignment also clears dev for a statement whose device is unknown, so after the
        // loop it is null unless a line was returned. With no DEVICE statement it is not written,
        // so callers set it to null first.
        if ((*dev = device_of(ix, l))) return &l;
    }
    return nullptr;
}

// Why the last run gives no room figures, or "".
std::string no_room(const RunResult &r) {
    if (r.facts.failed) return "no room figures: korva left no result";
    if (r.facts.fatal) return "no room figures: korva stopped at a fatal error";
    if (!r.facts.hex_read) return "no room figures: the object file is not complete";
    return "";
}

// The device of the run's text (its own reading, else the text's now).
const korva::DEVICE *run_device(const Snapshot &s) {
    const korva::DEVICE *dev = nullptr;
    device_line(s.run && s.run->index ? *s.run->index : s.index, &dev);
    return dev;
}

} // namespace

std::vector<Lens> code_lenses(const Snapshot &s) {
    std::vector<Lens> out;
    if (!s.run) return out;
    const korva::DEVICE *now = nullptr;
    const Line *l = device_line(s.index, &now);
    // The lens sits on the present text's statement, but the room is reckoned for the device the
    // run's text names, as the bytes come from that run.
    const korva::DEVICE *dev = run_device(s);
    if (!l || !dev) return out;
    std::string title = no_room(*s.run);
    const bool figures = title.empty();
    if (figures) title = room_title(room_of(s.run->facts.program, *dev));
    if (s.stale) title += " (last run)";
    out.push_back({{l->begin, l->end}, title, figures});
    return out;
}

std::string label_blocks_text(const Snapshot &s) {
    if (!s.run) return "";
    const korva::DEVICE *dev = run_device(s);
    std::string why = no_room(*s.run);
    if (!dev) why = "no device statement names a device";
    // Later tests overwrite earlier reasons. Past the return below, why is empty, so dev and the
    // run's index are both set.
    if (!s.run->index) why = "korva's reading of the text is not done yet";
    std::string t = "Label blocks of " + s.name + ".asm";
    if (s.stale) t += " (the last run; the text has changed since)";
    t += "\n";
    if (!why.empty()) return t + why + "\n";
    const SourceIndex &ix = *s.run->index;
    Room room = room_of(s.run->facts.program, *dev);
    std::vector<std::pair<std::size_t, std::string>> labels;
    for (std::size_t k = 1; k <= ix.lines.size(); ++k) {
        const Line &l = ix.lines[k - 1];
        if (ix.starts_block(l)) labels.push_back({k, std::string(ix.text(l.label))});
    }
    t += room_title(room) + " (" + dev->name + ")\n";
    t += "A block is a label's line and the lines up to the next label; its bytes are the "
         "addresses of program memory its lines program, an address written twice counted "
         "once. Largest first:\n\n";
    // Names get at least 12 columns, and two spaces after the longest label. The 24-character text
    // for the first block does not count here, so it may overrun the column and then gets one
    // space.
    std::size_t width = 12;
    for (const auto &l : labels)
        width = std::max(width, l.second.size() + 2);
    for (const LabelBlock &b : label_blocks(labels, s.run->facts.program, room)) {
        std::string name = b.label.empty() ? "(before the first label)" : b.label;
        std::string row = name + std::string(name.size() < width ? width - name.size() : 1, ' ');
        std::string bytes = thousands(b.bytes);
        // Figures are right-aligned in 7 columns: a 5-character one gets 2 spaces, one of 7 or
        // more none.
        row += std::string(bytes.size() < 7 ? 7 - bytes.size() : 0, ' ') + bytes +
               (b.bytes == 1 ? " byte " : " bytes") + "  line " + std::to_string(b.line);
        t += row + "\n";
    }
    return t;
}

std::vector<AddressHint> address_hints(const Snapshot &s, std::size_t first, std::size_t last) {
    std::vector<AddressHint> out;
    if (!s.run) return out;
    for (std::size_t k = first; k <= last && k <= s.text.korva_lines(); ++k) {
        const korva::LISTED_LINE *l = s.run->listed(k);
        if (!l || !l->nbytes || l->address < 0) continue;
        out.push_back({s.text.korva_start(k), hex_digits(static_cast<unsigned>(l->address), 4)});
    }
    return out;
}

Measure measure(const Snapshot &s, std::size_t first, std::size_t last) {
    Measure m;
    if (!s.run) return m;
    // A set of addresses counts a byte written twice once: lines writing 0800H, 0801H and again
    // 0801H measure 2 bytes. Cycles are summed line by line without such merging.
    std::set<unsigned> addrs;
    const korva::LISTING &lst = s.run->facts.listing;
    for (std::size_t k = first; k <= last; ++k) {
        const korva::LISTED_LINE *l = s.run->listed(k);
        if (!l) continue;
        for (std::uint32_t b = 0; b < l->nbytes; ++b)
            addrs.insert(lst.byte_addr[l->first_byte + b]);
        if (l->cycles >= 0) m.cycles += l->cycles;
    }
    m.bytes = addrs.size();
    if (!addrs.empty()) {
        m.first_address = *addrs.begin();
        m.last_address = *addrs.rbegin();
    }
    return m;
}

std::string listing_text(const Snapshot &s) {
    std::string t;
    if (!s.run) return t;
    const std::string &p = s.run->facts.outputs.listing;
    t.reserve(p.size());
    // Only a CR right before an LF is dropped; one elsewhere or at the very end stays.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n')) t += p[i];
    return t;
}

} // namespace korva::lsp
