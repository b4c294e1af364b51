#include "features/structure.h"

#include <algorithm>

#include "kvutil.h"
#include "scan.h"

namespace korva::lsp {

namespace {

// The name of the block before the first label (no label can be spelt so).
constexpr std::string_view kBeforeFirstLabel = "(before the first label)";

bool blank(unsigned char c) {
    return c == ' ' || c == '\t' || dropped_byte(c);
}

// The span without the blanks and the bytes korva drops at its ends.
Span trimmed(const std::string &b, Span s) {
    while (s.begin < s.end && blank(static_cast<unsigned char>(b[s.begin])))
        ++s.begin;
    while (s.end > s.begin && blank(static_cast<unsigned char>(b[s.end - 1])))
        --s.end;
    return s;
}

// korva's lines from the start of first to the end of last.
Span lines_span(const Text &t, std::size_t first, std::size_t last) {
    return {t.korva_start(first), t.korva_end(last)};
}

std::size_t block_of_line(const std::vector<Block> &blocks, std::size_t k) {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), k,
                               [](std::size_t line, const Block &b) { return line < b.first; });
    return it == blocks.begin() ? blocks.size() : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

// A JSR of the text and what its operand names.
struct Jsr {
    std::size_t line;
    Span operand;         // trimmed
    int target = -1;      // the label's defining word, when the operand is one label
    const char *why = ""; // else why the target is unknown
};

bool is_jsr(const Line &l) {
    return l.opcod && !(l.opcod->attr & korva::PSEUDO_OP) &&
           (l.opcod->attr & korva::CLASS_MASK) == korva::CL_JUMP && l.opcod->valu == korva::TV_JSR;
}

std::vector<Jsr> jsrs_of(const Snapshot &s) {
    const SourceIndex &ix = s.index;
    const std::string &b = s.text.bytes();
    std::vector<Jsr> out;
    for (std::size_t k = 1; k <= ix.lines.size(); ++k) {
        const Line &l = ix.lines[k - 1];
        if (l.eof || !is_jsr(l)) continue;
        std::vector<Span> ops = ix.operands(l, b);
        if (ops.empty()) continue;
        Jsr j{k, trimmed(b, {ops.front().begin, ops.back().end})};
        if (j.operand.begin == j.operand.end) continue; // no operand: korva's S, no call
        std::vector<int> in;
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
            if (ix.words[w].begin >= j.operand.begin && ix.words[w].end <= j.operand.end)
                in.push_back(static_cast<int>(w));
        const Word *only = in.size() == 1 ? &ix.words[static_cast<std::size_t>(in[0])] : nullptr;
        auto def = only ? ix.defs.find(std::string(ix.text(*only))) : ix.defs.end();
        if (b[j.operand.begin] == '[') {
            j.why = "indexed JSR: the target is read from a table at run time";
        } else if (!only || only->kind != korva::W_NAME || only->begin != j.operand.begin ||
                   only->end != j.operand.end) {
            j.why = "JSR to an address korva computes, not to a label";
        } else if (def == ix.defs.end()) {
            j.why = "JSR to a name this source does not define";
        } else if (ix.is_equ(def->second)) {
            j.why = "JSR to an EQU constant, not to a label";
        } else {
            j.target = def->second;
        }
        out.push_back(j);
    }
    return out;
}

CallItem routine_item(const Snapshot &s, const Block &bl) {
    CallItem it;
    it.line = bl.first;
    it.range = lines_span(s.text, bl.first, bl.end);
    if (bl.label < 0) {
        it.name = std::string(kBeforeFirstLabel);
        it.detail = "lines " + std::to_string(bl.first) + " to " + std::to_string(bl.end);
        it.selection = lines_span(s.text, bl.first, bl.first);
        return it;
    }
    const Word &w = s.index.words[static_cast<std::size_t>(bl.label)];
    it.name = std::string(s.index.text(w));
    it.detail = "label";
    korva::word v;
    if (s.run && s.run->value_of(it.name, v)) it.detail += " " + korva::hex_number(v, 4);
    it.selection = {w.begin, w.end};
    return it;
}

CallItem unresolved_item(const Snapshot &s, const Jsr &j) {
    CallItem it;
    it.routine = false;
    it.name = s.text.bytes().substr(j.operand.begin, j.operand.end - j.operand.begin);
    it.detail = j.why;
    it.line = j.line;
    it.range = trimmed(s.text.bytes(), lines_span(s.text, j.line, j.line));
    it.selection = j.operand;
    return it;
}

// The block of the routine named name that starts on line, or else the block
// of name's first definition; blocks.size() when there is none.
std::size_t find_routine(const Snapshot &s, const std::vector<Block> &blocks,
                         const std::string &name, std::size_t line) {
    std::size_t fallback = blocks.size();
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const Block &bl = blocks[n];
        std::string_view label = bl.label < 0 ? kBeforeFirstLabel : s.index.text(bl.label);
        if (label != name) continue;
        if (bl.first == line) return n;
        auto def = s.index.defs.find(name);
        if (fallback == blocks.size() &&
            (bl.label < 0 || (def != s.index.defs.end() && def->second == bl.label)))
            fallback = n;
    }
    return fallback;
}

} // namespace

std::vector<Block> label_blocks_of(const SourceIndex &ix) {
    std::vector<Block> out;
    std::size_t n = ix.lines.size();
    if (n && ix.lines.back().ends) --n; // the END statement (or the end of the input)
    for (std::size_t k = 1; k <= n; ++k) {
        const Line &l = ix.lines[k - 1];
        if (ix.starts_block(l)) {
            out.push_back({l.label, k, k, k});
        } else if (out.empty()) {
            out.push_back({-1, 1, k, 1});
        }
        Block &bl = out.back();
        bl.last = k;
        if (l.words) bl.end = k;
    }
    return out;
}

std::vector<Fold> folding_ranges(const Snapshot &s) {
    std::vector<Fold> out;
    for (const Block &bl : label_blocks_of(s.index))
        if (bl.label >= 0 && bl.end > bl.first) out.push_back({bl.first, bl.end, false});
    const std::vector<Line> &lines = s.index.lines;
    for (std::size_t k = 1; k <= lines.size();) {
        auto comment_only = [&](std::size_t n) {
            const Line &l = lines[n - 1];
            return !l.eof && l.words == 0 && l.comment < l.end;
        };
        if (!comment_only(k)) {
            ++k;
            continue;
        }
        std::size_t j = k;
        while (j + 1 <= lines.size() && comment_only(j + 1))
            ++j;
        if (j > k) out.push_back({k, j, true});
        k = j + 1;
    }
    std::sort(out.begin(), out.end(), [](const Fold &a, const Fold &b) {
        return a.first != b.first ? a.first < b.first : a.last > b.last;
    });
    return out;
}

std::vector<Span> selection_ranges(const Snapshot &s, std::size_t offset) {
    std::vector<Span> out;
    const Text &t = s.text;
    const std::string &b = t.bytes();
    offset = std::min(offset, b.size());
    auto add = [&](Span sp) {
        if (sp.begin > offset || sp.end < offset) return;
        if (!out.empty()) {
            const Span &in = out.back();
            if (sp.begin > in.begin || sp.end < in.end ||
                (sp.begin == in.begin && sp.end == in.end))
                return;
        }
        out.push_back(sp);
    };
    const std::size_t k = t.korva_line_of(offset);
    const Line *l = s.index.line(k);
    if (l && !l->eof) {
        int w = s.index.word_at(offset);
        if (w >= 0 && s.index.words[static_cast<std::size_t>(w)].line == k)
            add({s.index.words[static_cast<std::size_t>(w)].begin,
                 s.index.words[static_cast<std::size_t>(w)].end});
        if (offset >= l->comment && l->comment < l->end) {
            add({l->comment, l->end});
        } else {
            for (const Span &op : s.index.operands(*l, b))
                if (op.begin <= offset && offset <= op.end) add(trimmed(b, op));
            add(trimmed(b, {l->begin, l->comment}));
        }
    }
    add({t.korva_start(k), t.korva_end(k)});
    if (l && !l->eof) {
        std::vector<Block> blocks = label_blocks_of(s.index);
        std::size_t n = block_of_line(blocks, k);
        if (n < blocks.size() && blocks[n].label >= 0 && k <= blocks[n].end)
            add(lines_span(t, blocks[n].first, blocks[n].end));
    }
    return out;
}

std::optional<CallItem> call_item_at(const Snapshot &s, std::size_t offset) {
    std::vector<Block> blocks = label_blocks_of(s.index);
    int w = s.index.word_at(offset);
    if (w >= 0 && s.index.is_symbol(s.index.words[static_cast<std::size_t>(w)])) {
        auto def = s.index.defs.find(std::string(s.index.text(w)));
        if (def != s.index.defs.end())
            for (const Block &bl : blocks)
                if (bl.label == def->second) return routine_item(s, bl);
    }
    std::size_t k = s.text.korva_line_of(offset);
    std::size_t n = block_of_line(blocks, k);
    if (n == blocks.size() || k > blocks[n].last) return std::nullopt;
    return routine_item(s, blocks[n]);
}

std::vector<CallGroup> incoming_calls(const Snapshot &s, const std::string &name,
                                      std::size_t line) {
    std::vector<CallGroup> out;
    std::vector<Block> blocks = label_blocks_of(s.index);
    std::size_t callee = find_routine(s, blocks, name, line);
    if (callee == blocks.size() || blocks[callee].label < 0) return out;
    std::string_view label = s.index.text(blocks[callee].label);
    std::vector<std::size_t> callers; // the block of each group
    for (const Jsr &j : jsrs_of(s)) {
        if (j.target < 0 || s.index.text(j.target) != label) continue;
        std::size_t caller = block_of_line(blocks, j.line);
        if (caller == blocks.size()) continue;
        auto same = std::find(callers.begin(), callers.end(), caller);
        if (same != callers.end()) {
            out[static_cast<std::size_t>(same - callers.begin())].from.push_back(j.operand);
            continue;
        }
        out.push_back({routine_item(s, blocks[caller]), {j.operand}});
        callers.push_back(caller);
    }
    return out;
}

std::vector<CallGroup> outgoing_calls(const Snapshot &s, const std::string &name,
                                      std::size_t line) {
    std::vector<CallGroup> out;
    std::vector<Block> blocks = label_blocks_of(s.index);
    std::size_t caller = find_routine(s, blocks, name, line);
    if (caller == blocks.size()) return out;
    const Block &bl = blocks[caller];
    std::vector<int> targets; // the label of each group, -1 for an unresolved call
    for (const Jsr &j : jsrs_of(s)) {
        if (j.line < bl.first || j.line > bl.last) continue;
        if (j.target < 0) {
            out.push_back({unresolved_item(s, j), {j.operand}});
            targets.push_back(-1);
            continue;
        }
        auto same = std::find(targets.begin(), targets.end(), j.target);
        if (same != targets.end()) {
            out[static_cast<std::size_t>(same - targets.begin())].from.push_back(j.operand);
            continue;
        }
        auto callee = std::find_if(blocks.begin(), blocks.end(),
                                   [&](const Block &c) { return c.label == j.target; });
        if (callee == blocks.end()) continue; // a label on the END line: no block
        out.push_back({routine_item(s, *callee), {j.operand}});
        targets.push_back(j.target);
    }
    return out;
}

} // namespace korva::lsp
