// The detail that korva's fixed messages leave out ("Undefined Label" names no
// label), from korva's own statement reader and evaluator: the undefined name,
// the value and the range a V broke, the distance a B missed by, the other
// definition or the earlier write an M met. Plain records, shared by the
// server and the playground's module.
#ifndef KORVA_LSP_DETAIL_H
#define KORVA_LSP_DETAIL_H

#include <cstddef>
#include <string>
#include <vector>

#include "korva.h"
#include "result.h"

namespace korva::lsp {

// One read of a source by korva's statement reader, copied out of korva's
// global state (which the next read replaces).
struct Reading {
    std::vector<korva::LINE_READ> lines;
    std::vector<korva::WORD_READ> words;
    std::string text; // the words' texts (korva::words_text)
    std::vector<korva::VALUE_READ> values;
    bool ok = false; // the file was read
    std::string word(const korva::WORD_READ &w) const { return text.substr(w.text, w.len); }
};

// Reads the source at path (again: with the symbol table of the read just
// before, of the same file; see korva::read_statements) and copies what korva
// kept. korva::tempdir must be set first.
Reading read_source(const std::string &path, bool again);

struct Detail {
    std::string text;         // to follow korva's message after ": "; "" for none
    int word = -1;            // the word of the line it is about (an index in its words), or -1
    std::size_t related = 0;  // a line it refers to (the other definition, the earlier write), or 0
    std::string related_text; // what that line is to this one
};

// The detail of one of korva's errors. first is the read of the source, again
// the read after it with its table (both of the text korva assembled);
// program is the run's object file in order, tied to lines. Where korva's
// verdict and the reads disagree, or only pass 2 could know a value, there is
// no detail.
Detail detail_of(const RunDiagnostic &d, const Reading &first, const Reading &again,
                 const std::vector<ProgramByte> &program);

} // namespace korva::lsp

#endif
