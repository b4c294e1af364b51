// What korva's own run of a fixed text says of the fix (features/fixes.h):
// the edited text is assembled by korva (the server's checks make that run)
// and its outputs are set against those of the run the fix was made for.
//
// A fix is verified when the run is not fatal, the lines the fix mends
// assemble without an error, and no line that had no error before raises one
// now; after a fatal error only the lines korva had reached count, since it
// reported nothing past them (what lies further on is counted apart). A fix
// that changes a statement's length moves the code after it: it is verified
// only when every jump target and program address after it is a label (no
// number, no $, no EQU constant or named address), no DW or EQU after it
// takes $ or an address of program memory, and no such fixed operand before
// it points into the code that moves; else it is "not checked", since korva
// accepts such a program without a word while its jumps land elsewhere.
// Plain records and functions, no process.
#ifndef KORVA_LSP_VERIFY_H
#define KORVA_LSP_VERIFY_H

#include <cstddef>
#include <string>
#include <vector>

#include "features/fixes.h"
#include "result.h"
#include "snapshot.h"

namespace korva::lsp {

struct Verdict {
    enum Kind { Verified, NotChecked, Failed };
    Kind kind = Failed;
    std::string why;         // NotChecked and Failed: the reason
    std::size_t remain = 0;  // errors of the run on lines korva had reached before
    std::size_t further = 0; // errors past the line the run before stopped at
};

// korva's lines of a text and of the same text edited: which line each
// became (the edits insert or remove line ends only as whole lines).
class LineMap {
  public:
    LineMap(const Text &before, const std::vector<TextChange> &edits);
    std::size_t to_new(std::size_t old_line) const;
    std::size_t to_old(std::size_t new_line) const; // 0 for a line the edits made

  private:
    std::vector<std::size_t> new_of_; // by old line
    std::vector<std::size_t> old_of_; // by new line
};

// The text with the edits (in text order, apart from each other) made.
std::string apply_edits(const std::string &text, const std::vector<TextChange> &edits);

// The fix judged by korva's run of the edited text (after), against the run
// it was made for (before, with its reading).
Verdict judge(const RunResult &before, const Fix &fix, const RunFacts &after);

// Where a fix that changes a statement's length would move code that a fixed
// operand does not follow ("line 14: JMP 0805H takes a fixed address"), or "".
std::string moving_operand(const RunResult &before, const std::vector<TextChange> &edits);

// The fix's title with what the run found besides ("2 errors remain further
// on"), or why it is not checked.
std::string verdict_title(const Fix &fix, const Verdict &v);

} // namespace korva::lsp

#endif
