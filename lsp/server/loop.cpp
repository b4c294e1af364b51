#include "server/loop.h"

#include <chrono>

namespace korva::lsp {

namespace {

constexpr int kIdleMs = 50;

// Writes what the channel takes now; false when the client is gone.
bool write_out(Server &server, process::Channel &ch) {
    while (server.has_output()) {
        std::string_view v = server.output();
        long w = ch.write(v.data(), v.size());
        if (w < 0) {
            server.discard_output();
            return false;
        }
        if (w == 0) break;
        server.written(static_cast<std::size_t>(w));
    }
    return true;
}

} // namespace

int serve_stdio(Server &server) {
    process::Channel ch;
    static char buf[65536];
    for (;;) {
        write_out(server, ch);
        if (server.exited()) break;
        // Once nothing has come for a while, the memory of replaced results
        // goes back (not between edits that follow each other closely).
        int timeout = server.timeout_ms();
        const bool give_back = server.memory_due() && (timeout < 0 || timeout > kIdleMs);
        process::Events ev = ch.wait(give_back ? kIdleMs : timeout, server.has_output());
        if (give_back && !ev.input && !ev.woken && !ev.term) {
            server.give_back_memory();
            continue;
        }
        if (ev.term) break;
        server.tick();
        if (ev.input) {
            long got = ch.read(buf, sizeof buf);
            if (got == 0) break; // the client closed its end
            if (got > 0) {
                server.feed(buf, static_cast<std::size_t>(got));
                server.tick();
            }
        }
    }
    // The private directory goes first; then what waits for the client is
    // written while it reads, for a second at most (not after a signal).
    server.stop();
    auto until = process::Clock::now() + std::chrono::seconds(1);
    while (!ch.terminated() && server.has_output() && process::Clock::now() < until) {
        if (!write_out(server, ch)) break;
        if (server.has_output()) ch.wait(100, true);
    }
    if (ch.terminated()) return 1;
    return server.exit_status();
}

} // namespace korva::lsp
