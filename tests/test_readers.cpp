// korva's own readers, which the language server and the playground use in
// place of readings of their own: the statement reader (pass 1 in-process)
// on lines whose expectation stands beside them, and the readers of the
// listing, the object file and the console against what the real korva writes
// for the examples and for generated programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "korva.h"
#include "kvutil.h"
#include "state.h"

using namespace korvatest;

namespace {

// The words of a line as "L:LOOP M:NOP N:FOO": the kind's letter, a colon and
// the text.
std::string words_of(const korva::LINE_READ &r) {
    static const char letters[] = "?LMDNR#SV";
    std::string s;
    for (std::uint32_t k = r.first_word; k < r.first_word + r.words; k++) {
        const korva::WORD_READ &w = korva::words_read[k];
        s += (s.empty() ? "" : " ") + std::string(1, letters[w.kind]) + ":" +
             korva::words_text.substr(w.text, w.len);
    }
    return s;
}

struct Read {
    TempDir dir;
    std::vector<korva::LINE_READ> lines;
    explicit Read(const std::string &source) {
        dir.write("prog.asm", source);
        korva::tempdir = dir.path + "/";
        EXPECT_EQ(korva::read_statements(dir.at("prog.asm"), lines), 0);
    }
};

} // namespace

TEST(StatementReader, WordsAsKorvaJoinsThem) {
    // Line 2 of a program on the ZEV5602; its words as korva reads them.
    struct Case {
        const char *line;
        const char *words;
    };
    // clang-format off
    const Case cases[] = {
        {"LO\vOP:\tNOP",                 "L:LOOP M:NOP"},          // a dropped byte joins the word
        {"LO\xc3\xa9OP\tJP\tLOOP",       "L:LOOP M:JP N:LOOP"},    // so do bytes 0x80 and above
        {"\tJP\tLO\x01OP ; to LO OP",    "M:JP N:LOOP"},
        {"\tD\x01" "B\t1,2",             "M:DB #:1 #:2"},
        {"\tD\xc3\xa9" "B\t'a',\"b\tc\"", "M:DB S:a S:b\tc"},     // a tab stays inside a string
        {"\tLD\tA,#0FFH",                "M:LD R:A #:0FFH"},
        {"\tSBIT\t3,PORTGD",             "M:SBIT #:3 R:PORTGD"},
        {"X\tEQU\t5",                    "L:X M:EQU"},             // a reserved word as label: L
        {"\tENDX",                       "M:ENDX"},
        {"\tLD\tA,#1 junk",              "M:LD R:A #:1 N:junk"},   // the operator korva looks for
        {"1abc: NOP",                    "M:NOP"},                 // a label without a letter: skipped
    };
    // clang-format on
    for (const Case &c : cases) {
        Read r(std::string(".DEVICE ZEV5602\n") + c.line + "\n\tEND\n");
        ASSERT_EQ(r.lines.size(), 3u) << c.line;
        EXPECT_EQ(words_of(r.lines[1]), c.words) << c.line;
    }
}

TEST(StatementReader, StructureOfEachLine) {
    Read r(". DEVICE ZEV5501\n" // a blank after the dot: still the device statement
           "LOOP:\tDB\t1,2,3\n" // a label and three bytes at 0C00
           "X\tEQU\t5\n"        // X is a register: the label is refused
           "\tENDX\n"           // an illegal opcode, not the end
           "V\tEQU\t3*4\n"      // the value korva's evaluator yields
           "\tLD\tA,#1AB\n"     // a bad digit: the word carries the error
           "\tEND\n"
           "\tNOP\n"); // after END: never read
    ASSERT_EQ(r.lines.size(), 7u);
    const korva::LINE_READ &dev = r.lines[0];
    EXPECT_EQ(words_of(dev), "D:DEVICE V:ZEV5501");
    EXPECT_EQ(dev.set_zev, 1);
    EXPECT_EQ(dev.zev.addr, 0xC00);
    EXPECT_EQ(dev.opcod->valu, korva::PS_DEVICE);
    const korva::LINE_READ &db = r.lines[1];
    EXPECT_TRUE(db.label);
    EXPECT_EQ(db.pc, 0xC00);
    EXPECT_EQ(db.bytes, 3);
    EXPECT_EQ(db.opcod->valu, korva::PS_DB);
    EXPECT_FALSE(r.lines[2].label);
    EXPECT_EQ(r.lines[2].errcode, 'L');
    EXPECT_EQ(r.lines[3].opcod, nullptr);
    EXPECT_EQ(r.lines[3].errcode, 'O');
    EXPECT_FALSE(r.lines[3].ends);
    ASSERT_EQ(r.lines[4].values, 1u);
    EXPECT_EQ(korva::values_read[r.lines[4].first_value].value, 12);
    EXPECT_EQ(korva::values_read[r.lines[4].first_value].bad, 0);
    const korva::WORD_READ &num = korva::words_read[r.lines[5].first_word + 2];
    EXPECT_EQ(korva::words_text.substr(num.text, num.len), "1AB");
    EXPECT_TRUE(num.bad);
    EXPECT_TRUE(r.lines[6].ends);
    EXPECT_FALSE(r.lines[6].eof);
}

TEST(StatementReader, TheEndOfTheInputAndTheDeviceSelection) {
    // A dotted statement that is no DEVICE leaves the selection to an undotted
    // DEVICE; a source without END gets the END that its end stands for.
    // A label on a DEVICE line, or on a statement korva does not carry out
    // before the device statement, enters no symbol.
    Read r(".ORG 0900H\nDEV\tDEVICE\tzev5602\nHERE:\tNOP");
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_FALSE(r.lines[1].label);
    EXPECT_TRUE(r.lines[2].label);
    EXPECT_EQ(r.lines[0].set_zev, 2);
    EXPECT_EQ(r.lines[1].set_zev, 1);
    EXPECT_EQ(r.lines[1].zev.addr, 0x800);
    EXPECT_EQ(words_of(r.lines[1]), "L:DEV M:DEVICE V:zev5602");
    EXPECT_EQ(r.lines[2].bytes, 1);
    EXPECT_TRUE(r.lines[3].eof);
    EXPECT_TRUE(r.lines[3].ends);
    EXPECT_EQ(r.lines[3].opcod, nullptr);
    Read early("A1:\tNOP\nB1:\n.DEVICE ZEV5602\n\tEND\n"); /* the words above are gone now */
    EXPECT_FALSE(early.lines[0].label);
    EXPECT_TRUE(early.lines[1].label); /* a label alone is defined in any state */
}

TEST(StatementReader, EachReadStartsAfresh) {
    // The symbol table and the state of one read never reach the next, and a
    // pass-1 error's summary file goes to the caller's directory.
    Read a(".DEVICE ZEV5602\nA1:\tJP\tA1\n\tJP\tB1\n\tEND\n");
    EXPECT_EQ(a.lines[2].errcode, 'U'); // pass 1 does not know B1 yet
    ASSERT_NE(korva::find_symbol("A1"), nullptr);
    std::FILE *made = std::fopen(a.dir.at("korverr.tmp").c_str(), "rb");
    EXPECT_NE(made, nullptr);
    if (made) std::fclose(made);
    Read b(".DEVICE ZEV5501\n\tNOP\n\tEND\n");
    EXPECT_EQ(korva::find_symbol("A1"), nullptr);
    EXPECT_EQ(b.lines[1].pc, 0xC00);
    EXPECT_EQ(words_of(b.lines[1]), "M:NOP");
    std::vector<korva::LINE_READ> none;
    EXPECT_EQ(korva::read_statements(b.dir.at("missing.asm"), none), -1);
}

TEST(StatementReader, AgainWithTheTableOfTheFirstRead) {
    // The second read knows the names pass 1 defines later, as pass 2 does:
    // a jump's target and the value that raised an error.
    Read r(".DEVICE ZEV5602\n\tJP\tFAR\n\tLD\tA,#300\n\tORG\t0900H\nFAR:\tNOP\n\tEND\n");
    const korva::LINE_READ &jp = r.lines[1];
    EXPECT_EQ(jp.errcode, 'U');
    ASSERT_EQ(jp.values, 1u);
    EXPECT_TRUE(korva::values_read[jp.first_value].bad);
    const korva::LINE_READ &ld = r.lines[2];
    EXPECT_EQ(ld.errcode, 'V');
    EXPECT_EQ(ld.error_value, 1u); /* raised after its first value */
    EXPECT_EQ(korva::values_read[ld.first_value].value, 300);
    std::vector<korva::LINE_READ> again;
    ASSERT_EQ(korva::read_statements(r.dir.at("prog.asm"), again, 1), 0);
    ASSERT_EQ(again.size(), r.lines.size());
    EXPECT_EQ(again[1].errcode, 'B');
    EXPECT_EQ(again[1].error_value, 1u);
    EXPECT_FALSE(korva::values_read[again[1].first_value].bad);
    EXPECT_EQ(korva::values_read[again[1].first_value].value, 0x900);
    EXPECT_EQ(again[1].pc, 0x800);
    EXPECT_EQ(again[4].pc, 0x900);
}

TEST(StatementReader, TheBoundThatAVBroke) {
    // Line 2 of a program on the ZEV5602: the bound korva checked, the value
    // and the range.
    struct Case {
        const char *line;
        int kind;
        unsigned value, low, high;
    };
    // clang-format off
    const Case cases[] = {
        {"\tLD\tA,#300",        korva::LIM_IMMEDIATE, 300,   0,      0xFF},
        {"\tSBIT\t9,PORTGD",    korva::LIM_IMMEDIATE, 9,     0,      7},
        {"\tLD\tX,#1000H",      korva::LIM_IMMEDIATE, 0x1000, 0,     0xFFF},
        {"\tINC\t100H",         korva::LIM_DIRECT,    0x100, 0,      0xFF},
        {"\tDB\t1,200H",        korva::LIM_DB_VALUE,  0x200, 0xFF80, 0xFF},
        {"\tORG\t0700H",        korva::LIM_ORG,       0x700, 0x800,  0xFFF},
        {"\tLDC\t9,PORTGD",     korva::LIM_NONE,      0,     0,      0}, // korva keeps 9 AND 7
        {"\tLD\tA,#UNDEF",      korva::LIM_NONE,      0,     0,      0}, // U, not V
    };
    // clang-format on
    for (const Case &c : cases) {
        Read r(std::string(".DEVICE ZEV5602\n") + c.line + "\n\tEND\n");
        const korva::LIMIT_READ &l = r.lines[1].limit;
        EXPECT_EQ(l.kind, c.kind) << c.line;
        if (l.kind == korva::LIM_NONE) continue;
        EXPECT_EQ(r.lines[1].errcode, 'V') << c.line;
        EXPECT_EQ(l.value, c.value) << c.line;
        EXPECT_EQ(l.low, c.low) << c.line;
        EXPECT_EQ(l.high, c.high) << c.line;
    }
    Read data(".DEVICE ZEV5602\n\tORG\t0FFFH\n\tDB\t1\n\tDW\t2\n\tEND\n");
    EXPECT_EQ(data.lines[3].limit.kind, korva::LIM_DATA_END);
    EXPECT_EQ(data.lines[3].limit.value, 0x1000);
}

namespace {

// Generated programs (tests/gen/badsrc.py) and the examples, each assembled by
// the real korva: name, source, stdout, listing, hex.
struct SampleRun {
    std::string name, source;
    Result result;
};

std::vector<SampleRun> sample_runs() {
    std::vector<SampleRun> runs;
    TempDir gen;
    Shell s = shell("python3 " KORVA_SOURCE_DIR "/tests/gen/badsrc.py " + gen.path +
                    " --seed 21 --count 40");
    EXPECT_EQ(s.status, 0) << s.out;
    std::vector<std::string> paths;
    for (const std::string &f : files_ending(gen.path, ".asm"))
        paths.push_back(gen.at(f));
    for (const std::string &f : files_ending(KORVA_SOURCE_DIR "/examples", ".asm"))
        paths.push_back(KORVA_SOURCE_DIR "/examples/" + f);
    std::vector<std::string> sources;
    for (const std::string &p : paths)
        sources.push_back(file_bytes(p));
    // Bytes written twice: over code by an ORG back, and by a second device
    // statement, which moves the listing's address but not the object file's.
    sources.push_back(".DEVICE ZEV5602\n\tNOP\n\tNOP\n\tORG\t0800H\n\tDB\t1\n\tEND\n");
    sources.push_back(".DEVICE ZEV5602\n\tNOP\n\tNOP\n\tDEVICE ZEV5602\n\tRET\n\tEND\n");
    for (std::size_t k = 0; k < sources.size(); k++) {
        SampleRun r;
        r.name = k < paths.size() ? paths[k] : "fixture " + std::to_string(k - paths.size());
        r.source = sources[k];
        r.result = assemble(r.source);
        runs.push_back(std::move(r));
    }
    return runs;
}

} // namespace

TEST(OutputReaders, ListingHexAndConsoleAgreeWithEachOther) {
    std::vector<SampleRun> runs = sample_runs();
    ASSERT_GT(runs.size(), 40u);
    int fatal = 0, continued = 0, twice = 0;
    for (const SampleRun &run : runs) {
        const Result &r = run.result;
        const std::string prn = r.file("prog.prn"), hex = r.file("prog.hex");
        korva::LISTING lst;
        korva::read_listing(prn, lst);
        korva::CONSOLE con;
        korva::read_console(r.out, "prog.asm", con);
        korva::HEXIMAGE img;
        std::string msg;
        // The console: one entry per ERROR line, the count or the fatal error,
        // and the letters where the listing shows them.
        EXPECT_EQ(con.errors.size(), error_letters(r.out).size()) << run.name;
        EXPECT_EQ(con.fatal, r.status == 255) << run.name;
        EXPECT_EQ(con.clean, r.status == 0) << run.name;
        if (r.status > 0 && r.status < 255) {
            EXPECT_EQ(con.error_count, static_cast<long>(con.errors.size())) << run.name;
        }
        for (const korva::CONSOLE_ERROR &e : con.errors) {
            ASSERT_GE(e.line, 1) << run.name;
            ASSERT_LE(static_cast<std::size_t>(e.line), lst.lines.size()) << run.name;
            EXPECT_EQ(lst.lines[e.line - 1].error, e.letter) << run.name << " line " << e.line;
            EXPECT_EQ(e.message, korva::error_message(e.letter)) << run.name;
        }
        if (con.fatal) {
            fatal++;
            EXPECT_FALSE(lst.complete) << run.name;
            continue;
        }
        // The listing: one line per source line read, its footer and its
        // symbols as korva lists them.
        ASSERT_TRUE(lst.complete) << run.name;
        EXPECT_EQ(lst.error_count, static_cast<long>(con.errors.size())) << run.name;
        std::vector<std::pair<std::string, std::string>> syms = symbol_entries(prn);
        ASSERT_EQ(lst.symbols.size(), syms.size()) << run.name;
        for (std::size_t k = 0; k < syms.size(); k++) {
            EXPECT_EQ(prn.substr(lst.symbols[k].name, lst.symbols[k].len), syms[k].first);
            EXPECT_EQ(lst.symbols[k].value, std::stoul(syms[k].second, nullptr, 16));
        }
        for (const korva::LISTED_LINE &l : lst.lines)
            if (l.nbytes > korva::SLOTS) continued++;
        // The object file holds the listing's bytes in the listing's order.
        ASSERT_EQ(korva::read_hex(hex, img, msg, 0), 0) << run.name << ": " << msg;
        EXPECT_EQ(img.data, lst.bytes) << run.name;
        if (img.bytes.size() < img.data.size()) {
            twice++;
            EXPECT_NE(korva::read_hex(hex, img, msg, 1), 0) << run.name;
            EXPECT_NE(msg.find("given twice"), std::string::npos) << msg;
        }
    }
    // The sample reaches what matters: fatal runs, long data, bytes written twice.
    EXPECT_GT(fatal, 0);
    EXPECT_GT(continued, 0);
    EXPECT_GT(twice, 0);
}

TEST(OutputReaders, ListingCutShortAndOddBytes) {
    // A fatal error in pass 2 leaves the rows before it; text with a lone CR,
    // a NUL and a form feed reads as it stands.
    const std::string odd("A:\tNOP\t; x\ry\0z\f", 16);
    Result r = assemble(".DEVICE ZEV5602\n\tDB\t1,2,3,4,5,6\n" + odd +
                        "\n\tNOP\n.DEVICE ZEV5602\n\tNOP\n\tEND\n");
    korva::LISTING lst;
    std::string prn = r.file("prog.prn");
    korva::read_listing(prn, lst);
    ASSERT_EQ(r.status, 255);
    ASSERT_EQ(lst.lines.size(), 4u);
    EXPECT_FALSE(lst.complete);
    EXPECT_EQ(lst.lines[1].nbytes, 6u);
    EXPECT_EQ(lst.lines[1].address, 0x800);
    EXPECT_EQ(lst.byte_addr[5], 0x805);
    // The rows of each line: its first, then those that go on with it.
    ASSERT_EQ(lst.rows.size(), 5u);
    EXPECT_EQ(lst.lines[1].first_row, 1u);
    EXPECT_EQ(lst.lines[1].rows, 2u);
    EXPECT_EQ(lst.lines[2].first_row, 3u);
    EXPECT_EQ(prn.substr(lst.rows[2].start, lst.rows[2].len), "         0804   05 06       ");
    EXPECT_EQ(lst.rows[3].start + korva::COL_TEXT, lst.lines[2].text);
    EXPECT_EQ(prn.substr(lst.lines[2].text, lst.lines[2].text_len), odd);
    EXPECT_EQ(lst.lines[2].cycles, 1);
    korva::CONSOLE con;
    korva::read_console(r.out, "prog.asm", con);
    EXPECT_EQ(con.fatal_message, "ZEVx Device Selection Error");
    EXPECT_EQ(r.out.compare(con.fatal_at, 15, "Fatal Error -- "), 0);
    // A file name that holds the console's own words, and a row cut short.
    korva::read_console("ERROR a - line 3.asm - line    7: U, Undefined Label\r\n"
                        "ERROR a - line 3.asm - line   12: V, Illegal Value\nERROR a.asm - line",
                        "a - line 3.asm", con);
    ASSERT_EQ(con.errors.size(), 2u);
    EXPECT_EQ(con.errors[0].at, 0u);
    EXPECT_EQ(con.errors[1].at, 54u);
    EXPECT_EQ(con.errors[0].line, 7);
    EXPECT_EQ(con.errors[1].letter, 'V');
    korva::read_listing(prn.substr(0, prn.find("A:")), lst);
    EXPECT_EQ(lst.lines.size(), 2u);
}
