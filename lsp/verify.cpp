#include "verify.h"

#include <algorithm>
#include <set>

#include "facts.h"
#include "kvutil.h"

namespace korva::lsp {

namespace {

std::size_t line_ends(const std::string &s, std::size_t from, std::size_t to) {
    return static_cast<std::size_t>(
        std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '\n'));
}

const korva::LISTED_LINE *listed(const RunFacts &f, std::size_t k) {
    const auto &lines = f.listing.lines;
    auto it = std::lower_bound(lines.begin(), lines.end(), k,
                               [](const korva::LISTED_LINE &l, std::size_t n) {
                                   return static_cast<std::size_t>(l.line) < n;
                               });
    return it != lines.end() && static_cast<std::size_t>(it->line) == k ? &*it : nullptr;
}

std::vector<unsigned char> bytes_of(const RunFacts &f, std::size_t k) {
    std::vector<unsigned char> out;
    if (const korva::LISTED_LINE *l = listed(f, k))
        out.assign(f.listing.bytes.begin() + l->first_byte,
                   f.listing.bytes.begin() + l->first_byte + l->nbytes);
    return out;
}

std::string errors_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " error" : " errors");
}

} // namespace

LineMap::LineMap(const Text &before, const std::vector<TextChange> &edits) {
    const std::string &b = before.bytes();
    const std::size_t lines = before.korva_lines() + 2; // and the END past the text
    new_of_.assign(lines + 1, 0);
    long shift = 0;
    std::size_t e = 0;
    for (std::size_t k = 1; k <= lines; ++k) {
        const std::size_t start = k <= before.korva_lines() ? before.korva_start(k) : b.size() + 1;
        while (e < edits.size() && edits[e].span.end <= start) { // an edit before the line
            const TextChange &c = edits[e];
            shift += static_cast<long>(std::count(c.text.begin(), c.text.end(), '\n')) -
                     static_cast<long>(line_ends(b, c.span.begin, c.span.end));
            ++e;
        }
        new_of_[k] = static_cast<std::size_t>(static_cast<long>(k) + shift);
    }
    old_of_.assign(new_of_.back() + 1, 0);
    for (std::size_t k = 1; k < new_of_.size(); ++k)
        if (new_of_[k] < old_of_.size()) old_of_[new_of_[k]] = k;
}

std::size_t LineMap::to_new(std::size_t k) const {
    if (k < new_of_.size()) return new_of_[k];
    return k + (new_of_.back() - (new_of_.size() - 1));
}

std::size_t LineMap::to_old(std::size_t k) const {
    if (k < old_of_.size()) return old_of_[k];
    return k - (new_of_.back() - (new_of_.size() - 1));
}

std::string apply_edits(const std::string &text, const std::vector<TextChange> &edits) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t at = 0;
    for (const TextChange &c : edits) {
        out.append(text, at, c.span.begin - at);
        out += c.text;
        at = c.span.end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

Verdict judge(const RunResult &before, const Fix &fix, const RunFacts &after) {
    Verdict v;
    if (after.failed) {
        v.why = after.diagnostics.empty() ? "korva left no result" : after.diagnostics[0].message;
        return v;
    }
    if (after.fatal) {
        v.why = "korva stops at a fatal error";
        return v;
    }
    std::set<std::size_t> had;
    std::size_t horizon = static_cast<std::size_t>(-1);
    for (const RunDiagnostic &d : before.facts.diagnostics) {
        if (d.kind == RunDiagnostic::Error) had.insert(d.line);
        if (d.kind == RunDiagnostic::Fatal) horizon = d.line;
        if (d.kind == RunDiagnostic::More || d.kind == RunDiagnostic::Failure) {
            v.why = "the run before holds more errors than can be compared";
            return v;
        }
    }
    LineMap map(before.text, fix.edits);
    std::set<std::size_t> mended;
    for (std::size_t k : fix.lines)
        mended.insert(map.to_new(k));
    for (const RunDiagnostic &d : after.diagnostics) {
        if (d.kind == RunDiagnostic::More) {
            v.why = "the run holds more errors than can be compared";
            return v;
        }
        if (d.kind != RunDiagnostic::Error) continue;
        const std::string what = std::string(1, d.letter) + ", " + d.message;
        if (fix.end && d.letter == '*') {
            v.why = "END is still missing";
            return v;
        }
        if (mended.count(d.line)) {
            v.why = "line " + std::to_string(d.line) + " raises " + what;
            return v;
        }
        const std::size_t old = map.to_old(d.line);
        if (old > horizon) {
            v.further++;
            continue;
        }
        if (old == 0 || !had.count(old)) {
            v.why = "line " + std::to_string(d.line) + " raises " + what + " now";
            return v;
        }
        v.remain++;
    }
    if (fix.same_bytes)
        for (std::size_t k : fix.lines)
            if (bytes_of(before.facts, k) != bytes_of(after, map.to_new(k))) {
                v.why = "line " + std::to_string(k) + " assembles to other bytes";
                return v;
            }
    v.kind = Verdict::Verified;
    if (fix.moves) {
        v.why = moving_operand(before, fix.edits);
        if (!v.why.empty()) v.kind = Verdict::NotChecked;
    }
    return v;
}

namespace {

// How a statement's operand takes a program address.
enum class Takes { Nothing, Jump, Data };

Takes takes(const SourceIndex &ix, const std::string &b, const Line &l) {
    if (!l.opcod) return Takes::Nothing;
    if (l.opcod->attr & korva::PSEUDO_OP)
        return l.opcod->valu == korva::PS_DW || l.opcod->valu == korva::PS_EQU ? Takes::Data
                                                                               : Takes::Nothing;
    const korva::word cls = l.opcod->attr & korva::CLASS_MASK;
    if (cls == korva::CL_JP) return Takes::Jump;
    if (cls == korva::CL_JUMP) {
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
            if (ix.words[w].kind == korva::W_RESERVED && upper(ix.text(w)) == "X")
                return Takes::Nothing; // [#d,X]
        return Takes::Jump;
    }
    // X,#i12: a 12-bit immediate, which may be an address of program memory.
    if (l.mnemonic >= 0 && l.words > static_cast<std::uint32_t>(l.mnemonic) - l.first_word + 1) {
        const Word &x = ix.words[static_cast<std::size_t>(l.mnemonic) + 1];
        if (x.kind == korva::W_RESERVED && upper(ix.text(x)) == "X") {
            std::size_t i = x.end;
            while (i < l.comment && (b[i] == ' ' || b[i] == '\t' || b[i] == ','))
                ++i;
            if (i < l.comment && b[i] == '#') return Takes::Data;
        }
    }
    return Takes::Nothing;
}

} // namespace

std::string moving_operand(const RunResult &before, const std::vector<TextChange> &edits) {
    if (!before.index) return "korva's reading of the text is not done";
    const SourceIndex &ix = *before.index;
    const std::string &b = before.text.bytes();
    const korva::LISTING &lst = before.facts.listing;
    const std::size_t n = ix.lines.size();
    // The lines whose code moves: those after an edit, up to an ORG of a number.
    std::vector<char> moved(n + 2, 0);
    std::vector<char> region(0x10000, 0); // the addresses of the code that moves
    auto mark = [&](std::size_t k, bool first_too) {
        if (const korva::LISTED_LINE *l = listed(before.facts, k))
            for (std::uint32_t j = first_too ? 0 : 1; j < l->nbytes; ++j)
                region[lst.byte_addr[l->first_byte + j]] = 1;
    };
    for (const TextChange &c : edits) {
        const std::size_t k = before.text.korva_line_of(c.span.begin);
        mark(k, false);
        for (std::size_t i = k + 1; i <= n && !moved[i]; ++i) {
            const Line &l = ix.lines[i - 1];
            if (l.is_pseudo(korva::PS_ORG)) {
                bool fixed = l.words > 0;
                for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
                    if (static_cast<int>(w) != l.mnemonic && static_cast<int>(w) != l.label &&
                        ix.words[w].kind != korva::W_NUMBER)
                        fixed = false;
                if (fixed) break;
            }
            moved[i] = 1;
            mark(i, true);
        }
    }
    const korva::ZEV dev = ix.lines.empty() ? korva::ZEV{} : ix.lines.back().zev;
    auto in_memory = [&](unsigned v) { return dev.msize && v >= dev.addr && v <= korva::PM_LAST; };
    for (std::size_t k = 1; k <= n; ++k) {
        const Line &l = ix.lines[k - 1];
        const Takes t = takes(ix, b, l);
        if (t == Takes::Nothing) continue;
        const korva::LISTED_LINE *row = listed(before.facts, k);
        if (row && row->error != ' ') continue; // its operand is wrong already
        bool fixed = false, dollar = false, address = false;
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w) {
            if (static_cast<int>(w) == l.mnemonic || static_cast<int>(w) == l.label) continue;
            const Word &x = ix.words[w];
            const std::string name(ix.text(x));
            switch (x.kind) {
            case korva::W_NUMBER:
            case korva::W_STRING:
                fixed = true;
                address = address || (x.read && !x.bad && in_memory(x.valu));
                break;
            case korva::W_RESERVED:
                if (name == "$") fixed = dollar = true;
                if (const Reserved *rw = find_reserved(name)) {
                    if (rw->value >= 0) {
                        fixed = true;
                        address = address || in_memory(static_cast<unsigned>(rw->value));
                    }
                }
                break;
            case korva::W_NAME: {
                auto def = ix.defs.find(name);
                if (def == ix.defs.end() || ix.is_equ(def->second)) {
                    fixed = true;
                    korva::word v = 0;
                    address = address || !before.value_of(name, v) || in_memory(v);
                }
                break;
            }
            default: break;
            }
        }
        if (!fixed) continue; // labels: the operand moves with the code
        std::string text = b.substr(l.begin, l.comment - l.begin);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        const std::string where = "line " + std::to_string(k) + " (" + text + ")";
        if (moved[k]) {
            if (t == Takes::Jump) return where + " jumps to a fixed address";
            if (dollar) return where + " takes $";
            if (address) return where + " takes an address of program memory";
            continue;
        }
        for (std::uint32_t v = l.first_value; v < l.first_value + l.values; ++v) {
            const korva::VALUE_READ &x = ix.values[v];
            if (x.bad) return where + " takes a value korva's reading does not know";
            if (region[x.value]) return where + " points into the code that moves";
        }
    }
    return "";
}

std::string verdict_title(const Fix &fix, const Verdict &v) {
    std::string t = fix.title;
    if (v.kind == Verdict::NotChecked) return t + " (not checked: " + v.why + ")";
    if (v.remain && v.further)
        t += " (" + errors_text(v.remain) + (v.remain == 1 ? " remains, " : " remain, ") +
             std::to_string(v.further) + " further on)";
    else if (v.remain)
        t += " (" + errors_text(v.remain) + (v.remain == 1 ? " remains)" : " remain)");
    else if (v.further)
        t += " (" + errors_text(v.further) + (v.further == 1 ? " remains" : " remain") +
             " further on)";
    return t;
}

} // namespace korva::lsp
