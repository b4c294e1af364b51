/*
 * Turns a fuzz input into the client's side of a session and checks what the server answers. The
 * first bytes set the session up; next() then decodes a record whenever its queue of steps is
 * empty, so later records can use what received() learned from the server. op() mirrors the text
 * of four documents, which lets it aim positions and edits at real places. Request ids are noted
 * when queued, expected once delivered and ticked off when answered; check() compares them after
 * the session. methods() must run before the first record, since op() takes remainders by the
 * sizes of its lists.
 */
#include "session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace korva::lsp::fuzz {

namespace {

// The abort is what makes a broken rule count as a crash for the fuzzer. Callers go on as if the
// condition were false, so this must not return.
[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "korva-lsp fuzzing: %s\n", what.c_str());
    std::abort();
}

// A record's first byte modulo 64 picks its operation: the common ones hold
// more of the values.
constexpr std::array<std::pair<Op, int>, 18> kShare = {{
    {Op::Request, 16},
    {Op::Edit, 14},
    {Op::Open, 4},
    {Op::OpenText, 2},
    {Op::Replace, 2},
    {Op::Close, 2},
    {Op::Notify, 4},
    {Op::Cancel, 2},
    {Op::Fate, 3},
    {Op::Pause, 2},
    {Op::Block, 2},
    {Op::Garbage, 3},
    {Op::Reuse, 3},
    {Op::Shutdown, 1},
    {Op::Exit, 1},
    {Op::Term, 1},
    {Op::Answer, 1},
    {Op::Reinit, 1},
}};

// Spreads kShare over 64 places: Request takes 0 to 15, Edit 16 to 29, Open 30 to 33 and so on.
// The shares must add up to 64: more makes at() throw, fewer ends in the abort. Changing a share
// or the order changes what stored inputs mean.
const std::array<Op, 64> &op_table() {
    static const std::array<Op, 64> t = [] {
        std::array<Op, 64> out{};
        std::size_t k = 0;
        for (const auto &s : kShare)
            for (int i = 0; i < s.second; ++i)
                out.at(k++) = s.first;
        if (k != out.size()) std::abort();
        return out;
    }();
    return t;
}

// Pieces of korva source and of text an editor inserts.
const char *const kTokens[24] = {"\n",
                                 "\r\n",
                                 "\r",
                                 "\t",
                                 " ",
                                 ":",
                                 ",",
                                 "#",
                                 ";",
                                 "'",
                                 "\"",
                                 "(",
                                 "LD",
                                 "A",
                                 "JP",
                                 "END",
                                 "EQU",
                                 "DB",
                                 "NOP",
                                 "LOOP",
                                 ".DEVICE ZEV5602\n",
                                 ".DEVICE ZEV5501\n",
                                 "        LD      A,#10H\n",
                                 "L1:     JP      L1\n"};
// (the sixth is a NUL byte, made where it is used)
const char *const kChars[8] = {
    "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\r\n", "", "\x7f", "\t\t"};
// Names a rename or a symbol query meets.
const char *const kNames[12] = {"NEWNAME", "X", "L",         "A",     "LD", "end",
                                "1BAD",    "",  "two words", "NAME:", "",   "\xc3\x89T\xc3\x89"};

// One for each entry of docs_. The first two differ only in their directory, the third has an
// escaped space, a query and a fragment, and the last is not a file URI.
const char *const kUris[4] = {"file:///fuzz/a/prog.asm", "file:///fuzz/b/prog.asm",
                              "file:///fuzz/c%20d/prog.asm?x#y", "untitled:prog"};

// ASCII only and free of the locale; the bytes of a longer UTF-8 character end a word.
bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// The inverse of the lookup in next(): the first place that holds op, such as 0 for Request and 16
// for Edit.
std::uint8_t op_byte(Op op) {
    const auto &t = op_table();
    return static_cast<std::uint8_t>(std::find(t.begin(), t.end(), op) - t.begin());
}

std::vector<std::string> Session::fields() {
    return {"textDocument",
            "uri",
            "version",
            "languageId",
            "text",
            "position",
            "line",
            "character",
            "range",
            "start",
            "end",
            "context",
            "includeDeclaration",
            "diagnostics",
            "only",
            "triggerKind",
            "newName",
            "query",
            "options",
            "tabSize",
            "insertSpaces",
            "command",
            "arguments",
            "previousResultId",
            "contentChanges",
            "capabilities",
            "general",
            "positionEncodings",
            "initializationOptions",
            "debounceMs",
            "runTimeoutMs",
            "korvaPath",
            "format",
            "warnings",
            "mnemonicColumn",
            "operandColumn",
            "commentColumn",
            "stringBytes",
            "mnemonicInColumn1",
            "dataOverlap",
            "utf-8",
            "utf-16",
            "jsonrpc",
            "2.0",
            "id",
            "method",
            "params",
            "result",
            "error",
            "code",
            "message",
            "Content-Length: "};
}

// Keeps a pointer into data, which must outlive the session. An input shorter than the header
// leaves the remaining settings at their initial values and holds no records.
Session::Session(const std::uint8_t *data, std::size_t n)
    : in_(data), left_(n), trace_(std::getenv("KORVA_LSP_FUZZ_TRACE") != nullptr) {
    for (std::size_t k = 0; k < kHeader && left_; ++k, --left_)
        h_[k] = *in_++;
    switch (h_[1] & 3) {
    case 0: pieces_ = replay::Pieces::Whole; break;
    case 2: pieces_ = replay::Pieces::Cut; break;
    default: pieces_ = replay::Pieces::Burst; break;
    }
    // The limit runs from 1 to 249 in steps of 8. The added 1 keeps it from being 0, which would
    // mean no limit.
    if (h_[1] & 4) write_limit_ = 1 + (h_[1] >> 3) * 8u;
    for (std::size_t k = 0; k < 4; ++k)
        docs_[k].uri = kUris[k];
}

// The table's flag is true for a request. Methods that have an operation of their own are left
// out, and a made-up name fills an empty list so that a remainder by its size is defined. The
// map's order fixes which method a record's byte picks.
void Session::split(const std::map<std::string, bool> &table, std::vector<std::string> &requests,
                    std::vector<std::string> &notifications) {
    for (const auto &m : table) {
        if (m.first == "initialize" || m.first == "shutdown" || m.first == "exit") continue;
        if (m.second)
            requests.push_back(m.first);
        else if (m.first != "textDocument/didOpen" && m.first != "textDocument/didChange" &&
                 m.first != "textDocument/didClose")
            notifications.push_back(m.first); // those three are operations of their own
    }
    if (requests.empty()) requests.push_back("korva/none");
    if (notifications.empty()) notifications.push_back("korva/none");
}

void Session::methods(const std::map<std::string, bool> &table) {
    split(table, requests_, notifications_);
}

// Takes bytes that follow the current record, since next() has already moved in_ past it; the next
// record starts behind them. With 10 bytes left, a call for 40 gives 10.
std::string Session::literal(std::size_t n) {
    n = std::min(n, left_);
    std::string s(reinterpret_cast<const char *>(in_), n);
    in_ += n;
    left_ -= n;
    return s;
}

// Gives the id as JSON text, 7 or "r7" with its quotes. The sets of ids hold this form because
// take() dumps the ids of answers the same way.
std::string Session::new_id(bool string_id) {
    long k = next_id_++;
    last_id_ = string_id ? json("r" + std::to_string(k)).dump() : json(k).dump();
    return last_id_;
}

void Session::send_raw(std::string bytes, const std::string &id) {
    // Behind a length too large, the server finds the next message only when
    // a header follows the JSON text at once; else what the length takes is
    // lost, and every message that starts in it may be.
    if (window_ > 0) {
        if (!swallowing_ && bytes.compare(0, 16, "Content-Length: ") == 0)
            window_ = 0;
        else
            swallowing_ = true;
        // Say window_ is 41 and the 17 bytes of junk from Garbage come next: 24 remain. A request
        // sent then starts inside the window, so its id may stay unanswered although it has a
        // header, and its length brings window_ to 0.
        if (swallowing_ && !id.empty()) maybe_.insert(id);
        window_ -= std::min(window_, bytes.size());
        if (window_ == 0) swallowing_ = false;
    }
    replay::Step s;
    s.bytes = std::move(bytes);
    s.id = id;
    steps_.push_back(std::move(s));
}

// With expect false, the id counts as sent but as one that may go without an answer, and the step
// carries no id for delivered() to note.
void Session::send(const json &msg, bool request, bool expect) {
    json m = msg;
    m["jsonrpc"] = "2.0";
    std::string id;
    if (request) {
        id = new_id(false);
        m["id"] = json::parse(id);
        sent_ids_.insert(id);
        if (!expect) maybe_.insert(id);
    }
    // Text taken from the input need not be UTF-8, and dump() would throw on it without the
    // replace handler.
    send_raw(frame(m.dump(-1, ' ', false, json::error_handler_t::replace)), expect ? id : "");
}

// Only here does an answer become due: a request still queued or partly read when the session ends
// is not missed by check().
void Session::delivered(const replay::Step &s) {
    if (trace_) std::fprintf(stderr, "> %s\n", s.bytes.c_str());
    if (!s.id.empty()) expected_.insert(s.id);
}

// A position of the document: mostly in range, else past its last line or
// past its line's end, huge, or not a position at all (valid false).
json Session::position(Doc &d, Args &a, Position *mirror, bool &valid) {
    // Takes the same four bytes of the record in every mode, so the fields after it do not shift.
    // Modes 0 to 11 of 16 stay in range.
    const std::uint8_t mode = a.u8() % 16;
    const unsigned at = a.u16();
    const std::uint8_t c = a.u8();
    const Text &t = d.text;
    const std::size_t lines = t.proto_lines();
    std::size_t line = at % lines;
    // Asks for a character far past the line's end and converts the offset back, which gives the
    // line's length in units of the session's encoding. This relies on offset() stopping at the
    // line's end.
    auto length = [&](std::size_t l) {
        return t.position(t.offset({l, std::size_t(1) << 30}, encoding()), encoding()).character;
    };
    Position p;
    if (mode < 12) {
        std::size_t len = length(line);
        // A remainder could not get past character 255, so on long lines c is scaled instead: with
        // a length of 999, c = 255 gives 255 * 1000 / 256 = 996. On short lines the end itself can
        // be chosen, hence len + 1.
        p = {line, len < 256 ? c % (len + 1) : c * (len + 1) / 256};
    } else if (mode == 12) {
        // lines is a count and the last line's index is one less, so this is one to three lines
        // past the last.
        p = {lines + at % 3, c % 4u};
    } else if (mode == 13) {
        p = {line, length(line) + 1 + c % 4u};
    } else if (mode == 14) {
        // The values are huge but well-formed, so valid stays true and the mirror gets the same
        // numbers to apply.
        json j = {{"line", c & 1 ? json(2147483647) : json(line)},
                  {"character", c & 2 ? json(18446744073709551615ull) : json(4294967296ull)}};
        if (mirror) {
            mirror->line = j["line"].get<std::size_t>();
            mirror->character = j["character"].get<std::size_t>();
        }
        return j;
    } else {
        // Negative, fractional, a string, null, or without its character. The mirror is not set,
        // and the caller must not apply an edit that has such an end.
        valid = false;
        switch (c % 5) {
        case 0: return {{"line", -1}, {"character", 0}};
        case 1: return {{"line", line}, {"character", 1.5}};
        case 2: return {{"line", "3"}, {"character", 0}};
        case 3: return nullptr;
        default: return {{"line", line}};
        }
    }
    if (mirror) *mirror = p;
    return p;
}

// Walks back to the word's start and then forward to its end. A place just behind a word counts as
// in it: in "LD A", 2 gives LD and 3 gives A. With no word there the result is W, so it is never
// empty.
std::string Session::word(const Doc &d, unsigned at) const {
    const std::string &b = d.text.bytes();
    if (b.empty()) return "W";
    std::size_t i = at % b.size();
    while (i > 0 && word_char(b[i - 1]))
        --i;
    std::size_t e = i;
    while (e < b.size() && word_char(b[e]))
        ++e;
    return e > i ? b.substr(i, e - i) : "W";
}

// Text an edit inserts (4 bytes of the record).
std::string Session::piece(Doc &d, Args &a) {
    // Reads all four bytes whatever t is, so that the flags behind them keep their place; only t =
    // 26 takes more of the input. The remainders by recs.size() need at least one recording.
    const std::uint8_t t = a.u8() % 32, arg = a.u8();
    const unsigned wide = a.u16();
    const auto &recs = replay::recordings();
    if (t < 24) return kTokens[t];
    switch (t) {
    case 24:
    case 25: {
        const Text r(recs[wide % recs.size()].text);
        // korva_line() is called with numbers from 1, so the remainder is moved up by one.
        const std::size_t k = 1 + arg % r.korva_lines();
        return r.korva_line(k) + "\n";
    }
    case 26: return literal(arg % 64);
    case 27: return word(d, wide);
    case 28: return recs[wide % recs.size()].text;
    case 29: return "";
    case 30: return std::string(1 + arg % 4, '\n');
    // A NUL would end a C string at once, so the table cannot hold it and it is built here with
    // its length.
    default: return arg % 8 == 5 ? std::string(1, '\0') : kChars[arg % 8];
    }
}

// The entries of kNames at 2 and 10 are never reached: those values give L with a number and a
// name of 200 to 455 letters. The factor 97 spreads one byte over the first 24735 places of the
// document.
std::string Session::name(Doc &d, Args &a) {
    const std::uint8_t k = a.u8() % 16, arg = a.u8();
    if (k == 2) return "L" + std::to_string(arg);
    if (k == 10) return std::string(200 + arg, 'Z');
    if (k >= 12) return word(d, arg * 97u);
    return kNames[k];
}

// The params of any request or notification: every field the protocol's
// requests take, filled from the document and from what the server said.
json Session::params(Doc &d, Args &a) {
    // Takes eleven bytes of the record: two positions of four, the flags f and two for the name.
    // The byte for perturb() follows them in Request and Notify.
    bool valid = true;
    const json pos = position(d, a, nullptr, valid);
    const json end = position(d, a, nullptr, valid);
    const std::uint8_t f = a.u8();
    const std::string nm = name(d, a);
    json p;
    p["textDocument"] = {{"uri", d.uri}, {"version", d.version}};
    p["position"] = pos;
    p["range"] = {{"start", pos}, {"end", end}};
    json ctx = {{"includeDeclaration", (f & 1) != 0}, {"triggerKind", 1 + (f >> 2) % 3}};
    json diags = json::array();
    const json &published = diagnostics(d.uri);
    const std::size_t n = published.size();
    // Takes up to three neighbouring diagnostics, starting at f >> 4 sixteenths of the list: with
    // 32 of them and f >> 4 = 5, numbers 10, 11 and 12. The start is below n for any n but 0.
    for (std::size_t k = (f >> 4) * n / 16, m = 0; k < n && m < 3; ++k, ++m)
        diags.push_back(published[k]);
    ctx["diagnostics"] = diags;
    if (!action_kinds_.empty()) ctx["only"] = {action_kinds_[f % action_kinds_.size()]};
    p["context"] = ctx;
    p["newName"] = nm;
    p["query"] = f & 8 ? std::string() : nm;
    p["options"] = {{"tabSize", 1 + f % 8}, {"insertSpaces", (f & 2) != 0}};
    // parse() throws on bad text, so last_id_ must hold valid JSON even before the first request.
    p["id"] = json::parse(last_id_);
    if (!commands_.empty()) {
        p["command"] = commands_[f % commands_.size()];
        p["arguments"] = {d.uri, pos};
    }
    if (!result_id_.empty()) p["previousResultId"] = result_id_;
    return p;
}

// Mostly nothing; else a field dropped or of the wrong type, or params that
// are no object.
void Session::perturb(json &p, std::uint8_t how) {
    // One byte picks both the field, in the order of the keys, and the change. With the eight
    // fields that params() sets in any case, 27 gives field 3, options, and change 3, so options
    // becomes "wrong".
    if (how < 24 || !p.is_object() || p.empty()) return;
    auto it = p.begin();
    std::advance(it, how % p.size());
    switch (how % 8) {
    case 0:
    case 1:
    case 2: p.erase(it); break;
    case 3: *it = "wrong"; break;
    case 4: *it = 7; break;
    case 5: *it = nullptr; break;
    case 6: p = json::array(); break;
    default: p = "params"; break;
    }
}

void Session::op(Op o, Args a) {
    switch (o) {
    case Op::Request: {
        const std::uint8_t m = a.u8();
        Doc &d = docs_[a.u8() % 4];
        json p = params(d, a);
        const std::uint8_t how = a.u8();
        perturb(p, how);
        std::string method = requests_[m % requests_.size()];
        // The two highest values also change the method: 255 sends an unknown one with a string as
        // params, 254 a notification's name with an empty array. Both carry an id, so an answer is
        // still expected.
        if (how == 255) method = "korva/unknown";
        if (how == 254) method = notifications_[m % notifications_.size()];
        send({{"method", method}, {"params", p}}, true);
        break;
    }
    case Op::Edit: {
        Doc &d = docs_[a.u8() % 4];
        if (pending_doc_ && pending_doc_ != &d) {
            // a joined edit goes out before an edit of another document
            send(pending_edit_);
            // The mirror takes the edit only if the server can have applied it: the document is
            // open and no position of the message was malformed.
            if (pending_valid_ && pending_doc_->open) pending_doc_->text = pending_text_;
            pending_doc_ = nullptr;
        }
        if (!pending_doc_) {
            pending_doc_ = &d;
            // Works on a copy, so that d.text keeps the last text sent until the whole message
            // goes out.
            pending_text_ = d.text;
            pending_valid_ = true;
            pending_edit_ = {{"method", "textDocument/didChange"},
                             {"params",
                              {{"textDocument", {{"uri", d.uri}, {"version", d.version}}},
                               {"contentChanges", json::array()}}}};
        }
        // Positions of the text as the earlier changes of this message left it.
        Doc view{d.uri, d.open, pending_text_, d.version};
        Position from, to;
        bool valid = true;
        json start = position(view, a, &from, valid);
        json end = position(view, a, &to, valid);
        const std::string text = piece(view, a);
        const std::uint8_t f = a.u8();
        json change = {{"text", text}};
        // Without a range, the text replaces the whole document. The positions were read all the
        // same, to reach the bytes behind them.
        if (f & 16) {
            pending_text_.set(text);
        } else {
            change["range"] = {{"start", start}, {"end", end}};
            if (valid) {
                Span s = Positions(pending_text_, encoding()).span({from, to});
                // Start and end are drawn independently and may come reversed; the mirror then
                // replaces what lies between them.
                if (s.end < s.begin) std::swap(s.begin, s.end);
                pending_text_.replace(s.begin, s.end, text);
            }
        }
        // One malformed change spoils the whole message for the mirror, whatever the others are.
        pending_valid_ = pending_valid_ && valid;
        json &td = pending_edit_["params"]["textDocument"];
        // Bit 4 sends the version without advancing it, and bit 2 sends none. Joined changes each
        // advance it, so a message of two can raise it by 2.
        if (!(f & 4)) td["version"] = ++d.version;
        if (f & 2) td.erase("version");
        pending_edit_["params"]["contentChanges"].push_back(change);
        // With bit 1 the message waits. It goes out with the next edit of this document that lacks
        // the bit, or before an edit of another document, a different operation or the end of the
        // input.
        if (!(f & 1)) {
            send(pending_edit_);
            if (pending_valid_ && d.open) d.text = pending_text_;
            pending_doc_ = nullptr;
        }
        break;
    }
    case Op::Open:
    case Op::OpenText: {
        Doc &d = docs_[a.u8() % 4];
        std::string text;
        if (o == Op::Open) {
            const auto &recs = replay::recordings();
            text = recs[a.u16() % recs.size()].text;
        } else {
            // The text's first part comes from behind the record and its length from the record;
            // piece() then reads on in the record where the length ended.
            text = literal(a.u8());
            text += piece(d, a);
        }
        // The version comes from the record as it is, so opening a document again can move it
        // backwards.
        d.version = a.u8();
        d.open = true;
        d.text.set(text);
        send({{"method", "textDocument/didOpen"},
              {"params",
               {{"textDocument",
                 {{"uri", d.uri},
                  {"languageId", "korva"},
                  {"version", d.version},
                  {"text", text}}}}}});
        break;
    }
    case Op::Replace: {
        Doc &d = docs_[a.u8() % 4];
        const auto &recs = replay::recordings();
        const std::string &text = recs[a.u16() % recs.size()].text;
        // The change is sent for a closed document too, but then the mirror stays as it is.
        if (d.open) d.text.set(text);
        send({{"method", "textDocument/didChange"},
              {"params",
               {{"textDocument", {{"uri", d.uri}, {"version", ++d.version}}},
                {"contentChanges", {{{"text", text}}}}}}});
        break;
    }
    case Op::Close: {
        Doc &d = docs_[a.u8() % 4];
        d.open = false;
        // Later requests for the closed document get positions of an empty text.
        d.text.set("");
        send({{"method", "textDocument/didClose"},
              {"params", {{"textDocument", {{"uri", d.uri}}}}}});
        break;
    }
    case Op::Notify: {
        const std::uint8_t m = a.u8();
        Doc &d = docs_[a.u8() % 4];
        json p = params(d, a);
        perturb(p, a.u8());
        send({{"method", notifications_[m % notifications_.size()]}, {"params", p}});
        break;
    }
    case Op::Cancel: {
        const std::uint8_t k = a.u8();
        // The last id may have been answered already. Bit 2 wins over bit 1: k = 3 cancels "r3". A
        // cancelled request stays expected, as it still needs an answer.
        json id = json::parse(last_id_);
        if (k & 1) id = next_id_; // one not sent yet
        if (k & 2) id = "r" + std::to_string(k);
        send({{"method", "$/cancelRequest"}, {"params", {{"id", id}}}});
        break;
    }
    case Op::Fate: {
        replay::Fate f;
        const std::uint8_t k = a.u8() % 8;
        f.ticks = a.u8() % 4;
        f.keep = a.u8();
        const std::uint8_t sig = a.u8();
        static const int kSignals[] = {9, 15, 11, 6, 25, 2, 1, 64};
        f.signal = kSignals[sig % 8];
        // Values 3 to 6 change how runs end. The other four leave them as recorded, though still
        // with the ticks read above.
        if (k == 3) f.kind = replay::Fate::Cut;
        if (k == 4) f.kind = replay::Fate::Signal;
        if (k == 5) f.kind = replay::Fate::Silent;
        if (k == 6) f.kind = replay::Fate::NotStarted;
        replay::set_fate(f); // when the client gets this far

        break;
    }
    case Op::Pause: {
        replay::Step s;
        s.kind = replay::Step::Pause;
        steps_.push_back(s);
        break;
    }
    case Op::Block: {
        replay::Step s;
        // The same operation stops the client's reading and starts it again, by turns.
        blocked_ = !blocked_;
        s.kind = blocked_ ? replay::Step::Block : replay::Step::Unblock;
        steps_.push_back(s);
        break;
    }
    case Op::Garbage: {
        const std::uint8_t k = a.u8() % 6, arg = a.u8();
        Doc &d = docs_[a.u8() % 4];
        json hover = {
            {"jsonrpc", "2.0"},
            {"method", "textDocument/hover"},
            {"params",
             {{"textDocument", {{"uri", d.uri}}}, {"position", {{"line", 0}, {"character", 0}}}}}};
        switch (k) {
        case 0: { // a body that is not JSON (no colon: no header hides in it)
            std::string b = literal(arg % 48);
            std::replace(b.begin(), b.end(), ':', '.');
            send_raw("Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b);
            break;
        }
        case 1: send_raw("X-Junk: 1\r\n\r\njunk"); break;
        case 2: {
            static const char *const kBad[] = {"-5", "x1", "99999999999", ""};
            send_raw(std::string("Content-Length: ") + kBad[arg % 4] + "\r\n\r\n{}");
            break;
        }
        default: { // a request of a wrong length: lost, or taken with the next message
            const std::string id = new_id(false);
            hover["id"] = json::parse(id);
            sent_ids_.insert(id);
            maybe_.insert(id);
            const std::string body = hover.dump();
            std::size_t len = body.size();
            // Shortens the length by 1 up to all of it, so the body's tail follows the message
            // without a header.
            if (k == 3) len -= 1 + arg % len;
            if (k == 4) {
                len += 1 + arg * 4u;
                send_raw("Content-Length: " + std::to_string(len) + "\r\n\r\n" + body);
                // Set after send_raw(), which would otherwise count this message's own bytes
                // against the window. The excess is 1 to 1021 bytes.
                window_ = 1 + arg * 4u;
                swallowing_ = false;
                break;
            }
            if (k == 5) { // the input's bytes as they are: no id is followed any more
                // Raw bytes can form requests with ids of their own, so neither an unknown or
                // repeated answer nor a missing one proves a fault from here on.
                complete_ = false;
                strict_ = false;
                send_raw(literal(arg));
                break;
            }
            send_raw("Content-Length: " + std::to_string(len) + "\r\n\r\n" + body);
            break;
        }
        }
        break;
    }
    case Op::Reuse: {
        const std::uint8_t m = a.u8(), k = a.u8();
        // Sends an object from an earlier answer back whole as params, as requests that resolve an
        // item do, but to a method chosen independently of its source.
        json p = items_.empty() ? json::object() : items_[k % items_.size()];
        send({{"method", requests_[m % requests_.size()]}, {"params", p}}, true);
        break;
    }
    case Op::Shutdown: send({{"method", "shutdown"}}, true); break;
    case Op::Exit:
        send({{"method", "exit"}});
        // Ends the decoding only; steps already queued still go out.
        ended_ = true;
        break;
    case Op::Term: {
        replay::Step s;
        s.kind = replay::Step::Term;
        steps_.push_back(s);
        // After a signal the server writes nothing more: neither what waits
        // for a client that stopped reading nor the answers that wait for
        // runs of korva (a code action's fixes are checked by runs).
        complete_ = false;
        ended_ = true;
        break;
    }
    case Op::Answer: {
        const std::uint8_t k = a.u8();
        // Answers the server's oldest open request. With none waiting, the record's byte becomes
        // the id and the answer belongs to nothing.
        json id = k;
        if (!server_requests_.empty()) {
            id = server_requests_.front();
            server_requests_.pop_front();
        }
        json msg = {{"jsonrpc", "2.0"}, {"id", id}};
        if (k & 1)
            msg["error"] = {{"code", -32800}, {"message", "cancelled"}};
        else
            msg["result"] = k & 2 ? json{{"applied", true}} : json(nullptr);
        send_raw(frame(msg.dump()));
        break;
    }
    case Op::Reinit: {
        send({{"method", "initialize"}, {"params", {{"capabilities", json::object()}}}}, true);
        break;
    }
    }
}

bool Session::next(replay::Step &s) {
    // A loop, because a record may queue nothing, as a joined edit or a Fate does, and the header
    // may leave out both opening messages.
    while (steps_.empty()) {
        if (!started_) {
            started_ = true;
            const std::uint8_t h0 = h_[0];
            json enc = json::array({"utf-16"});
            if (h0 & 1) enc = {"utf-8", "utf-16"};
            json io = json::object();
            if (!(h0 & 2)) io["debounceMs"] = 0;
            if (h0 & 4) io["korvaPath"] = "/nowhere/korva-missing";
            if (h0 & 8)
                io["warnings"] = {
                    {"stringBytes", false}, {"mnemonicInColumn1", false}, {"dataOverlap", false}};
            if (h0 & 16) io["debounceMs"] = "soon"; // of the wrong type: initialize fails
            if (h0 & 128) {
                // The columns rise whatever the byte is: the first is at most 15, the second at
                // most 15 + 1 + 15 = 31, and the third is 32.
                const unsigned m = h_[3] % 16;
                io["format"] = {{"mnemonicColumn", m},
                                {"operandColumn", m + 1 + (h_[3] >> 4)},
                                {"commentColumn", 32}};
            }
            replay::Fate f;
            f.ticks = h_[2] % 4;
            replay::set_fate(f);
            // The mirror counts in UTF-8 units only if that encoding was offered in an initialize
            // that is sent and does not fail.
            utf8_ = (h0 & 1) && !(h0 & 16) && !(h0 & 32);
            if (!(h0 & 32))
                send({{"method", "initialize"},
                      {"params",
                       {{"processId", nullptr},
                        {"capabilities", {{"general", {{"positionEncodings", enc}}}}},
                        {"initializationOptions", io}}}},
                     true);
            if (!(h0 & 64)) send({{"method", "initialized"}, {"params", json::object()}});
            continue;
        }
        if (ended_) return false;
        if (left_ == 0 || records_ == kMaxRecords) {
            // Set before the last joined edit is queued, so that the call after it finds the
            // session over. The mirror needs no update any more.
            ended_ = true;
            if (pending_doc_) {
                send(pending_edit_);
                pending_doc_ = nullptr;
                continue;
            }
            return false;
        }
        ++records_;
        const std::size_t n = std::min(kRecord, left_);
        // The last record may be short. Moving in_ and left_ on before op() runs is what lets
        // literal() take the bytes behind the record.
        Args a{in_ + 1, n - 1};
        const Op o = op_table()[in_[0] % 64];
        in_ += n;
        left_ -= n;
        // Sends a waiting edit first, so that the operation meets the same text in the server and
        // in the mirror.
        if (pending_doc_ && o != Op::Edit) {
            send(pending_edit_);
            if (pending_valid_ && pending_doc_->open) pending_doc_->text = pending_text_;
            pending_doc_ = nullptr;
        }
        op(o, a);
    }
    s = std::move(steps_.front());
    steps_.pop_front();
    if (s.kind == replay::Step::Bytes) sent_ += s.bytes;
    static const char *const kKinds[] = {"", "(pause)", "(the client stops reading)",
                                         "(the client reads again)", "(SIGTERM)"};
    // The strings follow the order of Step::Kind; a kind added there needs its text here at the
    // same place.
    if (trace_ && s.kind != replay::Step::Bytes) std::fprintf(stderr, "%s\n", kKinds[s.kind]);
    return true;
}

// What a message of the server's is, read without building it (a publication
// of thousands of diagnostics is read once, not built): whether it is an
// object, its keys, its id and method, and its params' uri.
struct Outline : nlohmann::json_sax<json> {
    // depth counts the open objects and arrays, and events the values begun, so the outermost
    // value is event 0.
    int depth = 0, events = 0;
    bool object = false, id = false, method = false, result = false, error = false;
    // Stays null when the id is missing, null or of a type that at() gets no value for.
    json id_value;
    std::string method_name, uri, key1, key2;

    // Runs once for each value, with v null where only its presence matters. In
    // {"params":{"uri":"x"}} the string arrives at depth 2 with key1 params and key2 uri. Deeper
    // values, such as a diagnostic's fields, are only counted.
    void at(const json *v) {
        if (events++ == 0) return;
        if (depth == 1) {
            id = id || key1 == "id";
            method = method || key1 == "method";
            result = result || key1 == "result";
            error = error || key1 == "error";
            if (v && key1 == "id") id_value = *v;
            if (v && key1 == "method" && v->is_string()) method_name = v->get<std::string>();
        } else if (depth == 2 && v && key1 == "params" && key2 == "uri" && v->is_string()) {
            uri = v->get<std::string>();
        }
    }
    bool null() override { return at(nullptr), true; }
    bool boolean(bool) override { return at(nullptr), true; }
    bool number_integer(number_integer_t v) override {
        const json j = v;
        return at(&j), true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        const json j = v;
        return at(&j), true;
    }
    bool number_float(number_float_t, const string_t &) override { return at(nullptr), true; }
    bool string(string_t &v) override {
        const json j = v;
        return at(&j), true;
    }
    bool binary(binary_t &) override { return at(nullptr), true; }
    bool start_object(std::size_t) override {
        if (events == 0) object = true;
        // Must come before the depth rises, so that the object counts as the value of its key in
        // the object around it.
        at(nullptr);
        ++depth;
        return true;
    }
    bool key(string_t &k) override {
        if (depth == 1) key1 = k;
        if (depth == 2) key2 = k;
        return true;
    }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override {
        at(nullptr);
        ++depth;
        return true;
    }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return false;
    }
};

void Session::received(const char *data, std::size_t n) {
    out_.feed(data, n);
    FrameReader::Frame f;
    // A call may bring part of a frame or several; out_ keeps an unfinished one for the next call.
    while (out_.next(f)) {
        if (f.error) fault("the server wrote a bad frame: " + f.text);
        if (trace_) std::fprintf(stderr, "< %s\n", f.text.c_str());
        Outline o;
        if (!json::sax_parse(f.text, &o) || !o.object)
            fault("the server wrote a message that is no JSON object: " + f.text);
        take(o, f.text);
    }
}

// What the server said: checked, and kept for the requests that follow.
void Session::take(const Outline &o, const std::string &text) {
    if (o.method) {
        if (o.method_name == "textDocument/publishDiagnostics" && !o.uri.empty()) {
            // Replaces an earlier text for the same document. The parsed list goes too, so that
            // diagnostics() cannot give an outdated one.
            unread_diagnostics_[o.uri] = text; // read when a request takes them
            diagnostics_.erase(o.uri);
        }
        // Keeps at most eight ids, for Answer; more are dropped, which leaves those requests
        // unanswered.
        if (o.id && server_requests_.size() < 8) server_requests_.push_back(o.id_value);
        return;
    }
    if (!o.id) fault("the server wrote a message with neither method nor id: " + text);
    // The two flags are equal exactly when both members are present or both are absent.
    if (o.result == o.error) fault("an answer with both or neither of result and error: " + text);
    if (o.id_value.is_null()) return; // a message the server could not read
    const std::string id = o.id_value.dump();
    if (strict_) {
        if (!sent_ids_.count(id)) fault("an answer to no request: " + text);
        if (!answered_.insert(id).second) fault("a request answered twice: " + text);
    }
    // What later requests take of an answer: the capabilities, items, a result id.
    if (!o.result || text.size() > 32 * 1024) return;
    // Longer answers have passed the checks above but are not parsed, which keeps big results from
    // slowing each session down.
    const json msg = json::parse(text);
    const json &r = msg["result"];
    if (r.is_object() && r.contains("capabilities") && r["capabilities"].is_object()) {
        capabilities_ = r["capabilities"];
        auto ex = capabilities_.find("executeCommandProvider");
        if (ex != capabilities_.end() && ex->is_object() && ex->contains("commands") &&
            (*ex)["commands"].is_array())
            for (const json &c : (*ex)["commands"])
                if (c.is_string()) commands_.push_back(c.get<std::string>());
        auto ca = capabilities_.find("codeActionProvider");
        if (ca != capabilities_.end() && ca->is_object() && ca->contains("codeActionKinds") &&
            (*ca)["codeActionKinds"].is_array())
            for (const json &c : (*ca)["codeActionKinds"])
                if (c.is_string()) action_kinds_.push_back(c.get<std::string>());
    }
    const json *list = &r;
    if (r.is_object() && r.contains("items") && r["items"].is_array()) list = &r["items"];
    if (list->is_array())
        for (std::size_t k = 0; k < list->size() && k < 4; ++k)
            if ((*list)[k].is_object()) {
                // Once 32 items are held, new ones overwrite neighbouring places that start at
                // next_id_ % 32, so old and new ones stay mixed and a replayed input makes the
                // same choice.
                if (items_.size() < 32)
                    items_.push_back((*list)[k]);
                else
                    items_[(next_id_ + k) % items_.size()] = (*list)[k];
            }
    if (r.is_object() && r.contains("resultId") && r["resultId"].is_string())
        result_id_ = r["resultId"].get<std::string>();
}

// Parses a publication on first use and keeps at most its first 32 entries. The reference is good
// until the server's next publication for this uri erases the list.
const json &Session::diagnostics(const std::string &uri) {
    auto raw = unread_diagnostics_.find(uri);
    if (raw != unread_diagnostics_.end()) {
        json d = json::array();
        // With exceptions off, unreadable text gives a value that is no object, and the list stays
        // empty.
        const json msg = json::parse(raw->second, nullptr, false);
        if (msg.is_object() && msg.contains("params") && msg["params"].is_object() &&
            msg["params"].contains("diagnostics") && msg["params"]["diagnostics"].is_array()) {
            const json &all = msg["params"]["diagnostics"];
            for (std::size_t k = 0; k < all.size() && k < 32; ++k)
                d.push_back(all[k]);
        }
        diagnostics_[uri] = std::move(d);
        unread_diagnostics_.erase(raw);
    }
    static const json none = json::array();
    auto it = diagnostics_.find(uri);
    return it == diagnostics_.end() ? none : it->second;
}

// To be called after the session: an id is at fault when it was delivered, has no answer and is
// not in maybe_. A session cut off by Term, or one that sent raw input, proves nothing and is
// skipped.
void Session::check() const {
    if (!complete_ || !strict_) return;
    for (const std::string &id : expected_)
        if (!answered_.count(id) && !maybe_.count(id))
            fault("request " + id + " was read by the server and got no answer");
}

} // namespace korva::lsp::fuzz
