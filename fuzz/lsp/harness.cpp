#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "replay.h"
#include "server/loop.h"
#include "server/server.h"
#include "session.h"

namespace korva::lsp::fuzz {

namespace {

std::string g_base; // where the fuzzer's TMPDIR goes
std::string g_tmp;  // the fuzzer's TMPDIR, where each server makes its private directory
pid_t g_owner = -1; // the process that made it

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "korva-lsp fuzzing: %s\n", what.c_str());
    std::abort();
}

// Empty after every execution (check_left).
void remove_tmp() {
    if (!g_tmp.empty() && g_owner == ::getpid()) ::rmdir(g_tmp.c_str());
}

// A TMPDIR of this process's own: afl-fuzz's fork server starts each
// process from one that ran init(), and a process it killed leaves behind
// what its execution had made.
void own_tmp() {
    if (g_owner == ::getpid()) return;
    std::string tmpl = g_base + "/korva-lsp-fuzz.XXXXXX";
    if (!::mkdtemp(&tmpl[0])) {
        std::perror("korva-lsp fuzzing: mkdtemp");
        std::exit(2);
    }
    g_tmp = tmpl;
    g_owner = ::getpid();
    ::setenv("TMPDIR", g_tmp.c_str(), 1);
}

int lowest_free_fd() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// What every execution leaves: nothing (free_fd: the lowest free file
// descriptor before it).
void check_left(int free_fd) {
    if (std::size_t alive = replay::end())
        fault(std::to_string(alive) + " run(s) of korva left alive after the server ended");
    if (DIR *d = ::opendir(g_tmp.c_str())) {
        std::string left;
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") left += " " + n;
        }
        ::closedir(d);
        if (!left.empty()) fault("left in TMPDIR after the server ended:" + left);
    }
    if (lowest_free_fd() != free_fd) fault("a file descriptor was left open");
}

// The most bytes of a raw session (what follows is left out), so that no
// execution is long for its size alone.
constexpr std::size_t kMaxRaw = 256 * 1024;

// The bytes of the input, as one step.
class RawClient : public replay::Client {
  public:
    RawClient(const std::uint8_t *data, std::size_t n)
        : bytes_(reinterpret_cast<const char *>(data), std::min(n, kMaxRaw)) {}
    bool next(replay::Step &s) override {
        if (done_) return false;
        done_ = true;
        s = {};
        s.bytes = bytes_;
        return true;
    }
    void received(const char *, std::size_t) override {}

  private:
    std::string bytes_;
    bool done_ = false;
};

Options fuzz_options() {
    Options opt;
    opt.reader_thread = false; // deterministic: every reading at once, on this thread
    return opt;
}

} // namespace

void init() {
    const char *runs = std::getenv("KORVA_LSP_FUZZ_RUNS");
#ifdef KORVA_LSP_FUZZ_RUNS_FILE
    if (!runs || !*runs) runs = KORVA_LSP_FUZZ_RUNS_FILE;
#endif
    std::string problem;
    if (!runs || !replay::load(runs, problem)) {
        std::fprintf(stderr, "korva-lsp fuzzing: %s\n",
                     runs ? problem.c_str() : "set KORVA_LSP_FUZZ_RUNS to the recorded runs");
        std::exit(2);
    }
    // Every execution makes and removes a few directories and a dozen files:
    // on a disk's file system that takes most of its time, so they go to a
    // file system in memory where there is one.
    const char *t = std::getenv("KORVA_LSP_FUZZ_TMPDIR");
    if (!t || t[0] != '/') t = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : nullptr;
    if (!t) t = std::getenv("TMPDIR");
    g_base = t && t[0] == '/' ? t : "/tmp";
    std::atexit(remove_tmp);
}

void run_raw(const std::uint8_t *data, std::size_t n) {
    own_tmp();
    const int free_fd = lowest_free_fd();
    RawClient client(data, n);
    {
        Server server(fuzz_options());
        replay::begin(client, replay::Pieces::Cut, 0);
        serve_stdio(server);
    }
    check_left(free_fd);
}

void run_seq(const std::uint8_t *data, std::size_t n, std::string *sent) {
    own_tmp();
    const int free_fd = lowest_free_fd();
    Session session(data, n);
    {
        Server server(fuzz_options());
        session.methods(server.methods());
        replay::begin(session, session.pieces(), session.write_limit());
        serve_stdio(server);
    }
    check_left(free_fd);
    session.check();
    if (sent) *sent = session.sent();
}

std::map<std::string, bool> method_table() {
    own_tmp();
    Server server(fuzz_options());
    return server.methods();
}

} // namespace korva::lsp::fuzz
