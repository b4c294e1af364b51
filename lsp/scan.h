// The byte scanner: where on a line each word that korva reads stands. korva's
// statement reader (read_statements in korva.h) says which words a line holds
// and what they are, but records no columns; the scanner walks the line's
// bytes the way korva's character stream delivers them and gives every word
// its byte span and the comment's start, so that the index can pair each of
// korva's words with its place in the text.
//
// The scanner reads the whole line as korva would if it lexed it to its end:
// the label field, the mnemonic field (or the word after a dot), the device
// name of a DEVICE statement, then every operand word. korva stops earlier on
// some lines (after an error, the operand of END, the expression of an EQU
// whose name was defined before), and the index keeps the scanner's words past
// korva's as words korva did not read (see index.h).
#ifndef KORVA_LSP_SCAN_H
#define KORVA_LSP_SCAN_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korva::lsp {

struct ScannedWord {
    int kind;               // korva::W_LABEL .. korva::W_DEVICE
    std::size_t begin, end; // byte span in the scanned text: from the word's first byte to
                            // its last kept one (a dropped byte inside belongs to it); a
                            // label's dropped colon is left out, a string's quotes are in
    std::size_t text, len;  // the word as korva holds it, in ScannedLine::texts: dropped
                            // bytes left out, at most korva::LINE_KEEP characters, a
                            // label's last colon and a string's quotes left out
    bool closed = true;     // a string closed on its line
};

struct ScannedLine {
    std::vector<ScannedWord> words; // in the order korva reads them
    std::string texts;              // the words' texts, one after the other
    std::size_t comment;            // where the comment's semicolon stands, or the line's end
    std::string_view text(const ScannedWord &w) const { return {texts.data() + w.text, w.len}; }
};

// Scans the line text[from, to) (without its LF, and without the CR of a
// CR LF). Offsets are positions in text.
void scan_line(std::string_view text, std::size_t from, std::size_t to, ScannedLine &out);

// A byte that korva's character stream drops wherever it stands: control
// bytes but the tab, and 0x7F to 0xFF.
bool dropped_byte(unsigned char c);

} // namespace korva::lsp

#endif
