// The checks of the fixes that code actions offer (features/fixes.h): for
// each, korva run on the fixed text in the server's own directory (checks/,
// beside the documents'), one run at a time and only once the document's
// diagnostics run is done, and what the run left judged against that run
// (verify.h). A verdict is kept until the document changes; a change ends
// the document's checks, the one in flight killed.
#ifndef KORVA_LSP_SERVER_CHECKS_H
#define KORVA_LSP_SERVER_CHECKS_H

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/fixes.h"
#include "server/documents.h"
#include "verify.h"

namespace korva::lsp {

struct RunSettings;

class Checks {
  public:
    // dir: the directory the checks write in ("": every check fails).
    Checks(const RunSettings &settings, std::string dir)
        : settings_(settings), dir_(std::move(dir)) {}

    // The key of a fix of a text.
    static std::string key(const Fix &fix);
    // The verdict of the fix of d's text, or null while there is none.
    const Verdict *verdict(const Document &d, const std::string &key) const;
    // Whether the fix's check is asked for and has no verdict yet.
    bool asked(const Document &d, const std::string &key) const;
    // Asks for the check of a fix of d's last run, which is of d's text.
    void ask(const Document &d, const Fix &fix);
    // The document's diagnostics run of the text of edits is done: its checks may go.
    void release(const std::string &uri, long edits);
    // The document changed or closed: its checks and verdicts go.
    void forget(const std::string &uri);
    // Starts the next check, reads the one that ended; the uris that got a verdict.
    void tick(Documents &docs, std::vector<std::string> &done);
    int timeout_ms() const; // -1: nothing waits
    void stop();            // the check in flight ends; nothing more runs

  private:
    struct Job {
        std::string uri;
        long edits;
        std::string key;
        Fix fix;
        std::shared_ptr<const RunResult> before;
    };
    void start(Documents &docs);
    void finish(const process::RunEnd &end);
    void keep(const Job &job, const Verdict &v);
    void clean(const std::string &name);
    const RunSettings &settings_;
    std::string dir_;
    std::deque<Job> queue_;
    std::map<std::string, long> released_; // uri -> the edits whose diagnostics run is done
    struct Kept {
        long edits = -1;
        std::map<std::string, Verdict> verdicts; // by key
    };
    std::map<std::string, Kept> kept_; // by uri
    // the check in flight
    process::RunId run_ = -1;
    Job job_;
    std::string name_; // NAME of its NAME.asm
    Clock::time_point started_;
    bool stopped_ = false;
    std::vector<std::string> fresh_; // the uris that got a verdict since the last tick
};

} // namespace korva::lsp

#endif
