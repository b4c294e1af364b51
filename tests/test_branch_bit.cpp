// The branch and bit instructions end to end: the relative jump JP, the
// absolute and indexed jumps JMP and JSR, and IFBIT, LDC, RBIT, SBIT, STC.
// Each case assembles one indented statement after the device selection,
// followed by a label whose DW stores its own address, so the hex file shows
// the statement's bytes and then the address where the next statement starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "statement_case.h"

using namespace korvatest;

// clang-format off
TEST(RelativeJump, DistanceTable) {
    check_all({
        {"JP $-31",   D2, "C0", 'B'},
        {"JP $-30",   D2, "DF", 0},
        {"JP $-2",    D2, "C3", 0},
        {"JP $-1",    D2, "C2", 0},
        {"JP $",      D2, "C1", 0},
        {"JP $+1",    D2, "E0", 0},
        {"JP $+2",    D2, "E1", 0},
        {"JP $+31",   D2, "FE", 0},
        {"JP $+32",   D2, "FF", 0},
        {"JP $+33",   D2, "C0", 'B'},
        {"JP $+1",    D1, "E0", 0},
        {"JP $-30",   D1, "DF", 0},
        {"JP $+33",   D1, "C0", 'B'},
        // the target is any expression; the distance is taken from pc
        {"JP 7E2H",   D2, "DF", 0},
        {"JP 820H",   D2, "FF", 0},
        {"JP (800H)", D2, "C1", 0},
        {"JP 0",      D2, "C0", 'B'},
        {"JP 0FFFFH", D2, "C0", 'B'},
        {"JP",        D2, "C0", 'E'},
    });
}
// clang-format on

// Targets given by labels, backward and forward, at and beyond the reach.
TEST(RelativeJump, LabelTargets) {
    struct Fixture {
        const char *body;
        const char *bytes;
        const char *errs;
    };
    // clang-format off
    const Fixture fixtures[] = {
        {"BACK:\tNOP\n\tJP BACK\n",                         "1C C2",       ""},
        {"\tJP FWD\n\tNOP\n\tNOP\nFWD:\tNOP\n",             "E2 1C 1C 1C", ""},
        {"\tJP FWD\nFWD:\tNOP\n",                           "E0 1C",       ""},
        {"\tJP FAR\n\tORG 820H\nFAR:\tNOP\n",               "FF 1C",       ""},
        {"\tJP FAR\n\tORG 821H\nFAR:\tNOP\n",               "C0 1C",       "B"},
        {"BACK:\tNOP\n\tORG 81EH\n\tJP BACK\n",             "1C DF",       ""},
        {"BACK:\tNOP\n\tORG 81FH\n\tJP BACK\n",             "1C C0",       "B"},
    };
    // clang-format on
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.body);
        Result r = assemble(on_device(f.body));
        EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), f.bytes);
        EXPECT_EQ(error_letters(r.out), f.errs);
    }
}

// clang-format off
TEST(AbsoluteJump, Forms) {
    check_all({
        {"JMP 123H",       D2, "24 23 01", 0},
        {"JSR 123H",       D2, "23 23 01", 0},
        {"JMP 0FFFH",      D2, "24 FF 0F", 0},
        {"JSR 0FFFH",      D2, "23 FF 0F", 0},
        {"JMP 0",          D2, "24 00 00", 0},
        {"JMP 123H",       D1, "24 23 01", 0},
        {"JSR 0FFFH",      D1, "23 FF 0F", 0},
        {"JMP 1000H",      D2, "24", 'B'},
        {"JSR 1000H",      D2, "23", 'B'},
        {"JMP 1000H",      D1, "24", 'B'},
        {"JMP 0FFFFH",     D2, "24", 'B'},
        {"JMP 0FFFH+1",    D2, "24", 'B'},
        {"JSR 0FFFH-0FFEH", D2, "23 01 00", 0},
        // the absolute address must begin with a value token
        {"JMP $",          D2, "00", 'S'},
        {"JMP (123H)",     D2, "00", 'S'},
        {"JMP -1",         D2, "00", 'S'},
        {"JSR 'A'",        D2, "00", 'S'},
        {"JMP",            D2, "00", 'S'},
        {"JMP A",          D2, "00", 'S'},
        // indexed forms exist only on the device with the first instruction set
        {"JMP [#10H,X]",   D2, "7E 10", 0},
        {"JSR [#10H,X]",   D2, "7F 10", 0},
        {"JMP [#10H,X]",   D1, "00 10", 'S'},
        {"JSR [#10H,X]",   D1, "00 10", 'S'},
        {"JMP [#300H,X]",  D2, "7E 00", 'V'},
        {"JMP [#10H X]",   D2, "00 00", 'S'},
        {"JMP [#10H.X]",   D2, "00 00", 'S'},
        {"JMP [#10H,A]",   D2, "00 00", 'S'},
        {"JMP [#10H,X",    D2, "00 00", 'S'},
        {"JMP [10H,X]",    D2, "00", 'S'},
    });
}
// clang-format on

// A forward JMP is three bytes in pass 1, where its target is still 0. When
// the target turns out to be at or above 1000H the statement is one byte in
// pass 2, so the next label lies two bytes below its pass-1 address.
TEST(AbsoluteJump, ForwardTargetFromOneThousandHexShortensStatement) {
    Result r = assemble(on_device("\tJMP FAR\n"
                                  "NEXT:\tNOP\n"
                                  "\tORG 1000H\n"
                                  "FAR:\n"));
    EXPECT_EQ(error_letters(r.out), "BMV");
    EXPECT_NE(r.out.find("line    2: B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line    3: M"), std::string::npos) << r.out;
    auto m = hex_map(r.file("prog.hex"));
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0x800], 0x24u);
    EXPECT_EQ(m[0x801], 0x1Cu);
    bool listed = false;
    for (const std::string &row : listing_rows(r.file("prog.prn")))
        if (row.size() > 28 && row.substr(28) == "NEXT:\tNOP") {
            listed = true;
            EXPECT_EQ(row.substr(0, 4), "M   ");
            EXPECT_EQ(row.substr(9, 4), "0801");
        }
    EXPECT_TRUE(listed);
}

// A forward JMP to a target below 1000H keeps its three bytes in both passes.
TEST(AbsoluteJump, ForwardTargetBelowOneThousandHexKeepsLength) {
    Result r = assemble(on_device("\tJSR FAR\n"
                                  "NEXT:\tNOP\n"
                                  "\tORG 0FF0H\n"
                                  "FAR:\tRET\n"
                                  "\tDW NEXT\n"));
    EXPECT_EQ(error_letters(r.out), "");
    auto m = hex_map(r.file("prog.hex"));
    EXPECT_EQ(m[0x800], 0x23u);
    EXPECT_EQ(m[0x801], 0xF0u);
    EXPECT_EQ(m[0x802], 0x0Fu);
    EXPECT_EQ(m[0x803], 0x1Cu);
    EXPECT_EQ(m[0xFF0], 0x17u);
    EXPECT_EQ(m[0xFF1], 0x03u);
    EXPECT_EQ(m[0xFF2], 0x08u);
}

// clang-format off
TEST(BitInstructions, Forms) {
    check_all({
        {"SBIT 3,PORTGD", D2, "4B B2", 0},
        {"SBIT 0,20H",    D2, "48 20", 0},
        {"RBIT 7,20H",    D2, "6F 20", 0},
        {"IFBIT 2,20H",   D2, "5A 20", 0},
        {"LDC 0,10H",     D2, "80 10", 0},
        {"LDC 7,10H",     D2, "87 10", 0},
        {"STC 3,10H",     D2, "8B 10", 0},
        {"IFBIT 2,A",     D2, "A2", 0},
        {"IFBIT 7,A",     D1, "A7", 0},
        {"SBIT 5,[X]",    D2, "B5", 0},
        {"RBIT 5,[X]",    D2, "BD", 0},
        {"SBIT 5,[X]",    D1, "B5", 0},
        // LDC and STC only take the low three bits of a byte
        {"STC 8,10H",     D2, "88 10", 0},
        {"STC 9,10H",     D2, "89 10", 0},
        {"LDC 9,10H",     D2, "81 10", 0},
        {"LDC 255,10H",   D2, "87 10", 0},
        {"LDC 256,10H",   D2, "80 10", 'V'},
        {"STC -1,10H",    D2, "88 10", 'V'},
        // SBIT, RBIT and IFBIT take 0 to 7 only
        {"SBIT 8,20H",    D2, "48 20", 'V'},
        {"RBIT 8,20H",    D2, "68 20", 'V'},
        {"IFBIT 8,20H",   D2, "58 20", 'V'},
        {"SBIT 3,100H",   D2, "4B 00", 'V'},
        // refused forms
        {"SBIT 2,A",      D2, "00", 'S'},
        {"IFBIT 2,X",     D2, "00", 'S'},
        {"IFBIT 2,R0",    D2, "00", 'S'},
        {"LDC 5,[X]",     D2, "00", 'S'},
        {"STC 5,[X]",     D2, "00", 'S'},
        {"IFBIT 5,[X]",   D2, "00", 'S'},
        {"SBIT 5,[A]",    D2, "00", 'S'},
        {"SBIT 5,[X",     D2, "00", 'S'},
        {"SBIT 3,#20H",   D2, "00", 'S'},
        {"SBIT 3,(20H)",  D2, "00", 'S'},
        {"SBIT 3",        D2, "00", 'S'},
        {"SBIT 3 20H",    D2, "00", 'a'},
        {"SBIT #3,20H",   D2, "00", 'E'},
    });
}

TEST(BranchBit, MnemonicsAndRegistersInAnyCase) {
    check_all({
        {"jp $",         D2, "C1", 0},
        {"Jp $+1",       D2, "E0", 0},
        {"jmp 123h",     D2, "24 23 01", 0},
        {"jmp [#1,x]",   D2, "7E 01", 0},
        {"jsr [#1,x]",   D2, "7F 01", 0},
        {"jsr 123h",     D2, "23 23 01", 0},
        {"ifbit 1,a",    D2, "A1", 0},
        {"ifbit 1,10h",  D2, "59 10", 0},
        {"ldc 1,10h",    D2, "81 10", 0},
        {"rbit 1,[x]",   D2, "B9", 0},
        {"sbit 1,[x]",   D2, "B1", 0},
        {"stc 1,10h",    D2, "89 10", 0},
        {"sBiT 1,portgd", D2, "49 B2", 0},
    });
}
// clang-format on

// The cycle column shows the count of the first object byte.
TEST(BranchBit, ListingCycleColumn) {
    // clang-format off
    check_cycles({
        {"JSR 123H",     "5    ", ' '}, // 23
        {"JMP 123H",     "4    ", ' '}, // 24
        {"JMP [#1,X]",   "3    ", ' '}, // 7E
        {"JSR [#1,X]",   "5    ", ' '}, // 7F
        {"JMP 1000H",    "4    ", 'B'}, // 24 alone
        {"JP $",         "1    ", ' '}, // C1
        {"JP $+40",      "1    ", 'B'}, // C0
        {"SBIT 1,[X]",   "2    ", ' '}, // B1
        {"RBIT 1,[X]",   "2    ", ' '}, // B9
        {"IFBIT 1,A",    "1    ", ' '}, // A1
        {"LDC 1,10H",    "2    ", ' '}, // 81
        {"SBIT 1,10H",   "2    ", ' '}, // 49
        {"JMP $",        "5    ", 'S'}, // 00 after S
    });
    // clang-format on
}
