// The listing file: row layout, cycle column, multi-row data lines, the
// footer, the symbol list and the write-error path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "host.h"
#include "kvutil.h"

using namespace korvatest;
using namespace std::string_literals;

namespace {

const std::string DEV_ROW = "         0800               .DEVICE ZEV5602\n";

// The 28 columns of a row that shows no field, before the line's text.
const std::string NO_FIELDS(28, ' ');

// The footer written after the row of END, in program line ends.
std::string footer(unsigned total, unsigned errs) {
    char text[96];
    std::snprintf(text, sizeof text, "\nTOTAL BYTES :  %u\n\nERROR (S)   :  %u\n\n\f\n", total,
                  errs);
    return text;
}

// The bytes of the listing prog.prn left by assembling source.
std::string listing(const std::string &source) {
    return assemble(source).file("prog.prn");
}

} // namespace

TEST(Listing, FourLineExampleByteForByte) {
    const std::string src = ".DEVICE ZEV5602\n"
                            "; start\n"
                            "        NOP\n"
                            "        DB      1,2,3,4,5\n"
                            "        END\n";
    // clang-format off
    const std::string expected = crlf(
        "         0800               .DEVICE ZEV5602\n"
        "                            ; start\n"
        "    1    0800   1C                  NOP\n"
        "         0801   01 02 03 04         DB      1,2,3,4,5\n"
        "         0805   05          \n"
        "         0806                       END\n" + footer(1, 0) + "\f");
    // clang-format on
    Result r = assemble(src);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("prog.prn"), expected);

    // CR LF line ends in the source read as LF: the listing is the same.
    EXPECT_EQ(listing(crlf(src)), expected);
    // Nothing after END is read or listed.
    EXPECT_EQ(listing(src + "\tNOP\n\tDB 7\n"), expected);
}

TEST(Listing, BlankAndCommentLinesShowTwentyEightBlanks) {
    const std::string src = ".DEVICE ZEV5602\n"
                            "\n"
                            "   \n"
                            "; comment\n"
                            "\t; tabbed ;x\n"
                            "\tEND\n";
    // clang-format off
    EXPECT_EQ(listing(src), crlf(
        "         0800               .DEVICE ZEV5602\n"
        "                            \n"
        "                               \n"
        "                            ; comment\n"
        "                            \t; tabbed ;x\n"
        "         0800               \tEND\n" + footer(0, 0) + "\f"));
    // clang-format on
}

TEST(Listing, ErrorLetterRepeatsOnEveryRowOfALine) {
    Result r = assemble(on_device("\tDB 1,2,3,4,5,6,7,300\n\tLD A,#300\n"));
    EXPECT_EQ(r.status, 2) << r.out;
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[1], "V        0800   01 02 03 04 \tDB 1,2,3,4,5,6,7,300");
    EXPECT_EQ(rows[2], "V        0804   05 06 07 00 ");
    // An instruction row keeps its cycle count next to the letter.
    EXPECT_EQ(rows[3], "V   2    0808   51 00       \tLD A,#300");
    EXPECT_EQ(rows[4], "         080A               \tEND");
    EXPECT_NE(r.file("prog.prn").find(crlf(footer(2, 2))), std::string::npos);
}

TEST(Listing, FourBytesTakeOneRowFiveTakeTwo) {
    std::vector<std::string> rows =
        listing_rows(listing(on_device("\tDB 1,2,3,4\n\tDB 5,6,7,8,9\n\tDW 1234H,5,0ABCDH\n")));
    ASSERT_GE(rows.size(), 8u);
    // clang-format off
    const char *expected[] = {
        "         0800   01 02 03 04 \tDB 1,2,3,4",
        "         0804   05 06 07 08 \tDB 5,6,7,8,9",
        "         0808   09          ",
        "         0809   34 12 05 00 \tDW 1234H,5,0ABCDH",
        "         080D   CD AB       ",
        "         080F               \tEND",
    };
    // clang-format on
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(rows[static_cast<std::size_t>(k) + 1], expected[k]) << k;
}

TEST(Listing, AddressColumnOfLabelsOrgEquAndEnd) {
    std::vector<std::string> rows = listing_rows(
        listing(".DEVICE ZEV5602\nHERE:\nVAL\tEQU\t1234H\n\tORG\t900H\n\tEND\t123H\n"));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[1], "         0800               HERE:");
    EXPECT_EQ(rows[2], "         1234               VAL\tEQU\t1234H");
    EXPECT_EQ(rows[3], "         0900               \tORG\t900H");
    EXPECT_EQ(rows[4], "         0123               \tEND\t123H");
}

TEST(Listing, MissingEndListsTheSubstitutedEndRow) {
    // The last line ends in LF: one empty line is listed before the END row.
    Result r = assemble(".DEVICE ZEV5602\n\tNOP\n");
    EXPECT_EQ(r.status, 1) << r.out;
    // clang-format off
    EXPECT_EQ(r.file("prog.prn"), crlf(
        "         0800               .DEVICE ZEV5602\n"
        "    1    0800   1C          \tNOP\n"
        "                            \n"
        "*                           \tEND\n" + footer(1, 1) + "\f"));
    // Without the final LF the END row follows the last line directly.
    EXPECT_EQ(listing(".DEVICE ZEV5602\n\tNOP"), crlf(
        "         0800               .DEVICE ZEV5602\n"
        "    1    0800   1C          \tNOP\n"
        "*                           \tEND\n" + footer(1, 1) + "\f"));
    // After a longer last line the END row still holds just its own text.
    EXPECT_EQ(listing(".DEVICE ZEV5602\n\tNOP\t; a comment longer than the END row"), crlf(
        "         0800               .DEVICE ZEV5602\n"
        "    1    0800   1C          \tNOP\t; a comment longer than the END row\n"
        "*                           \tEND\n" + footer(1, 1) + "\f"));
    // clang-format on
}

TEST(Listing, SymbolListThreeToARow) {
    // Names are created out of order; the list is sorted by character code.
    const std::string defs3 = "CC\tEQU\t0ABCDH\nAA\tEQU\t1\nBB:\tNOP\n";
    const std::string entries3 =
        "0001   AA              \t0800   BB              \tabcd   CC              \n";
    std::string prn = listing(on_device(defs3));
    EXPECT_EQ(prn.substr(prn.find("\f\r\n") + 3), crlf(entries3 + "\f"));

    prn = listing(on_device(defs3 + "DD\tEQU\t0FH\n"));
    EXPECT_EQ(prn.substr(prn.find("\f\r\n") + 3), crlf(entries3 + "000f   DD              \t\n\f"));

    prn = listing(on_device("ONE\tEQU\t2\n"));
    EXPECT_EQ(prn.substr(prn.find("\f\r\n") + 3), crlf("0002   ONE             \t\n\f"));

    // Upper case sorts before lower case and a name before its extensions.
    prn =
        listing(on_device("loop\tEQU\t4\nLoop\tEQU\t3\nLOOP\tEQU\t2\nLOOPS\tEQU\t5\nL2\tEQU\t1\n"));
    EXPECT_EQ(prn.substr(prn.find("\f\r\n") + 3),
              crlf("0001   L2              \t0002   LOOP            \t0005   LOOPS           \n"
                   "0003   Loop            \t0004   loop            \t\n\f"));
}

TEST(Listing, LongSymbolNamePushesTheRowRight) {
    std::string prn = listing(on_device("ABCDEFGHIJKLMNOPQRSTU\tEQU\t5\nZ1\tEQU\t2\n"));
    EXPECT_EQ(prn.substr(prn.find("\f\r\n") + 3),
              crlf("0005   ABCDEFGHIJKLMNOPQRSTU\t0002   Z1              \t\n\f"));
}

TEST(Listing, TotalBytesCountsInstructionLinesOnly) {
    // clang-format off
    struct Case { const char *body; unsigned total; };
    const Case cases[] = {
        {"\tDB 1,2,3\n\tDW 5\n", 0},
        {"", 0},
        {"\tNOP\n\tLD A,#5\n\tDB 1,2\n\tJMP 800H\n\tDW 7\n", 6},
        {"\tNOP\n\tFOO\n", 4},   // an unknown mnemonic after an instruction counts its three bytes
        {"\tDB 1\n\tFOO\n", 0},  // after a pseudo-operation it does not
        {"\tFOO\n", 0},          // the device line was a pseudo-operation
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string prn = listing(on_device(c.body));
        std::string want = crlf(footer(c.total, 0).substr(0, footer(c.total, 0).find("\nERROR")));
        EXPECT_NE(prn.find(want), std::string::npos) << c.body << "\n" << prn;
    }
}

TEST(Listing, UnknownMnemonicTakesTheCycleColumnOfTheLastDispatch) {
    std::vector<std::string> rows =
        listing_rows(listing(on_device("\tNOP\n\tFOO\n\tDB 1\n\tBAR 5\n")));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[2], "O   5    0801   00 00 00    \tFOO");
    EXPECT_EQ(rows[3], "         0804   01          \tDB 1");
    EXPECT_EQ(rows[4], "O        0805   00 00 00    \tBAR 5");
}

TEST(Listing, CycleColumnByFirstByte) {
    // clang-format off
    struct Case { const char *stmt; const char *bytes; int cycles; };
    const Case cases[] = {
        {"INTR",          "00",       5},
        {"INVC",          "12",       1},
        {"CLR A",         "16",       1},
        {"RET",           "17",       5},
        {"RETI",          "18",       5},
        {"IFC",           "19",       1},
        {"NOP",           "1C",       1},
        {"IFNC",          "1F",       1},
        {"IFEQ 10,#1",    "20 0A 01", 3},
        {"LD 10,11",      "22 0B 0A", 3},
        {"JSR 800H",      "23 00 08", 5},
        {"JMP 800H",      "24 00 08", 4},
        {"LD X,#5",       "25 05 00", 3},
        {"IFLT X,#5",     "28 05 00", 3},
        {"ST A,[#3,X]",   "40 03",    3},
        {"ADC A,10",      "42 0A",    2},
        {"LD A,#5",       "51 05",    2},
        {"LD A,[#3,X]",   "52 03",    3},
        {"SUBC A,10",     "53 0A",    2},
        {"RBIT 7,10",     "6F 0A",    2},
        {"INC 10",        "7C 0A",    2},
        {"CLR 10",        "7D 0A",    1},
        {"JMP [#1,X]",    "7E 01",    3},
        {"JSR [#1,X]",    "7F 01",    5},
        {"STC 7,10",      "8F 0A",    2},
        {"IFBIT 7,A",     "A7",       1},
        {"SBIT 0,[X]",    "B0",       2},
        {"RBIT 7,[X]",    "BF",       2},
        {"JP $",          "C1",       1},
        {"JP $+32",       "FF",       1},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string stmt = c.stmt;
        std::vector<std::string> rows = listing_rows(listing(on_device("\t" + stmt + "\n")));
        ASSERT_GE(rows.size(), 2u) << stmt;
        char row[96]; /* the cycles in column 4, the bytes from column 16, the text from 28 */
        std::snprintf(row, sizeof row, "    %-5d0800   %-12s\t%s", c.cycles,
                      (std::string(c.bytes) + " ").c_str(), stmt.c_str());
        EXPECT_EQ(rows[1], row) << stmt;
    }
}

TEST(Listing, NumCyclesCoversEveryByteValue) {
    // clang-format off
    struct Run { unsigned first, last; int cycles; };
    const Run runs[] = {
        {0x00, 0x00, 5}, {0x01, 0x01, 0}, {0x02, 0x16, 1}, {0x17, 0x18, 5}, {0x19, 0x1F, 1},
        {0x20, 0x22, 3}, {0x23, 0x23, 5}, {0x24, 0x24, 4}, {0x25, 0x40, 3}, {0x41, 0x41, 0},
        {0x42, 0x51, 2}, {0x52, 0x52, 3}, {0x53, 0x7C, 2}, {0x7D, 0x7D, 1}, {0x7E, 0x7E, 3},
        {0x7F, 0x7F, 5}, {0x80, 0x8F, 2}, {0x90, 0x9F, 0}, {0xA0, 0xA7, 1}, {0xA8, 0xBF, 2},
        {0xC0, 0xFF, 1},
    };
    // clang-format on
    for (const Run &r : runs)
        for (unsigned b = r.first; b <= r.last; b++)
            EXPECT_EQ(korva::num_cycles(static_cast<korva::word>(b)), r.cycles) << std::hex << b;
}

TEST(Listing, ControlBytesAndNulAreListedAsTheyStand) {
    const std::string src = ".DEVICE ZEV5602\n"
                            "\tNOP\x01\x7f\x80\xff\r\x1b\n"s
                            "\tNOP ;c\x00"s
                            "d\x00\n"s
                            "\x00\tNOP\n"s
                            "\x0c\n"
                            "\tEND\n";
    Result r = assemble(src);
    EXPECT_EQ(r.status, 0) << r.out;
    // clang-format off
    EXPECT_EQ(r.file("prog.prn"), crlf(
        "         0800               .DEVICE ZEV5602\n"
        "    1    0800   1C          \tNOP\x01\x7f\x80\xff\r\x1b\n"
        "    1    0801   1C          \tNOP ;c\x00"s "d\x00\n"
        "    1    0802   1C          \x00"s "\tNOP\n"
        "                            \f\n"
        "         0803               \tEND\n" + footer(3, 0) + "\f"));
    // clang-format on
}

TEST(Listing, WriteFailureIsDiskFull) {
    TempDir dir;
    dir.write("prog.asm", on_device("\tNOP\n"));
    ASSERT_EQ(symlink("/dev/full", dir.at("prog.prn").c_str()), 0);
    Result r = run_korva(dir, {"prog"});
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string msg = "Fatal Error -- Disk or Directory Full\n";
    ASSERT_GE(r.out.size(), msg.size());
    EXPECT_EQ(r.out.substr(r.out.size() - msg.size()), msg) << r.out;
    EXPECT_EQ(r.file("korvfin.tmp"), crlf(msg));
    EXPECT_EQ(r.out.find("No Errors"), std::string::npos);
}

TEST(Listing, ListingThatCannotBeCreated) {
    TempDir dir;
    dir.write("prog.asm", on_device("\tNOP\n"));
    dir.write("prog.prn/keep", ""); // a directory in the listing's place
    Result r = run_korva(dir, {"prog"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Fatal Error -- Listing File Did Not Open\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.has("prog.hex")); // the object file is created first
    EXPECT_EQ(r.file("prog.hex"), "");
}

TEST(Listing, FatalErrorInPassTwoStopsTheListing) {
    // The second device line raises X in pass 2: the listing ends after the
    // last line listed, without footer and symbol list.
    // A longer listing left by an earlier run is cut to the rows written.
    for (const std::string &old : {""s, std::string(100000, 'Z')}) {
        TempDir dir;
        dir.write("prog.asm", ".DEVICE ZEV5602\nL1:\tNOP\n.DEVICE ZEV5602\n\tNOP\n\tEND\n");
        if (!old.empty()) dir.write("prog.prn", old);
        Result r = run_korva(dir, {"prog"});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.file("prog.prn"), crlf(DEV_ROW + "    1    0800   1C          L1:\tNOP\n"));
    }
}

// A line that the read buffer's end splits, at any of its bytes, assembles
// and lists as it does anywhere else, with LF or CR LF line ends: the padding
// of comment lines before it only adds its own rows.
TEST(Listing, LinesSplitByTheReadBufferAreUnchanged) {
    const std::string body = "start:\tLD\tA,#';'\t; a quoted semicolon\n"
                             "\tDB\t\"a;b\tc\",0FFH, 'q'\n"
                             "lbl2\tJP\tstart\t; back\n"
                             "\tLD\tX,#lbl2+1\n"
                             "; a comment line\n"
                             "\n"
                             "\tIFEQ\tA,[X]   \n"
                             "\tNOP\t;" +
                             std::string(300, 'c') + "\n";
    for (const std::string &sample : {on_device(body), crlf(on_device(body))}) {
        Result plain = assemble(sample);
        ASSERT_EQ(plain.status, 0) << plain.out;
        for (std::size_t k = 0; k <= sample.size(); k++) {
            SCOPED_TRACE("buffer ends " + std::to_string(k) + " bytes into the sample");
            std::string pad, rows; /* comment lines of up to 80 bytes, TEXT_BUF_SIZE - k in all */
            for (std::size_t left = korva::TEXT_BUF_SIZE - k; left > 0;) {
                std::size_t n = left < 80 ? left : 80;
                std::string text = n == 1 ? "" : ";" + std::string(n - 2, 'x');
                pad += text + "\n";
                rows += NO_FIELDS + text + "\r\n";
                left -= n;
            }
            Result r = assemble(pad + sample);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.file("prog.hex"), plain.file("prog.hex"));
            const std::string got = r.file("prog.prn"), want = rows + plain.file("prog.prn");
            if (got != want) { /* the rows from the first difference on, not the padding */
                std::size_t at = 0;
                while (at < got.size() && at < want.size() && got[at] == want[at])
                    at++;
                at = at > 40 ? at - 40 : 0;
                ADD_FAILURE() << "listing differs:\n"
                              << got.substr(at, 300) << "\nexpected:\n"
                              << want.substr(at, 300);
            }
        }
    }
}

TEST(Listing, LongLineListsItsStoredPart) {
    const std::string text = ";" + std::string(299, 'c');
    std::vector<std::string> rows = listing_rows(listing(on_device(text + "\n")));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], NO_FIELDS + text.substr(0, 254));
}
