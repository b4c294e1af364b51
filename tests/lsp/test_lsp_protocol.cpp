// korva-lsp driven over pipes: the real server, the real korva beside it,
// tables of messages and the answers they must get.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "lsp_client.h"

using lsptest::Client;
using lsptest::json;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;
const std::string kUri = "file:///work/prog.asm";

json pos(int line, int ch) {
    return {{"line", line}, {"character", ch}};
}
json at(const std::string &uri, int line, int ch) {
    return {{"textDocument", {{"uri", uri}}}, {"position", pos(line, ch)}};
}
json doc(const std::string &uri) {
    return {{"textDocument", {{"uri", uri}}}};
}
json range(int l1, int c1, int l2, int c2) {
    return {{"start", pos(l1, c1)}, {"end", pos(l2, c2)}};
}

// The diagnostics published next for uri; the server's hints (severity 4:
// unused labels, short jumps) only with hints, as the tests of them ask.
json diagnostics(Client &c, const std::string &uri = kUri, int timeout_ms = 30000,
                 bool hints = false) {
    for (;;) {
        json n = c.notification("textDocument/publishDiagnostics", timeout_ms);
        if (n.is_discarded()) return n;
        if (n["params"]["uri"] != uri) continue;
        json out = json::array();
        for (const json &d : n["params"]["diagnostics"])
            if (hints || d["severity"] != 4) out.push_back(d);
        return out;
    }
}

// The document's diagnostics once its reading is in: the run's go out at once and again
// with the reading's detail, and a code action request is answered only after both.
json settled_diagnostics(Client &c, const std::string &uri = kUri) {
    json first = diagnostics(c, uri);
    if (first.is_discarded()) return first;
    c.request("textDocument/codeAction", {{"textDocument", {{"uri", uri}}},
                                          {"range",
                                           {{"start", {{"line", 0}, {"character", 0}}},
                                            {"end", {{"line", 0}, {"character", 0}}}}},
                                          {"context", {{"diagnostics", json::array()}}}});
    json last = first;
    for (;;) {
        json more = diagnostics(c, uri, 0);
        if (more.is_discarded()) return last;
        last = more;
    }
}

std::string hover_text(Client &c, int line, int ch, const std::string &uri = kUri) {
    json r = c.request("textDocument/hover", at(uri, line, ch));
    if (!r.contains("result") || r["result"].is_null()) return "";
    return r["result"]["contents"]["value"].get<std::string>();
}

// A server in a private TMPDIR; the end checks that it leaves nothing behind
// and exits with 0 after shutdown.
struct Session {
    lsptest::ServerTemp tmp;
    Client c;
    explicit Session(std::vector<std::string> args = {}) : c(std::move(args), tmp.env()) {}
    void finish() {
        json r = c.request("shutdown", nullptr);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        c.notify("exit", nullptr);
        EXPECT_EQ(c.wait_exit(), 0);
        EXPECT_TRUE(lsptest::runs_of(c).empty());
        EXPECT_EQ(tmp.left(), std::vector<std::string>{});
    }
};

std::string example(const std::string &rel) {
    return korvatest::file_bytes(kRoot + "/" + rel);
}

// 100,000 names in sorted order: korva's symbol tree makes this slow.
std::string slow_source() {
    std::string s = ".DEVICE ZEV5602\n";
    char b[64];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(b, sizeof b, "S%06d EQU %d\n", i, i % 1000);
        s += b;
    }
    return s + " END\n";
}

// --- lifecycle ------------------------------------------------------------

TEST(LspProtocol, VersionAndHelp) {
    korvatest::Shell v = lsptest::server_shell("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "korva-lsp 1.0.0" + std::string(lsptest::kConsoleEol));
    korvatest::Shell h = lsptest::server_shell("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("--korva PATH"), std::string::npos);
}

TEST(LspProtocol, Lifecycle) {
    Session s;
    json early = s.c.request("textDocument/hover", at(kUri, 0, 0));
    EXPECT_EQ(early["error"]["code"], -32002);
    json init = s.c.start();
    const json &caps = init["result"]["capabilities"];
    EXPECT_EQ(caps["positionEncoding"], "utf-16");
    EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
    for (const char *p :
         {"hoverProvider", "definitionProvider", "referencesProvider", "documentHighlightProvider",
          "documentSymbolProvider", "workspaceSymbolProvider", "inlayHintProvider"})
        EXPECT_EQ(caps[p], true) << p;
    EXPECT_EQ(init["result"]["serverInfo"]["version"], "1.0.0");
    EXPECT_EQ(s.c.request("initialize", {{"capabilities", json::object()}})["error"]["code"],
              -32600);
    json sd = s.c.request("shutdown", nullptr);
    EXPECT_TRUE(sd.contains("result") && sd["result"].is_null());
    EXPECT_EQ(s.c.request("textDocument/hover", at(kUri, 0, 0))["error"]["code"], -32600);
    s.c.notify("exit", nullptr);
    EXPECT_EQ(s.c.wait_exit(), 0);
    EXPECT_EQ(s.tmp.left(), std::vector<std::string>{});
}

TEST(LspProtocol, ExitWithoutShutdownIsOne) {
    for (bool eof : {false, true}) {
        lsptest::ServerTemp tmp;
        Client c({}, tmp.env());
        c.start();
        c.open(kUri, example("examples/blink5602.asm"));
        ASSERT_FALSE(diagnostics(c).is_discarded());
        if (eof)
            c.close_input();
        else
            c.notify("exit", nullptr);
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_EQ(tmp.left(), std::vector<std::string>{});
    }
}

// --- bad input --------------------------------------------------------------

TEST(LspProtocol, BadInputGetsAClearAnswer) {
    struct Case {
        const char *what;
        std::string bytes;
        int code; // 0: no answer at all
    };
    std::string big = std::to_string(64ull * 1024 * 1024 + 1);
    const Case cases[] = {
        {"header without Content-Length", "Content-Type: x\r\n\r\n{}", -32700},
        {"negative length", "Content-Length: -5\r\n\r\n{}", -32700},
        {"non-numeric length", "Content-Length: ten\r\n\r\n{}", -32700},
        {"length over 64 MiB", "Content-Length: " + big + "\r\n\r\n{}", -32700},
        {"body not JSON", "Content-Length: 9\r\n\r\n{\"jsonrpc", -32700},
        {"body not an object", "Content-Length: 7\r\n\r\n[1,2,3]", -32600},
        {"unknown method", R"({"jsonrpc":"2.0","id":7,"method":"korva/nothing","params":{}})",
         -32601},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"korva/nothing","params":{}})", 0},
        {"params of the wrong type",
         R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover","params":{"textDocument":{"uri":5},"position":{"line":0,"character":0}}})",
         -32602},
        {"negative position",
         R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///x.asm"},"position":{"line":-1,"character":0}}})",
         -32602},
        {"position not an object",
         R"({"jsonrpc":"2.0","id":10,"method":"textDocument/definition","params":{"textDocument":{"uri":"file:///x.asm"},"position":"here"}})",
         -32602},
        {"id of the wrong type", R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})", -32600},
        {"params nested 100,000 levels deep",
         R"({"jsonrpc":"2.0","id":11,"method":"textDocument/hover","params":)" +
             std::string(100000, '[') + std::string(100000, ']') + "}",
         -32600},
        {"a malformed notification",
         R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":7}})", 0},
    };
    Session s;
    s.c.start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string b = k.bytes;
        if (b.rfind("Content-", 0) != 0)
            b = "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
        s.c.raw(b);
        if (k.code != 0) {
            json e = s.c.next();
            ASSERT_FALSE(e.is_discarded());
            EXPECT_EQ(e["error"]["code"], k.code) << e.dump();
        }
        // The server goes on: the next request gets its own answer at once.
        json w = s.c.request("workspace/symbol", {{"query", ""}});
        EXPECT_TRUE(w.contains("result")) << w.dump();
    }
    s.finish();
}

TEST(LspProtocol, KorvaMissing) {
    Session s({"--korva", "/nonexistent/korva"});
    s.c.start();
    json m = s.c.notification("window/showMessage");
    ASSERT_FALSE(m.is_discarded());
    EXPECT_EQ(m["params"]["type"], 1);
    EXPECT_NE(m["params"]["message"].get<std::string>().find("/nonexistent/korva"),
              std::string::npos);
    s.c.open(kUri, example("examples/blink5602.asm"));
    json d = diagnostics(s.c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0]["message"].get<std::string>().find("looked in /nonexistent/korva"),
              std::string::npos);
    s.finish();
}

TEST(LspProtocol, KorvaPathRelativeToTheServersDirectory) {
    // The run starts in the document's directory: a relative --korva is taken
    // from where the server was started.
    std::string beside = std::string(KORVA_LSP_BINARY);
    beside = beside.substr(0, beside.rfind('/') + 1) + "korva";
    std::string rel = std::filesystem::relative(beside).string();
    ASSERT_NE(rel[0], '/');
    Session s({"--korva", rel});
    s.c.start();
    s.c.open(kUri, ".DEVICE ZEV5602\n FOO\n END\n");
    json d = diagnostics(s.c);
    ASSERT_EQ(d.size(), 1u) << d.dump();
    EXPECT_EQ(d[0]["code"], "O");
    s.finish();
}

TEST(LspProtocol, KorvaPathOption) {
    // initializationOptions.korvaPath overrides the command line.
    Session s({"--korva", "/nonexistent/korva"});
    std::string beside = std::string(KORVA_LSP_BINARY);
    beside = beside.substr(0, beside.rfind('/') + 1) + "korva";
    s.c.start({{"korvaPath", beside}});
    s.c.open(kUri, example("examples/blink5602.asm"));
    EXPECT_EQ(diagnostics(s.c), json::array());
    s.finish();
}

// --- diagnostics ------------------------------------------------------------

TEST(LspProtocol, DiagnosticsAreKorvasErrorsInConsoleOrder) {
    Session s;
    s.c.start({{"warnings",
                {{"stringBytes", false}, {"mnemonicInColumn1", false}, {"dataOverlap", false}}}});
    int n = 0;
    for (const char *dir : {"examples", "docs/examples"}) {
        for (const std::string &name : korvatest::files_ending(kRoot + "/" + dir, ".asm")) {
            SCOPED_TRACE(name);
            std::string src = example(std::string(dir) + "/" + name);
            korvatest::Result r = korvatest::assemble(src);
            std::string uri = "file:///w/" + name;
            s.c.open(uri, src);
            json d = diagnostics(s.c, uri);
            std::string letters;
            bool fatal = false;
            for (const json &x : d) {
                EXPECT_EQ(x["source"], "korva");
                EXPECT_EQ(x["severity"], 1);
                if (x.contains("code"))
                    letters += x["code"].get<std::string>();
                else
                    fatal = x["message"].get<std::string>().rfind("Fatal Error -- ", 0) == 0;
            }
            EXPECT_EQ(letters, korvatest::error_letters(r.out));
            EXPECT_EQ(fatal, r.status == 255);
            s.c.notify("textDocument/didClose", doc(uri));
            ++n;
        }
    }
    EXPECT_GT(n, 25);
    s.finish();
}

TEST(LspProtocol, DiagnosticLines) {
    struct Case {
        const char *what;
        std::string src;
        json want; // [[line, startChar, endChar, code, message], ...]
    };
    const Case cases[] = {
        {"clean", ".DEVICE ZEV5602\n NOP\n END\n", json::array()},
        {"one error, on the name korva does not know",
         ".DEVICE ZEV5602\n\tJMP DONE ; x\n END\n",
         {{1, 5, 9, "U", "Undefined Label: DONE"}}},
        {"two errors in order",
         ".DEVICE ZEV5602\n FOO\n LD A,#300\n END\n",
         {{1, 1, 4, "O", "Illegal Opcode"},
          {2, 1, 10, "V", "Illegal Value: 300 (012CH); an immediate byte is 0..255 (0FFH)"}}},
        {"no END: on the line past the last",
         ".DEVICE ZEV5602\n NOP\n",
         {{2, 0, 0, "*", "Illegal or Missing Statement"}}},
        {"fatal error on line 1",
         " NOP\n END\n",
         {{0, 1, 4, nullptr, "Fatal Error -- ZEVx Device Selection Error"}}},
        {"CR LF",
         ".DEVICE ZEV5602\r\n LD A,#300\r\n END\r\n",
         {{1, 1, 10, "V", "Illegal Value: 300 (012CH); an immediate byte is 0..255 (0FFH)"}}},
        {"a lone CR ends a protocol line, not korva's",
         ".DEVICE ZEV5602\n; a\rb\n LD A,#300\n END\n",
         {{3, 1, 10, "V", "Illegal Value: 300 (012CH); an immediate byte is 0..255 (0FFH)"}}},
    };
    Session s;
    s.c.start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        s.c.open(kUri, k.src);
        json d = settled_diagnostics(s.c);
        ASSERT_EQ(d.size(), k.want.size()) << d.dump();
        for (std::size_t i = 0; i < d.size(); ++i) {
            const json &w = k.want[i];
            EXPECT_EQ(d[i]["range"]["start"]["line"], w[0]);
            EXPECT_EQ(d[i]["range"]["start"]["character"], w[1]);
            EXPECT_EQ(d[i]["range"]["end"]["character"], w[2]);
            if (w[3].is_null())
                EXPECT_FALSE(d[i].contains("code"));
            else
                EXPECT_EQ(d[i]["code"], w[3]);
            EXPECT_EQ(d[i]["message"], w[4]);
        }
    }
    s.finish();
}

TEST(LspProtocol, PositionsInUtf16AndUtf8) {
    // A tab, a two-byte and a four-byte character before the columns that count.
    std::string src = ".DEVICE ZEV5602\r\nLBL:\tNOP ; \xc3\xa9\xf0\x9f\x98\x80\r\n\tDW "
                      "'a\xc3\xa9',LBL ; \xf0\x9f\x98\x80 "
                      "\r\n\tJMP NOPE ; \xc3\xa9\xf0\x9f\x98\x80\r\n END\r\n";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf-8" : "utf-16");
        Session s;
        json init = s.c.start(json::object(), utf8);
        EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], utf8 ? "utf-8" : "utf-16");
        s.c.open(kUri, src);
        json d = diagnostics(s.c);
        // korva's U first (on the name), then the server's warning for the
        // bytes korva drops from the string.
        ASSERT_EQ(d.size(), 2u) << d.dump();
        EXPECT_EQ(d[0]["code"], "U");
        EXPECT_EQ(d[0]["range"]["start"], pos(3, 5));
        EXPECT_EQ(d[0]["range"]["end"], pos(3, 9));
        EXPECT_EQ(d[1]["code"], "stringBytes");
        EXPECT_EQ(d[1]["range"]["start"], pos(2, 6));
        EXPECT_EQ(d[1]["range"]["end"], pos(2, utf8 ? 8 : 7));
        // LBL after the string: character 9 in UTF-16, 10 in UTF-8.
        json def = s.c.request("textDocument/definition", at(kUri, 2, utf8 ? 10 : 9));
        EXPECT_EQ(def["result"]["range"], range(1, 0, 1, 3)) << def.dump();
        json refs =
            s.c.request("textDocument/references", {{"textDocument", {{"uri", kUri}}},
                                                    {"position", pos(1, 1)},
                                                    {"context", {{"includeDeclaration", false}}}});
        ASSERT_EQ(refs["result"].size(), 1u);
        EXPECT_EQ(refs["result"][0]["range"], range(2, utf8 ? 10 : 9, 2, utf8 ? 13 : 12));
        s.finish();
    }
}

TEST(LspProtocol, IncrementalAndFullSync) {
    Session s;
    s.c.start({{"debounceMs", 20}});
    s.c.open(kUri, ".DEVICE ZEV5602\n NOP\n END\n");
    EXPECT_EQ(settled_diagnostics(s.c), json::array());
    auto change = [&](int version, json changes) {
        s.c.notify(
            "textDocument/didChange",
            {{"textDocument", {{"uri", kUri}, {"version", version}}}, {"contentChanges", changes}});
    };
    // Insert a line with an error.
    change(2, {{{"range", range(2, 0, 2, 0)}, {"text", " LD A,#300\n"}}});
    json d = settled_diagnostics(s.c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["range"]["start"]["line"], 2);
    // Two edits in one notification: replace 300 by 30, then insert a label on line 1.
    change(3, {{{"range", range(2, 7, 2, 10)}, {"text", "30"}},
               {{"range", range(1, 0, 1, 0)}, {"text", "Q"}}});
    EXPECT_EQ(settled_diagnostics(s.c), json::array());
    json lst = s.c.request("korva/listing", doc(kUri));
    EXPECT_NE(lst["result"]["text"].get<std::string>().find("Q NOP\n"), std::string::npos);
    EXPECT_NE(lst["result"]["text"].get<std::string>().find(" LD A,#30\n"), std::string::npos);
    // An edit across lines, then a full replacement.
    change(4, {{{"range", range(1, 0, 3, 0)}, {"text", " FOO\n"}}});
    d = settled_diagnostics(s.c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["code"], "O");
    change(5, {{{"text", ".DEVICE ZEV5501\n NOP\n"}}});
    d = settled_diagnostics(s.c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["code"], "*");
    s.finish();
}

// --- features on the bundled example ----------------------------------------

struct Blink : ::testing::Test {
    Session s;
    void SetUp() override {
        s.c.start();
        s.c.open(kUri, example("examples/blink5602.asm"));
        ASSERT_EQ(diagnostics(s.c), json::array());
    }
    void TearDown() override { s.finish(); }
};

TEST_F(Blink, Hover) {
    struct Case {
        int line, ch;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {8, 26, {"0805  48 B2  2 cycles"}}, // the statement (on its comment)
        {8, 9, {"0805  48 B2  2 cycles", "SBIT b,M    48+b M    2 cycles"}}, // a mnemonic's forms
        {8, 1, {"LOOP: label 0805H (2053), defined on line 9"}},
        {8, 17, {"LED: EQU 0000H (0), defined on line 5"}},
        {8, 22, {"PORTGD: special register, 0B2H (178)"}},
        {14, 23, {"0FFH: 00FFH, 255, 11111111B"}},
        {6, 17, {"SP: special register, 0CEH (206)"}},
        {1, 10, {"ZEV5602: program memory 0800H to 0FFFH (2048 bytes)"}},
        {3, 10, {"EQU"}},
        {17, 9, {"081A  17  5 cycles", "RET:\n  RET    17    5 cycles"}},
    };
    for (const Case &k : cases) {
        std::string h = hover_text(s.c, k.line, k.ch);
        for (const std::string &w : k.want)
            EXPECT_NE(h.find(w), std::string::npos) << k.line << ":" << k.ch << " got\n" << h;
        EXPECT_EQ(h.find("changed since"), std::string::npos);
    }
    EXPECT_EQ(hover_text(s.c, 2, 0), ""); // an empty line
}

TEST(LspProtocol, HoverAfterAnEditAnswersFromTheLastRun) {
    Session s;
    s.c.start({{"debounceMs", 60000}}); // the edit below is never assembled
    s.c.open(kUri, example("examples/blink5602.asm"));
    ASSERT_EQ(diagnostics(s.c), json::array());
    s.c.notify("textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                {"contentChanges", {{{"range", range(10, 0, 10, 0)}, {"text", "; new\n"}}}}});
    // DELAY moved from line 14 to line 15: the word under the cursor is read
    // from the new text, its value from the last run, and the statement's
    // bytes are left out, as the listing's row for line 15 was another line.
    std::string h = hover_text(s.c, 15, 1);
    EXPECT_NE(h.find("DELAY: label 0812H (2066)"), std::string::npos) << h;
    EXPECT_NE(h.find("changed since"), std::string::npos) << h;
    EXPECT_EQ(h.find("21 20 FF"), std::string::npos) << h;
    EXPECT_EQ(h.find("0815"), std::string::npos) << h;
    // A line above the edit reads as it did and keeps its statement.
    h = hover_text(s.c, 8, 1);
    EXPECT_NE(h.find("0805  48 B2  2 cycles"), std::string::npos) << h;
    EXPECT_NE(h.find("LOOP: label 0805H"), std::string::npos) << h;
    s.finish();
}

TEST_F(Blink, DefinitionReferencesHighlight) {
    json def = s.c.request("textDocument/definition", at(kUri, 12, 17));
    EXPECT_EQ(def["result"]["range"], range(8, 0, 8, 4));
    json refs =
        s.c.request("textDocument/references", {{"textDocument", {{"uri", kUri}}},
                                                {"position", pos(14, 1)},
                                                {"context", {{"includeDeclaration", true}}}});
    ASSERT_EQ(refs["result"].size(), 3u); // DELAY: its label and two JSR
    json hl = s.c.request("textDocument/documentHighlight", at(kUri, 15, 16));
    ASSERT_EQ(hl["result"].size(), 4u); // COUNT: the EQU and three uses
    EXPECT_EQ(hl["result"][0]["kind"], 3);
    EXPECT_EQ(hl["result"][1]["kind"], 2);
    // In a comment: nothing.
    EXPECT_TRUE(s.c.request("textDocument/definition", at(kUri, 3, 40))["result"].is_null());
}

TEST_F(Blink, SymbolsLensHintsMeasureListing) {
    json ds = s.c.request("textDocument/documentSymbol", doc(kUri));
    ASSERT_EQ(ds["result"].size(), 6u);
    EXPECT_EQ(ds["result"][0]["name"], "COUNT");
    EXPECT_EQ(ds["result"][0]["detail"], "EQU 0020H");
    EXPECT_EQ(ds["result"][2]["name"], "START");
    EXPECT_EQ(ds["result"][2]["detail"], "label 0800H");
    json ws = s.c.request("workspace/symbol", {{"query", "ai"}});
    ASSERT_EQ(ws["result"].size(), 1u);
    EXPECT_EQ(ws["result"][0]["name"], "WAIT");
    json lens = s.c.request("textDocument/codeLens", doc(kUri));
    ASSERT_EQ(lens["result"].size(), 1u);
    EXPECT_EQ(lens["result"][0]["command"]["title"],
              "28 of 2,048 bytes, 2,020 free; largest gap 081CH-0FFFH, 2,020 bytes");
    EXPECT_EQ(lens["result"][0]["range"]["start"]["line"], 1);
    json hints = s.c.request("textDocument/inlayHint",
                             {{"textDocument", {{"uri", kUri}}}, {"range", range(6, 0, 9, 0)}});
    ASSERT_EQ(hints["result"].size(), 4u);
    EXPECT_EQ(hints["result"][0]["label"], "0800");
    EXPECT_EQ(hints["result"][3]["label"], "0807");
    json m = s.c.request("korva/measure",
                         {{"textDocument", {{"uri", kUri}}}, {"range", range(6, 0, 9, 0)}});
    EXPECT_EQ(m["result"],
              json({{"bytes", 7}, {"cycles", 7}, {"firstAddress", 0x800}, {"lastAddress", 0x806}}));
    json none = s.c.request("korva/measure",
                            {{"textDocument", {{"uri", kUri}}}, {"range", range(0, 0, 0, 10)}});
    EXPECT_EQ(
        none["result"],
        json({{"bytes", 0}, {"cycles", 0}, {"firstAddress", nullptr}, {"lastAddress", nullptr}}));
    json lst = s.c.request("korva/listing", doc(kUri));
    std::string want = example("examples/blink5602.prn");
    std::string lf;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!(want[i] == '\r' && i + 1 < want.size() && want[i + 1] == '\n')) lf += want[i];
    EXPECT_EQ(lst["result"]["text"], lf);
    EXPECT_EQ(lst["result"]["stale"], false);
}

TEST_F(Blink, Rename) {
    struct Case {
        const char *name;
        const char *error; // substring of the message, or null for success
    };
    const Case cases[] = {
        {"PAUSE", nullptr},           {"Delay", nullptr},
        {"1X", "not a valid symbol"}, {"A B", "not a valid symbol"},
        {"X:", "colon at the end"},   {"PORTGD", "reserved word"},
        {"portgd", "reserved word"},  {"r0", "reserved word"},
        {"NOP", "mnemonic"},          {"WAIT", "is taken"},
        {"", "not a valid symbol"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        json r = s.c.request(
            "textDocument/rename",
            {{"textDocument", {{"uri", kUri}}}, {"position", pos(14, 2)}, {"newName", k.name}});
        if (k.error) {
            EXPECT_EQ(r["error"]["code"], -32803);
            EXPECT_NE(r["error"]["message"].get<std::string>().find(k.error), std::string::npos)
                << r.dump();
        } else {
            const json &e = r["result"]["changes"][kUri];
            ASSERT_EQ(e.size(), 3u) << r.dump();
            bool def = false;
            for (const json &x : e) {
                EXPECT_EQ(x["newText"], k.name);
                def = def || x["range"] == range(14, 0, 14, 5); // the label's colon stays
            }
            EXPECT_TRUE(def) << e.dump();
        }
    }
    json pr = s.c.request("textDocument/prepareRename", at(kUri, 14, 2));
    EXPECT_EQ(pr["result"]["placeholder"], "DELAY");
    EXPECT_TRUE(s.c.request("textDocument/prepareRename", at(kUri, 14, 9))["result"]
                    .is_null()); // a mnemonic
}

TEST_F(Blink, CompletionAndSignatureHelp) {
    auto labels = [&](int line, int ch) {
        json r = s.c.request("textDocument/completion", at(kUri, line, ch));
        std::vector<std::string> out;
        for (const json &i : r["result"])
            out.push_back(i["label"]);
        return out;
    };
    auto has = [](const std::vector<std::string> &v, const std::string &x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    auto mn = labels(9, 9); // in JSR
    EXPECT_TRUE(has(mn, "JSR") && has(mn, "LD") && has(mn, "DB") && has(mn, "EQU"));
    EXPECT_FALSE(has(mn, "PORTGD"));
    auto ops = labels(9, 16); // JSR's operand
    EXPECT_TRUE(has(ops, "DELAY") && has(ops, "PORTGD") && has(ops, "A") && has(ops, "COUNT"));
    EXPECT_FALSE(has(ops, "JSR"));
    EXPECT_EQ(labels(1, 3), std::vector<std::string>{"DEVICE"});
    auto dev = labels(1, 10);
    EXPECT_TRUE(has(dev, "ZEV5602") && has(dev, "ZEV5501"));
    EXPECT_TRUE(labels(3, 40).empty()); // a comment
    json sh = s.c.request("textDocument/signatureHelp", at(kUri, 14, 23));
    EXPECT_EQ(sh["result"]["activeParameter"], 1);
    std::vector<std::string> sigs;
    for (const json &x : sh["result"]["signatures"])
        sigs.push_back(x["label"]);
    EXPECT_TRUE(has(sigs, "LD M1,#i") && has(sigs, "LD A,[#d,X]"));
}

TEST(LspProtocol, CodeLensCountsDistinctObjectAddresses) {
    // DB bytes count (the listing's TOTAL BYTES leaves them out), an address
    // written twice counts once; blanks after the dot still make the device
    // statement, as they do for korva.
    Session s;
    s.c.start();
    s.c.open(kUri, ". DEVICE ZEV5501\n NOP\n DB 1,2,3\n ORG 0C00H\n DB 9\n END\n");
    diagnostics(s.c);
    json lens = s.c.request("textDocument/codeLens", doc(kUri));
    ASSERT_EQ(lens["result"].size(), 1u);
    EXPECT_EQ(lens["result"][0]["command"]["title"],
              "4 of 1,024 bytes, 1,020 free; largest gap 0C04H-0FFFH, 1,020 bytes");
    EXPECT_EQ(lens["result"][0]["command"]["command"], "korva.labelBlocks");
    json m = s.c.request("korva/measure",
                         {{"textDocument", {{"uri", kUri}}}, {"range", range(1, 0, 5, 0)}});
    EXPECT_EQ(m["result"]["bytes"], 4);
    EXPECT_EQ(m["result"]["cycles"], 1);
    EXPECT_EQ(m["result"]["firstAddress"], 0xC00);
    EXPECT_EQ(m["result"]["lastAddress"], 0xC03);
    EXPECT_EQ(hover_text(s.c, 0, 11), "ZEV5501: program memory 0C00H to 0FFFH (1024 bytes)");
    s.finish();
}

// --- the server's own warnings -----------------------------------------------

TEST(LspProtocol, Warnings) {
    struct Case {
        const char *name;
        std::string line; // the line between the device statement and END
        int start, end;   // the warning's columns on line 1, -1: none
    };
    const Case cases[] = {
        {"stringBytes",
         " DB \"a\x01\x7f"
         "b\"",
         6, 8},
        {"stringBytes", " DB 'x\xc3\xa9'", 6, 7},
        {"stringBytes", " DB 'abc' ; \x01 in a comment", -1, -1},
        {"stringBytes", " DB 300,'\x01'", -1, -1}, // korva errs on the line: not ours to add
        {"mnemonicInColumn1", "NOP", 0, 3},
        {"mnemonicInColumn1", "NOP: NOP", -1, -1},
        {"mnemonicInColumn1", "RET ; done", 0, 3},
        {"mnemonicInColumn1", "SC EQU 5", -1, -1},
        {"dataOverlap", " NOP\n ORG 0800H\n DB 5", 1, 6},
    };
    for (const Case &k : cases) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + ": " + k.line + (on ? " on" : " off"));
            Session s;
            s.c.start({{"warnings", {{k.name, on}}}});
            s.c.open(kUri, ".DEVICE ZEV5602\n" + k.line + "\n END\n");
            json d = diagnostics(s.c);
            json ours = json::array();
            for (const json &x : d)
                if (x["source"] == "korva-lsp") ours.push_back(x);
            if (k.start < 0 || !on) {
                EXPECT_EQ(ours, json::array());
            } else {
                ASSERT_EQ(ours.size(), 1u) << d.dump();
                EXPECT_EQ(ours[0]["code"], k.name);
                EXPECT_EQ(ours[0]["severity"], 2);
                int line = k.name == std::string("dataOverlap") ? 3 : 1;
                EXPECT_EQ(ours[0]["range"]["start"], pos(line, k.start));
                if (line == 1) {
                    EXPECT_EQ(ours[0]["range"]["end"], pos(line, k.end));
                }
            }
            s.finish();
        }
    }
}

TEST(LspProtocol, AWarningAnEditBringsArrives) {
    // After a publication without warnings the next one goes out at once,
    // and a warning that needs the reading of the new text follows it.
    Session s;
    s.c.start({{"debounceMs", 0}});
    s.c.open(kUri, ".DEVICE ZEV5602\n NOP\n END\n");
    ASSERT_EQ(diagnostics(s.c), json::array());
    s.c.notify("textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                {"contentChanges", {{{"range", range(1, 0, 1, 0)}, {"text", "RET\n"}}}}});
    json warned;
    for (json d; warned.is_null() && !(d = diagnostics(s.c, kUri, 5000)).is_discarded();)
        for (const json &x : d)
            if (x["code"] == "mnemonicInColumn1") warned = x;
    ASSERT_FALSE(warned.is_null());
    EXPECT_EQ(warned["range"], range(1, 0, 1, 3));
    s.finish();
}

// --- runs that take long -------------------------------------------------------

TEST(LspProtocol, SupersededRunIsKilledAndLeavesNothing) {
    Session s;
    s.c.start({{"debounceMs", 0}});
    s.c.open(kUri, ".DEVICE ZEV5602\nQ: NOP\n END\n");
    ASSERT_EQ(diagnostics(s.c), json::array());
    s.c.notify("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                                          {"contentChanges", {{{"text", slow_source()}}}}});
    std::vector<pid_t> running = lsptest::wait_for_run(s.c);
    ASSERT_EQ(running.size(), 1u);
    // Hover answers at once from the last results, and says they are stale.
    auto t0 = std::chrono::steady_clock::now();
    std::string h = hover_text(s.c, 1, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_NE(h.find("changed since"), std::string::npos) << h;
    // A newer edit ends the run in flight by its pid; its diagnostics do not
    // wait for the reading of the slow text, which korva's reader is still at.
    s.c.notify("textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", 3}}},
                {"contentChanges", {{{"text", ".DEVICE ZEV5602\n FOO\n END\n"}}}}});
    t0 = std::chrono::steady_clock::now();
    json d = diagnostics(s.c);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["code"], "O");
    EXPECT_FALSE(lsptest::alive(running[0])); // gone and reaped
    // The killed run left no summary file in the document's directory (the
    // statement reader's one goes beside the file it reads, in reader/).
    std::vector<std::string> left = s.tmp.made();
    for (const std::string &f : left) {
        if (f.find("/reader/") == std::string::npos) {
            EXPECT_EQ(f.find("korverr.tmp"), std::string::npos) << f;
        }
    }
    s.finish();
}

TEST(LspProtocol, TimeLimitAndShutdownDuringARun) {
    Session s;
    s.c.start({{"runTimeoutMs", 300}});
    s.c.open(kUri, slow_source());
    json d = diagnostics(s.c, kUri, 20000);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["code"], "timeLimit");
    EXPECT_TRUE(lsptest::runs_of(s.c).empty());
    // A run in flight does not hold up shutdown.
    s.c.notify("textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                {"contentChanges", {{{"range", range(1, 0, 1, 0)}, {"text", "; x\n"}}}}});
    std::vector<pid_t> running = lsptest::wait_for_run(s.c);
    ASSERT_EQ(running.size(), 1u) << "no run in flight when shutdown comes";
    auto t0 = std::chrono::steady_clock::now();
    s.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(lsptest::alive(running[0]));
}

TEST(LspProtocol, MillionLineDocument) {
    std::string src = ".DEVICE ZEV5602\nSTART: NOP\n";
    src.reserve(12000000);
    for (int i = 0; i < 1000000; ++i)
        src += "; a comment line\n";
    src += " JMP START\n END\n";
    Session s;
    s.c.start();
    s.c.open(kUri, src);
    json d = diagnostics(s.c, kUri, 120000);
    EXPECT_EQ(d, json::array());
    json def = s.c.request("textDocument/definition", at(kUri, 1000002, 6), 60000);
    EXPECT_EQ(def["result"]["range"], range(1, 0, 1, 5));
    std::string h = hover_text(s.c, 1000002, 2);
    EXPECT_NE(h.find("24 00 08  4 cycles"), std::string::npos) << h;
    s.finish();
}

} // namespace

namespace {

TEST(LspProtocol, FormattingWithTheColumnsOfTheOptions) {
    const std::string src = ".DEVICE ZEV5602\nL: LD A,#1 ; c\r\n NOP\n END\n";
    struct Case {
        json options;
        const char *line1, *line2;
    };
    const Case cases[] = {
        {json::object(), "L:      LD      A,#1            ; c", "        NOP"},
        {{{"format", {{"mnemonicColumn", 4}, {"operandColumn", 10}, {"commentColumn", 20}}}},
         "L:  LD    A,#1      ; c",
         "    NOP"},
    };
    for (const Case &k : cases) {
        Session s;
        json caps = s.c.start(k.options)["result"]["capabilities"];
        EXPECT_EQ(caps["documentFormattingProvider"], true);
        EXPECT_EQ(caps["documentRangeFormattingProvider"], true);
        s.c.open(kUri, src);
        json opts = {{"tabSize", 8}, {"insertSpaces", true}};
        json f = s.c.request("textDocument/formatting",
                             {{"textDocument", {{"uri", kUri}}}, {"options", opts}});
        ASSERT_GE(f["result"].size(), 2u) << f.dump();
        // Line 1's edit leaves its CR LF alone.
        EXPECT_EQ(f["result"][0]["range"], range(1, 0, 1, 14));
        EXPECT_EQ(f["result"][0]["newText"], k.line1);
        EXPECT_EQ(f["result"][1]["range"], range(2, 0, 2, 4));
        EXPECT_EQ(f["result"][1]["newText"], k.line2);
        json r = s.c.request(
            "textDocument/rangeFormatting",
            {{"textDocument", {{"uri", kUri}}}, {"range", range(2, 0, 3, 0)}, {"options", opts}});
        ASSERT_EQ(r["result"].size(), 1u) << r.dump();
        EXPECT_EQ(r["result"][0]["newText"], k.line2);
        s.finish();
    }
}

} // namespace

namespace {

// The run of the slow source in flight, on a server that the client has started.
std::vector<pid_t> slow_run(Client &c) {
    c.start();
    c.open(kUri, slow_source());
    return lsptest::wait_for_run(c);
}

TEST(LspProtocol, ASignalEndsTheServerAndItsRunAndLeavesNothing) {
#ifdef KORVA_LSP_WINE
    const int signals[] = {SIGINT}; // which Wine makes the console's Ctrl+C
#else
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
#endif
    for (int sig : signals) {
        SCOPED_TRACE(sig);
        lsptest::ServerTemp tmp;
        Client c({}, tmp.env());
        std::vector<pid_t> running = slow_run(c);
        ASSERT_EQ(running.size(), 1u);
        ::kill(c.pid(), sig);
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_FALSE(lsptest::alive(running[0]));
        EXPECT_EQ(tmp.left(), std::vector<std::string>{});
    }
}

} // namespace

namespace {

TEST(LspProtocol, ListingCutInsideACharacterComesBackAsReplacement) {
    // The listing keeps 254 bytes of a line: here the cut falls inside the
    // two bytes of an e with acute accent, which leaves the listing's text
    // without valid UTF-8.
    std::string line = " NOP ; " + std::string(246, 'x') + "\xc3\xa9 tail";
    Session s;
    s.c.start();
    s.c.open(kUri, ".DEVICE ZEV5602\n" + line + "\n END\n");
    diagnostics(s.c);
    json r = s.c.request("korva/listing", doc(kUri));
    ASSERT_TRUE(r.contains("result")) << r.dump();
    std::string text = r["result"]["text"];
    EXPECT_NE(text.find(std::string(246, 'x') + "\xef\xbf\xbd\n"), std::string::npos);
    EXPECT_EQ(text.find(" tail"), std::string::npos);
    s.finish();
}

} // namespace

// --- every failed run shown ------------------------------------------------------

namespace {

// An executable script in dir that stands in for korva.
std::string script(const korvatest::TempDir &dir, const std::string &name,
                   const std::string &body) {
    dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.at(name).c_str(), 0700);
    return dir.at(name);
}

std::string real_korva() {
    std::string beside = std::string(KORVA_LSP_BINARY);
    return beside.substr(0, beside.rfind('/') + 1) + "korva";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long rss_kb(pid_t pid) {
    std::string status = korvatest::file_bytes("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A program with n lines that each raise O.
std::string many_errors(int n) {
    std::string src = ".DEVICE ZEV5602\n";
    for (int i = 0; i < n; ++i)
        src += "\tFOO" + std::to_string(i) + "\n";
    return src + "\tEND\n";
}

} // namespace

TEST(LspProtocol, ARunWithoutAVerdictIsShownAsAFailure) {
    korvatest::TempDir bin;
    const std::string korva = real_korva();
    struct Case {
        const char *what;
        std::string body; // of the script that runs in korva's place
        const char *message;
    };
    const Case cases[] = {
        // Every file write fails and korva's message is lost with them.
        {"disk full", "trap '' XFSZ\nulimit -f 0\nexec " + korva + " \"$@\"\n",
         "korva stopped: exit status 255, no message (disk full?)"},
        {"a silent non-zero exit", korva + " \"$@\" >/dev/null\nexit $?\n",
         "korva stopped: exit status 1, but it reported no error line"},
        {"a signal", "kill -TERM $$\n", "korva stopped: ended by signal 15 (SIGTERM), no result"},
        {"not started", "exit 127\n", "korva could not be started (exit status 127, no output)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Session s;
        s.c.start({{"korvaPath", script(bin, "korva-" + std::to_string(&k - cases), k.body)}});
        s.c.open(kUri, ".DEVICE ZEV5602\n\tFOO\n\tEND\n");
        json d = diagnostics(s.c);
        ASSERT_EQ(d.size(), 1u) << d.dump();
        EXPECT_EQ(d[0]["message"], k.message);
        EXPECT_EQ(d[0]["severity"], 1);
        EXPECT_EQ(d[0]["range"]["start"], pos(0, 0));
        s.finish();
    }
}

TEST(LspProtocol, ARunawayOutputIsBounded) {
    Session s;
    s.c.start({{"debounceMs", 0}});
    long before = -1;
    for (int round = 0; round < 3; ++round) {
        s.c.open(kUri, many_errors(20000 + round));
        json d = settled_diagnostics(s.c); // the reading's memory is given back too
        ASSERT_EQ(d.size(), 2001u);
        EXPECT_EQ(d[1999]["code"], "O");
        EXPECT_EQ(d[2000]["message"], std::to_string(18000 + round) +
                                          " more errors of korva's not shown (the first 2000 are)");
        EXPECT_EQ(d[2000]["range"]["start"]["line"], 2001);
        // The server gives its heap's free pages back once nothing has come for 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long now = rss_kb(s.c.pid());
        if (round == 1) before = now; // the last run and the one before it are held
        if (!kSanitized) {
            EXPECT_LT(now, 64 * 1024) << "kB";
        }
    }
    // (A sanitizer's allocator keeps what is freed for a while: its figure
    // says nothing of the server's.)
    if (!kSanitized) {
        EXPECT_LT(rss_kb(s.c.pid()), before + 8 * 1024) << "kB after the third run";
    }
    s.finish();
}

// Far more for the client than a pipe holds, and the client reads none of it.
void stop_reading(Client &c) {
    c.start({{"debounceMs", 0}});
    c.open(kUri, many_errors(5000));
    for (int i = 0; i < 200; ++i)
        c.send({{"jsonrpc", "2.0"},
                {"id", 100 + i},
                {"method", "textDocument/completion"},
                {"params", at(kUri, 3, 2)}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

TEST(LspProtocol, SigtermEndsTheServerWhileTheClientStopsReading) {
    lsptest::ServerTemp tmp;
    Client c({}, tmp.env());
    stop_reading(c);
    auto t0 = std::chrono::steady_clock::now();
    ::kill(c.pid(), SIGTERM);
    EXPECT_EQ(c.wait_exit(5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(tmp.left(), std::vector<std::string>{});
}

TEST(LspProtocol, ExitEndsTheServerWhileTheClientStopsReading) {
    // What waits for the client holds up its end for a second at most.
    lsptest::ServerTemp tmp;
    Client c({}, tmp.env());
    stop_reading(c);
    auto t0 = std::chrono::steady_clock::now();
    c.notify("exit", nullptr);
    EXPECT_EQ(c.wait_exit(5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(lsptest::runs_of(c).empty());
    EXPECT_EQ(tmp.left(), std::vector<std::string>{});
}

#ifdef KORVA_LSP_WINE
TEST(LspProtocol, AServerEndedOutrightTakesItsRunAlong) {
    // On Windows the runs are in a job object that ends them with the server,
    // however it ends; what the server left, the next one removes as it starts.
    lsptest::ServerTemp tmp;
    Client c({}, tmp.env());
    std::vector<pid_t> running = slow_run(c);
    ASSERT_EQ(running.size(), 1u);
    // A run is seen from its creation, suspended until the server has put it in the job:
    // the server is ended once the run is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(c.pid(), SIGKILL);
    c.wait_exit();
    // The wineserver closes the job once it sees the server gone: on a busy machine, seconds.
    for (int i = 0; i < 1500 && lsptest::alive(running[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(lsptest::alive(running[0]));
    ASSERT_FALSE(tmp.made().empty());
    lsptest::server_shell("< /dev/null > /dev/null");
    EXPECT_EQ(tmp.made(), std::vector<std::string>{});
}
#endif

TEST(LspProtocol, NoTemporaryDirectoryOnceShutdownIsAnswered) {
    // Clients such as eglot kill the server right after exit.
    lsptest::ServerTemp tmp;
    Client c({}, tmp.env());
    c.start();
    c.open(kUri, example("examples/blink5602.asm"));
    ASSERT_EQ(diagnostics(c), json::array());
    ASSERT_FALSE(tmp.made().empty());
    json r = c.request("shutdown", nullptr);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(tmp.made(), std::vector<std::string>{});
    ::kill(c.pid(), SIGKILL);
    c.wait_exit();
    EXPECT_EQ(tmp.made(), std::vector<std::string>{});
}

TEST(LspProtocol, AWrongContentLengthLosesNoFollowingMessage) {
    const std::string bad =
        R"({"jsonrpc":"2.0","id":7,"method":"workspace/symbol","params":{"query":""}})";
    const std::string good =
        R"({"jsonrpc":"2.0","id":8,"method":"workspace/symbol","params":{"query":""}})";
    const std::string framed_good =
        "Content-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good;
    struct Case {
        const char *what;
        std::size_t length;
        bool answered; // the message with the wrong length gets its own answer
    };
    const Case cases[] = {
        {"too small", bad.size() - 20, false},
        {"too large", bad.size() + 30, true},
        {"too large past the next message", bad.size() + 5000, true},
    };
    Session s;
    s.c.start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        s.c.raw("Content-Length: " + std::to_string(k.length) + "\r\n\r\n" + bad + framed_good);
        bool seven = false, eight = false;
        for (json m; !eight && !(m = s.c.next(5000)).is_discarded();) {
            if (m.contains("id") && m["id"] == 7) seven = m.contains("result");
            if (m.contains("id") && m["id"] == 8) eight = m.contains("result");
        }
        EXPECT_TRUE(eight);
        EXPECT_EQ(seven, k.answered);
    }
    s.finish();
}

// --- code actions: fixes checked by korva, and the room lens's command ---------------

namespace {

json code_actions(Client &c, int line, const json &only = nullptr, const std::string &uri = kUri) {
    json ctx = {{"diagnostics", json::array()}};
    if (!only.is_null()) ctx["only"] = only;
    json r = c.request(
        "textDocument/codeAction",
        {{"textDocument", {{"uri", uri}}}, {"range", range(line, 0, line, 0)}, {"context", ctx}});
    return r.value("result", json());
}

std::vector<std::string> titles(const json &actions) {
    std::vector<std::string> out;
    for (const json &a : actions)
        out.push_back(a["title"]);
    return out;
}

} // namespace

TEST(LspProtocol, CodeActionsWaitForTheRunAndAreChecked) {
    Session s;
    s.c.start();
    const std::string src = ".DEVICE ZEV5602\nLOOP:   NOP\n        JP      LOPO\n        END\n";
    // Asked before any run is done: the answer waits for the run, then for the check.
    s.c.open(kUri, src);
    json a = code_actions(s.c, 2);
    ASSERT_EQ(a.size(), 1u) << a.dump();
    EXPECT_EQ(a[0]["title"], "change LOPO to LOOP");
    EXPECT_EQ(a[0]["kind"], "quickfix");
    EXPECT_EQ(a[0]["isPreferred"], true);
    EXPECT_EQ(a[0]["diagnostics"][0]["code"], "U");
    EXPECT_EQ(a[0]["edit"]["changes"][kUri][0],
              json({{"range", range(2, 16, 2, 20)}, {"newText", "LOOP"}}));
    // A line with nothing to mend has no action; the whole text gets that one again, and
    // only the kinds asked for come.
    EXPECT_EQ(code_actions(s.c, 1), json::array());
    EXPECT_EQ(code_actions(s.c, 2, {"source.fixAll"}), json::array());
    // A request whose text changes before its answer gets an empty one.
    s.c.notify("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                                          {"contentChanges", {{{"text", src + "; more\n"}}}}});
    int id = 77;
    s.c.send({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "textDocument/codeAction"},
              {"params",
               {{"textDocument", {{"uri", kUri}}},
                {"range", range(2, 0, 2, 0)},
                {"context", {{"diagnostics", json::array()}}}}}});
    s.c.notify("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", 3}}},
                                          {"contentChanges", {{{"text", src}}}}});
    json m;
    do
        m = s.c.next();
    while (!m.is_discarded() && m.value("id", json()) != json(id));
    EXPECT_EQ(m.value("result", json()), json::array()) << m.dump();
    s.finish();
}

TEST(LspProtocol, ARequestChecksEightFixesAtMostAndTheVerdictsStay) {
    // Ten misspelt names, each with one fix: a request over all of them checks eight
    // and answers with those; the next one checks the rest.
    std::string src = ".DEVICE ZEV5602\n";
    for (int k = 0; k < 10; ++k)
        src += "LABEL" + std::to_string(k) + ": NOP\n";
    for (int k = 0; k < 10; ++k)
        src += "        JMP LABLE" + std::to_string(k) + "\n";
    src += "        END\n";
    Session s;
    s.c.start({{"warnings", {{"shortJump", false}}}});
    s.c.open(kUri, src);
    diagnostics(s.c);
    json whole = {{"textDocument", {{"uri", kUri}}},
                  {"range", range(0, 0, 22, 0)},
                  {"context", {{"diagnostics", json::array()}}}};
    json first = s.c.request("textDocument/codeAction", whole)["result"];
    EXPECT_EQ(first.size(), 8u) << first.dump();
    json second = s.c.request("textDocument/codeAction", whole)["result"];
    EXPECT_EQ(second.size(), 10u) << second.dump();
    for (const std::string &t : titles(second))
        EXPECT_EQ(t.find("not checked"), std::string::npos) << t;
    s.finish();
}

TEST(LspProtocol, TheRoomLensListsTheLabelBlocks) {
    const std::string src = ".DEVICE ZEV5501\nMAIN:   LD      A,#1\n        JP      MAIN\n"
                            "TABLE:  DB      1,2,3,4,5\n        END\n";
    for (bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "window/showDocument" : "window/showMessage");
        Session s;
        json caps = json::object();
        if (shows) caps["window"] = {{"showDocument", {{"support", true}}}};
        s.c.request("initialize",
                    {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
        s.c.notify("initialized", json::object());
        s.c.open(kUri, src);
        diagnostics(s.c);
        json lens = s.c.request("textDocument/codeLens", doc(kUri))["result"];
        ASSERT_EQ(lens.size(), 1u);
        const json &cmd = lens[0]["command"];
        EXPECT_EQ(cmd["title"],
                  "8 of 1,024 bytes, 1,016 free; largest gap 0C08H-0FFFH, 1,016 bytes");
        json r = s.c.request("workspace/executeCommand",
                             {{"command", cmd["command"]}, {"arguments", cmd["arguments"]}});
        EXPECT_TRUE(r.contains("result")) << r.dump();
        std::string text;
        if (shows) {
            json show = s.c.notification("window/showDocument");
            ASSERT_FALSE(show.is_discarded());
            std::string uri = show["params"]["uri"];
            ASSERT_EQ(uri.rfind("file://" + s.tmp.dir() + "/korva-lsp.", 0), 0u) << uri;
            std::string path = uri.substr(7);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, 0400u);
            text = korvatest::file_bytes(path);
        } else {
            json msg = s.c.notification("window/showMessage");
            ASSERT_FALSE(msg.is_discarded());
            EXPECT_EQ(msg["params"]["type"], 3);
            text = msg["params"]["message"];
        }
        EXPECT_NE(
            text.find("TABLE             5 bytes  line 4\nMAIN              3 bytes  line 2\n"),
            std::string::npos)
            << text;
        // Asked for a document that is not open: an error, and nothing shown.
        json bad = s.c.request("workspace/executeCommand", {{"command", "korva.labelBlocks"},
                                                            {"arguments", {"file:///no.asm"}}});
        EXPECT_EQ(bad["error"]["code"], -32602);
        s.finish();
    }
}

TEST(LspProtocol, ShutdownAnswersTheCodeActionsThatWait) {
    // A run that takes seconds: the request waits for it; shutdown answers it first.
    Session s;
    s.c.start();
    s.c.open(kUri, slow_source() + "\tJP\tNOWHERE\n");
    int id = 91;
    s.c.send({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "textDocument/codeAction"},
              {"params",
               {{"textDocument", {{"uri", kUri}}},
                {"range", range(1, 0, 1, 0)},
                {"context", {{"diagnostics", json::array()}}}}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.c.send({{"jsonrpc", "2.0"}, {"id", 92}, {"method", "shutdown"}, {"params", nullptr}});
    json first = s.c.next();
    while (!first.is_discarded() && !first.contains("id"))
        first = s.c.next();
    EXPECT_EQ(first["id"], id) << first.dump();
    EXPECT_EQ(first["result"], json::array());
    json second = s.c.next();
    while (!second.is_discarded() && !second.contains("id"))
        second = s.c.next();
    EXPECT_EQ(second["id"], 92);
    s.c.notify("exit", nullptr);
    EXPECT_EQ(s.c.wait_exit(), 0);
    EXPECT_EQ(s.tmp.left(), std::vector<std::string>{});
}

// --- the pace of the runs, and the structure features over the protocol -----------

namespace {

void change_text(Client &c, int version, const std::string &text) {
    c.notify("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", version}}},
                                        {"contentChanges", {{{"text", text}}}}});
}

// The diagnostics published for version (those of older versions skipped).
json diagnostics_of(Client &c, int version) {
    for (;;) {
        json n = c.notification("textDocument/publishDiagnostics", 30000);
        if (n.is_discarded() || n["params"].value("version", -1) == version)
            return n.is_discarded() ? n : n["params"]["diagnostics"];
    }
}

// Lines of a file (0 when there is none).
int lines_in(const std::string &path) {
    std::string s = korvatest::file_bytes(path);
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

} // namespace

TEST(LspProtocol, ABurstOfEditsStartsFewRunsAndTheLastTextIsAssembled) {
    // korva's stand-in logs each run it is started for. With the server's
    // own pace (no debounceMs) a run starts at once after a quiet moment and
    // no sooner than 25 ms after the one before while edits keep coming: a
    // burst that lasts T ms starts at most T / 25 + 1 runs.
    korvatest::TempDir bin;
    const std::string log = bin.at("runs.log");
    Session s;
    s.c.start(
        {{"korvaPath", script(bin, "korva-logged",
                              "echo run >>" + log + "\nexec " + real_korva() + " \"$@\"\n")}});
    s.c.open(kUri, ".DEVICE ZEV5602\n NOP\n END\n");
    ASSERT_EQ(diagnostics(s.c), json::array());
    ASSERT_EQ(lines_in(log), 1);
    auto t0 = std::chrono::steady_clock::now();
    for (int v = 2; v <= 21; ++v) {
        change_text(s.c, v,
                    ".DEVICE ZEV5602\n" + std::string(v < 21 ? " NOP ;" : " FOO ;") +
                        std::to_string(v) + "\n END\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    json d = diagnostics_of(s.c, 21);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(d.size(), 1u) << d.dump();
    EXPECT_EQ(d[0]["code"], "O");
    const int burst = lines_in(log) - 1;
    EXPECT_GE(burst, 1);
    EXPECT_LE(burst, 1 + static_cast<int>(ms / 25)) << "runs in a burst of " << ms << " ms";
    EXPECT_LT(burst, 20);
    // After a quiet moment one edit is one run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    change_text(s.c, 22, ".DEVICE ZEV5602\n NOP\n END\n");
    EXPECT_EQ(diagnostics_of(s.c, 22), json::array());
    EXPECT_EQ(lines_in(log), burst + 2);
    s.finish();
}

namespace {

struct Token {
    int line, character, length;
    std::string type;
    int modifiers;
    bool operator==(const Token &o) const {
        return line == o.line && character == o.character && length == o.length && type == o.type &&
               modifiers == o.modifiers;
    }
};
std::ostream &operator<<(std::ostream &os, const Token &t) {
    return os << t.line << ":" << t.character << "+" << t.length << " " << t.type << "/"
              << t.modifiers;
}

// The five numbers a token of a semanticTokens answer, made absolute.
std::vector<Token> decode(const json &result, const json &legend) {
    std::vector<Token> out;
    const json &data = result["data"];
    int line = 0, ch = 0;
    for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
        int dl = data[i], ds = data[i + 1];
        line += dl;
        ch = dl ? ds : ch + ds;
        out.push_back({line, ch, data[i + 2].get<int>(),
                       legend["tokenTypes"][data[i + 3].get<int>()].get<std::string>(),
                       data[i + 4].get<int>()});
    }
    return out;
}

} // namespace

TEST(LspProtocol, SemanticTokensInTheClientsUnits) {
    // A letter of two UTF-8 bytes (one UTF-16 unit) before a name, and a lone
    // CR inside a comment: korva's line, two lines of the protocol's, so the
    // comment's token is cut there.
    const std::string text = ".DEVICE ZEV5602\n"
                             "L:\tDB\t\"\xc3\xa9\",L ; a\rb\n"
                             "\tEND\n";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf-8" : "utf-16");
        Session s;
        json init = s.c.start(json::object(), utf8);
        const json &cap = init["result"]["capabilities"]["semanticTokensProvider"];
        EXPECT_EQ(cap["full"], true);
        EXPECT_EQ(cap["range"], true);
        s.c.open(kUri, text);
        ASSERT_FALSE(diagnostics(s.c).is_discarded());
        const int w = utf8 ? 2 : 1; // the letter
        const std::vector<Token> want = {
            {0, 1, 6, "pseudoOperation", 0}, {0, 8, 7, "constant", 8},
            {1, 0, 1, "label", 1},           {1, 3, 2, "pseudoOperation", 0},
            {1, 6, 2 + w, "string", 0},      {1, 9 + w, 1, "label", 0},
            {1, 11 + w, 3, "comment", 0},    {2, 0, 1, "comment", 0},
            {3, 1, 3, "pseudoOperation", 0}};
        json full = s.c.request("textDocument/semanticTokens/full", doc(kUri));
        EXPECT_EQ(decode(full["result"], cap["legend"]), want) << full.dump();
        // A range gets the tokens of the lines it touches.
        json part = s.c.request("textDocument/semanticTokens/range",
                                {{"textDocument", {{"uri", kUri}}}, {"range", range(1, 4, 1, 5)}});
        EXPECT_EQ(decode(part["result"], cap["legend"]),
                  std::vector<Token>(want.begin() + 2, want.begin() + 8))
            << part.dump();
        s.finish();
    }
}

TEST(LspProtocol, TheClientIsAskedForTokensAgainWhenARunChangesWhatIsUndefined) {
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "refreshSupport" : "no refreshSupport");
        Session s;
        json caps = json::object();
        if (supported) caps["workspace"] = {{"semanticTokens", {{"refreshSupport", true}}}};
        json init = s.c.request("initialize", {{"capabilities", caps}});
        ASSERT_TRUE(init.contains("result")) << init.dump();
        s.c.notify("initialized", json::object());
        auto refreshes = [&](int version) {
            diagnostics_of(s.c, version);
            int n = 0;
            for (json m;
                 !(m = s.c.notification("workspace/semanticTokens/refresh", 200)).is_discarded();) {
                EXPECT_TRUE(m.contains("id")) << m.dump(); // a request, answered or not
                ++n;
            }
            return n;
        };
        s.c.open(kUri, ".DEVICE ZEV5602\n\tJMP\tLATER\n\tEND\n");
        EXPECT_EQ(refreshes(1), supported ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        change_text(s.c, 2, ".DEVICE ZEV5602\n\tJMP\tLATER ; still\n\tEND\n");
        EXPECT_EQ(refreshes(2), 0); // the same names undefined
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        change_text(s.c, 3, ".DEVICE ZEV5602\n\tJMP\tLATER\nLATER:\tEND\n");
        EXPECT_EQ(refreshes(3), supported ? 1 : 0);
        s.finish();
    }
}

TEST(LspProtocol, DiagnosticsThatWaitedForAReadingAreNotPlacedOnANewerText) {
    // A document's first diagnostics wait for the reading of its text, which
    // here waits behind the reading of a slow document. When the text changes
    // meanwhile (and its next run is far off), they are not published on the
    // new text under its version: they are about a text that is gone.
    Session s;
    s.c.start({{"debounceMs", 60000}});
    const std::string slow = "file:///work/slow.asm";
    s.c.open(slow, slow_source());
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // its reading is under way
    s.c.open(kUri, ".DEVICE ZEV5602\n\tFOO\n\tEND\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    change_text(s.c, 2, ".DEVICE ZEV5602\n; moved\n\tFOO\n\tEND\n");
    for (json n; !(n = s.c.notification("textDocument/publishDiagnostics", 1500)).is_discarded();)
        EXPECT_NE(n["params"]["uri"], kUri) << n.dump();
    s.finish();
}
