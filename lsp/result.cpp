/*
 * Turns the raw outputs of one run into RunFacts. read_run stores the outputs, has korva's readers
 * parse them, and ties the object file's bytes to source lines by their order. It then asks
 * run_failure whether exit status and console agree: if not, one Failure diagnostic stands for the
 * run; if so, the console's errors and fatal error become the diagnostics.
 */
#include "result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korva::lsp {

namespace {

// The usual names of the signals a run of korva meets.
const char *signal_name(int sig) {
    // A number not listed gives nullptr, and run_failure then prints the number alone.
    switch (sig) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 4: return "SIGILL";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 9: return "SIGKILL";
    case 11: return "SIGSEGV";
    case 13: return "SIGPIPE";
    case 15: return "SIGTERM";
    case 24: return "SIGXCPU";
    case 25: return "SIGXFSZ";
    default: return nullptr;
    }
}

} // namespace

std::string run_failure(const RunOutputs &o, const korva::CONSOLE &c) {
    // Must come first: after a signal, status holds the signal's number, and the tests below would
    // take it for an exit status.
    if (!o.exited) {
        const char *name = signal_name(o.status);
        return "korva stopped: ended by signal " + std::to_string(o.status) +
               (name ? std::string(" (") + name + ")" : std::string()) + ", no result";
    }
    if (o.status < 0 || o.status > 255) {
        // No exit gives such a status: on Windows it is the code of the
        // exception that ended the process (0xC0000005, an access violation).
        char code[16];
        // The cast shows a negative status by its bits: -1073741819 prints as 0xC0000005.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(o.status));
        return "korva stopped: exit status " + std::string(code) + ", no result";
    }
    // 127 is what a shell gives for a command it can't find. With console output it is judged
    // below like other statuses.
    if (o.status == 127 && o.console.empty())
        return "korva could not be started (exit status 127, no output)";
    if (o.status == 255 && !c.fatal)
        return "korva stopped: exit status 255, no message (disk full?)";
    if (o.status > 0 && o.status < 255 && c.errors.empty())
        return "korva stopped: exit status " + std::to_string(o.status) +
               ", but it reported no error line";
    if (o.status == 0 && !c.clean)
        return "korva stopped: exit status 0, but its console output is incomplete";
    // What is left is a verdict: 0 with a clean console, 1 to 254 with an error line, or 255 with
    // a fatal message.
    return std::string();
}

RunFacts read_run(RunOutputs outputs, std::size_t korva_lines) {
    RunFacts f;
    f.outputs = std::move(outputs);
    // The parsers must read the stored copy: the parameter has been moved from, and the listing's
    // offsets refer to f.outputs.
    const RunOutputs &o = f.outputs;
    korva::read_console(o.console, o.source_name, f.console);
    korva::read_listing(o.listing, f.listing);
    if (!o.hex.empty()) {
        int bad = korva::read_hex(o.hex, f.hex, f.hex_problem, 0);
        f.hex_read = bad == 0;
        if (bad) f.hex_problem = "line " + std::to_string(bad) + ": " + f.hex_problem;
    }
    // The object file's bytes in its order, each tied to the listing's byte of
    // the same place in the order korva wrote them.
    std::vector<std::size_t> byte_line;
    byte_line.reserve(f.listing.bytes.size());
    for (const korva::LISTED_LINE &l : f.listing.lines)
        byte_line.insert(byte_line.end(), l.nbytes, static_cast<std::size_t>(l.line));
    f.program.reserve(f.hex.data.size());
    for (const korva::HEXREC &r : f.hex.recs)
        for (unsigned k = 0; k < r.count; k++) {
            std::size_t at = r.data + k;
            f.program.push_back({static_cast<word>(r.addr + k), f.hex.data[at],
                                 at < byte_line.size() ? byte_line[at] : 0});
        }

    std::string failure = run_failure(o, f.console);
    // At least 1, so that an empty source still has a line to show a fatal error on.
    std::size_t last = std::max<std::size_t>(korva_lines, 1);
    // The program and listing stay filled, but the console's own errors are not added.
    if (!failure.empty()) {
        f.failed = true;
        f.diagnostics.push_back({RunDiagnostic::Failure, 1, ' ', failure});
        return f;
    }
    std::size_t shown = 0;
    for (const korva::CONSOLE_ERROR &e : f.console.errors) {
        if (shown == kMaxRunDiagnostics) break;
        f.diagnostics.push_back(
            {RunDiagnostic::Error, static_cast<std::size_t>(e.line), e.letter, e.message});
        shown++;
    }
    // shown is also the index of the first error left out. With 2003 errors, 2000 are kept, and
    // the note sits on the line of the 2001st and says 3 more.
    if (f.console.errors.size() > shown) {
        std::size_t rest = f.console.errors.size() - shown;
        f.diagnostics.push_back({RunDiagnostic::More,
                                 static_cast<std::size_t>(f.console.errors[shown].line), ' ',
                                 std::to_string(rest) + " more error" + (rest == 1 ? "" : "s") +
                                     " of korva's not shown (the first " +
                                     std::to_string(kMaxRunDiagnostics) + " are)"});
    }
    if (f.console.fatal) {
        f.fatal = true;
        std::size_t line = std::min(f.listing.lines.size() + 1, last);
        f.diagnostics.push_back(
            {RunDiagnostic::Fatal, line, ' ', KV_FATAL_LEAD + f.console.fatal_message});
    }
    return f;
}

} // namespace korva::lsp
