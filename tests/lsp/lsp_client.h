// A small client for the protocol tests: starts the real korva-lsp with
// pipes, writes framed messages (or raw bytes) and reads what it answers.
#ifndef KORVA_TESTS_LSP_CLIENT_H
#define KORVA_TESTS_LSP_CLIENT_H

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lsptest {

using json = nlohmann::json;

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

  private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
    std::deque<json> kept_;
    int next_id_ = 1000;
    int status_ = -2;
};

// Processes whose parent is pid and whose executable is named name.
std::vector<pid_t> children_named(pid_t parent, const std::string &name);
// Every path under dir (files and directories), relative.
std::vector<std::string> tree(const std::string &dir);

} // namespace lsptest

#endif
