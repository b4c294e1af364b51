// The index of a program: korva's own reading of each statement (its pass 1
// run in-process by the statement reader, read_statements in korva.h), with
// each of korva's words placed in the text by the byte scanner (scan.h).
// Definitions, references, the outline, rename, hover's statement, completion's
// context, signature help, the device statement and the formatter take a
// statement's structure from here alone.
//
// Pairing. On every line korva's words come first, in the order korva read
// them, each paired with the scanner's word of the same place, kind and text.
// Where korva stops reading a line before its end (after an error on the
// line, the operand of END, which only pass 2 reads, the expression of an EQU
// whose name was defined before, which pass 1 skips) the scanner's further
// words stay in the index as words korva did not read (read false), of the
// kind the scanner gives them: pass 2 reads END's and such an EQU's operand
// as the scanner does, and a line korva stopped on reads so once its error is
// mended. References and rename take these words in; values (a number's, a
// string's) are korva's and only read words have them. A word korva read that
// the scanner does not find at its place ends the pairing of that line: the
// rest of korva's words on it are left out and the scanner's are kept as not
// read (tests/lsp/test_lsp_index.cpp checks on generated programs that this
// never happens).
#ifndef KORVA_LSP_INDEX_H
#define KORVA_LSP_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korva.h"
#include "kvutil.h"
#include "text.h"

namespace korva::lsp {

struct Word {
    std::uint32_t begin, end; // its bytes in the text (scan.h: a label's colon is left out,
                              // a string's quotes are in)
    std::uint32_t text, len;  // the word as korva holds it, in SourceIndex::texts
    std::uint32_t line;       // korva's line number
    unsigned char kind;       // korva::W_LABEL .. korva::W_DEVICE
    bool read;                // korva's pass 1 read it (see the pairing above)
    bool bad;                 // korva's lexer raised an error on it
    bool closed;              // a string closed on its line
    korva::word attr, valu;   // the token korva made of it (names, numbers, strings)
};

struct Line {
    const OPCODE *opcod = nullptr;    // korva's mnemonic row, or null
    std::uint32_t begin = 0, end = 0; // its bytes, without the line end
    std::uint32_t comment = 0;        // where its comment starts, or end
    std::uint32_t first_word = 0;     // its words in SourceIndex::words
    std::uint32_t words = 0;          // how many: the read ones first
    std::uint32_t first_value = 0;    // the values korva's evaluator yielded on it, in
    std::uint32_t values = 0;         //   SourceIndex::values
    int label = -1;                   // the label field's word, or -1
    int mnemonic = -1;                // the mnemonic's word (a dotted statement's word too), or -1
    korva::word pc = 0, address = 0, bytes = 0; // as korva's record has them (korva.h)
    char errcode = ' ';                         // its first pass-1 error letter, or a blank
    unsigned char set_zev = 0;                  // the device-selection state after it
    korva::ZEV zev{};                           // the device record after it
    korva::LIMIT_READ limit{};     // the bound its first error broke, where that is a V
    std::uint32_t error_value = 0; // how many of its values came before its first error
    bool defines = false;          // pass 1 entered its label into the symbol table
    bool ends = false;             // it ends the pass
    bool eof = false;              // the END that the end of the input stands for
    bool dotted = false;
    // korva took the statement as this pseudo-operation (korva::PS_*).
    bool is_pseudo(korva::word ps) const {
        return opcod && (opcod->attr & korva::PSEUDO_OP) && opcod->valu == ps;
    }
};

// A line as korva's second reading of the text found it: pass 1 run again with
// the symbol table of the first (read_statements with again), so that every
// name has the value pass 1 gave it, as in pass 2, and the addresses are those
// pass 2 finds. Values that only pass 2 knows (korva checks the addresses of
// instructions against those written before in pass 2 only) are not here.
struct Reread {
    korva::word pc = 0, bytes = 0;
    char errcode = ' ';        // its first error letter in the second reading, or a blank
    korva::LIMIT_READ limit{}; // the bound that error broke, where it is a V
    bool has_value = false;    // value is the last one its expressions yielded before that error
    korva::VALUE_READ value{};
    korva::ZEV zev{}; // the device record after it
};

// Documents larger than this are not read (korva's reader would hold every word
// of them); their index stays empty and says why.
constexpr std::size_t kMaxIndexedBytes = 32u * 1024 * 1024;

struct SourceIndex {
    std::vector<Line> lines; // korva's lines from 1 up to the one that ends the pass
    std::vector<Word> words; // in text order
    std::vector<korva::VALUE_READ> values;
    std::string texts;
    std::unordered_map<std::string, int> defs; // user name -> the word of its first definition
    std::size_t unpaired = 0; // lines where a word of korva's had no place (see above)
    // The second reading where it differs from the first, in line order (none
    // when the first raised no error: then the two are the same).
    std::vector<std::pair<std::uint32_t, Reread>> rereads;
    std::string problem; // why the text was not read, or ""

    std::string_view text(const Word &w) const { return {texts.data() + w.text, w.len}; }
    std::string_view text(int w) const { return text(words[static_cast<std::size_t>(w)]); }
    const Line *line(std::size_t k) const; // korva's line k, or null after the last one read
    // The word whose bytes hold offset (begin <= offset <= end), or -1.
    int word_at(std::size_t offset) const;
    // The words where a user symbol of that name stands, its definitions
    // included, in text order.
    std::vector<int> uses(std::string_view name) const;
    bool used(std::string_view name) const;
    // A word that stands for a user symbol: a name, or a label korva took.
    bool is_symbol(const Word &w) const;
    // The line starts a label block: its label is one korva took, on a line that is no EQU.
    bool starts_block(const Line &l) const;
    // The first definition of name is an EQU.
    bool is_equ(int def) const;
    // korva's line k (a line that line() gives) as the second reading found it.
    Reread reread(std::size_t k) const;
    // The operands of line l (bytes: the text it was read from): its operand
    // field, from the mnemonic's end to the comment, cut at the commas that
    // stand outside brackets and outside the strings korva reads; each piece
    // from after the comma before it (or the mnemonic) to its own comma (the
    // last one to the comment), blanks included. None without a mnemonic.
    std::vector<Span> operands(const Line &l, const std::string &bytes) const;
    // The words that define a label nothing references: the label field of a
    // line that is no EQU, whose name no name word of the text stands for (an
    // operand anywhere counts, a DW table's or an EQU's too, and END's and
    // those korva did not read). "Not referenced in this source" is all it
    // says: an indexed jump can reach such a label through a table no source
    // names. In text order.
    std::vector<int> unused_labels() const;
};

// Runs korva's statement reader over the file at path, which holds text's
// bytes, and builds the index; when the reading raised an error, a second
// reading with its symbol table follows at once (see Reread). korva::tempdir
// must name a directory of the caller's (see read_statements); calls are
// serial, and the symbol table is left as the readings built it.
SourceIndex read_index(const std::string &path, const Text &text);

} // namespace korva::lsp

#endif
