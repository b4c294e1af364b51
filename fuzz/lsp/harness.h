// The in-process fuzzing of korva-lsp: one execution is one session of a
// fresh server (server/server.h) in its real loop (server/loop.h) over the
// channel and the recorded runs of replay.h, with korva's statement reader
// called on the server's thread; korva's main is never called. Two modes:
//
// - raw: the input is the bytes the client sends, framing and all, fed to the
//   server in pieces of 1 to 61 bytes;
// - seq: the input is read as a sequence of operations of a client
//   (session.cpp): initialize, documents opened from the recordings' texts,
//   a random walk of edits with positions in and out of range, every request
//   and notification of the server's method table with params built from the
//   protocol's fields, cancellations, pauses, a client that stops reading,
//   bad frames, the ends of runs, shutdown, exit, SIGTERM. The methods come
//   from the table itself, so a method added to it is fuzzed as it stands.
//
// After every execution: no run of korva is left alive, the server's private
// directory is gone, no file descriptor is left open, and (seq) every request
// the server read got exactly one answer. A fault aborts with a message.
#ifndef KORVA_FUZZ_LSP_HARNESS_H
#define KORVA_FUZZ_LSP_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korva::lsp::fuzz {

// Once per process: the recorded runs ($KORVA_LSP_FUZZ_RUNS, else the file
// the build recorded) and a TMPDIR of the fuzzer's own, removed at exit, in
// $KORVA_LSP_FUZZ_TMPDIR, else /dev/shm where it can be written, else
// $TMPDIR or /tmp.
void init();

void run_raw(const std::uint8_t *data, std::size_t n);
// sent, when given, receives every byte the client sent (the raw mode's seeds).
void run_seq(const std::uint8_t *data, std::size_t n, std::string *sent = nullptr);

// The server's method table, by name: true for a request.
std::map<std::string, bool> method_table();

// One seed of both modes: a session of the seq mode (session.h's records)
// and the bytes it sent, the raw mode's seed.
struct Seed {
    std::string name, seq, raw;
};
// One seed for each recorded run: the recording opened, requests of the
// method table on it, edits; every fourth a tour of every request, edits, the
// text set back to the recording's, and by turns a second document, the ends
// of runs, bad frames, a client that stops reading, reused answers,
// cancellations, SIGTERM, then shutdown and exit. Each is run once on the way
// (a fault aborts). seeds.cpp.
std::vector<Seed> seeds();
// The method table's names and the protocol's field names (afl-fuzz -x).
std::vector<std::string> dictionary();

} // namespace korva::lsp::fuzz

#endif
