#include "text.h"

#include <algorithm>
#include <cstring>

namespace korva::lsp {

namespace {

// The length of the UTF-8 sequence that starts with byte c (1 for a byte
// that cannot start one).
std::size_t seq_len(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// The UTF-16 length of a UTF-8 byte string (invalid bytes count one each).
std::size_t utf16_length(const std::string &s, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to;) {
        std::size_t l = seq_len(static_cast<unsigned char>(s[i]));
        if (i + l > to) l = 1;
        n += l == 4 ? 2 : 1;
        i += l;
    }
    return n;
}

} // namespace

void Text::reindex() {
    proto_starts_.assign(1, 0);
    korva_starts_.assign(1, 0);
    const std::size_t n = bytes_.size();
    const char *b = bytes_.data();
    if (!std::memchr(b, '\r', n)) {
        // Without a CR both ways of cutting lines agree: one search per line.
        for (const char *p = b; (p = static_cast<const char *>(std::memchr(p, '\n', b + n - p)));) {
            ++p;
            korva_starts_.push_back(static_cast<std::size_t>(p - b));
        }
        proto_starts_ = korva_starts_;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = b[i];
        if (c == '\n') {
            proto_starts_.push_back(i + 1);
            korva_starts_.push_back(i + 1);
        } else if (c == '\r' && (i + 1 >= n || b[i + 1] != '\n')) {
            proto_starts_.push_back(i + 1);
        }
    }
}

void Text::replace(std::size_t from, std::size_t to, const std::string &repl) {
    from = std::min(from, bytes_.size());
    to = std::min(std::max(to, from), bytes_.size());
    bytes_.replace(from, to - from, repl);
    reindex();
}

std::size_t Text::proto_end(std::size_t line) const {
    std::size_t end = line + 1 < proto_starts_.size() ? proto_starts_[line + 1] : bytes_.size();
    std::size_t start = proto_starts_[line];
    if (end > start && line + 1 < proto_starts_.size()) {
        if (bytes_[end - 1] == '\n') --end;
        if (end > start && bytes_[end - 1] == '\r') --end;
    }
    return end;
}

std::size_t Text::offset(const Position &p, Encoding enc) const {
    if (p.line >= proto_starts_.size()) return bytes_.size();
    std::size_t start = proto_starts_[p.line], end = proto_end(p.line);
    if (enc == Encoding::Utf8) return p.character < end - start ? start + p.character : end;
    std::size_t units = 0, i = start;
    while (i < end && units < p.character) {
        std::size_t l = seq_len(static_cast<unsigned char>(bytes_[i]));
        if (i + l > end) l = 1;
        units += l == 4 ? 2 : 1;
        i += l;
    }
    return i;
}

std::size_t Text::proto_line(std::size_t offset) const {
    offset = std::min(offset, bytes_.size());
    auto it = std::upper_bound(proto_starts_.begin(), proto_starts_.end(), offset);
    return static_cast<std::size_t>(it - proto_starts_.begin()) - 1;
}

Position Text::position(std::size_t offset, Encoding enc) const {
    offset = std::min(offset, bytes_.size());
    std::size_t line = proto_line(offset);
    std::size_t start = proto_starts_[line];
    std::size_t end = std::min(offset, proto_end(line));
    Position p;
    p.line = line;
    p.character = enc == Encoding::Utf8 ? end - start : utf16_length(bytes_, start, end);
    return p;
}

std::size_t Text::korva_end(std::size_t k) const {
    std::size_t start = korva_starts_[k - 1];
    std::size_t end = k < korva_starts_.size() ? korva_starts_[k] - 1 : bytes_.size();
    if (end > start && k < korva_starts_.size() && bytes_[end - 1] == '\r') --end;
    return end;
}

std::size_t Text::korva_line_of(std::size_t offset) const {
    auto it = std::upper_bound(korva_starts_.begin(), korva_starts_.end(), offset);
    return static_cast<std::size_t>(it - korva_starts_.begin());
}

} // namespace korva::lsp
