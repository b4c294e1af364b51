// Diagnostics, warnings and hints: what a run of korva reported (result.h:
// korva's errors in the console's order, each with the detail korva's fixed
// message leaves out (detail.h), a fatal error on the line after the last
// listed one, a run without a verdict as one failure, the list bounded), then
// the server's own warnings about what korva accepts without a word, and its
// hints: labels nothing references, a JMP that JP would reach.
#ifndef KORVA_LSP_FEATURES_DIAGNOSTICS_H
#define KORVA_LSP_FEATURES_DIAGNOSTICS_H

#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

struct DiagnosticInfo {
    enum Severity { Error = 1, Warning = 2, Information = 3, Hint = 4 };
    DiagnosticInfo() = default;
    DiagnosticInfo(Span sp, Severity sev, std::string src, std::string c, std::string msg)
        : span(sp), severity(sev), source(std::move(src)), code(std::move(c)),
          message(std::move(msg)) {}
    Span span;
    Severity severity = Error;
    std::string source; // "korva", or "korva-lsp" for the server's own
    std::string code;   // korva's letter, a warning's or hint's name, or ""
    std::string message;
    bool unnecessary = false; // the code it marks is not needed (editors dim it)
    struct Related {
        Span span;
        std::string message;
    };
    std::vector<Related> related; // other places of the text it concerns
    bool read = false;    // it comes from korva's reading of the text (a detail, a warning, a hint)
    std::size_t line = 0; // korva's line it is about (a warning's, a hint's: its own)
    int run = -1;         // the run's diagnostic it shows (RunFacts::diagnostics), or -1
};

// The server's warnings and hints, each on unless switched off.
struct WarningSwitches {
    bool string_bytes = true;        // stringBytes
    bool mnemonic_in_column1 = true; // mnemonicInColumn1
    bool data_overlap = true;        // dataOverlap
    bool unused_label = true;        // unusedLabel (a hint)
    bool short_jump = true;          // shortJump (a hint)
};

// What to publish for a completed run, on its text.
std::vector<DiagnosticInfo> run_diagnostics(const RunResult &r, const WarningSwitches &w);

// korva's line k from its first non-blank to its end, where a diagnostic of
// the line stands; past the text, its end.
Span statement_span(const Text &t, std::size_t k);

// A line that holds an instruction's mnemonic alone in column 1, without a
// colon (NOP, RET ; done): korva takes it for a label and assembles nothing.
bool mnemonic_label(const SourceIndex &ix, const std::string &bytes, const Line &l);

// A JMP korva assembled whose target, a label, JP would reach: the JMP's
// line and mnemonic word, and the distance JP would have (the target moves
// with the two bytes JP saves when it follows the JMP).
struct ShortJump {
    std::size_t line = 0;
    int mnemonic = -1; // the word in the run's index
    std::string target;
    int distance = 0;
};
std::vector<ShortJump> short_jumps(const RunResult &r);

// A diagnostic of the server's own on the first line of text.
DiagnosticInfo first_line_diagnostic(const Text &text, DiagnosticInfo::Severity severity,
                                     const std::string &code, const std::string &message);

} // namespace korva::lsp

#endif
