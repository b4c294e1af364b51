// The protocol layer without a process: the framing on bytes cut at every
// place and on wrong lengths, and the method table (the capabilities follow
// from what is registered; every error goes back on one path).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/endpoint.h"
#include "protocol/framing.h"

using namespace korva::lsp;

namespace {

std::string msg(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"m"})";
}

// What the reader gives for bytes fed in pieces of step: "B:<body>" or "E:<error>".
std::vector<std::string> frames(const std::string &bytes, std::size_t step) {
    FrameReader r;
    std::vector<std::string> out;
    FrameReader::Frame f;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        r.feed(bytes.data() + at, std::min(step, bytes.size() - at));
        while (r.next(f))
            out.push_back((f.error ? "E:" : "B:") + f.text);
    }
    return out;
}

} // namespace

TEST(Framing, WrongLengthsLoseNoFollowingMessage) {
    const std::string a = msg(1), b = msg(2);
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"right", frame(a) + frame(b), {"B:" + a, "B:" + b}},
        {"LF line ends",
         "Content-Length: " + std::to_string(a.size()) + "\n\n" + a + frame(b),
         {"B:" + a, "B:" + b}},
        {"too small: the body is cut, the next header follows its rest",
         "Content-Length: 10\r\n\r\n" + a + frame(b),
         {"B:" + a.substr(0, 10), "B:" + b}},
        {"too large, the next message inside the length",
         "Content-Length: " + std::to_string(a.size() + 12) + "\r\n\r\n" + a + frame(b),
         {"B:" + a, "B:" + b}},
        {"too large past everything that follows",
         "Content-Length: 5000\r\n\r\n" + a + frame(b),
         {"B:" + a, "B:" + b}},
        {"a header without a length, then a message",
         "Content-Type: x\r\n\r\n{}" + frame(b),
         {"E:header without Content-Length", "B:" + b}},
        {"a bad length, then a message",
         "Content-Length: ten\r\n\r\n{}" + frame(b),
         {"E:Content-Length is not a number", "B:" + b}},
        {"a length in any case, after another header",
         "Content-Type: x\r\ncontent-LENGTH: " + std::to_string(a.size()) + "\r\n\r\n" + a,
         {"B:" + a}},
        {"a body that holds the header's words",
         frame(R"({"t":"Content-Length: 5\r\n\r\n"})") + frame(b),
         {R"(B:{"t":"Content-Length: 5\r\n\r\n"})", "B:" + b}},
    };
    for (const Case &c : cases)
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, c.bytes.size()})
            EXPECT_EQ(frames(c.bytes, step), c.want) << c.what << ", pieces of " << step;
}

// A message that arrives in small pieces is read in a time that grows with
// its size, not with its size times the number of pieces: neither the header
// nor the part of the body already there is searched again with each piece
// (4 MiB in pieces of 16 bytes took 12 s when they were, 0.04 s now).
TEST(Framing, BodyInSmallPiecesIsNotSearchedAgain) {
    const std::string body = R"({"t":")" + std::string(4u << 20, 'x') + R"("})";
    const std::string bytes = frame(body) + frame(msg(2));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> got = frames(bytes, 16);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "B:" + body);
    EXPECT_EQ(got[1], "B:" + msg(2));
    EXPECT_LT(s, 3.0) << "4 MiB in pieces of 16 bytes";
}

TEST(Endpoint, OneTableGivesTheCapabilitiesAndOnePathTheErrors) {
    std::vector<json> sent;
    Endpoint e([&](const json &m) { sent.push_back(m); });
    e.request<NoParams>("initialize", nullptr, [](const NoParams &) { return json::object(); });
    e.request<PositionParams>("a/pos", {{"aProvider", true}, {"sync", {{"x", 1}}}},
                              [](const PositionParams &p) { return json(p.position.line); });
    e.request<NoParams>("a/fail", nullptr, [](const NoParams &) -> json {
        throw ProtocolError(kRequestFailed, "no");
    });
    e.notification<NoParams>("a/note", {{"sync", {{"y", 2}}}}, [](const NoParams &) {});
    EXPECT_EQ(e.capabilities(), json({{"aProvider", true}, {"sync", {{"x", 1}, {"y", 2}}}}));
    auto ask = [&](const json &m) {
        sent.clear();
        e.handle(m.dump());
        return sent.empty() ? json() : sent.back();
    };
    EXPECT_EQ(ask({{"id", 1}, {"method", "a/pos"}})["error"]["code"], kNotInitialized);
    EXPECT_TRUE(ask({{"id", 2}, {"method", "initialize"}}).contains("result"));
    EXPECT_EQ(ask({{"id", 3}, {"method", "initialize"}})["error"]["code"], kInvalidRequest);
    json pos = {{"textDocument", {{"uri", "u"}}}, {"position", {{"line", 4}, {"character", 0}}}};
    EXPECT_EQ(ask({{"id", 4}, {"method", "a/pos"}, {"params", pos}})["result"], 4);
    pos["position"]["line"] = -1;
    EXPECT_EQ(ask({{"id", 5}, {"method", "a/pos"}, {"params", pos}})["error"]["code"],
              kInvalidParams);
    EXPECT_EQ(ask({{"id", 6}, {"method", "a/fail"}})["error"]["code"], kRequestFailed);
    EXPECT_EQ(ask({{"id", 7}, {"method", "a/none"}})["error"]["code"], kMethodNotFound);
    EXPECT_TRUE(ask({{"method", "a/none"}}).is_null()); // an unknown notification: no answer
    EXPECT_TRUE(ask({{"method", "a/pos"}, {"params", pos}}).is_null());
}
