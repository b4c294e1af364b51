// The statement parser: the label field, the mnemonic field, the three-byte
// placeholder of an unrecognised mnemonic, the device-selection states, and
// the check for text after the operands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using namespace korvatest;

namespace {

const char fatal_x[] = "Fatal Error -- ZEVx Device Selection Error\n";

std::string bytes_of(const Result &r) {
    return hex_string(hex_bytes(r.file("prog.hex")));
}

// The listing row of the source line at index i (one row per line here).
std::string row(const Result &r, std::size_t i) {
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    return i < rows.size() ? rows[i] : std::string("<missing>");
}

// The listed address of a row, or "" when the row shows none.
std::string row_address(const std::string &row) {
    if (row.size() < 13 || row.substr(9, 4) == "    ") return "";
    return row.substr(9, 4);
}

// The names of the symbol list, in listed order.
std::vector<std::pair<std::string, std::string>> symbols(const Result &r) {
    return symbol_entries(r.file("prog.prn"));
}

using Symbols = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(Lines, EmptyAndCommentLinesAreListedWithoutAddress) {
    Result r = assemble(on_device("; only a comment\n\n\t\t; indented comment\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(row(r, 1), std::string(28, ' ') + "; only a comment");
    EXPECT_EQ(row(r, 2), std::string(28, ' '));
    EXPECT_EQ(row(r, 3), std::string(28, ' ') + "\t\t; indented comment");
    EXPECT_EQ(bytes_of(r), "");
    EXPECT_TRUE(symbols(r).empty());
}

TEST(Labels, ColumnOneForms) {
    struct Case {
        const char *line;    // the statement, assembled at 0800
        const char *symbols; // "name=value" of the symbol list, blank-separated
        const char *bytes;
        const char *errors;
    };
    // clang-format off
    const Case cases[] = {
        {"HERE:",            "HERE=0800",   "",        ""},
        {"LOOP:\tNOP",       "LOOP=0800",   "1C",      ""},
        {"LOOP\tNOP",        "LOOP=0800",   "1C",      ""},
        {"A:B:\tNOP",        "A:B=0800",    "1C",      ""},   // only the last colon goes
        {"W::",              "W:=0800",     "",        ""},
        {"Lbl?\tNOP",        "Lbl?=0800",   "1C",      ""},
        {"R6\tNOP",          "R6=0800",     "1C",      ""},   // no register R6
        {"NOP",              "NOP=0800",    "",        ""},   // a mnemonic in column 1 is a label
        {"DB\tNOP",          "DB=0800",     "1C",      ""},
        {"A\tNOP",           "",            "1C",      "L"},  // reserved words are no labels
        {"x:\tNOP",          "",            "1C",      "L"},
        {"High\tNOP",        "",            "1C",      "L"},
        {"PORTGD:\tNOP",     "",            "1C",      "L"},
        {"$\tNOP",           "",            "1C",      "L"},
        {"1abc\tNOP",        "",            "1C",      "L"},  // no letter in column 1
        {"@x\tNOP",          "",            "1C",      "L"},
        {"#:\tNOP",          "",            "1C",      "L"},
        {"[a]\tNOP",         "",            "1C",      "L"},
        {"9",                "",            "",        "L"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = assemble(on_device(std::string(c.line) + "\n"));
        std::string listed;
        for (const auto &s : symbols(r))
            listed += (listed.empty() ? "" : " ") + s.first + "=" + s.second;
        EXPECT_EQ(listed, c.symbols) << c.line;
        EXPECT_EQ(bytes_of(r), c.bytes) << c.line;
        EXPECT_EQ(error_letters(r.out), c.errors) << c.line;
        EXPECT_EQ(row_address(row(r, 1)), c.symbols[0] || c.bytes[0] ? "0800" : "") << c.line;
    }
}

TEST(Labels, WithAndWithoutColonAreOneLabel) {
    Result same = assemble(on_device("LOOP:\nLOOP\n\tDW\tLOOP\n"));
    EXPECT_EQ(error_letters(same.out), "");
    EXPECT_EQ(symbols(same), (Symbols{{"LOOP", "0800"}}));
    EXPECT_EQ(bytes_of(same), "00 08");
    Result moved = assemble(on_device("LOOP:\tNOP\nLOOP\tNOP\n"));
    EXPECT_EQ(error_letters(moved.out), "M");
}

TEST(Labels, ReservedLabelStillAssemblesTheStatement) {
    Result r = assemble(on_device("X\tLD\tA,#5\n"));
    EXPECT_EQ(error_letters(r.out), "L");
    EXPECT_EQ(row(r, 1)[0], 'L');
    EXPECT_EQ(bytes_of(r), "51 05");
    EXPECT_TRUE(symbols(r).empty());
}

TEST(Mnemonics, UnrecognisedFieldTakesThreeZeroBytes) {
    struct Case {
        const char *line;
        const char *errors;
    };
    // clang-format off
    const Case cases[] = {
        {"L1:\tFOO 1,2",     "O"},
        {"L1:\tA",           "O"},   // a register name is no mnemonic
        {"L1:\tNOPX",        "O"},
        {"L1:\tIFBITS 1,2",  "O"},
        {"L1:\t1NOP",        "S"},   // the field starts with a non-letter
        {"L1:\t#5",          "S"},
        {"L1:\t.NOP",        "S"},   // a dot elsewhere than in column 1
        {"L1:\t@R0",         "S"},
        {"L1:\t(NOP)",       "S"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = assemble(on_device(std::string(c.line) + "\n\tNOP\n"));
        EXPECT_EQ(error_letters(r.out), c.errors) << c.line;
        std::map<unsigned, unsigned> hex = hex_map(r.file("prog.hex"));
        const std::map<unsigned, unsigned> expected = {
            {0x800, 0}, {0x801, 0}, {0x802, 0}, {0x803, 0x1C}};
        EXPECT_EQ(hex, expected) << c.line;
        EXPECT_EQ(symbols(r), (Symbols{{"L1", "0800"}})) << c.line;
        EXPECT_EQ(row(r, 1).substr(0, 28),
                  std::string(1, c.errors[0]) + "        0800   00 00 00    ")
            << c.line;
        EXPECT_EQ(row_address(row(r, 2)), "0803") << c.line;
    }
}

TEST(Mnemonics, AnyCase) {
    Result r = assemble(on_device("\tnop\n\tNoP\n\tld\ta,#1\n"));
    EXPECT_EQ(error_letters(r.out), "");
    EXPECT_EQ(bytes_of(r), "1C 1C 51 01");
}

TEST(DeviceState, InstructionOrPseudoOpBeforeTheDevice) {
    for (const char *first : {"\tNOP\n", "\tDB\t1\n", "L1:\tLD\tA,#5\n", "\tDEVICE\tZEV5602\n"}) {
        Result r = assemble(std::string(first) + "\tEND\n");
        EXPECT_EQ(r.status, 255) << first;
        EXPECT_EQ(error_letters(r.out), "") << first;
        EXPECT_NE(r.out.find(fatal_x), std::string::npos) << first << r.out;
        EXPECT_EQ(r.file("korvfin.tmp"), crlf(fatal_x)) << first;
    }
}

TEST(DeviceState, XIsNotFatalWhenTheLineHasAnEarlierError) {
    Result r = assemble("1x\tNOP\n.DEVICE ZEV5602\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "L");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytes_of(r), "1C");
}

TEST(DeviceState, DeviceDirectiveWithTheDotInColumnTwo) {
    Result r = assemble(" .DEVICE ZEV5602\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "S");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(fatal_x), std::string::npos);
}

TEST(DeviceState, LabelOfAnIgnoredStatementIsNotDefined) {
    Result r = assemble(".NOP\nL2\tNOP\n\tDEVICE\tZEV5602\n\tDW\tL2\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "U");
    EXPECT_EQ(bytes_of(r), "00 00");
}

TEST(DeviceState, DottedInstructionFirstIgnoresInstructions) {
    Result r = assemble(".NOP\n"
                        "\tNOP\n"
                        "\tRET\n"
                        "\tDB\t7\n"
                        "\tDEVICE\tZEV5602\n"
                        "\tNOP\n"
                        "\tEND\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(error_letters(r.out), "");
    // .NOP, NOP and RET have no bytes; DB is handled at pc 0.
    EXPECT_EQ(row(r, 0).substr(0, 28), "         0000               ");
    EXPECT_EQ(row(r, 1).substr(0, 28), "         0000               ");
    EXPECT_EQ(row(r, 2).substr(0, 28), "         0000               ");
    EXPECT_EQ(row(r, 3).substr(0, 28), "         0000   07          ");
    EXPECT_EQ(row(r, 5).substr(0, 28), "    1    0800   1C          ");
}

TEST(DeviceState, OperandsOfAnIgnoredInstructionAreTrailingText) {
    // The instruction is not assembled, so its operands are left for the check
    // of the rest of the line.
    Result r = assemble(".NOP\n\tLD\tA,#5\n\tINC\tA\n\tDEVICE\tZEV5602\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "TT");
    EXPECT_EQ(bytes_of(r), "");
}

TEST(DeviceState, DottedStatementInState2Or1RaisesX) {
    for (const char *src : {".NOP\n.NOP\n\tEND\n", ".NOP\n.DEVICE ZEV5602\n\tNOP\n\tEND\n",
                            ".DEVICE ZEV5602\n.NOP\n\tEND\n", ".DEVICE ZEV5602\n.DB 1\n\tEND\n"}) {
        Result r = assemble(src);
        EXPECT_EQ(r.status, 255) << src;
        EXPECT_NE(r.out.find(fatal_x), std::string::npos) << src << r.out;
        EXPECT_EQ(error_letters(r.out), "") << src;
    }
}

TEST(DeviceState, SecondDottedDeviceRaisesXAfterTakingEffectInPass1) {
    Result r = assemble(".DEVICE ZEV5602\n.DEVICE ZEV5501\n\tNOP\n\tEND\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(fatal_x), std::string::npos);
    // Pass 1 selected ZEV5501 last, so pass 2's first line moves pc to its start.
    EXPECT_EQ(row_address(row(r, 0)), "0C00");
    EXPECT_EQ(listing_rows(r.file("prog.prn")).size(), 1u);
}

TEST(DeviceState, UnknownDottedWordGoesBackToState0) {
    Result fatal = assemble(".DEVICE ZEV5602\n\tNOP\n.FOO\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(fatal.out), "O");
    EXPECT_EQ(fatal.status, 255);
    EXPECT_NE(fatal.out.find(fatal_x), std::string::npos);
    // A dotted device directive after it selects a device again without error.
    Result again = assemble(".DEVICE ZEV5602\n.FOO 1,2\n.DEVICE ZEV5602\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(again.out), "O");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(hex_map(again.file("prog.hex")), (std::map<unsigned, unsigned>{{0x800, 0x1C}}));
    EXPECT_EQ(row(again, 1).substr(0, 28), "O                           ");
}

TEST(DeviceState, DottedDeviceAfterDottedUnknownWord) {
    // State 0 at the start: an unknown dotted word keeps it there.
    Result r = assemble(".FOO\n.DEVICE ZEV5602\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "O");
    EXPECT_EQ(bytes_of(r), "1C");
}

TEST(TrailingText, RaisesTAndKeepsTheBytes) {
    struct Case {
        const char *line;
        const char *bytes;
        const char *errors;
    };
    // clang-format off
    const Case cases[] = {
        {"NOP ,",            "1C",    "T"},
        {"NOP X",            "1C",    "T"},
        {"NOP 5",            "1C",    "T"},
        {"NOP\t\t",          "1C",    ""},
        {"NOP ; comment, x", "1C",    ""},
        {"LD A,#5 X",        "51 05", "T"},   // the register that ended the expression
        {"LD A,#5,",        "51 05", "TE"},  // the comma that ended it; END then follows it
        {"LD A,#5 ]",        "51 05", "T"},
        {"LD A,#5 #",        "51 05", "T"},
        {"LD A,#5 .",        "51 05", "T"},
        {"LD A,#5 [",        "51 05", "T"},
        {"LD A,#5 @R0",      "51 05", "T"},
        {"LD A,#5 R1",       "51 05", "T"},
        {"LD A,#5   ",       "51 05", ""},
        {"LD A,#5 ;x",       "51 05", ""},
        {"LD A,#5 5",        "51 00", "a"},   // a value after a value is no terminator
        {"DB 1 A",           "01",    "T"},
        {"DW 1 X",           "01 00", "T"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = assemble(on_device("\t" + std::string(c.line) + "\n"));
        EXPECT_EQ(bytes_of(r), c.bytes) << c.line;
        EXPECT_EQ(error_letters(r.out), c.errors) << c.line;
    }
}

TEST(OperandReaders, FailedXStopsBeforeTheComma) {
    // When the first operand is not X, no further token is read: the bad
    // digit or the undefined name after it is never lexed, and S is the
    // line's first error.
    for (const char *line : {"\tLD\tR0 1AB\n", "\tLD\tR0 UNDEF\n", "\tIFEQ\tR0 1AB\n",
                             "\tIFGT\tR1 UNDEF\n", "\tIFLT\tR2 1AB\n"}) {
        Result r = assemble(on_device(line));
        EXPECT_EQ(error_letters(r.out), "S") << line;
    }
}

TEST(Passes, PcStartsAtZeroInEachPass) {
    // Without a reset of pc between the passes, L1 would move and raise M.
    Result r = assemble(".NOP\nL1:\n\tDEVICE\tZEV5602\n\tDW\tL1\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(symbols(r), (Symbols{{"L1", "0000"}}));
    EXPECT_EQ(row_address(row(r, 1)), "0000");
    EXPECT_EQ(bytes_of(r), "00 00 1C");
}
