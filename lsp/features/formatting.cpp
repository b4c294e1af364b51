/*
 * Turns the formatter's line edits into text changes that each cover one line's content, from
 * korva_start to korva_end, for the whole text or a range whose ends may come in either order.
 */
#include "features/formatting.h"

#include <algorithm>

namespace korva::lsp {

std::vector<TextChange> formatting(const Snapshot &s, const FormatOptions &opt,
                                   std::optional<Span> range) {
    std::size_t first = 1, last = s.text.korva_lines();
    if (range) {
        std::size_t from = std::min(range->begin, range->end),
                    to = std::max(range->begin, range->end);
        first = s.text.korva_line_of(from);
        last = s.text.korva_line_of(to);
        if (last > first && to == s.text.korva_start(last)) --last;
    }
    std::vector<TextChange> out;
    // format_lines counts lines from 0, korva from 1.
    for (const LineEdit &e : format_lines(s.text, s.index, opt, first - 1, last - 1)) {
        std::size_t k = e.line + 1;
        if (k > s.text.korva_lines()) continue;
        out.push_back({{s.text.korva_start(k), s.text.korva_end(k)}, e.text});
    }
    return out;
}

} // namespace korva::lsp
