#include "protocol/framing.h"

#include <algorithm>
#include <string_view>
#include <nlohmann/json.hpp>

namespace korva::lsp {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const char kLength[] = "content-length:";
constexpr std::size_t kLengthSize = sizeof kLength - 1;

// Where "Content-Length:" (any case) stands in s[from, to), or npos. Only
// s[from, to) is searched: a body arriving in pieces behind a header is not
// searched again with every piece.
std::size_t find_length(const std::string &s, std::size_t from, std::size_t to) {
    std::size_t best = std::string::npos;
    const std::string_view v = std::string_view(s).substr(0, to);
    for (const char *tail : {"ength:", "ENGTH:"}) {
        for (std::size_t p = v.find(tail, from + 9); p != std::string::npos;
             p = v.find(tail, p + 1)) {
            std::size_t k = 0, i = p - 9;
            while (k < kLengthSize && lower(s[i + k]) == kLength[k])
                ++k;
            if (k == kLengthSize) {
                best = std::min(best, i);
                break;
            }
        }
    }
    return best;
}

// The end of the header that starts at from ("\r\n\r\n" or "\n\n") and the
// length of its separator, or npos. An "\n\n" is looked for only before the
// first "\r\n\r\n" (not through the body that follows the header).
std::size_t header_end(const std::string &s, std::size_t from, std::size_t &sep) {
    const std::size_t crlf = s.find("\r\n\r\n", from);
    const std::size_t lf = std::string_view(s)
                               .substr(0, crlf == std::string::npos ? crlf : crlf + 1)
                               .find("\n\n", from);
    if (lf != std::string::npos && (crlf == std::string::npos || lf < crlf)) {
        sep = 2;
        return lf;
    }
    sep = 4;
    return crlf;
}

bool is_json(const std::string &s, std::size_t from, std::size_t to) {
    return nlohmann::json::accept(s.begin() + static_cast<std::ptrdiff_t>(from),
                                  s.begin() + static_cast<std::ptrdiff_t>(to));
}

// Where the longest end of s that begins "Content-Length:" starts, or s's size.
std::size_t tail_start(const std::string &s) {
    for (std::size_t k = std::min(s.size(), kLengthSize - 1); k > 0; --k) {
        std::size_t i = 0, from = s.size() - k;
        while (i < k && lower(s[from + i]) == kLength[i])
            ++i;
        if (i == k) return from;
    }
    return s.size();
}

// Whether a whole header stands at p ("Content-Length:" up to an empty line
// within kMaxHeader bytes), or may still be arriving.
enum class Header { Yes, No, NotYet };
Header header_at(const std::string &s, std::size_t p) {
    std::string_view v = std::string_view(s).substr(p, kMaxHeader);
    if (v.find("\r\n\r\n") != std::string_view::npos || v.find("\n\n") != std::string_view::npos)
        return Header::Yes;
    return s.size() - p >= kMaxHeader ? Header::No : Header::NotYet;
}

} // namespace

void FrameReader::feed(const char *data, std::size_t n) {
    if (at_ > 0 && at_ >= in_.size() / 2) {
        in_.erase(0, at_);
        scanned_ = scanned_ > at_ ? scanned_ - at_ : 0;
        header_scanned_ = header_scanned_ > at_ ? header_scanned_ - at_ : 0;
        at_ = 0;
    }
    in_.append(data, n);
}

void FrameReader::consume(std::size_t n) {
    at_ += n;
    scanned_ = 0;
    header_scanned_ = 0;
    if (at_ == in_.size()) {
        in_.clear();
        at_ = 0;
    }
}

// The first header that starts in [from, limit) right after a JSON text that
// starts at body, or npos; pending is where a header stands whose end has not
// arrived yet (npos when none).
std::size_t FrameReader::next_header(std::size_t body, std::size_t from, std::size_t limit,
                                     std::size_t &pending) const {
    pending = std::string::npos;
    for (std::size_t p = find_length(in_, from, in_.size()); p != std::string::npos && p < limit;
         p = find_length(in_, p + 1, in_.size())) {
        Header h = header_at(in_, p);
        if (h == Header::NotYet) {
            pending = p;
            return std::string::npos;
        }
        if (h == Header::Yes && is_json(in_, body, p)) return p;
    }
    return std::string::npos;
}

bool FrameReader::next(Frame &f) {
    for (;;) {
        if (skipping_) {
            std::size_t p = find_length(in_, at_, in_.size());
            if (p == std::string::npos) {
                // Keep what may be the start of the next header.
                if (in_.size() - at_ > kLengthSize) consume(in_.size() - at_ - kLengthSize);
                return false;
            }
            consume(p - at_);
            skipping_ = false;
        }
        // Searched again from where an end of the header may have begun to arrive.
        std::size_t sep;
        std::size_t hend =
            header_end(in_, std::max(at_, header_scanned_ > 3 ? header_scanned_ - 3 : 0), sep);
        if (hend == std::string::npos) {
            header_scanned_ = in_.size();
            if (in_.size() - at_ > kMaxHeader) {
                consume(in_.size() - at_);
                skipping_ = true;
                f = {true, "header too long"};
                return true;
            }
            return false;
        }
        // A header left behind a body cut short stands after the rest of that
        // body, on the same line: the header starts there.
        std::size_t cl = find_length(in_, at_, hend);
        if (cl != std::string::npos && cl > at_ && in_[cl - 1] != '\n') {
            consume(cl - at_);
            continue;
        }
        std::string problem;
        bool have_length = false;
        std::size_t length = 0;
        for (std::size_t at = at_; at < hend;) {
            std::size_t e = in_.find('\n', at);
            if (e == std::string::npos || e > hend) e = hend;
            std::string l = in_.substr(at, e - at);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            std::size_t colon = l.find(':');
            if (colon + 1 == kLengthSize && find_length(l, 0, colon + 1) == 0) {
                std::string v = l.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                    v.erase(v.begin());
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                    v.pop_back();
                have_length = true;
                if (!v.empty() && v[0] == '-')
                    problem = "negative Content-Length";
                else if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                    problem = "Content-Length is not a number";
                else if (v.size() > 9 || std::stoul(v) > kMaxBody)
                    problem = "Content-Length over 64 MiB";
                else
                    length = std::stoul(v);
            }
            at = e + 1;
        }
        if (!have_length) problem = "header without Content-Length";
        if (!problem.empty()) {
            consume(hend + sep - at_);
            skipping_ = true;
            f = {true, problem};
            return true;
        }
        const std::size_t body = hend + sep;
        const bool whole = in_.size() - body >= length;
        // A length too large: a JSON text, then at once the next header,
        // inside what the length takes.
        std::size_t pending;
        std::size_t p = next_header(body, std::max(body, scanned_),
                                    whole ? body + length : in_.size(), pending);
        if (p != std::string::npos) {
            f = {false, in_.substr(body, p - body)};
            consume(p - at_);
            return true;
        }
        if (!whole) {
            // Searched again from a header that has not arrived whole, or from
            // where one may have begun to arrive.
            scanned_ =
                std::min(pending, std::max(body, in_.size() > kLengthSize ? in_.size() - kLengthSize
                                                                          : std::size_t{0}));
            return false;
        }
        // A header may be arriving inside the body taken, right after a JSON
        // text: wait for it.
        std::size_t c = std::min(pending, tail_start(in_));
        if (c < body + length && c > body && is_json(in_, body, c)) {
            scanned_ = c;
            return false;
        }
        f = {false, in_.substr(body, length)};
        consume(body + length - at_);
        return true;
    }
}

std::string frame(const std::string &body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace korva::lsp
