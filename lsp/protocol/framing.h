// The protocol's framing: each message is a header ("Content-Length: N", then
// an empty line; LF line ends are taken too) and N bytes of JSON. The reader
// takes bytes as they come and gives whole bodies, or a framing error to
// answer; frame() wraps a body for sending.
//
// A wrong length loses no message after it: a header left behind a body cut
// too short is found where it stands, and a length too large is noticed when
// the body it takes is no JSON but a JSON text followed by the next header.
#ifndef KORVA_LSP_PROTOCOL_FRAMING_H
#define KORVA_LSP_PROTOCOL_FRAMING_H

#include <cstddef>
#include <string>

namespace korva::lsp {

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr std::size_t kMaxHeader = 64u * 1024;

class FrameReader {
  public:
    struct Frame {
        bool error = false; // a framing error: text is its message
        std::string text;   // else the body
    };
    void feed(const char *data, std::size_t n);
    // The next frame, or false when more bytes are needed.
    bool next(Frame &f);
    // Bytes waiting (not yet a whole frame).
    std::size_t waiting() const { return in_.size() - at_; }

  private:
    void consume(std::size_t n);
    std::size_t next_header(std::size_t body, std::size_t from, std::size_t limit,
                            std::size_t &pending) const;
    std::string in_;
    std::size_t at_ = 0;             // in_'s bytes before at_ are consumed
    bool skipping_ = false;          // after a bad header: up to the next Content-Length
    std::size_t scanned_ = 0;        // how far a waiting body was searched for a header
    std::size_t header_scanned_ = 0; // how far a header was searched for its end
};

std::string frame(const std::string &body);

} // namespace korva::lsp

#endif
