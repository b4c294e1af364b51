// The runs of korva: one per document at a time, in the document's directory
// on the file NAME.asm; ended by the next change (killed, silently: its text
// is gone), by the time limit, or by its own end, when what it left is read
// by korva's readers (result.h) into the document's last run.
//
// When a run starts. After opening, at once. After a change, at once when the
// document's last run started kRunGapMs ago or longer (the first edit after a
// quiet moment); while edits keep coming, kRunGapMs after the last run
// started, with the text as it stands then (the edits in between give way to
// the last one). A client's debounceMs replaces this: a run then starts that
// long after the last change.
#ifndef KORVA_LSP_SERVER_RUNS_H
#define KORVA_LSP_SERVER_RUNS_H

#include <string>
#include <vector>

#include "features/diagnostics.h"
#include "server/checks.h"
#include "server/documents.h"

namespace korva::lsp {

// While edits keep coming, a document's run starts no sooner than this after
// the one before it started.
constexpr int kRunGapMs = 25;

struct RunSettings {
    process::KorvaSearch korva;
    int debounce_ms = -1; // the client's debounceMs; -1: the pace above
    int run_timeout_ms = 10000;
    bool enabled = true; // false: documents are never assembled (the fuzzing build)
};

// What the server shows of a document's runs.
struct RunNews {
    std::string uri;
    bool completed;         // the document's last run is new: publish what it found
    DiagnosticInfo problem; // else the one diagnostic to publish
    bool warnings = false;  // completed: only the warnings are new, publish when there are any
};

class Runs {
  public:
    Runs(Documents &docs, RunSettings &settings, Checks &checks)
        : docs_(docs), settings_(settings), checks_(checks) {}
    // A run of the document's text delay_ms from now; a run in flight, which
    // assembles an older text, ends at once.
    void schedule(Document &d, int delay_ms);
    // The document's text has changed: its next run, as above.
    void changed(Document &d);
    // The document's diagnostics run is done and no newer one is due: its
    // last completed run assembled the text as it stands.
    bool settled(const Document &d) const { return d.run < 0 && !d.run_due && !d.stale(); }
    // Ends the document's run in flight, if any (silently).
    void cancel(Document &d);
    // Starts the runs that are due, reads those that ended and ends those
    // past the time limit.
    void tick(std::vector<RunNews> &news);
    // Milliseconds until tick has something to do (-1: nothing is waiting).
    int timeout_ms() const;
    // Starts every run that is due and waits for all of them.
    void settle(std::vector<RunNews> &news);
    void stop_all();
    // The document's diagnostics run is done and read: the checks of its
    // fixes (checks.h) may run now, one at a time, after it. Whatever
    // schedules the runs calls it once a run's results are the document's.
    void diagnostics_done(Document &d);

  private:
    void start(Document &d, std::vector<RunNews> &news);
    void finish(Document &d, const process::RunEnd &end);
    // Where the runs that follow a document's diagnostics run start: called
    // on every tick while the document is settled (none yet).
    void after_diagnostics(Document &d, std::vector<RunNews> &news);
    void clean(Document &d); // the summary files and the console
    // The completed runs whose text's reading is done.
    void due_publications(std::vector<RunNews> &news);
    Documents &docs_;
    RunSettings &settings_;
    Checks &checks_;
};

} // namespace korva::lsp

#endif
