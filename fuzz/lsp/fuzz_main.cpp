// The fuzzing build of korva-lsp: a whole session read from standard input is
// fed to the server's framing and method table in small pieces, its answers
// dropped. With KORVA_FUZZ_KORVA naming a korva program, the documents are
// assembled by it: the session is fed once, every run and every reading of
// korva's statement reader is waited for, and the session is fed again, so
// that the requests also meet the results of completed runs (the readers of
// the console, the listing and the object file).
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "server/server.h"

int main() {
    std::string in;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0)
        in.append(buf, static_cast<std::size_t>(n));
    korva::lsp::Options opt;
    const char *korva = std::getenv("KORVA_FUZZ_KORVA");
    opt.runs = korva && *korva;
    if (opt.runs) opt.korva_cli = korva;
    korva::lsp::Server server(opt);
    for (int round = 0; round < (opt.runs ? 2 : 1) && !server.exited(); ++round) {
        // Pieces of 1 to 61 bytes: frames arrive cut at every place.
        std::size_t at = 0, step = 1;
        while (at < in.size() && !server.exited()) {
            std::size_t len = std::min(step, in.size() - at);
            server.feed(in.data() + at, len);
            server.discard_output();
            at += len;
            step = step % 61 + 7;
        }
        server.settle();
        server.discard_output();
    }
    return 0;
}
