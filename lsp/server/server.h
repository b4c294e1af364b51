// The language server: the one table of the methods it serves (each bound to
// its feature through the typed messages), the options, and what ties the
// documents, their runs and the client's channel together. The loop that
// waits on the client and the runs is loop.h's; the features are free
// functions over a snapshot (features/).
#ifndef KORVA_LSP_SERVER_SERVER_H
#define KORVA_LSP_SERVER_SERVER_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "features/diagnostics.h"
#include "format.h"
#include "process/process.h"
#include "protocol/endpoint.h"
#include "protocol/framing.h"
#include "server/checks.h"
#include "server/documents.h"
#include "server/runs.h"

namespace korva::lsp {

// The runs of korva one code action request may ask for to check its fixes.
constexpr int kChecksPerRequest = 8;

struct Options {
    std::string korva_cli; // --korva
    int debounce_ms = -1;  // the client's debounceMs; -1: the runs' own pace (runs.h)
    int run_timeout_ms = 10000;
    FormatOptions format;
    bool runs = true; // false: documents are never assembled (the fuzzing build)
};

class Server {
  public:
    explicit Server(Options opt);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Bytes read from the client; whole messages are handled at once.
    void feed(const char *data, std::size_t n);
    // Starts the runs that are due and shows those that ended.
    void tick();
    int timeout_ms() const { return runs_.timeout_ms(); }
    // Starts every run that is due, debounce or not, and waits for all of them
    // (for the fuzzing build, which feeds a whole session at once).
    void settle();

    // What waits to be written to the client, in order: the loop writes the
    // front and calls written() with what went.
    bool has_output() const { return !out_.empty(); }
    std::string_view output() const {
        return std::string_view(out_.front().bytes).substr(front_sent_);
    }
    void written(std::size_t n);
    void discard_output() { out_.clear(); }

    // What the runs freed goes back to the system (the loop calls it once
    // nothing has come for a while).
    void give_back_memory();
    bool memory_due() const { return memory_due_; }

    // Ends every run and removes the private directory (at shutdown, and when
    // the server ends).
    void stop();
    // A reading goes on after stop (its thread ends with the process).
    bool reading_under_way() { return !reader_.stop(); }
    bool exited() const { return endpoint_.exited(); }
    int exit_status() const { return endpoint_.shut_down() ? 0 : 1; }

  private:
    void register_methods();
    // Semantic tokens, folding, selection ranges and the call hierarchy.
    void register_structure_methods();
    // Asks the client for the semantic tokens again when the run changed the
    // names it found undefined (the modifier "undefined" comes from the run).
    void refresh_tokens(Document &d);
    // What a request about a document that is not open gets: value, or the
    // error of that code.
    struct Absent {
        Absent(std::nullptr_t) {}
        Absent(json v) : value(std::move(v)) {}
        Absent(int code, const char *m) : error(code), message(m) {}
        json value;
        int error = 0;
        const char *message = "";
    };
    // Registers a request about one open document: fn gets the document and
    // its positions.
    template <class P, class F>
    void on_document(const std::string &method, json capability, Absent absent, F fn);
    json initialize(const InitializeParams &p);
    void change(const DidChangeParams &p);
    void send(const json &msg, const std::string &diagnostics_of = std::string());
    void publish(Document &d, std::vector<DiagnosticInfo> diags);
    void show(std::vector<RunNews> &news);
    WarningSwitches switches() const;
    // The code actions of a request: answered once the run of the document's
    // text is done and the fixes in the range are checked (at most
    // kChecksPerRequest runs for one request; past them, what is checked).
    struct PendingActions {
        json id;
        std::string uri;
        long edits;
        Span range;
        std::vector<std::string> only;
        std::vector<std::pair<Span, std::string>>
            listed; // the client's diagnostics, by range and code
        int budget;
    };
    bool answer_actions(PendingActions &p);
    void resume_actions();
    json label_blocks(const ExecuteCommandParams &p);
    Encoding encoding() const { return utf8_ ? Encoding::Utf8 : Encoding::Utf16; }

    struct OneHeap {
        OneHeap() { process::one_heap(); }
    } one_heap_; // before the reader's thread starts
    Options opt_;
    std::map<std::string, bool> warnings_; // name -> on
    bool utf8_ = false;
    bool tokens_refresh_ = false;         // the client takes workspace/semanticTokens/refresh
    bool announce_missing_korva_ = false; // after initialize's answer
    bool memory_due_ = false;             // a run's results were replaced since the last give-back
    process::PrivateDir dir_;
    Reader reader_;
    Documents docs_;
    RunSettings run_settings_;
    Checks checks_;
    Runs runs_;
    std::vector<PendingActions> pending_;
    bool show_document_ = false; // the client shows documents the server names
    Endpoint endpoint_;
    FrameReader frames_;
    struct Outgoing {
        std::string bytes;
        std::string diagnostics_of; // the uri of an unsent publishDiagnostics, or ""
    };
    std::deque<Outgoing> out_;
    std::size_t front_sent_ = 0; // bytes of the front already written
};

} // namespace korva::lsp

#endif
