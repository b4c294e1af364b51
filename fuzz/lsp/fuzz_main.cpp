// The fuzzing build of korva-lsp: a whole session read from standard input is
// fed to the server's framing and dispatcher in small pieces, its answers
// going to /dev/null. With KORVA_FUZZ_KORVA naming a korva program, the
// documents are assembled by it: the session is fed once, every run is waited
// for, and the session is fed again, so that the requests also meet the
// results of completed runs (listing, console and object file readers).
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "server.h"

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
    int null_fd = ::open("/dev/null", O_WRONLY);
    {
        korva::lsp::Server server(opt);
        server.set_output(null_fd);
        for (int round = 0; round < (opt.runs ? 2 : 1) && !server.exited(); ++round) {
            // Pieces of 1 to 61 bytes: frames arrive cut at every place.
            std::size_t at = 0, step = 1;
            while (at < in.size() && !server.exited()) {
                std::size_t len = std::min(step, in.size() - at);
                server.feed(in.data() + at, len);
                at += len;
                step = step % 61 + 7;
            }
            server.settle();
        }
    }
    ::close(null_fd);
    return 0;
}
