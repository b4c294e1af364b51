// End-to-end cases where the character stream, the lexer, the evaluator, the
// statement parser, the pseudo-operations, the overlap check, the listing and
// the object file meet: the token that ended an expression seen again by the
// end-of-line check, the lexer's previous character kept across lines and
// passes, the order in which a line's errors are found, the statement kind that
// the listing carries over, the hex load address that doubles as the lower
// bound of program memory in pass 2, and what pass 1 and pass 2 see
// differently.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "harness.h"

using namespace korvatest;

namespace {

// The "ERROR" lines of stdout as "line letter" pairs: "2T 3E".
std::string error_list(const std::string &out) {
    std::istringstream in(out);
    std::string l, list;
    while (std::getline(in, l)) {
        int n = 0;
        char letter = 0;
        if (std::sscanf(l.c_str(), "ERROR prog.asm - line %d: %c,", &n, &letter) != 2) continue;
        if (!list.empty()) list += ' ';
        list += std::to_string(n) + letter;
    }
    return list;
}

int count_errors(const std::string &list) {
    if (list.empty()) return 0;
    int n = 1;
    for (char c : list)
        if (c == ' ') n++;
    return n;
}

std::string file_bytes(const Result &r) {
    return hex_string(hex_bytes(r.file("prog.hex")));
}

std::string banner() {
    return "\nQUENDRIK\nZEVx Cross-Assembler V1.0.0, December 2026\n\nprog.asm\n\n";
}

struct Case {
    const char *what;
    const char *body;   // between ".DEVICE ZEV5602" (line 1) and "\tEND"
    const char *errors; // "line letter" of every ERROR line
    const char *bytes;  // object bytes in file order
};

void check_cases(const Case *cases, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        Result r = assemble(on_device(std::string(c.body) + "\n"));
        EXPECT_EQ(error_list(r.out), c.errors) << r.out;
        EXPECT_EQ(file_bytes(r), c.bytes);
        EXPECT_EQ(r.status, count_errors(c.errors));
    }
}

// A full source: expected errors, bytes and exit status.
struct Source {
    const char *what;
    const char *src;
    const char *errors;
    const char *bytes;
};

void check_sources(const Source *cases, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        const Source &c = cases[i];
        SCOPED_TRACE(c.what);
        Result r = assemble(c.src);
        EXPECT_EQ(error_list(r.out), c.errors) << r.out;
        EXPECT_EQ(file_bytes(r), c.bytes);
        EXPECT_EQ(r.status, count_errors(c.errors));
    }
}

std::string row(const Result &r, std::size_t k) {
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    return k < rows.size() ? rows[k] : std::string("<no row>");
}

} // namespace

// The token that ended a statement's last expression, when no token has been
// read after it, is seen again by the end-of-line check and raises T, in every
// kind of statement. An expression that ends on the end of the line leaves
// nothing to see.
TEST(CrossPart, TerminatorSeenAgainByEndOfLineCheck) {
    // clang-format off
    static const Case cases[] = {
        {"LD A,M ended by a register",       " LD A,5 X",        "2T", "46 05"},
        {"LD A,#i ended by @R0",             " LD A,#5 @R0",     "2T", "51 05"},
        {"INC M ended by #",                 " INC 5 #",         "2T", "7C 05"},
        {"LD M,M ended by a period",         " LD 10H,20H .",    "2T", "22 20 10"},
        {"LD X,#i12 ended by A",             " LD X,#5 A",       "2T", "25 05 00"},
        {"SBIT b,M ended by ]",              " SBIT 1,5 ]",      "2T", "49 05"},
        {"IFEQ A,#i ended by [",             " IFEQ A,#1 [",     "2T", "65 01"},
        {"JP ended by a register",           " JP $ X",          "2T", "C1"},
        {"DB ended by a register",           " DB 1 X",          "2T", "01"},
        {"DB ended by a period",             " DB 1.",           "2T", "01"},
        {"DW ended by ]",                    " DW 5 ]",          "2T", "05 00"},
        {"EQU ended by a register",          "N EQU 5 X",        "2T", ""},
        {"indexed LD, text after ]",         " LD A,[#5,X] ,",   "2T", "52 05"},
        {"inherent with text after it",      " NOP ,",           "2T", "1C"},
        {"LD A,[#5 X]: X ends d, ] read as X", " LD A,[#5 X]",   "2S", "00 00"},
        {"expression ended by the line end", " LD A,#5",         "",   "51 05"},
        {"line end after a comment",         " ORG 900H ;x\n NOP", "", "1C"},
        {"string then a register: one value",  " DB \"AB\" X",   "2V", "00"},
        {"string then a comma: characters",    " DB \"AB\",5",   "",   "41 42 05"},
        {"one-character string in an expression", " DB 'A'+1",   "",   "42"},
        {"empty string: no byte",            " DB \"\"",         "",   ""},
        {"DB ending in a comma",             " DB 1,",           "2E", "01 00"},
        {"DW ending in a comma",             " DW 1,",           "2E", "01 00 00 00"},
    };
    // clang-format on
    check_cases(cases, sizeof cases / sizeof cases[0]);
}

// A statement that ends on a comma leaves the comma as the lexer's previous
// character: the next lexer call that meets a line end, on a later line,
// raises E there (END reads its operand with the lexer in pass 2).
TEST(CrossPart, CommaTerminatorThenLaterLineEnd) {
    // clang-format off
    static const Case cases[] = {
        {"LD A,#i ended by a comma; END meets the line end", " LD A,#5,",      "2T 3E", "51 05"},
        {"JMP ended by a comma",                             " JMP 5,",        "2T 3E", "24 05 00"},
        {"ORG ended by a comma; NOP reads no token",         " ORG 900H,\n NOP", "2T 4E", "1C"},
        {"EQU ended by a comma",                             "N EQU 5,",       "2T 3E", ""},
        {"LD without operand after a comma line: E, not S",  " JMP 5,\n LD",   "2T 3E", "24 05 00 00"},
        {"LD without operand alone: S",                      " LD",            "2S",    "00"},
        {"a [ ends one line, ] begins the next: E, not S",   " JMP 5 [\n LD ]", "2T 3E", "24 05 00 00"},
        {"LD ] alone: S",                                    " LD ]",          "2S",    "00"},
        {"DB ,1 alone raises nothing",                       " DB ,1",         "",      "00 01"},
    };
    // clang-format on
    check_cases(cases, sizeof cases / sizeof cases[0]);
}

// The lexer's previous character survives the end of pass 1: a "[" classified
// last in pass 1 makes the first comma of pass 2 an error that pass 1 did not
// see.
TEST(CrossPart, PreviousCharacterCarriedIntoPass2) {
    // clang-format off
    static const Source cases[] = {
        {"[ last in pass 1, comma first in pass 2",
         ".DEVICE ZEV5602\n DB ,1\n JMP 5 [\n END\n", "2E 3T", "00 01 24 05 00"},
        {"END with an operand and a trailing comma",
         ".DEVICE ZEV5602\n NOP\n END 5,\n", "3T", "1C"},
        {"device line with text after the name",
         ".DEVICE ZEV5602 ,\n NOP\n END\n", "1T", "1C"},
    };
    // clang-format on
    check_sources(cases, sizeof cases / sizeof cases[0]);
}

// Which error is a line's first follows the order of the statement parser:
// label field, mnemonic, dispatch, the handler (label check first), the
// overlap check, then the end-of-line check.
TEST(CrossPart, FirstErrorOfALine) {
    // clang-format off
    static const Case cases[] = {
        {"reserved label, unknown mnemonic: L", "A: FOO",                 "2L", "00 00 00"},
        {"unknown mnemonic: O, label defined, no T", "L1: FOO 1,2\n DW L1", "2O", "00 00 00 00 08"},
        {"mnemonic field starts with a digit: S", "\t5",                  "2S", "00 00 00"},
        {"label M before T",                    "L2: NOP\nL2: NOP x",     "3M", "1C 1C"},
        {"label M before the operand's S",      "L3: NOP\nL3: LD A,X",    "3M", "1C 00"},
        {"overlap M before T",                  " NOP\n ORG 800H\n NOP x", "4M", "1C 1C"},
        {"encoder V before overlap M",          " NOP\n ORG 800H\n LD A,#300", "4V", "1C 51 00"},
        {"ORG label takes the new location",    "L4: ORG 900H\n DW L4",   "",   "00 09"},
        {"ORG forward: P, label at old pc",     "L5: ORG FWD\nFWD: NOP\n DW L5", "2P", "1C 00 08"},
        {"EQU without label: L",                "\tEQU 5",                "2L", ""},
        {"label on DEVICE is not defined",      "DL DEVICE ZEV5602\n DW DL", "3U", "00 00"},
        {"ORG out of range, label still moves", "L6: ORG 100H\n DW L6",   "2V", "00 01"},
    };
    // clang-format on
    check_cases(cases, sizeof cases / sizeof cases[0]);
}

// Statements before the device line and the device-selection states.
TEST(CrossPart, DeviceSelectionStates) {
    // clang-format off
    static const Source cases[] = {
        {"L hides X: the run goes on", "A NOP\n.DEVICE ZEV5602\n END\n", "1L", ""},
        {"L from column 1 hides X",    "1 NOP\n.DEVICE ZEV5602\n END\n", "1L", ""},
        {"unknown mnemonic before the device: O, no X",
         " FOO\n.DEVICE ZEV5602\n NOP\n END\n", "1O", "00 00 00 1C"},
        {"state 2: instructions ignored (T still checked), data kept, labels undefined",
         ".NOP\nIL: NOP\n DB 1\n NOP x\n DEVICE ZEV5602\n NOP\n DW IL\n END\n",
         "4T 7U", "01 1C 00 00"},
        {"unknown dotted word, then a dotted device again",
         ".DEVICE ZEV5602\n.FOO\n.DEVICE ZEV5501\n NOP\n END\n", "2O", "1C"},
        {"label before the device line is 0 in both passes",
         "START:\n.DEVICE ZEV5602\n JMP START\n END\n", "", "24 00 00"},
    };
    // clang-format on
    check_sources(cases, sizeof cases / sizeof cases[0]);
}

TEST(CrossPart, DeviceSelectionErrorEndsPass2) {
    {
        SCOPED_TRACE("second dotted device");
        Result r = assemble(".DEVICE ZEV5602\n NOP\n FOO\n DB 1\n.DEVICE ZEV5602\n END\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, banner() + "ERROR prog.asm - line    3: O, Illegal Opcode\n"
                                    "Fatal Error -- ZEVx Device Selection Error\n");
        EXPECT_EQ(r.file("korverr.tmp"), "ERROR prog.asm - line    3: O, Illegal Opcode\r\n"
                                         "Fatal Error -- ZEVx Device Selection Error\r\n");
        EXPECT_EQ(r.file("korvfin.tmp"), "Fatal Error -- ZEVx Device Selection Error\r\n");
        // the listing stops after the last line listed; no record was complete
        std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[3], "         0804   01           DB 1");
        EXPECT_TRUE(r.has("prog.hex"));
        EXPECT_EQ(r.file("prog.hex"), "");
    }
    {
        SCOPED_TRACE("instruction before any device");
        Result r = assemble(" NOP\n.DEVICE ZEV5602\n END\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, banner() + "Fatal Error -- ZEVx Device Selection Error\n");
        EXPECT_EQ(r.file("prog.prn"), "");
    }
    {
        SCOPED_TRACE("unknown device name, then an instruction");
        Result r = assemble(".DEVICE FOO\n NOP\n END\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, banner() + "ERROR prog.asm - line    1: L, Illegal Label\n"
                                    "Fatal Error -- ZEVx Device Selection Error\n");
    }
}

// The cycle column and TOTAL BYTES of a line whose mnemonic was not recognised
// follow the last statement dispatched, also across the passes.
TEST(CrossPart, StatementKindCarriedIntoListing) {
    {
        SCOPED_TRACE("after an instruction");
        Result r = assemble(".DEVICE ZEV5602\n NOP\n FOO\n END\n");
        EXPECT_EQ(row(r, 2), "O   5    0801   00 00 00     FOO");
        EXPECT_NE(r.file("prog.prn").find("\r\nTOTAL BYTES :  4\r\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("after a pseudo-operation");
        Result r = assemble(".DEVICE ZEV5602\n DB 1\n FOO\n END\n");
        EXPECT_EQ(row(r, 2), "O        0801   00 00 00     FOO");
        EXPECT_NE(r.file("prog.prn").find("\r\nTOTAL BYTES :  0\r\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("first line of pass 2 after pass 1 ended with END");
        Result r = assemble(" FOO\n.DEVICE ZEV5602\n NOP\n END\n");
        EXPECT_EQ(row(r, 0), "O        0000   00 00 00     FOO");
        EXPECT_NE(r.file("prog.prn").find("\r\nTOTAL BYTES :  1\r\n"), std::string::npos);
        // the object file places them from the pass-1 device start on
        EXPECT_EQ(r.file("prog.hex"), ":040800000000001CD8\r\n:00000001FF\r\n");
    }
    {
        SCOPED_TRACE("first line of pass 2 after pass 1 ended at the end of input");
        Result r = assemble(" FOO\n.DEVICE ZEV5602\n NOP\n");
        EXPECT_EQ(error_list(r.out), "1O 5*");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(row(r, 0), "O   5    0000   00 00 00     FOO");
        EXPECT_EQ(row(r, 3), "                            ");
        EXPECT_EQ(row(r, 4), "*                           \tEND");
        EXPECT_NE(r.file("prog.prn").find("\r\nTOTAL BYTES :  4\r\n"), std::string::npos);
    }
}

// In pass 2 the start of program memory is also the load address of the hex
// record being gathered: the hex writer moves it, and ORG, the overlap check
// and DEVICE see the moved value.
TEST(CrossPart, HexLoadAddressAsLowerBound) {
    std::string sixteen = " DB 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n";
    // clang-format off
    const Source cases[] = {
        {"ORG below the gathered record",
         ".DEVICE ZEV5602\n ORG 900H\n DB 1,2,3\n ORG 850H\n END\n", "4V", "01 02 03"},
        {"ORG below a record already written",
         nullptr, "3V 4M", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 1C"},
        {"DEVICE in pass 2 moves pc to the record address",
         ".DEVICE ZEV5602\n ORG 900H\n DB 1,2,3,4,5,6,7,8,9,10\n DEVICE ZEV5602\n NOP\n"
         " DB 1,2,3,4,5\n NOP\n END\n",
         "5M 7V", "01 02 03 04 05 06 07 08 09 0A 1C 01 02 03 04 05 1C"},
    };
    // clang-format on
    std::string second = ".DEVICE ZEV5602\n" + sixteen + " ORG 805H\n NOP\n END\n";
    for (const Source &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = assemble(c.src ? c.src : second.c_str());
        EXPECT_EQ(error_list(r.out), c.errors) << r.out;
        EXPECT_EQ(file_bytes(r), c.bytes);
    }
    {
        SCOPED_TRACE("records of the DEVICE case");
        Result r = assemble(cases[2].src);
        EXPECT_EQ(r.file("prog.hex"), ":100900000102030405060708090A1C010203040585\r\n"
                                      ":010910001CCA\r\n:00000001FF\r\n");
        EXPECT_EQ(row(r, 5), "         0900                DEVICE ZEV5602");
        EXPECT_EQ(row(r, 9), "V   1    0906   1C           NOP");
    }
    {
        SCOPED_TRACE("END with an operand");
        Result r = assemble(".DEVICE ZEV5602\n NOP\n END 123H\n");
        EXPECT_EQ(row(r, 2), "         0123                END 123H");
        EXPECT_EQ(r.file("prog.hex"), ":010800001CDB\r\n:00000001FF\r\n");
        EXPECT_EQ(r.status, 0);
    }
}

// Pass 2 works with the device selected last in pass 1: a second device line
// changes where pass 2 begins and which forms it accepts.
TEST(CrossPart, SecondDeviceRecordRulesPass2) {
    Result r = assemble(".DEVICE ZEV5602\nL1: NOP\n DEVICE ZEV5501\n NOP\n IFEQ A,[#4,X]\n END\n");
    EXPECT_EQ(error_list(r.out), "2M 4M 5S") << r.out;
    EXPECT_EQ(row(r, 0), "         0C00               .DEVICE ZEV5602");
    EXPECT_EQ(row(r, 2), "         0C00                DEVICE ZEV5501");
    EXPECT_EQ(r.file("prog.hex"), ":040C00001C1C0004B4\r\n:00000001FF\r\n");
    // the label keeps its pass-1 value
    EXPECT_NE(r.file("prog.prn").find("0800   L1              \t\r\n\f"), std::string::npos);
}

// What pass 1 and pass 2 see differently.
TEST(CrossPart, PassDifferences) {
    // clang-format off
    static const Source cases[] = {
        {"JMP to a forward address past 0FFFH shrinks in pass 2",
         ".DEVICE ZEV5602\n JMP FAR\nL: NOP\nFAR EQU 2000H\n END\n", "2B 3M", "24 1C"},
        {"EQU of a forward symbol: P",
         ".DEVICE ZEV5602\nA1 EQU B1\nB1 EQU 5\n DB A1\n END\n", "2P", "00"},
        {"EQU redefined with another value: M; with the same: nothing",
         ".DEVICE ZEV5602\nM1 EQU 5\nM1 EQU 6\nM1 EQU 5\n END\n", "3M", ""},
        {"EQU of itself: pass 2 sees its pass-1 value",
         ".DEVICE ZEV5602\nS1 EQU S1+1\n DB S1\n END\n", "2M", "01"},
        {"ORG of a forward label: P in both passes, pc unchanged",
         ".DEVICE ZEV5602\n ORG FWD\nFWD: NOP\n END\n", "2P", "1C"},
        {"END's operand is read only in pass 2",
         ".DEVICE ZEV5602\n END 5\n", "", ""},
        {"DB of more than 255 bytes keeps 255 in both passes",
         nullptr, "2V", nullptr},
    };
    // clang-format on
    for (const Source &c : cases) {
        if (!c.src) continue;
        SCOPED_TRACE(c.what);
        Result r = assemble(c.src);
        EXPECT_EQ(error_list(r.out), c.errors) << r.out;
        EXPECT_EQ(file_bytes(r), c.bytes);
        EXPECT_EQ(r.status, count_errors(c.errors));
    }
    {
        SCOPED_TRACE("symbol values after the phase shift");
        Result r = assemble(cases[0].src);
        EXPECT_NE(
            r.file("prog.prn").find("2000   FAR             \t0803   L               \t\r\n\f"),
            std::string::npos);
        Result e = assemble(cases[1].src);
        EXPECT_EQ(row(e, 1), "P        0005               A1 EQU B1");
        EXPECT_NE(e.file("prog.prn").find("0000   A1              \t0005   B1              \t\r\n"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a pass-1 error alone leaves an empty error log");
        Result r = assemble(cases[5].src);
        EXPECT_EQ(r.out, banner() + "No Errors\n");
        EXPECT_TRUE(r.has("korverr.tmp"));
        EXPECT_EQ(r.file("korverr.tmp"), "");
        EXPECT_EQ(r.file("korvfin.tmp"), "No Errors\r\n");
    }
    {
        SCOPED_TRACE(cases[6].what);
        std::string db = " DB 1";
        for (int i = 0; i < 255; i++)
            db += ",2";
        Result r = assemble(on_device(db + "\nL: NOP\n DW L\n"));
        EXPECT_EQ(error_list(r.out), "2V") << r.out;
        std::vector<unsigned> b = hex_bytes(r.file("prog.hex"));
        ASSERT_EQ(b.size(), 255u + 1 + 2);
        EXPECT_EQ(b[254], 2u);
        EXPECT_EQ(hex_string({b[255], b[256], b[257]}), "1C FF 08");
    }
    {
        SCOPED_TRACE("DW of more than 255 bytes keeps the low byte of the split word");
        std::string dw = " DW 1234H";
        for (int i = 0; i < 127; i++)
            dw += ",1234H";
        Result r = assemble(on_device(dw + "\nL: NOP\n DW L\n"));
        EXPECT_EQ(error_list(r.out), "2V") << r.out;
        std::vector<unsigned> b = hex_bytes(r.file("prog.hex"));
        ASSERT_EQ(b.size(), 255u + 1 + 2);
        EXPECT_EQ(hex_string({b[253], b[254], b[255], b[256], b[257]}), "12 34 1C FF 08");
    }
}

// Range checks of data and code at the top of program memory, and the overlap
// check's range test, which needs a recorded address before it.
TEST(CrossPart, TopOfProgramMemory) {
    // clang-format off
    static const Case cases[] = {
        {"string past 0FFFH unchecked, a value checked", " ORG 1000H\n DB 'AB'\n DB 'AB',1", "2V 4V", "41 42 41 42 01"},
        {"DB at 0FFFH fine, DW at 0FFFH not",  " ORG 0FFFH\n DB 1\n ORG 0FFFH\n DW 1", "5V", "01 01 00"},
        {"first code past 0FFFH: ORG only",    " ORG 1000H\n NOP",          "2V",    "1C"},
        {"code past 0FFFH after a recorded byte", " NOP\n ORG 1000H\n NOP", "3V 4V", "1C 1C"},
        {"data over code raises nothing, code over data M",
         " NOP\n DB 5\n ORG 800H\n DB 6,7\n ORG 801H\n NOP", "7M", "1C 05 06 07 1C"},
    };
    // clang-format on
    check_cases(cases, sizeof cases / sizeof cases[0]);
}

// Output texts: console, summary files, listing rows and totals.
TEST(CrossPart, OutputTexts) {
    {
        SCOPED_TRACE("listing rows of a small program");
        Result r = assemble("; start\n.DEVICE ZEV5602\n        NOP\n        DB      1,2,3,4,5\n"
                            "EL:     END\n");
        EXPECT_EQ(r.file("prog.prn"), crlf("                            ; start\n"
                                           "         0800               .DEVICE ZEV5602\n"
                                           "    1    0800   1C                  NOP\n"
                                           "         0801   01 02 03 04         DB      1,2,3,4,5\n"
                                           "         0805   05          \n"
                                           "         0806               EL:     END\n"
                                           "\nTOTAL BYTES :  1\n"
                                           "\nERROR (S)   :  0\n\n"
                                           "\f\n"
                                           "0806   EL              \t\n") +
                                          "\f");
        EXPECT_EQ(r.file("prog.hex"), ":06080000"
                                      "1C0102030405"
                                      "C7\r\n:00000001FF\r\n");
        EXPECT_EQ(r.status, 0);
    }
    {
        SCOPED_TRACE("a run with errors");
        Result r = assemble(".DEVICE ZEV5602\n LD A,#300\n NOP\n");
        EXPECT_EQ(r.out, banner() + "ERROR prog.asm - line    2: V, Illegal Value\n"
                                    "ERROR prog.asm - line    5: *, Illegal or Missing Statement\n"
                                    "\n2 Error(s)\n");
        EXPECT_EQ(r.file("korverr.tmp"),
                  "ERROR prog.asm - line    2: V, Illegal Value\r\n"
                  "ERROR prog.asm - line    5: *, Illegal or Missing Statement\r\n"
                  "\r\n2 Error(s)\r\n");
        EXPECT_EQ(r.file("korvfin.tmp"), "2 Error(s)\r\n");
        EXPECT_EQ(r.status, 2);
    }
    {
        SCOPED_TRACE("more errors than a status holds");
        std::string body;
        for (int i = 0; i < 300; i++)
            body += " FOO\n";
        Result r = assemble(on_device(body));
        EXPECT_EQ(r.status, 254);
        EXPECT_NE(r.out.find("\n300 Error(s)\n"), std::string::npos);
        EXPECT_EQ(r.file("korvfin.tmp"), "300 Error(s)\r\n");
    }
}
