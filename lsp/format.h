// The source formatter of the language server: lines laid out in the house
// columns (label in column 1, mnemonic, operands, comment), changing nothing
// that korva reads. Where a line's fields are is korva's own reading of it
// (index.h); the formatter only moves the blanks between them.
#ifndef KORVA_LSP_FORMAT_H
#define KORVA_LSP_FORMAT_H

#include <cstddef>
#include <string>
#include <vector>

#include "index.h"
#include "text.h"

namespace korva::lsp {

// The 0-based columns where the mnemonic, the operands and the comment start.
// A field that reaches past its column is followed by one blank instead.
struct FormatOptions {
    int mnemonic_column = 8;
    int operand_column = 16;
    int comment_column = 32;
};

// The new content of one 0-based line, without its line end (LF, or the CR LF
// that stays as it is).
struct LineEdit {
    std::size_t line;
    std::string text;
};

// The edits that lay out korva's lines first_line to last_line (0-based,
// inclusive) of text, whose index ix is. Lines are korva's (split at LF; a CR
// just before an LF belongs to the line end, any other CR is a byte that
// korva drops). Only lines that change get an edit, in ascending order.
//
// Blanks are changed only where korva skips them: before the mnemonic, before
// the operands, before the comment and at the end of the line. The label, the
// mnemonic, the operand text (blanks and quoted strings inside it included)
// and the comment stay byte for byte. A line is left as it is when it is not a
// plain statement as korva reads it: comment lines and empty lines, dotted
// lines (the device statement) and the undotted DEVICE, a column 1 that is
// neither a letter nor a blank, a label followed by anything but a blank or a
// comment, no mnemonic word after the label field, a quote that is never
// closed, a byte that korva drops (a control byte other than a tab, or 0x7F
// and above) before the comment, a line of more than 254 bytes before or after
// (the listing keeps 254), and every line after the one that ends korva's
// pass (END), which korva never reads.
std::vector<LineEdit> format_lines(const Text &text, const SourceIndex &ix,
                                   const FormatOptions &opt, std::size_t first_line,
                                   std::size_t last_line);

} // namespace korva::lsp

#endif
