// A document's text as UTF-8 bytes, with the two ways of cutting it into
// lines: the protocol's (LF, CR LF or a lone CR end a line) for positions,
// and korva's (LF only) for the assembler's line numbers. Everything else in
// the server counts byte offsets; offset() and position() are the one place
// where they become the client's positions and back.
#ifndef KORVA_LSP_TEXT_H
#define KORVA_LSP_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace korva::lsp {

struct Position {
    std::size_t line = 0;
    std::size_t character = 0;
};

// How a position's character counts: UTF-16 code units (the protocol's
// default) or bytes (when the client offers utf-8).
enum class Encoding { Utf16, Utf8 };

// A run of bytes of a text, from begin to end (offsets).
struct Span {
    std::size_t begin = 0, end = 0;
};

// An edit of a text: the bytes of span replaced by text.
struct TextChange {
    Span span;
    std::string text;
};

class Text {
  public:
    Text() { reindex(); }
    explicit Text(std::string bytes) : bytes_(std::move(bytes)) { reindex(); }

    const std::string &bytes() const { return bytes_; }
    void set(std::string bytes) {
        bytes_ = std::move(bytes);
        reindex();
    }
    // Replaces the bytes from..to (offsets) with repl.
    void replace(std::size_t from, std::size_t to, const std::string &repl);

    // The offset of a position (clamped to its line's end) and back.
    std::size_t offset(const Position &p, Encoding enc) const;
    Position position(std::size_t offset, Encoding enc) const;
    // The protocol's line (0-based) holding offset.
    std::size_t proto_line(std::size_t offset) const;

    std::size_t proto_lines() const { return proto_starts_.size(); }

    // korva's lines: line k (1-based) starts at korva_start(k).
    std::size_t korva_lines() const { return korva_starts_.size(); }
    std::size_t korva_start(std::size_t k) const { return korva_starts_[k - 1]; }
    // The end of korva's line k, before its LF (and before a CR that precedes the LF).
    std::size_t korva_end(std::size_t k) const;
    // korva's line number (1-based) holding offset.
    std::size_t korva_line_of(std::size_t offset) const;
    std::string korva_line(std::size_t k) const {
        return bytes_.substr(korva_start(k), korva_end(k) - korva_start(k));
    }

  private:
    void reindex();
    std::size_t proto_end(std::size_t line) const; // before the line end
    std::string bytes_;
    std::vector<std::size_t> proto_starts_;
    std::vector<std::size_t> korva_starts_;
};

} // namespace korva::lsp

#endif
