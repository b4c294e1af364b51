// What a run of korva left, as the server and the playground show it: a fatal
// error on the line where it happened, a run without a verdict as one
// failure, the diagnostics bounded, and the object file's bytes tied to their
// lines by the order korva wrote them.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "result.h"
#include "snapshot_fixture.h"

using namespace korvatest;
using korva::lsp::RunDiagnostic;
using korva::lsp::RunFacts;
using korva::lsp::RunOutputs;

namespace {

RunFacts run(const std::string &source) {
    return lsptest::assemble_facts(source);
}

} // namespace

TEST(RunResult, AFatalErrorStandsOnTheLineThatRaisedIt) {
    struct Case {
        const char *source;
        std::size_t line;
        const char *message;
    };
    // clang-format off
    const Case cases[] = {
        {"\tNOP\n\tEND\n",                                   1, "ZEVx Device Selection Error"}, // no device
        {".DEVICE ZEV5602\n\tNOP\n.DEVICE ZEV5501\n\tEND\n", 3, "ZEVx Device Selection Error"},
        {"\tDEVICE\tZEV5602\n\tNOP\n\tEND\n",                1, "ZEVx Device Selection Error"},
    };
    // clang-format on
    for (const Case &c : cases) {
        RunFacts f = run(c.source);
        ASSERT_TRUE(f.fatal) << c.source;
        ASSERT_FALSE(f.failed) << c.source;
        ASSERT_EQ(f.diagnostics.size(), 1u) << c.source;
        EXPECT_EQ(f.diagnostics[0].kind, RunDiagnostic::Fatal);
        EXPECT_EQ(f.diagnostics[0].line, c.line) << c.source;
        EXPECT_EQ(f.diagnostics[0].message, std::string("Fatal Error -- ") + c.message);
    }
}

TEST(RunResult, ARunWithoutAVerdictIsAFailure) {
    // Outputs as a run leaves them when the disk is full (the message is lost
    // with it), when korva exits with errors but writes nothing, and when a
    // signal or an exception ends it.
    struct Case {
        bool exited;
        int status;
        const char *console;
        const char *says;
    };
    // clang-format off
    const Case cases[] = {
        {true,  255, "",                  "exit status 255, no message (disk full?)"},
        {true,  3,   "\nQUENDRIK\n",      "exit status 3, but it reported no error line"},
        {false, 11,  "",                  "ended by signal 11 (SIGSEGV)"},
        {true,  0,   "",                  "exit status 0, but its console output is incomplete"},
        {true,  127, "",                  "could not be started"},
        // An exception's code, as Windows gives it for a process it ended.
        {true,  static_cast<int>(0xC0000005u), "", "exit status 0xC0000005, no result"},
    };
    // clang-format on
    for (const Case &c : cases) {
        RunOutputs o;
        o.source_name = "prog.asm";
        o.exited = c.exited;
        o.status = c.status;
        o.console = c.console;
        RunFacts f = korva::lsp::read_run(o, 5);
        EXPECT_TRUE(f.failed) << c.says;
        ASSERT_EQ(f.diagnostics.size(), 1u) << c.says;
        EXPECT_EQ(f.diagnostics[0].kind, RunDiagnostic::Failure);
        EXPECT_EQ(f.diagnostics[0].line, 1u);
        EXPECT_NE(f.diagnostics[0].message.find(c.says), std::string::npos)
            << f.diagnostics[0].message;
    }
    // A verdict of korva's is never a failure.
    EXPECT_FALSE(run(".DEVICE ZEV5602\n\tNOP\n\tEND\n").failed);
    EXPECT_FALSE(run(".DEVICE ZEV5602\n\tJP\tNOWHERE\n\tEND\n").failed);
}

TEST(RunResult, DiagnosticsAreBoundedAndBytesKeepTheirLines) {
    std::string body = ".DEVICE ZEV5602\n";
    for (int k = 0; k < 2100; k++)
        body += "\tLD\tA,#999\n";
    body += "\tEND\n";
    RunFacts f = run(body);
    ASSERT_EQ(f.diagnostics.size(), korva::lsp::kMaxRunDiagnostics + 1);
    EXPECT_EQ(f.diagnostics.back().kind, RunDiagnostic::More);
    EXPECT_NE(f.diagnostics.back().message.find("100 more errors"), std::string::npos);
    // A second device statement moves the listing's address back; the bytes
    // stay where the object file puts them, each with the line that made it.
    RunFacts g = run(".DEVICE ZEV5602\n\tNOP\n\tNOP\n\tDEVICE\tZEV5602\n\tRET\n\tEND\n");
    ASSERT_EQ(g.program.size(), 3u);
    EXPECT_EQ(g.program[2].address, 0x802);
    EXPECT_EQ(g.program[2].value, 0x17);
    EXPECT_EQ(g.program[2].line, 5u);
    EXPECT_EQ(g.listing.lines[4].address, 0x800);
}
