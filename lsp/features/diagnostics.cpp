#include "features/diagnostics.h"

#include <cstring>

#include "facts.h"
#include "kvutil.h"
#include "scan.h"

namespace korva::lsp {

DiagnosticInfo first_line_diagnostic(const Text &text, DiagnosticInfo::Severity severity,
                                     const std::string &code, const std::string &message) {
    return {{0, text.korva_end(1)}, severity, "korva-lsp", code, message};
}

namespace {

// korva's line k from its first non-blank to its end; past the text, its end
// (the END row korva adds to a source without END lies there).
Span statement_span(const Text &t, std::size_t k) {
    if (k < 1 || k > t.korva_lines()) return {t.bytes().size(), t.bytes().size()};
    std::size_t from = t.korva_start(k), to = t.korva_end(k);
    while (from < to && (t.bytes()[from] == ' ' || t.bytes()[from] == '\t'))
        ++from;
    if (from == to) from = t.korva_start(k);
    return {from, to};
}

void warnings(const RunResult &r, const WarningSwitches &on, std::vector<DiagnosticInfo> &out) {
    if (r.facts.fatal || r.facts.failed || !r.facts.listing.complete || !r.index) return;
    if (!on.string_bytes && !on.mnemonic_in_column1 && !on.data_overlap) return;
    const SourceIndex &ix = *r.index;
    const std::string &b = r.text.bytes();
    const korva::LISTING &lst = r.facts.listing;
    auto warn = [&](std::size_t from, std::size_t to, const char *code, const std::string &msg) {
        out.push_back({{from, to}, DiagnosticInfo::Warning, "korva-lsp", code, msg});
    };
    std::vector<int> written(0x10000, 0); // address -> korva line of its first byte
    for (const korva::LISTED_LINE &l : lst.lines) {
        const std::size_t k = static_cast<std::size_t>(l.line);
        const Line *li = ix.line(k);
        if (l.error == ' ' && li && k <= r.text.korva_lines()) {
            for (std::uint32_t wi = li->first_word; wi < li->first_word + li->words; ++wi) {
                const Word &w = ix.words[wi];
                if (!on.string_bytes || w.kind != korva::W_STRING || !w.closed) continue;
                for (std::size_t i = w.begin + 1, e = w.end - 1; i < e;) {
                    if (!dropped_byte(static_cast<unsigned char>(b[i]))) {
                        ++i;
                        continue;
                    }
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
            if (on.mnemonic_in_column1 && li->label >= 0 && li->mnemonic < 0) {
                const Word &lt = ix.words[li->label];
                std::string_view name = ix.text(lt);
                if (!(lt.end < b.size() && b[lt.end] == ':') && is_instruction(name))
                    warn(lt.begin, lt.end, "mnemonicInColumn1",
                         "'" + std::string(name) +
                             "' in column 1 defines a label, it assembles no instruction: indent "
                             "it to assemble " +
                             upper(name));
            }
            if (on.data_overlap && l.nbytes && li->mnemonic >= 0 &&
                (li->is_pseudo(korva::PS_DB) || li->is_pseudo(korva::PS_DW))) {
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
        for (std::uint32_t n = 0; n < l.nbytes; ++n) {
            korva::word a = lst.byte_addr[l.first_byte + n];
            if (written[a] == 0) written[a] = l.line;
        }
    }
}

} // namespace

std::vector<DiagnosticInfo> run_diagnostics(const RunResult &r, const WarningSwitches &on) {
    std::vector<DiagnosticInfo> out;
    out.reserve(r.facts.diagnostics.size());
    for (const RunDiagnostic &d : r.facts.diagnostics) {
        switch (d.kind) {
        case RunDiagnostic::Error:
            out.push_back({statement_span(r.text, d.line), DiagnosticInfo::Error, "korva",
                           std::string(1, d.letter), d.message});
            break;
        case RunDiagnostic::Fatal:
            out.push_back(
                {statement_span(r.text, d.line), DiagnosticInfo::Error, "korva", "", d.message});
            break;
        case RunDiagnostic::Failure:
            out.push_back(first_line_diagnostic(r.text, DiagnosticInfo::Error, "", d.message));
            break;
        case RunDiagnostic::More:
            out.push_back({statement_span(r.text, d.line), DiagnosticInfo::Information, "korva-lsp",
                           "", d.message});
            break;
        }
    }
    warnings(r, on, out);
    return out;
}

} // namespace korva::lsp
