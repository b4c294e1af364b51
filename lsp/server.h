// The language server: message framing, the dispatcher, the documents and
// their korva runs, and every request the server answers.
#ifndef KORVA_LSP_SERVER_H
#define KORVA_LSP_SERVER_H

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "listing.h"
#include "runner.h"
#include "source.h"
#include "text.h"

namespace korva::lsp {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// What a completed run of korva left, for the text it ran on.
struct RunResult {
    long version = 0;
    Text text; // the text korva assembled
    Listing listing;
    std::vector<ConsoleError> console;
    std::map<unsigned, unsigned> hex; // object bytes by address
    std::string prn;
    bool fatal = false;
    mutable std::shared_ptr<const SourceIndex> index; // of text, built at the first need
    // The symbol list by name, built at the first need (diagnostics need none).
    const std::unordered_map<std::string, unsigned> &symbols() const;

  private:
    mutable std::unique_ptr<std::unordered_map<std::string, unsigned>> symbols_;
};

struct Document {
    std::string uri;
    std::string name; // NAME of NAME.asm
    std::string dir;  // its subdirectory of the private directory
    Text text;
    long version = 0;   // the client's version
    long edits = 0;     // counts every change, the server's own version
    pid_t pid = -1;     // the korva run in flight
    long run_edits = 0; // the text the run in flight assembles
    Clock::time_point run_started;
    bool run_due = false; // a run is wanted once the debounce time has passed
    Clock::time_point due;
    std::shared_ptr<const RunResult> last;
    std::shared_ptr<const SourceIndex> index; // for the current text
    long index_edits = -1;
};

struct Options {
    std::string korva_cli;  // --korva
    std::string korva_init; // initializationOptions.korvaPath
    int debounce_ms = 150;
    int run_timeout_ms = 10000;
    int mnemonic_column = 8, operand_column = 16, comment_column = 32;
    std::map<std::string, bool> warnings; // name -> on
    bool runs = true; // false: documents are never assembled (the fuzzing build)
};

class Server {
  public:
    explicit Server(Options opt);
    ~Server();

    // Feeds bytes read from the client; complete messages are dispatched.
    void feed(const char *data, std::size_t n);
    // Output goes to this file descriptor.
    void set_output(int fd) { out_fd_ = fd; }

    // The event loop on standard input; returns the process's exit status.
    int run_stdio();

    // Starts every run that is due, debounce or not, and waits for all runs
    // to end (for the fuzzing build, which feeds a whole session at once).
    void settle();

    bool exited() const { return exited_; }
    int exit_status() const { return shutdown_ ? 0 : 1; }

    static const char *warning_names[];

  private:
    // framing and dispatch
    void parse_frames();
    void dispatch(const std::string &body);
    void handle(const json &msg);
    json call(const std::string &method, const json &params, bool &is_error, json &error);
    void send(const json &msg);
    void respond(const json &id, const json &result);
    void respond_error(const json &id, int code, const std::string &message);
    void notify(const std::string &method, const json &params);

    // lifecycle
    json initialize(const json &params);

    // documents and runs
    Document *doc(const json &params);
    void did_open(const json &params);
    void did_change(const json &params);
    void did_close(const json &params);
    void schedule(Document &d, int delay_ms);
    void start_run(Document &d);
    void finish_run(Document &d, int status);
    void reap();
    void tick();
    int poll_timeout() const;
    void publish(Document &d);
    void stop_all_runs();
    const SourceIndex &index(Document &d); // of the document's current text
    const SourceIndex &results_index(const RunResult &r);

    // features
    json hover(const json &params);
    json definition(const json &params);
    json references(const json &params, bool highlight);
    json prepare_rename(const json &params);
    json rename(const json &params);
    json document_symbols(const json &params);
    json workspace_symbols(const json &params);
    json completion(const json &params);
    json signature_help(const json &params);
    json code_lens(const json &params);
    json inlay_hints(const json &params);
    json measure(const json &params);
    json listing(const json &params);
    json formatting(const json &params, bool range);

    // What a request's position points at: the document, its index and the
    // user symbol's token there.
    struct SymbolAt {
        Document *d = nullptr; // null: the document is not open
        const SourceIndex *ix = nullptr;
        const Token *tok = nullptr; // null: no user symbol at the position
    };
    SymbolAt symbol_at(const json &params);

    json range_json(const Text &t, std::size_t from, std::size_t to) const;
    json pos_json(const Text &t, std::size_t off) const;
    std::size_t offset_of(const Text &t, const json &pos) const;
    std::vector<json> warnings_for(const RunResult &r);
    bool warning_on(const std::string &name) const;

    Options opt_;
    Workspace ws_;
    KorvaSearch korva_;
    std::map<std::string, Document> docs_;
    std::string in_;
    bool skipping_ = false; // resynchronising after a bad header
    int out_fd_ = 1;
    bool initialized_ = false, shutdown_ = false, exited_ = false;
    bool utf8_ = false;
    bool hint_support_ = true;
    // Results a newer run replaced: freed when no message waits, which is
    // mostly while the next run of korva goes on, not between a run's end and
    // its diagnostics or before the next message is read.
    std::vector<std::shared_ptr<const RunResult>> retired_;
};

} // namespace korva::lsp

#endif
