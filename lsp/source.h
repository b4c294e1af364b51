// The server's own reading of the source text, for what the listing does not
// say: where the fields of a line are, and where each name stands. It follows
// the assembler's rules for letters, words, quotes and comments, and reads
// nothing after the END statement, as korva does.
#ifndef KORVA_LSP_SOURCE_H
#define KORVA_LSP_SOURCE_H

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "text.h"

namespace korva::lsp {

enum class TokKind { Label, Mnemonic, Name, Number, String, Reserved, Device };

struct Token {
    TokKind kind;
    std::size_t begin, end; // byte offsets in the document; a label's end leaves out its colon
    std::size_t line;       // korva's line number
    std::string text;       // the word (for a string, its content without the quotes)
    bool closed = true;     // a string closed on its line
};

struct LineInfo {
    std::size_t line = 0; // korva's line number
    int label = -1;       // token index of the label
    int mnemonic = -1;    // token index of the mnemonic
    bool dotted = false;
    std::size_t operands = 0; // offset where the operand field starts (after the mnemonic)
    std::size_t comment = 0;  // offset of the comment's semicolon, or the line's end
};

struct SourceIndex {
    std::vector<Token> tokens;                 // in text order
    std::vector<LineInfo> lines;               // korva lines up to END
    std::unordered_map<std::string, int> defs; // user name -> its first defining label
    // The tokens where a user name stands (its labels included), in text
    // order: a scan of the tokens, which costs less than keeping a list per
    // name for every run.
    std::vector<int> uses(const std::string &name) const;
    bool used(const std::string &name) const;
    // The token at offset (begin <= offset <= end), or -1.
    int token_at(std::size_t offset) const;
    const LineInfo *line_info(std::size_t line) const; // null after END
};

bool is_letter(unsigned char c);
bool is_word_char(unsigned char c);
bool is_dropped(unsigned char c); // a byte korva drops from its input

SourceIndex index_source(const Text &text);
// Adds korva's line k to ix (its tokens and its LineInfo, without the names);
// true when the line is the END statement.
bool index_line(const Text &text, std::size_t k, SourceIndex &ix);

// The value of a number word, or nothing when it has a bad digit.
std::optional<unsigned> number_value(const std::string &word);
// The value of a string as an operand: first byte, or first * 256 + second.
unsigned string_value(const std::string &content);

} // namespace korva::lsp

#endif
