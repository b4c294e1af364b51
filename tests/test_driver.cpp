// End to end through the korva binary: the command line, the file names, the
// two passes, the console, the summary files and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace korvatest;

const std::string BANNER = "\nQUENDRIK\nZEVx Cross-Assembler V1.0.0, December 2026\n\n";
const std::string DEV = ".DEVICE ZEV5602\n";
const std::string CLEAN = DEV + "\tNOP\n\tEND\n";
const std::string CLEAN_HEX = ":010800001CDB\r\n:00000001FF\r\n";

std::string fatal(const std::string &msg) {
    return "Fatal Error -- " + msg + "\n";
}

// Any content: the file must exist, its bytes are checked elsewhere.
const std::optional<std::string> ANY;

using Files = std::map<std::string, std::optional<std::string>>;

// The files left in the directory are exactly these, with these bytes.
void expect_files(const Result &r, const Files &want) {
    for (const auto &f : r.files)
        EXPECT_TRUE(want.count(f.first)) << "unexpected file " << f.first << ": " << f.second;
    for (const auto &w : want) {
        if (!r.has(w.first)) {
            ADD_FAILURE() << "missing file " << w.first;
            continue;
        }
        if (w.second) {
            EXPECT_EQ(r.file(w.first), *w.second) << "in " << w.first;
        }
    }
}

void make_dir(const TempDir &dir, const std::string &rel) {
    ASSERT_EQ(mkdir(dir.at(rel).c_str(), 0755), 0) << rel;
}

struct Case {
    const char *name;
    std::map<std::string, std::string> sources; // files written before the run
    std::vector<std::string> dirs;              // directories made before the run
    std::vector<std::string> args;
    std::string out;
    int status;
    Files files;                               // every regular file left afterwards
    std::function<void(const Result &)> extra; // further checks, or none
};

void run_case(const Case &c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string &d : c.dirs)
        make_dir(dir, d);
    for (const auto &s : c.sources)
        dir.write(s.first, s.second);
    Result r = run_korva(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    expect_files(r, c.files);
    if (c.extra) c.extra(r);
}

// The summary files after a fatal error: the message in both.
Files fatal_summary(const std::string &msg, const std::string &where = "") {
    std::string line = crlf(fatal(msg));
    return {{where + "korverr.tmp", line}, {where + "korvfin.tmp", line}};
}

Files merge(Files a, const Files &b) {
    for (const auto &f : b)
        a[f.first] = f.second;
    return a;
}

// The listing's row for the END that the driver puts in place of a missing
// one: error *, no cycles, no address or bytes.
const std::string STAR_END_ROW = "*" + std::string(27, ' ') + "\tEND";

void expect_star_end_last(const Result &r) {
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    bool found = false;
    for (std::size_t i = 0; i < rows.size(); i++)
        if (rows[i] == STAR_END_ROW) {
            found = true;
            // only the footer and the symbol list's form feed follow
            EXPECT_EQ(rows.size(), i + 8) << r.file("prog.prn");
        }
    EXPECT_TRUE(found) << r.file("prog.prn");
}

TEST(Driver, CommandLineAndFileNames) {
    const std::string SP = fatal("Source File Did Not Open");
    const Case cases[] = {
        {"no argument",
         {{"prog.asm", CLEAN}},
         {},
         {},
         BANNER + fatal("No Source File Specified"),
         255,
         merge({{"prog.asm", CLEAN}}, fatal_summary("No Source File Specified")),
         nullptr},
        {"two arguments",
         {{"prog.asm", CLEAN}},
         {},
         {"prog", "prog"},
         BANNER + fatal("Extra Source File"),
         255,
         merge({{"prog.asm", CLEAN}}, fatal_summary("Extra Source File")),
         nullptr},
        {"three arguments",
         {},
         {},
         {"a", "b", "c"},
         BANNER + fatal("Extra Source File"),
         255,
         fatal_summary("Extra Source File"),
         nullptr},
        // with two arguments no directory is taken from them
        {"two arguments with directories",
         {{"sub/prog.asm", CLEAN}},
         {},
         {"sub/prog", "sub/x"},
         BANNER + fatal("Extra Source File"),
         255,
         merge({{"sub/prog.asm", CLEAN}}, fatal_summary("Extra Source File")),
         nullptr},
        {"missing source",
         {},
         {},
         {"prog"},
         BANNER + "prog.asm\n\n" + SP,
         255,
         merge({{"prog.hex", ""}, {"prog.prn", ""}}, fatal_summary("Source File Did Not Open")),
         nullptr},
        {"argument with .asm",
         {{"prog.asm", CLEAN}},
         {},
         {"prog.asm"},
         BANNER + "prog.asm.asm\n\n" + SP,
         255,
         merge({{"prog.asm", CLEAN}, {"prog.asm.hex", ""}, {"prog.asm.prn", ""}},
               fatal_summary("Source File Did Not Open")),
         nullptr},
        {"argument with .asm, source found",
         {{"prog.asm.asm", CLEAN}},
         {},
         {"prog.asm"},
         BANNER + "prog.asm.asm\n\nNo Errors\n",
         0,
         {{"prog.asm.asm", CLEAN},
          {"prog.asm.hex", CLEAN_HEX},
          {"prog.asm.prn", ANY},
          {"korvfin.tmp", "No Errors\r\n"}},
         nullptr},
        {"sub/prog clean",
         {{"sub/prog.asm", CLEAN}},
         {},
         {"sub/prog"},
         BANNER + "sub/prog.asm\n\nNo Errors\n",
         0,
         {{"sub/prog.asm", CLEAN},
          {"sub/prog.hex", CLEAN_HEX},
          {"sub/prog.prn", ANY},
          {"sub/korvfin.tmp", "No Errors\r\n"}},
         nullptr},
        {"sub/prog with an error",
         {{"sub/prog.asm", DEV + "\tFOO\n\tEND\n"}},
         {},
         {"sub/prog"},
         BANNER + "sub/prog.asm\n\nERROR sub/prog.asm - line    2: O, Illegal Opcode\n" +
             "\n1 Error(s)\n",
         1,
         {{"sub/prog.asm", DEV + "\tFOO\n\tEND\n"},
          {"sub/prog.hex", ANY},
          {"sub/prog.prn", ANY},
          {"sub/korverr.tmp",
           "ERROR sub/prog.asm - line    2: O, Illegal Opcode\r\n\r\n1 Error(s)\r\n"},
          {"sub/korvfin.tmp", "1 Error(s)\r\n"}},
         nullptr},
        {"a/b/prog missing",
         {},
         {"a", "a/b"},
         {"a/b/prog"},
         BANNER + "a/b/prog.asm\n\n" + SP,
         255,
         merge({{"a/b/prog.hex", ""}, {"a/b/prog.prn", ""}},
               fatal_summary("Source File Did Not Open", "a/b/")),
         nullptr},
        {"./prog",
         {{"prog.asm", CLEAN}},
         {},
         {"./prog"},
         BANNER + "./prog.asm\n\nNo Errors\n",
         0,
         {{"prog.asm", CLEAN},
          {"prog.hex", CLEAN_HEX},
          {"prog.prn", ANY},
          {"korvfin.tmp", "No Errors\r\n"}},
         nullptr},
        // a backslash is an ordinary character of a file name
        {"backslash",
         {{"sub\\prog.asm", CLEAN}},
         {"sub"},
         {"sub\\prog"},
         BANNER + "sub\\prog.asm\n\nNo Errors\n",
         0,
         {{"sub\\prog.asm", CLEAN},
          {"sub\\prog.hex", CLEAN_HEX},
          {"sub\\prog.prn", ANY},
          {"korvfin.tmp", "No Errors\r\n"}},
         nullptr},
        {"argument ending in a slash",
         {{"sub/.asm", CLEAN}},
         {},
         {"sub/"},
         BANNER + "sub/.asm\n\nNo Errors\n",
         0,
         {{"sub/.asm", CLEAN},
          {"sub/.hex", CLEAN_HEX},
          {"sub/.prn", ANY},
          {"sub/korvfin.tmp", "No Errors\r\n"}},
         nullptr},
        // a source that opens but cannot be read ends the run, without a hang
        {"source is a directory",
         {},
         {"prog.asm"},
         {"prog"},
         BANNER + "prog.asm\n\n" + fatal("Error Reading Source File"),
         255,
         merge({{"prog.hex", ""}, {"prog.prn", ""}}, fatal_summary("Error Reading Source File")),
         nullptr},
        {"object file cannot be created",
         {{"prog.asm", CLEAN}},
         {"prog.hex"},
         {"prog"},
         BANNER + fatal("Object File Did Not Open"),
         255,
         merge({{"prog.asm", CLEAN}}, fatal_summary("Object File Did Not Open")),
         nullptr},
        {"listing file cannot be created",
         {{"prog.asm", CLEAN}},
         {"prog.prn"},
         {"prog"},
         BANNER + fatal("Listing File Did Not Open"),
         255,
         merge({{"prog.asm", CLEAN}, {"prog.hex", ""}}, fatal_summary("Listing File Did Not Open")),
         nullptr},
    };
    for (const Case &c : cases)
        run_case(c);
}

// A source of a few lines, the console output, the status and the files.
struct SourceRun {
    const char *name;
    std::string source;
    std::string out; // after the banner and "prog.asm\n\n"
    int status;
    std::optional<std::string> korverr, korvfin; // nullopt: the file is not there
    std::optional<std::string> hex;              // nullopt: any content
    std::function<void(const Result &)> extra;
};

void run_source(const SourceRun &c) {
    SCOPED_TRACE(c.name);
    Result r = assemble(c.source);
    EXPECT_EQ(r.out, BANNER + "prog.asm\n\n" + c.out);
    EXPECT_EQ(r.status, c.status);
    Files want = {{"prog.asm", c.source}, {"prog.hex", c.hex}, {"prog.prn", ANY}};
    if (c.korverr) want["korverr.tmp"] = c.korverr;
    if (c.korvfin) want["korvfin.tmp"] = c.korvfin;
    expect_files(r, want);
    if (c.extra) c.extra(r);
}

std::string err_line(int n, char letter, const std::string &msg) {
    char num[16];
    std::snprintf(num, sizeof num, "%4d", n);
    return std::string("ERROR prog.asm - line ") + num + ": " + letter + ", " + msg + "\n";
}

// The console, korverr.tmp and korvfin.tmp of a run whose errors are lines.
struct Outcome {
    std::string out, korverr, korvfin;
};
Outcome with_errors(const std::string &lines, unsigned count) {
    std::string total = "\n" + std::to_string(count) + " Error(s)\n";
    return {lines + total, crlf(lines + total), crlf(total.substr(1))};
}

TEST(Driver, RunsAndTheirOutcome) {
    auto star = [](int n) {
        return with_errors(err_line(n, '*', "Illegal or Missing Statement"), 1);
    };
    const Outcome nop_no_end = star(4), nop_no_lf = star(3), empty = star(2), one_lf = star(3);
    const Outcome crlf_no_end = star(4);
    const Outcome foo = with_errors(err_line(2, 'O', "Illegal Opcode"), 1);
    const Outcome undef_first = with_errors(err_line(2, 'U', "Undefined Label"), 1);
    const Outcome two =
        with_errors(err_line(2, 'O', "Illegal Opcode") + err_line(4, 'O', "Illegal Opcode"), 2);
    const Outcome label_then_x = with_errors(err_line(1, 'L', "Illegal Label"), 1);
    const std::string X = fatal("ZEVx Device Selection Error");
    const std::string FOO_ROW_ERR = err_line(2, 'O', "Illegal Opcode");

    const SourceRun runs[] = {
        {"clean", CLEAN, "No Errors\n", 0, std::nullopt, "No Errors\r\n", CLEAN_HEX, nullptr},
        {"one error", DEV + "\tFOO\n\tEND\n", foo.out, 1, foo.korverr, foo.korvfin,
         ":03080000000000F5\r\n:00000001FF\r\n", nullptr},
        {"two errors", DEV + "\tFOO\n\tNOP\n\tBAR\n\tEND\n", two.out, 2, two.korverr, two.korvfin,
         std::nullopt, nullptr},
        // several errors on one line count once and show the first
        {"first error of a line", DEV + "\tLD A,#UNDEF+1AB\n\tEND\n", undef_first.out, 1,
         undef_first.korverr, undef_first.korvfin, std::nullopt, nullptr},
        {"no END, last line with LF", DEV + "\tNOP\n", nop_no_end.out, 1, nop_no_end.korverr,
         nop_no_end.korvfin, CLEAN_HEX, expect_star_end_last},
        {"no END, last line without LF", DEV + "\tNOP", nop_no_lf.out, 1, nop_no_lf.korverr,
         nop_no_lf.korvfin, CLEAN_HEX, expect_star_end_last},
        {"empty source", "", empty.out, 1, empty.korverr, empty.korvfin, ":00000001FF\r\n",
         expect_star_end_last},
        {"one empty line", "\n", one_lf.out, 1, one_lf.korverr, one_lf.korvfin, ":00000001FF\r\n",
         expect_star_end_last},
        {"CR LF source", ".DEVICE ZEV5602\r\n\tNOP\r\n\tEND\r\n", "No Errors\n", 0, std::nullopt,
         "No Errors\r\n", CLEAN_HEX,
         [](const Result &r) {
             std::string prn = r.file("prog.prn");
             EXPECT_NE(prn.find("\tNOP\r\n"), std::string::npos) << prn;
             EXPECT_EQ(prn.find("\r\r"), std::string::npos) << prn;
         }},
        {"CR LF source without END", ".DEVICE ZEV5602\r\n\tNOP\r\n", crlf_no_end.out, 1,
         crlf_no_end.korverr, crlf_no_end.korvfin, CLEAN_HEX, expect_star_end_last},
        // a lone CR is an ordinary byte: dropped from the statement, kept in the listing
        {"lone CR", DEV + "\tNOP\r\r\n\tEND\n", "No Errors\n", 0, std::nullopt, "No Errors\r\n",
         CLEAN_HEX,
         [](const Result &r) {
             EXPECT_NE(r.file("prog.prn").find("\tNOP\r\r\n"), std::string::npos)
                 << r.file("prog.prn");
         }},
        // lines after END are read in neither pass
        {"text after END", CLEAN + "\tFOO\n garbage\n", "No Errors\n", 0, std::nullopt,
         "No Errors\r\n", CLEAN_HEX, nullptr},
        // the location counter starts at 0 in both passes: no M for a label above the device
        {"label above the device line", "L1:\n" + CLEAN, "No Errors\n", 0, std::nullopt,
         "No Errors\r\n", CLEAN_HEX, nullptr},
        // a forward reference raises U in pass 1 only: an empty korverr.tmp
        {"error in pass 1 only", DEV + "\tJMP FWD\nFWD:\tNOP\n\tEND\n", "No Errors\n", 0, "",
         "No Errors\r\n", std::nullopt, nullptr},
        {"X in pass 2", "\tNOP\n\tEND\n", X, 255, crlf(X), crlf(X), "",
         [](const Result &r) { EXPECT_EQ(r.file("prog.prn"), ""); }},
        // the pending data record is lost; the error line before it stays
        {"X after an error", DEV + "\tFOO\n.DEVICE ZEV5602\n\tEND\n", FOO_ROW_ERR + X, 255,
         crlf(FOO_ROW_ERR + X), crlf(X), "", nullptr},
        // X as the second error of a line does not end the run
        {"X after another letter", "A\tNOP\n" + DEV + "\tEND\n", label_then_x.out, 1,
         label_then_x.korverr, label_then_x.korvfin, std::nullopt, nullptr},
    };
    for (const SourceRun &c : runs)
        run_source(c);
}

// Line numbers take four columns, more from 10000 on.
TEST(Driver, LineNumberWidths) {
    const int lines[] = {2, 9, 10, 999, 1000, 9999, 10000, 10001, 123456};
    std::string source = DEV, want;
    int n = 1; // lines written so far
    for (int target : lines) {
        for (; n < target - 1; n++)
            source += "\n";
        source += "\tFOO\n";
        n++;
        want += err_line(target, 'O', "Illegal Opcode");
    }
    source += "\tEND\n";
    Result r = assemble(source);
    EXPECT_EQ(r.out, BANNER + "prog.asm\n\n" + want + "\n9 Error(s)\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("line 10000: O"), std::string::npos);
    EXPECT_NE(r.out.find("line 123456: O"), std::string::npos);
    EXPECT_NE(r.out.find("line    2: O"), std::string::npos);
    EXPECT_NE(r.out.find("line 9999: O"), std::string::npos);
    EXPECT_EQ(r.file("korverr.tmp"), crlf(want + "\n9 Error(s)\n"));
}

// The status is the error count up to 254; 255 stays the mark of a fatal error
// and a count of 256 or 65536 never reads as clean. The true count is shown.
TEST(Driver, ExitStatusIsTheCountUpTo254) {
    const unsigned counts[][2] = {{1, 1},     {2, 2},       {253, 253},  {254, 254},
                                  {255, 254}, {256, 254},   {300, 254},  {511, 254},
                                  {512, 254}, {65536, 254}, {65537, 254}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c[0]);
        std::string body;
        for (unsigned i = 0; i < c[0]; i++)
            body += "\tFOO\n";
        Result r = assemble(on_device(body));
        std::string total = "\n" + std::to_string(c[0]) + " Error(s)\n";
        EXPECT_EQ(r.status, static_cast<int>(c[1]));
        ASSERT_GE(r.out.size(), total.size());
        EXPECT_EQ(r.out.substr(r.out.size() - total.size()), total);
        EXPECT_EQ(r.file("korvfin.tmp"), crlf(total.substr(1)));
        std::string err = r.file("korverr.tmp");
        EXPECT_EQ(err.substr(err.size() - crlf(total).size()), crlf(total));
        unsigned shown = 0;
        for (std::string::size_type p = 0;
             (p = r.out.find("ERROR prog.asm", p)) != std::string::npos; p++)
            shown++;
        EXPECT_EQ(shown, c[0]);
        std::string footer = "ERROR (S)   :  " + std::to_string(c[0]) + "\r\n";
        EXPECT_NE(r.file("prog.prn").find(footer), std::string::npos);
    }
}

// korverr.tmp grows from run to run; korvfin.tmp holds the last outcome.
TEST(Driver, SummaryFilesAcrossRuns) {
    TempDir dir;
    const std::string first = err_line(2, 'O', "Illegal Opcode") + "\n1 Error(s)\n";
    const std::string second =
        err_line(3, 'S', "Illegal Syntax") + err_line(4, 'O', "Illegal Opcode") + "\n2 Error(s)\n";

    dir.write("prog.asm", DEV + "\tFOO\n\tEND\n");
    Result r1 = run_korva(dir, {"prog"});
    EXPECT_EQ(r1.out, BANNER + "prog.asm\n\n" + first);
    EXPECT_EQ(r1.status, 1);
    EXPECT_EQ(r1.file("korverr.tmp"), crlf(first));
    EXPECT_EQ(r1.file("korvfin.tmp"), "1 Error(s)\r\n");

    dir.write("prog.asm", DEV + "\tNOP\n\t,\n\tBAR\n\tEND\n");
    Result r2 = run_korva(dir, {"prog"});
    EXPECT_EQ(r2.out, BANNER + "prog.asm\n\n" + second);
    EXPECT_EQ(r2.status, 2);
    EXPECT_EQ(r2.file("korverr.tmp"), crlf(first + second));
    EXPECT_EQ(r2.file("korvfin.tmp"), "2 Error(s)\r\n");

    dir.write("prog.asm", CLEAN); // a clean run leaves the log alone
    Result r3 = run_korva(dir, {"prog"});
    EXPECT_EQ(r3.status, 0);
    EXPECT_EQ(r3.file("korverr.tmp"), crlf(first + second));
    EXPECT_EQ(r3.file("korvfin.tmp"), "No Errors\r\n");

    Result r4 = run_korva(dir, {}); // a fatal error appends to both runs' log
    EXPECT_EQ(r4.status, 255);
    EXPECT_EQ(r4.file("korverr.tmp"), crlf(first + second + fatal("No Source File Specified")));
    EXPECT_EQ(r4.file("korvfin.tmp"), crlf(fatal("No Source File Specified")));
}

// Outputs left by an earlier run, or by anything else, are replaced whole: a
// file longer than the new one keeps none of its tail, a shorter or empty one
// ends exactly as the new one, and a fatal error before anything is written
// leaves the listing and the object file empty. The files are the same files
// afterwards: a second name linked to one of them reads the new bytes.
TEST(Driver, OutputsThereAlreadyAreReplacedWhole) {
    const std::string listing = assemble(CLEAN).file("prog.prn");
    ASSERT_FALSE(listing.empty());
    const std::string longer(100000, 'Z');
    struct Old {
        const char *name;
        std::string bytes; // in prog.hex, prog.prn and korvfin.tmp before the run
    };
    const Old olds[] = {
        {"longer than the new files", longer},
        {"shorter", ":00"},
        {"one byte", "Q"},
        {"empty", ""},
        {"the new files' own bytes", CLEAN_HEX},
    };
    for (const Old &o : olds) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        dir.write("prog.asm", CLEAN);
        for (const char *f : {"prog.hex", "prog.prn", "korvfin.tmp"})
            dir.write(f, o.bytes);
        ASSERT_EQ(link(dir.at("prog.hex").c_str(), dir.at("other.hex").c_str()), 0);
        Result r = run_korva(dir, {"prog"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.file("prog.hex"), CLEAN_HEX);
        EXPECT_EQ(r.file("other.hex"), CLEAN_HEX);
        EXPECT_EQ(r.file("prog.prn"), listing);
        EXPECT_EQ(r.file("korvfin.tmp"), "No Errors\r\n");

        TempDir missing; /* no source: the outputs are opened, then the run ends */
        for (const char *f : {"prog.hex", "prog.prn", "korvfin.tmp"})
            missing.write(f, o.bytes);
        Result m = run_korva(missing, {"prog"});
        EXPECT_EQ(m.status, 255);
        EXPECT_EQ(m.file("prog.hex"), "");
        EXPECT_EQ(m.file("prog.prn"), "");
        EXPECT_TRUE(m.has("prog.hex") && m.has("prog.prn"));
        EXPECT_EQ(m.file("korvfin.tmp"), crlf(fatal("Source File Did Not Open")));
    }
}

// A summary file that cannot be opened is skipped: the console, the status and
// the other files are as in a run where it could be.
TEST(Driver, UnopenableSummaryFilesChangeNothingElse) {
    const std::string source = DEV + "\tFOO\n\tEND\n";
    const Outcome foo = with_errors(err_line(2, 'O', "Illegal Opcode"), 1);
    struct Case {
        std::vector<std::string> blocked; // made directories
        std::vector<std::string> args;
        std::string out;
        int status;
        Files files;
    };
    const std::string NS = fatal("No Source File Specified");
    const Case cases[] = {
        {{"korverr.tmp"},
         {"prog"},
         BANNER + "prog.asm\n\n" + foo.out,
         1,
         {{"prog.asm", source},
          {"prog.hex", ANY},
          {"prog.prn", ANY},
          {"korvfin.tmp", foo.korvfin}}},
        {{"korvfin.tmp"},
         {"prog"},
         BANNER + "prog.asm\n\n" + foo.out,
         1,
         {{"prog.asm", source},
          {"prog.hex", ANY},
          {"prog.prn", ANY},
          {"korverr.tmp", foo.korverr}}},
        {{"korverr.tmp", "korvfin.tmp"},
         {"prog"},
         BANNER + "prog.asm\n\n" + foo.out,
         1,
         {{"prog.asm", source}, {"prog.hex", ANY}, {"prog.prn", ANY}}},
        {{"korverr.tmp", "korvfin.tmp"}, {}, BANNER + NS, 255, {{"prog.asm", source}}},
        {{"korverr.tmp"}, {}, BANNER + NS, 255, {{"prog.asm", source}, {"korvfin.tmp", crlf(NS)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocked.size() == 2 ? "both" : c.blocked[0]);
        TempDir dir;
        dir.write("prog.asm", source);
        for (const std::string &b : c.blocked)
            make_dir(dir, b);
        Result r = run_korva(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        expect_files(r, c.files);
    }
    // the clean run too
    TempDir dir;
    dir.write("prog.asm", CLEAN);
    make_dir(dir, "korvfin.tmp");
    Result r = run_korva(dir, {"prog"});
    EXPECT_EQ(r.out, BANNER + "prog.asm\n\nNo Errors\n");
    EXPECT_EQ(r.status, 0);
    expect_files(r, {{"prog.asm", CLEAN}, {"prog.hex", CLEAN_HEX}, {"prog.prn", ANY}});
}

// File names are built from an argument of any length.
TEST(Driver, LongArgument) {
    TempDir dir;
    const std::string d1(120, 'd'), d2(120, 'e'), d3(120, 'f'), name(240, 'p');
    const std::string sub = d1 + "/" + d2 + "/" + d3 + "/";
    const std::string arg = sub + name;
    const std::string source = DEV + "\tFOO\n\tEND\n";
    dir.write(arg + ".asm", source);
    Result r = run_korva(dir, {arg});
    const std::string line = "ERROR " + arg + ".asm - line    2: O, Illegal Opcode\n";
    EXPECT_EQ(r.out, BANNER + arg + ".asm\n\n" + line + "\n1 Error(s)\n");
    EXPECT_EQ(r.status, 1);
    expect_files(r, {{arg + ".asm", source},
                     {arg + ".hex", ":03080000000000F5\r\n:00000001FF\r\n"},
                     {arg + ".prn", ANY},
                     {sub + "korverr.tmp", crlf(line + "\n1 Error(s)\n")},
                     {sub + "korvfin.tmp", "1 Error(s)\r\n"}});
}

} // namespace
