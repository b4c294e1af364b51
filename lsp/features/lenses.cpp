#include "features/lenses.h"

#include <set>

#include "facts.h"
#include "kvutil.h"

namespace korva::lsp {

std::vector<Lens> code_lenses(const Snapshot &s) {
    std::vector<Lens> out;
    if (!s.run) return out;
    for (const Line &l : s.index.lines) {
        if (!l.is_pseudo(korva::PS_DEVICE)) continue;
        const korva::DEVICE *dv = nullptr;
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
            if (s.index.words[w].kind == korva::W_DEVICE)
                dv = korva::find_device(std::string(s.index.text(w)));
        if (!dv) continue;
        std::size_t used = s.run->facts.hex.bytes.size();
        std::string title =
            std::to_string(used) + " of " + std::to_string(dv->zev.msize) + " bytes";
        if (s.stale) title += " (last run)";
        out.push_back({{l.begin, l.end}, title});
        break;
    }
    return out;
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
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n')) t += p[i];
    return t;
}

} // namespace korva::lsp
