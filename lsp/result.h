// What one run of korva left, read by korva's own readers (kvutil.h): the
// console, the listing and the object file, and from them what the server's
// features and the playground's panes show. Plain records, no protocol and no
// process: the server and the playground's module compile this file alike.
#ifndef KORVA_LSP_RESULT_H
#define KORVA_LSP_RESULT_H

#include <cstddef>
#include <string>
#include <vector>

#include "kvutil.h"

namespace korva::lsp {

// How a run of korva ended and what it wrote.
struct RunOutputs {
    std::string source_name; // NAME.asm, as korva prints it
    bool exited = true;      // false: ended by a signal
    int status = 0; // the exit status (on Windows also an exception's code), or the signal's number
    std::string console; // its standard output
    std::string listing; // NAME.prn ("" when it wrote none)
    std::string hex;     // NAME.hex ("" when it wrote none)
};

// One thing to show on a line of the source.
struct RunDiagnostic {
    enum Kind { Error, Fatal, Failure, More };
    Kind kind = Error;
    std::size_t line = 0; // korva's line number, from 1
    char letter = ' ';    // the error letter (Error only)
    std::string message;  // korva's words ("Undefined Label", "Fatal Error -- ...")
};

// A byte of the program as the object file gives it, tied to the line that
// produced it by the order in which korva wrote the bytes (the listing's rows
// carry them in the order the object file holds them); line 0 where the
// listing has no such byte.
struct ProgramByte {
    word address;
    unsigned char value;
    std::size_t line;
};

struct RunFacts {
    korva::CONSOLE console;
    korva::LISTING listing; // offsets into outputs.listing
    korva::HEXIMAGE hex;    // read without refusing an address given twice
    bool hex_read = false;  // the object file was there and read whole
    std::string hex_problem;
    std::vector<ProgramByte> program;       // every byte of the object file, in its order
    std::vector<RunDiagnostic> diagnostics; // in the console's order, bounded
    bool failed = false; // the run left no verdict of korva's (signal, silent status, ...)
    bool fatal = false;  // korva reported a fatal error
    RunOutputs outputs;
};

// At most this many diagnostics of one run are kept; one More diagnostic
// counts the rest.
constexpr std::size_t kMaxRunDiagnostics = 2000;

// Reads a run's outputs. korva_lines is the number of lines korva reads in
// the source (lines split at LF; a last line without LF counts): a fatal error
// is placed on the line after the last complete listing line (line 1 when
// there is none), at most the last line; a run that ended without a verdict
// becomes one Failure diagnostic on line 1 that says what happened.
RunFacts read_run(RunOutputs outputs, std::size_t korva_lines);

// The sentence for a run that left no verdict, or "" when it left one: ended
// by a signal, an exit status without the console's matching line (255
// without a fatal message, errors without an ERROR line, 0 without "No
// Errors").
std::string run_failure(const RunOutputs &outputs, const korva::CONSOLE &console);

} // namespace korva::lsp

#endif
