// Quick fixes: edits of the text the last run assembled that mend one of the
// diagnostics run_diagnostics gives for that run. They are only candidates:
// the server offers one once korva has assembled the edited text and found it
// mended (verify.h). Each fix is the obvious repair of its diagnostic, or
// there is none:
//   - B on JP: JMP in its place (JMP reaches every address);
//   - the fatal device selection error, by its cause: no device statement
//     before the first statement (insert one, one fix per device); an undotted
//     DEVICE first (add the dot); a second dotted device statement (remove its
//     dot); a DEVICE line with an unknown name before it (one fix per device);
//   - L on a DEVICE line with an unknown name: one fix per device name;
//   - * at the end: END appended;
//   - U: the nearest defined names, EQU names included, and the named
//     addresses (at most 2 edits, 1 for names of 3 letters or fewer; a
//     difference in letter case only comes first; at most three, nearest
//     first, and all of a tie or none);
//   - T: what follows the operands made a comment, or removed;
//   - O where the line's first word, taken as a label, is a mnemonic: the line
//     indented;
//   - the hints: a JMP that JP reaches (JP in its place), and a mnemonic alone
//     in column 1 (indented).
#ifndef KORVA_LSP_FEATURES_FIXES_H
#define KORVA_LSP_FEATURES_FIXES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "features/diagnostics.h"
#include "snapshot.h"

namespace korva::lsp {

struct Fix {
    std::string title;              // "use JMP (+2 bytes, +3 cycles)"
    std::vector<TextChange> edits;  // of the run's text, in text order, apart from each other
    std::size_t diagnostic = 0;     // the diagnostic it mends: its place in run_diagnostics' answer
    std::vector<std::size_t> lines; // korva's lines that must assemble without an error after it
    bool end = false;               // it mends a missing END: no * may remain
    bool moves = false;             // it changes a statement's length: the code after it moves
    bool same_bytes = false;        // the mended line keeps the bytes it has
    bool preferred = false;         // the one obvious choice
    bool jump = false;              // a JP made JMP, which "fix all in file" gathers
};

struct FixOptions {
    std::size_t indent = 8; // the column an indented statement starts in
};

// The fixes of diags[which] (run_diagnostics' answer for r, whose text and
// index the fixes edit); none without r's reading of its text.
std::vector<Fix> fixes(const RunResult &r, const std::vector<DiagnosticInfo> &diags,
                       std::size_t which, const FixOptions &opt = FixOptions());

// "Fix all in file": the edits of the first count of jumps (fixes with
// jump set, in text order) in one fix.
Fix fix_all(const std::vector<Fix> &jumps, std::size_t count);

// The number of single-character insertions, deletions, substitutions and
// swaps of neighbours that make a into b, letter case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b);

} // namespace korva::lsp

#endif
