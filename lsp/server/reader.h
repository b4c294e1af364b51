// korva's statement reader (index.h) on a thread of its own. The reader is
// korva's pass 1, as fast as korva's own and as slow: 100,000 names in sorted
// order take it seconds, as they take korva. On its own thread a reading never
// holds up the loop, the runs or the answers; a request waits for the reading
// of the text it is about for a bounded time only. korva's state is global,
// so every reading of the process is made on that thread, one at a time; the
// thread writes the text to a file of its own in the directory it is given,
// reads it and removes it.
#ifndef KORVA_LSP_SERVER_READER_H
#define KORVA_LSP_SERVER_READER_H

#include <memory>
#include <string>
#include <vector>

#include "index.h"
#include "text.h"

namespace korva::lsp {

struct ReaderResult {
    std::string uri;
    long edits; // the document's count of changes of the text read
    std::shared_ptr<const SourceIndex> index;
};

class Reader {
  public:
    // Readings write their file in dir ("": every reading fails). Without a
    // thread of its own (the in-process fuzzing build, which must be
    // deterministic), each reading is made at once, when it is asked for.
    explicit Reader(std::string dir, bool own_thread = true);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Asks for the reading of text, document uri's after edits changes; an
    // earlier request of uri that has not started gives way.
    void ask(const std::string &uri, long edits, const Text &text);
    // The reading of (uri, edits), waiting up to ms for it; null when it is not done.
    std::shared_ptr<const SourceIndex> wait(const std::string &uri, long edits, int ms);
    // The readings done and not taken yet.
    std::vector<ReaderResult> take();
    // No more readings: those asked for are dropped, the file goes; the one
    // under way ends on its own. False while one is under way.
    bool stop();

  private:
    struct Shared;
    std::shared_ptr<Shared> s_;
};

} // namespace korva::lsp

#endif
