// The seq mode's client: the input read as a header and a sequence of
// operations, each a record of 16 bytes (its first byte picks the operation,
// the others its arguments; an operation with bytes of its own, a literal
// text, takes them after its record), so that a mutation inside a record
// changes that operation only. What the client sends is built from the
// input, from the recordings' texts and from what the server answered (its
// capabilities, the diagnostics it published, the items of its answers and
// the requests it sent), and every document's text is mirrored on the
// client's side, as an editor holds it, so that positions fall in and out of
// range on purpose.
#ifndef KORVA_FUZZ_LSP_SESSION_H
#define KORVA_FUZZ_LSP_SESSION_H

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "protocol/messages.h"
#include "replay.h"

namespace korva::lsp::fuzz {

// The operations of a session.
enum class Op {
    Request,  // a request of the table, params from the protocol's fields
    Edit,     // didChange with a range (joined with the next Edit record when asked)
    Open,     // didOpen of a recording's text
    OpenText, // didOpen of a text of the input's
    Replace,  // didChange without a range: a recording's text
    Close,    // didClose
    Notify,   // a notification of the table
    Cancel,   // $/cancelRequest
    Fate,     // how the next runs end
    Pause,    // nothing comes for a while
    Block,    // the client stops reading, or reads again
    Garbage,  // a bad frame
    Reuse,    // a request whose params are an item of an earlier answer (resolve)
    Shutdown,
    Exit,
    Term,   // SIGTERM
    Answer, // the client answers a request of the server's (or an unknown id)
    Reinit, // initialize again
};

struct Outline; // what a message of the server's is (session.cpp)

constexpr std::size_t kHeader = 4;  // the input's first bytes: how the session runs
constexpr std::size_t kRecord = 16; // each operation's
// The most operations of a session (what follows is left out), so that no
// execution is long for its size alone.
constexpr std::size_t kMaxRecords = 256;

// The first byte of a record that picks op.
std::uint8_t op_byte(Op op);

class Session : public replay::Client {
  public:
    Session(const std::uint8_t *data, std::size_t n);
    // The server's method table (before the session starts).
    void methods(const std::map<std::string, bool> &table);
    // The table's requests and notifications that Request and Notify pick
    // from, by name (the lifecycle and the document notifications are
    // operations of their own).
    static void split(const std::map<std::string, bool> &table, std::vector<std::string> &requests,
                      std::vector<std::string> &notifications);
    replay::Pieces pieces() const { return pieces_; }
    std::size_t write_limit() const { return write_limit_; }

    bool next(replay::Step &s) override;
    void delivered(const replay::Step &s) override;
    void received(const char *data, std::size_t n) override;

    // After the session: every request the server read got its answer.
    void check() const;
    const std::string &sent() const { return sent_; }
    // The field names the params are built from.
    static std::vector<std::string> fields();

  private:
    // An operation's arguments: the bytes of its record after the first.
    struct Args {
        const std::uint8_t *p;
        std::size_t n;
        std::uint8_t u8() { return n ? (--n, *p++) : 0; }
        unsigned u16() {
            const unsigned lo = u8();
            return lo | unsigned(u8()) << 8;
        }
    };
    struct Doc {
        std::string uri;
        bool open = false;
        Text text;
        long version = 0;
    };
    std::string literal(std::size_t n); // bytes after the current record
    void op(Op op, Args a);
    void send(const json &msg, bool request = false, bool expect = true);
    void send_raw(std::string bytes, const std::string &id = "");
    json position(Doc &d, Args &a, Position *mirror, bool &valid);
    std::string piece(Doc &d, Args &a);
    std::string word(const Doc &d, unsigned at) const;
    std::string name(Doc &d, Args &a);
    json params(Doc &d, Args &a);
    void perturb(json &p, std::uint8_t how);
    std::string new_id(bool string_id);
    Encoding encoding() const { return utf8_ ? Encoding::Utf8 : Encoding::Utf16; }
    void take(const Outline &o, const std::string &text);
    // The first diagnostics published last for uri.
    const json &diagnostics(const std::string &uri);

    const std::uint8_t *in_;
    std::size_t left_;
    std::size_t records_ = 0;
    std::uint8_t h_[kHeader] = {};
    replay::Pieces pieces_ = replay::Pieces::Whole;
    std::size_t write_limit_ = 0;
    bool utf8_ = false;
    bool started_ = false, ended_ = false;
    std::vector<std::string> requests_, notifications_;
    Doc docs_[4];
    std::deque<replay::Step> steps_;
    std::string sent_;
    long next_id_ = 1;
    std::string last_id_ = "1";
    bool blocked_ = false;
    json pending_edit_;
    Doc *pending_doc_ = nullptr;
    bool pending_valid_ = true;
    Text pending_text_;
    // what the server said
    FrameReader out_;
    json capabilities_;
    std::vector<std::string> commands_, action_kinds_;
    std::map<std::string, json> diagnostics_;               // by uri
    std::map<std::string, std::string> unread_diagnostics_; // by uri, as the server sent them
    std::vector<json> items_;                               // objects of earlier answers
    std::string result_id_;
    std::deque<json> server_requests_;
    // every request answered once
    std::set<std::string> expected_, maybe_, answered_, sent_ids_;
    bool complete_ = true;    // every answer will have been read at the end
    bool strict_ = true;      // the client knows every id it sent (no bytes of the input's own)
    std::size_t window_ = 0;  // bytes a length too large took past its message
    bool swallowing_ = false; // and no header followed that message at once
    bool trace_;              // KORVA_LSP_FUZZ_TRACE: what goes each way, on standard error
};

} // namespace korva::lsp::fuzz

#endif
