// The detail that korva's fixed messages leave out ("Undefined Label" names no
// label), from korva's own statement reader and evaluator as the index holds
// them (index.h: the first reading, and the second with its symbol table): the
// undefined name, the value and the range a V broke, the distance a B missed
// by, the other definition or the earlier write an M met. Plain records,
// shared by the server and the playground's module.
#ifndef KORVA_LSP_DETAIL_H
#define KORVA_LSP_DETAIL_H

#include <cstddef>
#include <string>
#include <vector>

#include "index.h"
#include "result.h"

namespace korva::lsp {

struct Detail {
    std::string text;         // to follow korva's message after ": "; "" for none
    int word = -1;            // the word it is about (an index in SourceIndex::words), or -1
    std::size_t related = 0;  // a line it refers to (the other definition, the earlier write), or 0
    std::string related_text; // what that line is to this one
};

// The detail of one of korva's errors. index is korva's reading of the text
// korva assembled; program is the run's object file in order, tied to lines.
// Where korva's verdict and the readings disagree, or only pass 2 could know a
// value, there is no detail.
Detail detail_of(const RunDiagnostic &d, const SourceIndex &index,
                 const std::vector<ProgramByte> &program);

} // namespace korva::lsp

#endif
