// What the features read, and all they read: a document's text as it stands,
// korva's reading of it (the index), and the last completed run of korva with
// what its outputs say (result.h), read-only. The server makes one for each
// request; a test makes one from a real korva run's outputs and the reader.
// No protocol and no process here: the playground's module compiles the
// features that take a snapshot as they are.
#ifndef KORVA_LSP_SNAPSHOT_H
#define KORVA_LSP_SNAPSHOT_H

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "index.h"
#include "result.h"
#include "text.h"

namespace korva::lsp {

// A completed run of korva and the text it assembled.
struct RunResult {
    long edits = 0; // the document's count of changes when the run's text was written
    Text text;
    std::shared_ptr<const SourceIndex> index; // of text
    RunFacts facts;

    // The listing's symbol list by name, built at the first need.
    const std::unordered_map<std::string, korva::word> &symbols() const;
    // The value korva lists for name, or false.
    bool value_of(std::string_view name, korva::word &value) const;
    // The listing's row of korva's line k, or null.
    const korva::LISTED_LINE *listed(std::size_t k) const;

  private:
    mutable std::unique_ptr<std::unordered_map<std::string, korva::word>> symbols_;
};

struct Snapshot {
    const std::string &name;  // NAME of the NAME.asm korva reads
    const Text &text;         // the document now
    const SourceIndex &index; // korva's reading of text
    const RunResult *run;     // the last completed run, or null
    bool stale;               // the text has changed since run (true when there is none)
};

} // namespace korva::lsp

#endif
