// Hostile inputs through the real binary: whatever it is handed, korva ends
// in bounded time with its outputs and a status, or with one of its fatal
// messages and status 255; it never crashes, hangs or reports a failed run
// as clean. Every run has a wall-clock bound. Big inputs are made here.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "regress/bounded_run.h"

using namespace korvatest;

namespace {

const char *const BANNER = "\nQUENDRIK\nZEVx Cross-Assembler V1.0.0, December 2026\n\n";

std::string rep(const std::string &s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

std::string hexbytes(const std::string &pairs, std::size_t n) { // "00" x n as "00 00 ..."
    std::string r;
    for (std::size_t i = 0; i < n; ++i)
        r += (i ? " " : "") + pairs;
    return r;
}

std::string fatal_line(const std::string &msg) {
    return "Fatal Error -- " + msg + "\n";
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Outcome {
    BoundedRun r;
    std::string hex, prn, fin;
};

// Writes source as prog.asm in dir, runs "korva prog" with a bound.
Outcome run_source(const TempDir &dir, const std::string &source, unsigned limit = 30) {
    dir.write("prog.asm", source);
    Outcome run;
    run.r = run_bounded(dir.path, {"prog"}, limit);
    run.hex = file_bytes(dir.at("prog.hex"));
    run.prn = file_bytes(dir.at("prog.prn"));
    run.fin = file_bytes(dir.at("korvfin.tmp"));
    return run;
}

#define EXPECT_ENDED_CLEANLY(r)                                                                    \
    EXPECT_TRUE((r).ended_cleanly()) << "status " << (r).status << " signal " << (r).signal        \
                                     << " timed out " << (r).timed_out << "\n"                     \
                                     << (r).err.substr(0, 4000)

// ---------------------------------------------------------------------------
// Huge lines, words, lists and nestings.

struct BigCase {
    const char *name;
    std::function<std::string()> body; // statements between the device line and END
    int status;
    const char *letters;
    std::function<std::string()> bytes; // the hex file's data bytes in file order
};

std::string name_of(std::size_t n, char c) {
    return std::string(n, c);
}

TEST(Hostile, HugeLinesWordsListsAndNestings) {
    const std::string L100k = name_of(100000, 'L');
    // clang-format off
    const std::vector<BigCase> cases = {
        // A 1 MiB comment line: stored up to its bound, read to its end.
        {"comment_line_1MiB", [] { return ";" + std::string(1 << 20, 'x') + "\n\tNOP\n"; }, 0, "",
         [] { return std::string("1C"); }},
        // A 1 MiB run of text after the operands: one T, the bytes stand.
        {"trailing_text_1MiB", [] { return "\tNOP " + std::string(1 << 20, 'x') + "\n\tNOP\n"; }, 1, "T",
         [] { return std::string("1C 1C"); }},
        // A 1 MiB line of blanks after the operands is no error.
        {"trailing_blanks_1MiB", [] { return "\tNOP" + std::string(1 << 20, ' ') + "\n"; }, 0, "",
         [] { return std::string("1C"); }},
        // A 100 000-character label is stored as its first 254 characters;
        // the same long word in an operand finds it.
        {"label_100k", [&] { return L100k + "\tNOP\n\tDW " + L100k + "\n"; }, 0, "",
         [] { return std::string("1C 00 08"); }},
        // Two labels sharing their first 254 characters are one name.
        {"labels_sharing_254", [] { return name_of(300, 'L') + "A\tNOP\n" + name_of(300, 'L') + "B\tNOP\n"; },
         1, "M", [] { return std::string("1C 1C"); }},
        // A 100 000-digit number keeps only its first 254 digits: the final 1 is not stored.
        {"number_100k_digits", [] { return "\tLD A,#" + std::string(99999, '0') + "1\n\tNOP\n"; }, 0, "",
         [] { return std::string("51 00 1C"); }},
        {"undefined_name_100k", [] { return "\tDW " + name_of(100000, 'q') + "\n\tNOP\n"; }, 1, "U",
         [] { return std::string("00 00 1C"); }},
        // A 100 000-character string keeps 254 characters: 254 bytes.
        {"string_100k", [] { return "\tDB \"" + std::string(100000, 'a') + "\"\n\tNOP\n"; }, 0, "",
         [] { return hexbytes("61", 254) + " 1C"; }},
        // 10 000 commas: the statement stops at 255 bytes with V.
        {"db_10000_commas", [] { return "\tDB " + std::string(10000, ',') + "0\n\tNOP\n"; }, 1, "V",
         [] { return hexbytes("00", 255) + " 1C"; }},
        // A word split by the bound keeps its low byte.
        {"dw_201_words", [] { return "\tDW " + rep("1234H,", 200) + "1234H\n\tNOP\n"; }, 1, "V",
         [] { return hexbytes("34 12", 127) + " 34 1C"; }},
        // Nesting: 256 levels are evaluated, the 257th raises "(" and yields 0.
        {"parens_256", [] { return "\tDB " + std::string(256, '(') + "5" + std::string(256, ')') + "\n\tNOP\n"; },
         0, "", [] { return std::string("05 1C"); }},
        {"parens_257", [] { return "\tDB " + std::string(257, '(') + "5" + std::string(257, ')') + "\n\tNOP\n"; },
         1, "(", [] { return std::string("00 1C"); }},
        {"parens_100k", [] { return "\tDB " + std::string(100000, '(') + "5" + std::string(100000, ')') + "\n\tNOP\n"; },
         1, "(", [] { return std::string("00 1C"); }},
        {"minus_256", [] { return "\tDB " + std::string(256, '-') + "1\n\tNOP\n"; }, 0, "",
         [] { return std::string("01 1C"); }},
        {"minus_257", [] { return "\tDB " + std::string(257, '-') + "1\n\tNOP\n"; }, 1, "(",
         [] { return std::string("00 1C"); }},
        {"minus_100k", [] { return "\tDB " + std::string(100000, '-') + "1\n\tNOP\n"; }, 1, "(",
         [] { return std::string("00 1C"); }},
        // An at sign reads the token after it: a chain of them ends at the register.
        {"at_signs_100k", [] { return "\tLD A," + std::string(100000, '@') + "R0\n\tNOP\n"; }, 1, "S",
         [] { return std::string("00 1C"); }},
        {"not_100k", [] { return "\tDB " + rep("NOT ", 100000) + "0\n\tNOP\n"; }, 1, "(",
         [] { return std::string("00 1C"); }},
    };
    // clang-format on
    for (const BigCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Outcome run = run_source(dir, on_device(c.body()), 30);
        EXPECT_ENDED_CLEANLY(run.r);
        EXPECT_EQ(run.r.status, c.status);
        EXPECT_EQ(error_letters(run.r.out), c.letters);
        EXPECT_EQ(hex_string(hex_bytes(run.hex)), c.bytes());
        EXPECT_LT(run.prn.size(), 64u * 1024) << "the listing shows only the stored part of a line";
    }
}

TEST(Hostile, LongLineIsListedUpToItsBound) {
    TempDir dir;
    Outcome run = run_source(dir, on_device(";" + std::string(1 << 20, 'x') + "\n"));
    EXPECT_ENDED_CLEANLY(run.r);
    std::vector<std::string> rows = listing_rows(run.prn);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], std::string(28, ' ') + ";" + std::string(253, 'x'));
}

TEST(Hostile, LongLabelIsListedAsItsFirst254Characters) {
    TempDir dir;
    Outcome run = run_source(dir, on_device(std::string(100000, 'L') + "\tNOP\n"));
    EXPECT_ENDED_CLEANLY(run.r);
    EXPECT_NE(run.prn.find("0800   " + std::string(254, 'L')), std::string::npos);
    EXPECT_EQ(run.prn.find(std::string(255, 'L')), std::string::npos);
}

// ---------------------------------------------------------------------------
// Control bytes and bytes 0x80 to 0xFF: copied into the line, never delivered.

TEST(Hostile, EveryControlAndHighByteInLabelsOperandsStringsAndComments) {
    std::vector<int> odd;
    for (int b = 0; b < 0x20; ++b)
        if (b != '\t' && b != '\n') odd.push_back(b);
    for (int b = 0x7F; b <= 0xFF; ++b)
        odd.push_back(b);

    std::string body, bytes;
    unsigned addr = 0x800;
    for (int b : odd) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", b);
        char ch = static_cast<char>(b);
        // Label Q<hex>, LD A,#12, a DB string "xy", then a DW of the label.
        body += std::string("Q") + ch + hex + ":\tLD A,#1" + ch + "2 ;" + ch + " comment\n";
        body += std::string("\tDB \"x") + ch + "y\"\n";
        body += std::string("\tDW Q") + hex + "\n";
        char expect[32];
        std::snprintf(expect, sizeof expect, "%s51 0C 78 79 %02X %02X", bytes.empty() ? "" : " ",
                      addr & 0xFF, addr >> 8);
        bytes += expect;
        addr += 6;
    }
    TempDir dir;
    Outcome run = run_source(dir, on_device(body));
    EXPECT_ENDED_CLEANLY(run.r);
    EXPECT_EQ(run.r.status, 0) << run.r.out.substr(0, 2000);
    EXPECT_EQ(hex_string(hex_bytes(run.hex)), bytes);
    for (int b : odd) { // each line is listed as it stands, the odd byte included
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", b);
        std::string text = std::string("Q") + static_cast<char>(b) + hex + ":\tLD A,#1" +
                           static_cast<char>(b) + "2";
        EXPECT_NE(run.prn.find(text), std::string::npos) << "byte " << hex;
    }
}

// ---------------------------------------------------------------------------
// Line ends and the empty file.

TEST(Hostile, CarriageReturnsAndTheEmptyFile) {
    struct Case {
        const char *name;
        std::string source;
        int status;
        const char *letters;
        const char *bytes;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // A CR alone ends no line: the whole file is one line.
        {"cr_only", ".DEVICE ZEV5602\r\tNOP\r\tEND\r", 2, "T*", ""},
        {"cr_only_after_comment", ";c\r.DEVICE ZEV5602\r\tNOP\r\tEND\r", 1, "*", ""},
        // CR LF reads as LF; a CR before it is an ordinary byte.
        {"cr_cr_lf", ".DEVICE ZEV5602\r\n\tNOP\r\r\n\tEND\r\n", 0, "", "1C"},
        {"empty_file", "", 1, "*", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Outcome run = run_source(dir, c.source, 10);
        EXPECT_ENDED_CLEANLY(run.r);
        EXPECT_EQ(run.r.status, c.status);
        EXPECT_EQ(error_letters(run.r.out), c.letters);
        EXPECT_EQ(hex_string(hex_bytes(run.hex)), c.bytes);
        EXPECT_TRUE(ends_with(run.hex, ":00000001FF\r\n")) << run.hex;
    }
}

TEST(Hostile, EmptyFileReportsTheMissingEndOnLineTwo) {
    TempDir dir;
    Outcome run = run_source(dir, "", 10);
    EXPECT_EQ(run.r.out, std::string(BANNER) + "prog.asm\n\n" +
                             "ERROR prog.asm - line    2: *, Illegal or Missing Statement\n" +
                             "\n1 Error(s)\n");
    EXPECT_EQ(run.fin, "1 Error(s)\r\n");
    EXPECT_EQ(run.hex, ":00000001FF\r\n");
}

// ---------------------------------------------------------------------------
// Linear time and memory: 8 MiB of comment lines against 1 MiB.

std::string comment_lines(std::size_t total) {
    std::string line = "; " + std::string(61, 'c') + "\n"; // 64 bytes
    return ".DEVICE ZEV5602\n" + rep(line, total / line.size()) + "\tEND\n";
}

TEST(Hostile, CommentFileTimeAndMemoryStayLinear) {
    // The sources are written and released before each run, so that the
    // child's peak memory (which counts the forked test process until the
    // exec) is the assembler's own.
    TempDir small, big;
    small.write("prog.asm", comment_lines(1u << 20));
    big.write("prog.asm", comment_lines(8u << 20));
    Outcome a, b;
    a.r = run_bounded(small.path, {"prog"}, 60);
    b.r = run_bounded(big.path, {"prog"}, 120);
    b.hex = file_bytes(big.at("prog.hex"));
    EXPECT_ENDED_CLEANLY(a.r);
    EXPECT_ENDED_CLEANLY(b.r);
    EXPECT_EQ(a.r.status, 0);
    EXPECT_EQ(b.r.status, 0);
    EXPECT_EQ(b.hex, ":00000001FF\r\n");
    // Linear: eight times the input may take eight times as long (allow 3x
    // for noise plus a fixed second), never the 64x of a quadratic reader.
    EXPECT_LT(b.r.seconds, 24 * a.r.seconds + 1.0)
        << a.r.seconds << " s vs " << b.r.seconds << " s";
    // Nothing of the input is kept: the peak memory barely moves.
    EXPECT_LT(b.r.max_rss_kb, a.r.max_rss_kb + 4 * 1024)
        << a.r.max_rss_kb << " KiB vs " << b.r.max_rss_kb << " KiB";
}

// ---------------------------------------------------------------------------
// Paths and files that cannot be used.

TEST(Hostile, SourceThatIsADirectory) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.at("prog.asm").c_str(), 0755), 0);
    BoundedRun r = run_bounded(dir.path, {"prog"}, 10);
    EXPECT_ENDED_CLEANLY(r);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.out, fatal_line("Error Reading Source File"))) << r.out;
    EXPECT_EQ(file_bytes(dir.at("korvfin.tmp")), "Fatal Error -- Error Reading Source File\r\n");
    EXPECT_NE(file_bytes(dir.at("korverr.tmp")).find("Fatal Error -- Error Reading Source File\r\n"),
              std::string::npos);
}

TEST(Hostile, PathOf4000CharactersThroughNestedDirectories) {
    TempDir dir;
    std::string rel;
    for (int i = 0; rel.size() < 3990; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string(200, static_cast<char>('a' + i % 26));
        ASSERT_EQ(mkdir(dir.at(rel).c_str(), 0755), 0) << rel.size();
    }
    std::string arg = rel + "/prog";
    ASSERT_GE(arg.size(), 4000u);
    dir.write(arg + ".asm", on_device("\tNOP\n\tFOO\n"));
    BoundedRun r = run_bounded(dir.path, {arg}, 10);
    EXPECT_ENDED_CLEANLY(r);
    EXPECT_EQ(r.status, 1);
    // Nothing is cut: the whole name is printed and the files lie beside the source.
    EXPECT_EQ(r.out, std::string(BANNER) + arg + ".asm\n\nERROR " + arg +
                         ".asm - line    3: O, Illegal Opcode\n\n1 Error(s)\n");
    EXPECT_EQ(hex_string(hex_bytes(file_bytes(dir.at(arg + ".hex")))), "1C 00 00 00");
    EXPECT_NE(file_bytes(dir.at(arg + ".prn")).find("FOO"), std::string::npos);
    EXPECT_EQ(file_bytes(dir.at(rel + "/korvfin.tmp")), "1 Error(s)\r\n");
    EXPECT_NE(file_bytes(dir.at(rel + "/korverr.tmp")).find("ERROR " + arg + ".asm - line    3: O"),
              std::string::npos);
}

struct PathCase {
    const char *name;
    std::function<void(const TempDir &)> setup;
    std::string arg;
    const char *fatal; // the message on the last line of standard output
};

TEST(Hostile, OutputsThatCannotBeWritten) {
    auto source = [](const TempDir &d) { d.write("prog.asm", on_device("\tNOP\n")); };
    // clang-format off
    const std::vector<PathCase> cases = {
        {"missing_output_directory", [](const TempDir &) {}, "nodir/prog", "Object File Did Not Open"},
        {"output_path_through_file", [](const TempDir &d) { d.write("file", "x"); }, "file/prog",
         "Object File Did Not Open"},
        {"hex_is_a_directory", [&](const TempDir &d) { source(d); mkdir(d.at("prog.hex").c_str(), 0755); },
         "prog", "Object File Did Not Open"},
        {"listing_is_a_directory", [&](const TempDir &d) { source(d); mkdir(d.at("prog.prn").c_str(), 0755); },
         "prog", "Listing File Did Not Open"},
        {"listing_on_dev_full", [&](const TempDir &d) { source(d); symlink("/dev/full", d.at("prog.prn").c_str()); },
         "prog", "Disk or Directory Full"},
        {"hex_on_dev_full", [&](const TempDir &d) { source(d); symlink("/dev/full", d.at("prog.hex").c_str()); },
         "prog", "Disk or Directory Full"},
        {"missing_source", [](const TempDir &) {}, "prog", "Source File Did Not Open"},
    };
    // clang-format on
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        BoundedRun r = run_bounded(dir.path, {c.arg}, 10);
        EXPECT_ENDED_CLEANLY(r);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(ends_with(r.out, fatal_line(c.fatal))) << r.out;
        EXPECT_EQ(r.out.find("No Errors"), std::string::npos);
        std::string fin = c.arg.find('/') == std::string::npos ? dir.at("korvfin.tmp") : "";
        if (!fin.empty()) {
            EXPECT_EQ(file_bytes(fin), "Fatal Error -- " + std::string(c.fatal) + "\r\n");
        }
    }
}

TEST(Hostile, MissingDirectoryLeavesNoFileAnywhere) {
    TempDir dir;
    BoundedRun r = run_bounded(dir.path, {"nodir/prog"}, 10);
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> left;
    if (DIR *d = opendir(dir.path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                left.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// Summary files that cannot be opened are skipped: console and status unchanged.
TEST(Hostile, SummaryFilesThatCannotBeOpened) {
    struct Case {
        const char *name;
        std::string source; // "" runs without a source: the fatal path
        int status;
        std::string tail;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"clean", on_device("\tNOP\n"), 0, "prog.asm\n\nNo Errors\n"},
        {"errors", on_device("\tNOP\n\tFOO\n"), 1,
         "prog.asm\n\nERROR prog.asm - line    3: O, Illegal Opcode\n\n1 Error(s)\n"},
        {"fatal", "", 255, "prog.asm\n\nFatal Error -- Source File Did Not Open\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.at("korverr.tmp").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.at("korvfin.tmp").c_str(), 0755), 0);
        if (!c.source.empty()) dir.write("prog.asm", c.source);
        BoundedRun r = run_bounded(dir.path, {"prog"}, 10);
        EXPECT_ENDED_CLEANLY(r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, BANNER + c.tail);
        if (c.status != 255) {
            EXPECT_FALSE(file_bytes(dir.at("prog.hex")).empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Many erroneous lines: the status never reads as clean or fatal, the totals
// show the true count.

TEST(Hostile, ManyErroneousLines) {
    struct Case {
        unsigned lines;
        int status;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {253, 253}, {254, 254}, {255, 254}, {256, 254}, {300, 254}, {65536, 254},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        TempDir dir;
        Outcome run = run_source(dir, on_device(rep("\tFOO\n", c.lines)), 60);
        EXPECT_ENDED_CLEANLY(run.r);
        EXPECT_EQ(run.r.status, c.status);
        std::string total = std::to_string(c.lines) + " Error(s)";
        EXPECT_TRUE(ends_with(run.r.out, "\n" + total + "\n"))
            << run.r.out.substr(run.r.out.size() - 200);
        EXPECT_EQ(run.fin, total + "\r\n");
        EXPECT_NE(run.prn.find("\r\nERROR (S)   :  " + std::to_string(c.lines) + "\r\n"),
                  std::string::npos);
        EXPECT_TRUE(ends_with(file_bytes(dir.at("korverr.tmp")), "\r\n" + total + "\r\n"));
    }
}

} // namespace
