// Diagnostics and warnings: what a run of korva reported (result.h: korva's
// errors in the console's order, a fatal error on the line after the last
// listed one, a run without a verdict as one failure, the list bounded), then
// the server's own warnings about what korva accepts without a word.
#ifndef KORVA_LSP_FEATURES_DIAGNOSTICS_H
#define KORVA_LSP_FEATURES_DIAGNOSTICS_H

#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

struct DiagnosticInfo {
    enum Severity { Error = 1, Warning = 2, Information = 3 };
    Span span;
    Severity severity;
    std::string source; // "korva", or "korva-lsp" for the server's own
    std::string code;   // korva's letter, a warning's name, or ""
    std::string message;
};

// The server's warnings, each on unless switched off.
struct WarningSwitches {
    bool string_bytes = true;        // stringBytes
    bool mnemonic_in_column1 = true; // mnemonicInColumn1
    bool data_overlap = true;        // dataOverlap
};

// What to publish for a completed run, on its text.
std::vector<DiagnosticInfo> run_diagnostics(const RunResult &r, const WarningSwitches &w);

// A diagnostic of the server's own on the first line of text.
DiagnosticInfo first_line_diagnostic(const Text &text, DiagnosticInfo::Severity severity,
                                     const std::string &code, const std::string &message);

} // namespace korva::lsp

#endif
