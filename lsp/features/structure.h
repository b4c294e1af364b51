// The program's structure as its text shows it: label blocks, folding ranges,
// selection ranges and the call hierarchy over JSR, from korva's reading of
// the text (index.h). This is navigation from the text alone: korva defines
// encodings and cycle counts, not what an instruction does at run time, so
// nothing here claims paths, worst-case cycles, stack depth or unreachable
// code. Plain structs, no protocol.
#ifndef KORVA_LSP_FEATURES_STRUCTURE_H
#define KORVA_LSP_FEATURES_STRUCTURE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "snapshot.h"

namespace korva::lsp {

// A label block: a label's line and every line up to the next label's (a
// label of a line that is no EQU), or up to the END statement. The lines
// before the first label form a block without a label when there are any.
struct Block {
    int label = -1;        // the word of the label, or -1
    std::size_t first = 0; // korva's lines first..last
    std::size_t last = 0;  //
    std::size_t end = 0;   // the last of them that holds a word (first when none)
};
std::vector<Block> label_blocks_of(const SourceIndex &ix);

struct Fold {
    std::size_t first, last; // korva's lines
    bool comment;            // a run of comment lines, else a label block
};
// Each label block of more than one line (to its last line with a word), and
// each run of two or more lines that hold only a comment, in text order.
std::vector<Fold> folding_ranges(const Snapshot &s);

// What to select around offset, innermost first, each holding the one
// before: the word, the operand (the piece between commas), the statement
// (without its comment) or the comment, the whole line, the label block.
std::vector<Span> selection_ranges(const Snapshot &s, std::size_t offset);

// An item of the call hierarchy: a label block (a routine), or a JSR whose
// target the text does not name (an indexed JSR [#d,X], an EQU constant, an
// expression, a name defined nowhere), listed as unresolved.
struct CallItem {
    std::string name;     // the label, "(before the first label)", or the operand as written
    std::string detail;   // "label 0805H", or why the call is unresolved
    bool routine = true;  // false: an unresolved call
    std::size_t line = 0; // korva's line where the block starts, or of the JSR
    Span range;           // the block to its last line with a word, or the JSR's line
    Span selection;       // the label (the first line for the lines before it), or the operand
};
struct CallGroup {
    CallItem item;          // the caller (incoming) or the callee (outgoing)
    std::vector<Span> from; // the JSR operands that make the calls
};

// The routine at offset: the label block of the label named there (a label
// field, or a use of a label), else the label block that holds offset.
std::optional<CallItem> call_item_at(const Snapshot &s, std::size_t offset);
// The JSRs that call the routine named name (the block that starts on korva's
// line, or else name's first definition), grouped by the blocks that hold them.
std::vector<CallGroup> incoming_calls(const Snapshot &s, const std::string &name, std::size_t line);
// The JSRs in that routine's block: one group per label they call, in the
// order of their first call, and one per unresolved JSR.
std::vector<CallGroup> outgoing_calls(const Snapshot &s, const std::string &name, std::size_t line);

} // namespace korva::lsp

#endif
