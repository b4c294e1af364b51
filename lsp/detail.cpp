/*
 * Turns the letter of one error into a sentence about the line it was raised on. detail_of picks a
 * helper by the letter, and each helper starts from an empty Detail that it fills only when the
 * index gives a cause, so an empty text means there is nothing to add. The U and M helpers work
 * from the index's words, lines and definitions, the V and B helpers from a second reading of the
 * line, and M also walks the bytes the run wrote. Nothing is kept between calls.
 */
#include "detail.h"

#include <unordered_map>

#include "kvutil.h"

namespace korva::lsp {

namespace {

// 300 (012CH)
std::string value_text(unsigned v) {
    return std::to_string(v) + " (" + korva::hex_number(v, 4) + ")";
}

// A distance as "+41" or "-45".
std::string signed_text(int d) {
    return (d > 0 ? "+" : "") + std::to_string(d);
}

const char *device_at(unsigned start) {
    for (const korva::DEVICE &d : korva::devices)
        if (d.zev.addr == start) return d.name;
    return nullptr;
}

// The label a line defines, or "".
std::string label_of(const SourceIndex &ix, const Line &l) {
    // A negative label index has no word to read. The empty result also tells multiple to skip its
    // label search.
    if (!l.defines || l.label < 0) return "";
    return std::string(ix.text(l.label));
}

// Takes the first name on the line that is read and has no entry in defs; a second undefined name
// on the same line goes unmentioned.
Detail undefined(const SourceIndex &ix, std::size_t line) {
    Detail d;
    const Line *l = ix.line(line);
    if (!l) return d;
    for (std::uint32_t k = l->first_word; k < l->first_word + l->words; k++) {
        const Word &w = ix.words[k];
        if (w.read && w.kind == korva::W_NAME && !ix.defs.count(std::string(ix.text(w)))) {
            d.text = std::string(ix.text(w));
            d.word = static_cast<int>(k);
            return d;
        }
    }
    return d;
}

Detail illegal_value(const SourceIndex &ix, std::size_t line) {
    Detail d;
    const Line *first = ix.line(line);
    if (!first) return d;
    const Reread l = ix.reread(line);
    // The limit counts only if the second reading ended in V as well. Otherwise a default one
    // takes its place, so a limit met under another verdict is not reported.
    const korva::LIMIT_READ b = l.errcode == 'V' ? l.limit : korva::LIMIT_READ{};
    switch (b.kind) {
    case korva::LIM_IMMEDIATE:
        // The upper bound tells the kinds of immediate apart: 300 against a high of 0FFH gives
        // "300 (012CH); an immediate byte is 0..255 (0FFH)".
        if (b.high == 7)
            d.text = "bit number " + std::to_string(b.value) + "; a bit number is 0..7";
        else if (b.high == 0xFF)
            d.text = value_text(b.value) + "; an immediate byte is 0..255 (0FFH)";
        else
            d.text = value_text(b.value) + "; a 12-bit immediate is 0..4095 (0FFFH)";
        break;
    case korva::LIM_DIRECT:
        d.text = "address " + value_text(b.value) + "; a data-memory address is 0..255 (0FFH)";
        break;
    case korva::LIM_DB_VALUE:
        d.text = value_text(b.value) + "; a DB byte is 0..255, or 0FF80H..0FFFFH for -128..-1";
        break;
    case korva::LIM_DATA_END:
        d.text = "data at " + korva::hex_number(b.value, 4) + "; DB and DW start at or below 0FFFH";
        break;
    case korva::LIM_ORG: {
        // low is the first address of program memory, and the device is found by it; if no device
        // starts there, the text leaves the name out.
        const char *dev = device_at(b.low);
        d.text = "ORG " + korva::hex_number(b.value, 4) + "; program memory" +
                 (dev ? std::string(" of the ") + dev : std::string()) + " is " +
                 korva::hex_number(b.low, 4) + "..0FFFH";
        break;
    }
    case korva::LIM_DATA_COUNT: d.text = "a DB or DW statement holds at most 255 bytes"; break;
    // pc + bytes - 1 is the address of the last byte, so a two-byte instruction at 0FFFH ends at
    // 1000H and is reported although its first byte fits.
    default:
        // An instruction outside program memory: korva's check of the
        // addresses in pass 2, which the readings do not run.
        if (l.errcode == ' ' && first->opcod && !(first->opcod->attr & korva::PSEUDO_OP) &&
            l.zev.msize != 0 && l.bytes &&
            (l.pc < l.zev.addr || l.pc + l.bytes - 1 > korva::PM_LAST))
            d.text = "code at " + korva::hex_number(l.pc, 4) + "; program memory is " +
                     korva::hex_number(l.zev.addr, 4) + "..0FFFH";
        break;
    }
    return d;
}

Detail branch(const SourceIndex &ix, std::size_t line) {
    Detail d;
    const Line *first = ix.line(line);
    const Reread l = ix.reread(line);
    if (!first || !first->opcod || l.errcode != 'B' || !l.has_value || l.value.bad) return d;
    const korva::word target = l.value.value;
    if ((first->opcod->attr & korva::CLASS_MASK) == korva::CL_JP) {
        // The difference is wrapped to 16 bits and then read as signed, so a backward jump comes
        // out negative: target 0100H from 012DH is 0FFD3H, or -45, which is 15 bytes too far. A
        // distance of +41 is 9 too far.
        int dist = static_cast<std::int16_t>(static_cast<word>(target - l.pc));
        int too_far = dist > 32 ? dist - 32 : -30 - dist;
        d.text = "target is " + signed_text(dist) + ", JP reaches -30..+32, " +
                 std::to_string(too_far) + (too_far == 1 ? " byte" : " bytes") + " too far";
    } else {
        d.text = "target " + korva::hex_number(target, 4) + " lies past 0FFFH, the last address " +
                 std::string(first->opcod->oname) + " reaches";
    }
    return d;
}

// Tries two causes in order, the label and then the written addresses; a label found elsewhere
// returns at once and the bytes are not looked at.
Detail multiple(const SourceIndex &ix, std::size_t line, const std::vector<ProgramByte> &program) {
    Detail d;
    const Line *l = ix.line(line);
    if (!l) return d;
    std::string name = label_of(ix, *l);
    // A label raises M where it stands at another address than its first
    // definition; an EQU where its value differs.
    bool equ = l->is_pseudo(korva::PS_EQU);
    if (!name.empty()) {
        for (std::size_t k = 0; k < ix.lines.size(); k++) {
            if (k + 1 == line || label_of(ix, ix.lines[k]) != name) continue;
            if (!equ && ix.lines[k].pc == l->pc) break;
            d.text = name + " is defined on line " + std::to_string(k + 1) + " too";
            d.word = l->label;
            d.related = k + 1;
            d.related_text = "the other definition of " + name;
            return d;
        }
    }
    // An address written twice: the first line that wrote one of this line's.
    std::unordered_map<unsigned, std::size_t> first_write;
    for (const ProgramByte &b : program) {
        if (b.line == line) {
            // The lookup comes before the insertion below, and that one takes earlier lines only,
            // so a line is not reported as overwriting itself.
            auto it = first_write.find(b.address);
            if (it != first_write.end()) {
                d.text = korva::hex_number(b.address, 4) + " was written before, by line " +
                         std::to_string(it->second);
                d.related = it->second;
                d.related_text =
                    "the line that wrote " + korva::hex_number(b.address, 4) + " first";
                return d;
            }
        }
        if (b.line != 0 && b.line < line) first_write.emplace(b.address, b.line);
    }
    return d;
}

} // namespace

Detail detail_of(const RunDiagnostic &diag, const SourceIndex &ix,
                 const std::vector<ProgramByte> &program) {
    if (diag.kind != RunDiagnostic::Error || !ix.problem.empty()) return Detail();
    switch (diag.letter) {
    case 'U': return undefined(ix, diag.line);
    case 'V': return illegal_value(ix, diag.line);
    case 'B': return branch(ix, diag.line);
    case 'M': return multiple(ix, diag.line, program);
    default: return Detail();
    }
}

} // namespace korva::lsp
