// A document as the server holds it, without the server: the text written to
// NAME.asm in a directory of its own and read there by korva's statement
// reader (the index), and the last run of the real korva on it read by
// korva's readers (result.h). Features are called on its snapshot.
#ifndef KORVA_TESTS_LSP_SNAPSHOT_FIXTURE_H
#define KORVA_TESTS_LSP_SNAPSHOT_FIXTURE_H

#include <memory>
#include <string>

#include "harness.h"
#include "index.h"
#include "snapshot.h"
#include "state.h"

namespace lsptest {

// The lines korva reads in a source (a last line without LF counts).
inline std::size_t korva_lines(const std::string &source) {
    std::size_t n = 1;
    for (char c : source)
        n += c == '\n';
    return !source.empty() && source.back() == '\n' ? n - 1 : n;
}

// What the real korva makes of source, read by korva's readers.
inline korva::lsp::RunFacts assemble_facts(const std::string &source) {
    korvatest::Result r = korvatest::assemble(source);
    korva::lsp::RunOutputs o;
    o.source_name = "prog.asm";
    o.exited = r.status >= 0;
    o.status = r.status;
    o.console = r.out;
    o.listing = r.file("prog.prn");
    o.hex = r.file("prog.hex");
    return korva::lsp::read_run(o, korva_lines(source));
}

struct Doc {
    korvatest::TempDir dir;
    std::string name = "prog";
    korva::lsp::Text text;
    std::shared_ptr<korva::lsp::SourceIndex> index;
    std::shared_ptr<korva::lsp::RunResult> run; // null: no run completed
    bool stale = true;

    // korva's reading of source (its index), and with assemble a run of it.
    explicit Doc(const std::string &source, bool assemble = true) {
        read(source);
        if (assemble) {
            run = std::make_shared<korva::lsp::RunResult>();
            run->text = text;
            run->index = index;
            run->facts = assemble_facts(source);
            stale = false;
        }
    }
    // The text changed since the last run.
    void edit(const std::string &source) {
        read(source);
        stale = true;
    }
    korva::lsp::Snapshot snapshot() const { return {name, text, *index, run.get(), stale}; }

  private:
    void read(const std::string &source) {
        dir.write(name + ".asm", source);
        korva::tempdir = dir.path + "/";
        text.set(source);
        index = std::make_shared<korva::lsp::SourceIndex>(
            korva::lsp::read_index(dir.at(name + ".asm"), text));
    }
};

// The text with each span replaced by with, as a client applies edits.
template <class Spans>
std::string replaced(const std::string &text, const Spans &spans, const std::string &with) {
    std::string out = text;
    std::vector<korva::lsp::Span> v(spans.begin(), spans.end());
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        out.replace(it->begin, it->end - it->begin, with);
    return out;
}

} // namespace lsptest

#endif
