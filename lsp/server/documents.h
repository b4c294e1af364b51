// The open documents: each one's text, its directory inside the server's
// private directory (where its runs write and read NAME.asm), korva's reading
// of the text (index.h, made by the reader's thread, reader.h) and the state
// of its runs (runs.h).
#ifndef KORVA_LSP_SERVER_DOCUMENTS_H
#define KORVA_LSP_SERVER_DOCUMENTS_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process/process.h"
#include "server/reader.h"
#include "snapshot.h"

namespace korva::lsp {

using Clock = std::chrono::steady_clock;

struct Document {
    std::string uri;
    std::string name; // NAME of NAME.asm
    std::string dir;  // its subdirectory of the private directory ("" when none)
    Text text;
    long version = 0;                         // the client's
    long edits = 0;                           // counts every change: the server's own version
    std::shared_ptr<const SourceIndex> index; // korva's reading of the text of index_edits
    long index_edits = -1;
    long asked_edits = -1; // the text whose reading was asked for last
    // the run in flight
    process::RunId run = -1;
    long run_edits = 0; // the edit count of the text it assembles
    Clock::time_point run_started;
    bool run_due = false; // a run is wanted once due has passed
    Clock::time_point due;
    std::shared_ptr<RunResult> last; // the last completed run
    // Its diagnostics wait for its text's reading (the warnings need it) until
    // publish_by; then they go without the warnings, which follow once the
    // reading is there (when there are any).
    bool publish_due = false, warnings_due = false;
    Clock::time_point publish_by;
    // The diagnostics published last held a warning of the server's (so the
    // first ones, of the opened document, wait for the reading too).
    bool warned = true;
    // The names the last run found undefined, as the semantic tokens show them.
    std::vector<std::string> undefined;

    std::string path() const { return dir + "/" + name + ".asm"; }
    bool stale() const { return !last || last->edits != edits; }
};

// The file name korva gets: the URI's base name without its extension,
// restricted to letters, digits, '-' and '_' (at most 40), or "doc".
std::string safe_name(const std::string &uri);

// How long a request waits for the reading of its document's text.
constexpr int kReadingBudgetMs = 500;

class Documents {
  public:
    Documents(process::PrivateDir &dir, Reader &reader) : dir_(dir), reader_(reader) {}
    Document *find(const std::string &uri);
    // A new document, or the open one of that uri with a new text.
    Document &open(const std::string &uri, std::string text, long version);
    void close(const std::string &uri);
    std::map<std::string, Document> &all() { return docs_; }

    // Writes the document's text to NAME.asm for a run.
    bool write(Document &d);
    // Asks for korva's reading of the document's text as it stands (once for each text).
    void ask(Document &d);
    // korva's reading of the document's text as it stands, waiting up to
    // budget_ms for it; null when it is not done.
    const SourceIndex *reading(Document &d, int budget_ms = kReadingBudgetMs);
    // Takes in the readings the reader has done.
    void collect();
    // Waits for every reading asked for.
    void settle() { reader_.settle(); }
    // The document as a feature reads it; while its text's reading is not
    // done, the index is empty and says so.
    Snapshot snapshot(Document &d, int budget_ms = kReadingBudgetMs);

  private:
    void install(const ReaderResult &r);
    process::PrivateDir &dir_;
    Reader &reader_;
    std::map<std::string, Document> docs_;
};

} // namespace korva::lsp

#endif
