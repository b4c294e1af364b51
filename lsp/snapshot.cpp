#include "snapshot.h"

#include <algorithm>

namespace korva::lsp {

const std::unordered_map<std::string, korva::word> &RunResult::symbols() const {
    if (!symbols_) {
        symbols_ = std::make_unique<std::unordered_map<std::string, korva::word>>();
        const korva::LISTING &l = facts.listing;
        symbols_->reserve(l.symbols.size());
        for (const korva::LISTED_SYMBOL &s : l.symbols)
            symbols_->emplace(facts.outputs.listing.substr(s.name, s.len), s.value);
    }
    return *symbols_;
}

bool RunResult::value_of(std::string_view name, korva::word &value) const {
    const auto &m = symbols();
    auto it = m.find(std::string(name));
    if (it == m.end()) return false;
    value = it->second;
    return true;
}

const korva::LISTED_LINE *RunResult::listed(std::size_t k) const {
    const std::vector<korva::LISTED_LINE> &lines = facts.listing.lines;
    if (k == 0) return nullptr;
    if (k <= lines.size() && lines[k - 1].line == static_cast<int>(k)) return &lines[k - 1];
    auto it = std::lower_bound(lines.begin(), lines.end(), k,
                               [](const korva::LISTED_LINE &l, std::size_t n) {
                                   return static_cast<std::size_t>(l.line) < n;
                               });
    return it != lines.end() && it->line == static_cast<int>(k) ? &*it : nullptr;
}

} // namespace korva::lsp
