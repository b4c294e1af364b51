/*
 * Turns a finished run into the list of diagnostics an editor shows. run_diagnostics first
 * converts the run's own entries in their order, asking detail_of for more precise text, and then
 * lets warnings append the server's findings. warnings makes one pass over the listing, in step
 * with the sorted result of short_jumps and with a table of the addresses written so far, so it
 * depends on the order of the listed lines. The server's findings need an index and a complete
 * listing; without them only the run's own entries come out.
 */
#include "features/diagnostics.h"

#include <algorithm>
#include <cstring>

#include <unordered_map>

#include "detail.h"
#include "facts.h"
#include "kvutil.h"
#include "scan.h"

namespace korva::lsp {

DiagnosticInfo first_line_diagnostic(const Text &text, DiagnosticInfo::Severity severity,
                                     const std::string &code, const std::string &message) {
    return {{0, text.korva_end(1)}, severity, "korva-lsp", code, message};
}

// The END row korva adds to a source without END lies past the text, at its end.
Span statement_span(const Text &t, std::size_t k) {
    // Lines count from 1, so 0 is treated like a line past the text and gives an empty span at the
    // end.
    if (k < 1 || k > t.korva_lines()) return {t.bytes().size(), t.bytes().size()};
    std::size_t from = t.korva_start(k), to = t.korva_end(k);
    while (from < to && (t.bytes()[from] == ' ' || t.bytes()[from] == '\t'))
        ++from;
    // A line of blanks only would leave an empty span, so the whole line is marked instead.
    if (from == to) from = t.korva_start(k);
    return {from, to};
}

bool mnemonic_label(const SourceIndex &ix, const std::string &b, const Line &l) {
    if (l.label < 0 || l.mnemonic >= 0) return false;
    const Word &lt = ix.words[static_cast<std::size_t>(l.label)];
    // A colon directly after the word shows that a label is meant. Pseudo-operations do not count
    // here, because is_instruction leaves them out.
    return !(lt.end < b.size() && b[lt.end] == ':') && is_instruction(ix.text(lt));
}

std::vector<ShortJump> short_jumps(const RunResult &r) {
    std::vector<ShortJump> out;
    // Distances are worked out from listed addresses and symbol values, so a run that did not
    // complete its listing gives no jumps.
    if (r.facts.fatal || r.facts.failed || !r.facts.listing.complete || !r.index) return out;
    const SourceIndex &ix = *r.index;
    // Filled in ascending line order, which the binary search below relies on.
    std::vector<std::size_t> orgs; // the lines of ORG statements, in order
    for (std::size_t k = 1; k <= ix.lines.size(); ++k)
        if (ix.lines[k - 1].is_pseudo(korva::PS_ORG)) orgs.push_back(k);
    for (std::size_t k = 1; k <= ix.lines.size(); ++k) {
        const Line &l = ix.lines[k - 1];
        if (!l.opcod || l.opcod->attr & korva::PSEUDO_OP ||
            (l.opcod->attr & korva::CLASS_MASK) != korva::CL_JUMP || l.opcod->valu != korva::TV_JMP)
            continue;
        const korva::LISTED_LINE *row = r.listed(k);
        // Only a row without an error, with an address and the full three bytes of the long jump,
        // can be measured.
        if (!row || row->error != ' ' || row->nbytes != 3 || row->address < 0) continue;
        // The operand is one name, of a label.
        int name = -1, operands = 0;
        // Counts the words besides label and mnemonic. A target written with more than one word,
        // such as a name and a number, is passed over.
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w) {
            if (static_cast<int>(w) == l.mnemonic || static_cast<int>(w) == l.label) continue;
            ++operands;
            if (ix.words[w].kind == korva::W_NAME) name = static_cast<int>(w);
        }
        if (operands != 1 || name < 0) continue;
        std::string target(ix.text(name));
        auto def = ix.defs.find(target);
        korva::word t;
        // A name defined by EQU is passed over, since the shift worked out below is that of a
        // label in the code.
        if (def == ix.defs.end() || ix.is_equ(def->second) || !r.value_of(target, t)) continue;
        // A target after the JMP moves back with the two bytes JP saves,
        // unless an ORG between them places it.
        const std::size_t tline = ix.words[static_cast<std::size_t>(def->second)].line;
        // Finds the first ORG after line k. One on the target's own line does not count as lying
        // between, so the target is still taken to move.
        auto org = std::upper_bound(orgs.begin(), orgs.end(), k);
        const bool moves = tline > k && (org == orgs.end() || *org >= tline);
        // With the JMP at 0100H and a later label at 0122H, the label would move to 0120H, which
        // gives a distance of 32, just in reach. Without the move it would be 34 and the jump
        // would be missed.
        const korva::word to = static_cast<korva::word>(moves ? t - 2 : t);
        const korva::word d = static_cast<korva::word>(to - row->address);
        if (korva::jp_code(d) < 0) continue;
        // The difference is unsigned; the cast restores its sign, so FFE2H becomes -30 for a
        // target before the jump.
        out.push_back({k, l.mnemonic, target, static_cast<std::int16_t>(d)});
    }
    return out;
}

namespace {

// The bytes and cycles JMP addr takes beyond JP, from the assembler's tables.
struct JumpCost {
    int bytes = 0, cycles = 0;
};
// Both differences stay 0 when either form is missing from the tables. JMP is matched by its exact
// operand form, while JP's first form is taken as it comes.
JumpCost jmp_over_jp() {
    JumpCost c;
    const Form *jmp = nullptr, *jp = nullptr;
    for (const Form *f : forms_of("JMP"))
        if (f->form == "JMP addr") jmp = f;
    for (const Form *f : forms_of("JP"))
        if (!jp) jp = f;
    if (jmp && jp) c = {jmp->length - jp->length, jmp->cycles - jp->cycles};
    return c;
}

std::string plural(int n, const char *one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

void warnings(const RunResult &r, const WarningSwitches &on, std::vector<DiagnosticInfo> &out) {
    if (r.facts.fatal || r.facts.failed || !r.facts.listing.complete || !r.index) return;
    if (!on.string_bytes && !on.mnemonic_in_column1 && !on.data_overlap && !on.unused_label &&
        !on.short_jump)
        return;
    const SourceIndex &ix = *r.index;
    const std::string &b = r.text.bytes();
    const korva::LISTING &lst = r.facts.listing;
    // Both helpers take the line from the start of the span, and set read because these findings
    // rest on the index rather than on a message of the run.
    auto warn = [&](std::size_t from, std::size_t to, const char *code, const std::string &msg) {
        DiagnosticInfo x{{from, to}, DiagnosticInfo::Warning, "korva-lsp", code, msg};
        x.read = true;
        x.line = r.text.korva_line_of(from);
        out.push_back(std::move(x));
    };
    auto hint = [&](std::size_t from, std::size_t to, const char *code, const std::string &msg,
                    bool unnecessary) {
        DiagnosticInfo x{{from, to}, DiagnosticInfo::Hint, "korva-lsp", code, msg};
        x.unnecessary = unnecessary;
        x.read = true;
        x.line = r.text.korva_line_of(from);
        out.push_back(std::move(x));
    };
    // The label words that no name of the text stands for (a use, not a definition).
    std::vector<bool> unused(ix.words.size(), false);
    if (on.unused_label)
        for (int w : ix.unused_labels())
            unused[static_cast<std::size_t>(w)] = true;
    std::vector<ShortJump> shorts;
    if (on.short_jump) shorts = short_jumps(r);
    auto next_short = shorts.begin();
    const JumpCost cost = jmp_over_jp();
    // 0 can mean "not written" because line numbers start at 1.
    std::vector<int> written(0x10000, 0); // address -> korva line of its first byte
    for (const korva::LISTED_LINE &l : lst.lines) {
        const std::size_t k = static_cast<std::size_t>(l.line);
        const Line *li = ix.line(k);
        // A row with an error gets no warnings, but its bytes are still recorded at the end of the
        // loop. The line limit keeps out the END row that lies past the text.
        if (l.error == ' ' && li && k <= r.text.korva_lines()) {
            for (std::uint32_t wi = li->first_word; wi < li->first_word + li->words; ++wi) {
                const Word &w = ix.words[wi];
                if (!on.string_bytes || w.kind != korva::W_STRING || !w.closed) continue;
                // The bounds leave out the two quotes, which is why only closed strings are
                // examined: in an open one the last byte would be content.
                for (std::size_t i = w.begin + 1, e = w.end - 1; i < e;) {
                    if (!dropped_byte(static_cast<unsigned char>(b[i]))) {
                        ++i;
                        continue;
                    }
                    // Neighbouring dropped bytes are gathered into one warning. Two of them in a
                    // row, 0x01 0x02, are reported as one range, and the scan goes on after it.
                    std::size_t j = i;
                    std::string list;
                    for (; j < e && dropped_byte(static_cast<unsigned char>(b[j])); ++j)
                        list += (list.empty() ? "0x" : " 0x") +
                                hex_digits(static_cast<unsigned char>(b[j]), 2);
                    warn(i, j, "stringBytes",
                         "korva drops the byte" + std::string(j - i > 1 ? "s " : " ") + list +
                             " from this string without an error (control bytes, 0x7F and 0x80 "
                             "to 0xFF are not assembled)");
                    i = j;
                }
            }
            // Only a line holding the word alone: "SC EQU 5" or "RC: NOP" name a symbol on purpose.
            bool column1 = false;
            if (on.mnemonic_in_column1 && li->label >= 0 && li->mnemonic < 0) {
                const Word &lt = ix.words[li->label];
                std::string_view name = ix.text(lt);
                column1 = mnemonic_label(ix, b, *li);
                if (column1)
                    warn(lt.begin, lt.end, "mnemonicInColumn1",
                         "'" + std::string(name) +
                             "' in column 1 defines a label, it assembles no instruction: indent "
                             "it to assemble " +
                             upper(name));
            }
            // A word already warned about as a mnemonic in column 1 gets no second mark. With that
            // warning switched off, column1 stays false and the word can still show up here as an
            // unused label.
            if (on.unused_label && !column1 && li->defines && li->label >= 0 &&
                unused[static_cast<std::size_t>(li->label)]) {
                const Word &lt = ix.words[li->label];
                hint(lt.begin, lt.end, "unusedLabel",
                     std::string(ix.text(lt)) + " is not referenced in this source", true);
            }
            // Passes over jumps whose lines had no row to show them on. This works only because
            // shorts and the listing both run by ascending line.
            while (next_short != shorts.end() && next_short->line < k)
                ++next_short;
            if (next_short != shorts.end() && next_short->line == k) {
                const Word &m = ix.words[static_cast<std::size_t>(next_short->mnemonic)];
                hint(m.begin, r.text.korva_end(k), "shortJump",
                     next_short->target + " is " + (next_short->distance > 0 ? "+" : "") +
                         std::to_string(next_short->distance) +
                         " bytes away as JP would see it, within JP's reach (-30..+32): JP saves " +
                         plural(cost.bytes, "byte") + " and " + plural(cost.cycles, "cycle"),
                     false);
            }
            if (on.data_overlap && l.nbytes && li->mnemonic >= 0 &&
                (li->is_pseudo(korva::PS_DB) || li->is_pseudo(korva::PS_DW))) {
                // Stops at the first byte that hits a used address, so a long DB or DW gives one
                // warning per row and not one per byte.
                for (std::uint32_t n = 0; n < l.nbytes; ++n) {
                    korva::word a = lst.byte_addr[l.first_byte + n];
                    if (written[a] == 0) continue;
                    warn(ix.words[li->mnemonic].begin, r.text.korva_end(k), "dataOverlap",
                         std::string(li->opcod->oname) + " writes over " + korva::hex_number(a, 4) +
                             ", already assembled on line " + std::to_string(written[a]) +
                             "; korva checks only instructions for overlaps");
                    break;
                }
            }
        }
        // Recorded after the overlap check, so a row is compared with earlier rows only. The first
        // writer of an address is kept, and that is the line the warning names.
        for (std::uint32_t n = 0; n < l.nbytes; ++n) {
            korva::word a = lst.byte_addr[l.first_byte + n];
            if (written[a] == 0) written[a] = l.line;
        }
    }
}

} // namespace

// The list starts with the run's entries, one for one, and the server's follow. Callers can go
// back from an item to its run entry through run, which stays -1 for the server's own.
std::vector<DiagnosticInfo> run_diagnostics(const RunResult &r, const WarningSwitches &on) {
    std::vector<DiagnosticInfo> out;
    out.reserve(r.facts.diagnostics.size());
    for (const RunDiagnostic &d : r.facts.diagnostics) {
        switch (d.kind) {
        case RunDiagnostic::Error: {
            DiagnosticInfo x{statement_span(r.text, d.line), DiagnosticInfo::Error, "korva",
                             std::string(1, d.letter), d.message};
            // Without an index, or when detail_of finds nothing to add, the error keeps korva's
            // plain message and the whole statement as its span.
            if (r.index) {
                Detail det = detail_of(d, *r.index, r.facts.program);
                if (!det.text.empty()) {
                    x.message += ": " + det.text;
                    x.read = true;
                    // For an undefined name the mark shrinks from the statement to the word
                    // itself.
                    if (d.letter == 'U' && det.word >= 0) {
                        const Word &w = r.index->words[static_cast<std::size_t>(det.word)];
                        x.span = {w.begin, w.end};
                    }
                    // A related line of 0 means there is none.
                    if (det.related)
                        x.related.push_back(
                            {statement_span(r.text, det.related), det.related_text});
                }
            }
            out.push_back(std::move(x));
            break;
        }
        case RunDiagnostic::Fatal:
            out.push_back(
                {statement_span(r.text, d.line), DiagnosticInfo::Error, "korva", "", d.message});
            break;
        case RunDiagnostic::Failure:
            out.push_back(first_line_diagnostic(r.text, DiagnosticInfo::Error, "", d.message));
            break;
        // The notice about further entries is information from the server, not an error of the
        // program.
        case RunDiagnostic::More:
            out.push_back({statement_span(r.text, d.line), DiagnosticInfo::Information, "korva-lsp",
                           "", d.message});
            break;
        }
        // Relies on each case above having pushed exactly one item; a case that pushes none would
        // overwrite the line and run of the item before it.
        out.back().line = d.line;
        // The position comes from the address of d within the vector, so d has to stay a
        // reference: a copy would give a meaningless number.
        out.back().run = static_cast<int>(&d - r.facts.diagnostics.data());
    }
    warnings(r, on, out);
    return out;
}

} // namespace korva::lsp
