// A small client for the protocol tests: starts the real korva-lsp with
// pipes, writes framed messages (or raw bytes) and reads what it answers.
//
// Built with KORVA_LSP_WINE, the same client runs the build for Windows,
// korva-lsp.exe (KORVA_LSP_BINARY), under Wine with the environment of the
// Windows tests (tests/windows/wine.py, the prefix KORVA_WINE_PREFIX); what
// differs there is in ServerTemp, runs_of and alive.
#ifndef KORVA_TESTS_LSP_CLIENT_H
#define KORVA_TESTS_LSP_CLIENT_H

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

#include "harness.h"

namespace lsptest {

using json = nlohmann::json;

// How the server's lines on its console end (--version, --help): CR LF on
// Windows, where standard output is in text mode.
#ifdef KORVA_LSP_WINE
constexpr const char *kConsoleEol = "\r\n";
#else
constexpr const char *kConsoleEol = "\n";
#endif

// Runs the server with the arguments (a shell word list) and no client.
korvatest::Shell server_shell(const std::string &args);

// Where servers make their private directories, and what they leave there.
// A native server takes TMPDIR: a fresh directory of the test's. Under Wine
// the server takes Windows' temporary directory, the prefix's, which every
// server of the prefix shares: the korva-lsp.* that are new there since the
// ServerTemp was made
// counts (the tests run one at a time, see tests/windows/CMakeLists.txt).
class ServerTemp {
  public:
    ServerTemp();
    // Client's env: natively TMPDIR; none under Wine (the server takes no TMPDIR there, and
    // one would give Wine a wineserver of its own).
    std::vector<std::string> env() const;
    std::vector<std::string> made() const; // every path made since, relative
    // What the servers left once they have ended. On Windows a file cannot go
    // while it is open: a reading of korva's under way when a server ends
    // holds reader\read.asm, which the server leaves, with its lock, for the
    // next server to remove when it starts. When that is all that is left,
    // a server is started and ended, and what is left then is the answer.
    std::vector<std::string> left() const;
    const std::string &dir() const { return dir_; } // where the servers make theirs

  private:
    korvatest::TempDir own_;
    std::string dir_;
    std::vector<std::string> before_;
};

class Client {
  public:
    // Starts korva-lsp with args; env entries "NAME=value" are added.
    explicit Client(std::vector<std::string> args = {}, std::vector<std::string> env = {});
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void raw(const std::string &bytes); // writes bytes as they are
    void send(const json &msg);         // frames and writes msg
    void close_input();
    // The next message, or a discarded json after timeout_ms.
    json next(int timeout_ms = 10000);
    // Sends a request and returns its answer (notifications meanwhile are kept).
    json request(const std::string &method, const json &params, int timeout_ms = 10000);
    void notify(const std::string &method, const json &params);
    // The next notification of method (earlier kept ones first), or discarded.
    json notification(const std::string &method, int timeout_ms = 10000);
    // initialize + initialized; returns the initialize result.
    json start(const json &init_options = json::object(), bool utf8 = false);
    void open(const std::string &uri, const std::string &text, int version = 1);
    // Waits for the process; its exit status, or -1 after timeout_ms.
    int wait_exit(int timeout_ms = 10000);
    pid_t pid() const { return pid_; }
    // In the server's environment, inherited by its runs: KORVA_LSP_TEST_CLIENT=N.
    const std::string &mark() const { return mark_; }

  private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    std::string mark_;
    int in_ = -1, out_ = -1;
    std::string buf_;
    std::deque<json> kept_;
    int next_id_ = 1000;
    int status_ = -2;
};

// Processes whose parent is pid and whose executable is named name.
std::vector<pid_t> children_named(pid_t parent, const std::string &name);
// The runs of korva the client's server has in flight: its children named
// korva; under Wine, where a process that a Windows program starts is no
// child of its, the live processes named korva with the client's mark.
std::vector<pid_t> runs_of(const Client &c);
// The client's runs once its server has one in flight (waiting 5 s at most).
std::vector<pid_t> wait_for_run(const Client &c);
// The process is there (natively: not yet reaped; under Wine, where init
// reaps it, not yet ended).
bool alive(pid_t p);
// Every path under dir (files and directories), relative.
std::vector<std::string> tree(const std::string &dir);

} // namespace lsptest

#endif
