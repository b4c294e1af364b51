// The instruction encoder end to end: data transfer, arithmetic and compare,
// read-modify-write and inherent instructions. Each case assembles one
// indented statement after the device selection, followed by a label whose
// DW stores its own address, so the hex file shows the statement's bytes and
// then the address where the next statement starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "statement_case.h"

using namespace korvatest;

// clang-format off
TEST(Encoder, DataTransfer) {
    check_all({
        {"LD A,#5",       D2, "51 05", 0},
        {"LD A,#255",     D2, "51 FF", 0},
        {"LD A,20H",      D2, "46 20", 0},
        {"LD A,[X]",      D2, "0E", 0},
        {"LD A,[#5,X]",   D2, "52 05", 0},
        {"LD A,[#5,X]",   D1, "52 05", 0},
        {"LD 10H,#5",     D2, "21 10 05", 0},
        {"LD 10H,20H",    D2, "22 20 10", 0},
        {"LD X,#123H",    D2, "25 23 01", 0},
        {"LD X,#0FFFH",   D2, "25 FF 0F", 0},
        {"ST A,20H",      D2, "47 20", 0},
        {"ST A,[X]",      D2, "11", 0},
        {"ST A,[#5,X]",   D2, "40 05", 0},
        {"ST A,[#5,X]",   D1, "40 05", 0},
        // refused forms and out-of-range values
        {"ST A,#5",       D2, "00 05", 'S'},
        {"LD A,X",        D2, "00", 'S'},
        {"LD A,R0",       D2, "00", 'S'},
        {"LD A,#300",     D2, "51 00", 'V'},
        {"LD A,#-1",      D2, "51 00", 'V'},
        {"LD A,100H",     D2, "46 00", 'V'},
        {"LD 100H,#5",    D2, "21 00 05", 'V'},
        {"LD 10H,100H",   D2, "22 00 10", 'V'},
        {"LD X,#1000H",   D2, "25 00 00", 'V'},
        {"LD X,#-1",      D2, "25 00 00", 'V'},
        {"LD",            D2, "00", 'S'},
        {"LD A",          D2, "00", 'S'},
        {"LD A,[5,X]",    D2, "00", 'S'},
        {"LD A,[X",       D2, "00", 'S'},
        {"LD A,[#5 X]",   D2, "00 00", 'S'},
        {"LD A,[#5,X",    D2, "00 00", 'S'},
        // the token that ends the displacement is taken without a test
        {"LD A,[#5.X]",   D2, "52 05", 0},
        {"ST A,[#5#X]",   D2, "40 05", 0},
        {"LD 10H,A",      D2, "00", 'S'},
        {"LD 10H 20H",    D2, "00", 'a'},
        {"LD X #5",       D2, "00", 'S'},
        {"LD X,5",        D2, "00", 'S'},
        {"ST 10H,#5",     D2, "00", 'S'},
        {"ST X,#5",       D2, "00", 'S'},
    });
}

TEST(Encoder, ArithmeticAndCompareWithA) {
    struct Op {
        const char *m;
        const char *a_i, *a_m, *a_x, *a_ix; // a_ix is 0 where only A,[X] exists
    };
    const Op ops[] = {
        {"ADC",  "60", "42", "02", nullptr},
        {"ADD",  "66", "43", "03", nullptr},
        {"AND",  "61", "50", "04", nullptr},
        {"OR",   "62", "44", "05", nullptr},
        {"SUBC", "63", "53", "06", nullptr},
        {"XOR",  "64", "45", "07", nullptr},
        {"IFEQ", "65", "56", "09", "76"},
        {"IFGT", "67", "55", "0A", "77"},
        {"IFNE", "57", "54", "0B", "78"},
    };
    for (const Op &op : ops) {
        std::string m = op.m;
        for (const char *dev : {D2, D1}) {
            std::string s_i = m + " A,#7", s_m = m + " A,20H", s_x = m + " A,[X]";
            std::string s_ix = m + " A,[#4,X]";
            std::string b_i = std::string(op.a_i) + " 07", b_m = std::string(op.a_m) + " 20";
            bool ix = op.a_ix && std::string(dev) == D2;
            std::string b_ix = ix ? std::string(op.a_ix) + " 04" : "00 04";
            check({s_i.c_str(), dev, b_i.c_str(), 0});
            check({s_m.c_str(), dev, b_m.c_str(), 0});
            check({s_x.c_str(), dev, op.a_x, 0});
            check({s_ix.c_str(), dev, b_ix.c_str(), ix ? '\0' : 'S'});
        }
    }
}

TEST(Encoder, CompareWithMemoryAndX) {
    check_all({
        {"IFEQ 10H,#5",      D2, "20 10 05", 0},
        {"IFEQ X,#123H",     D2, "26 23 01", 0},
        {"IFGT X,#123H",     D2, "27 23 01", 0},
        {"IFLT X,#123H",     D2, "28 23 01", 0},
        {"IFLT X,#800H",     D2, "28 00 08", 0},
        {"IFLT X,#800H",     D1, "28 00 08", 0},
        {"IFEQ X,#0FFFH",    D2, "26 FF 0F", 0},
        {"IFGT X,#1000H",    D2, "27 00 00", 'V'},
        {"IFEQ 100H,#5",     D2, "20 00 05", 'V'},
        {"IFEQ 10H,#100H",   D2, "20 10 00", 'V'},
        // IFEQ M,#i needs the "#"; the address is already stored when S comes
        {"IFEQ 10H,5",       D2, "00 00", 'S'},
        {"IFEQ 10H #5",      D2, "00 00", 'S'},
        // the X form of a mnemonic that has none still reads its immediate
        {"ADD X,#5",         D2, "00 05 00", 'S'},
        {"IFNE X,#1",        D2, "00 01 00", 'S'},
        {"IFNE X,#300",      D2, "00 00 00", 'S'},
        {"IFLT A,#1",        D2, "00", 'S'},
        {"IFLT A",           D2, "00", 'S'},
        {"IFLT A,20H",       D2, "00", 'S'},
        {"IFGT 10H,#5",      D2, "00", 'S'},
        {"IFEQ X,5",         D2, "00", 'S'},
        {"ADD #5",           D2, "00", 'S'},
        {"ADD ,5",           D2, "00", 'S'},
        {"ADD [X]",          D2, "00", 'S'},
        {"ADD A",            D2, "00", 'S'},
        {"ADD A,X",          D2, "00", 'S'},
        {"ADD A,R0",         D2, "00", 'S'},
        {"ADD A,#256",       D2, "66 00", 'V'},
        {"ADD A,256",        D2, "43 00", 'V'},
        {"IFEQ A,[#3,X]",    D1, "00 03", 'S'},
        {"IFEQ A,[#300H,X]", D2, "76 00", 'V'},
        {"IFEQ A,[#4 X]",    D2, "00 00", 'S'},
        {"IFEQ A,[#4.X]",    D2, "76 04", 0},
        {"IFEQ A,[4,X]",     D2, "00", 'S'},
        {"ADD A,[5,X]",      D2, "00", 'S'},
        {"ADD A,[X",         D2, "00", 'S'},
        {"IFGT A,[#4,X",     D2, "00 00", 'S'},
    });
}

TEST(Encoder, ReadModifyWrite) {
    check_all({
        {"RLC A",      D2, "15", 0},
        {"RLC 20H",    D2, "79 20", 0},
        {"RLC X",      D2, "00", 'S'},
        {"RRC A",      D2, "13", 0},
        {"RRC 20H",    D2, "7A 20", 0},
        {"RRC X",      D2, "00", 'S'},
        {"INC A",      D2, "1B", 0},
        {"INC X",      D2, "0D", 0},
        {"INC 20H",    D2, "7C 20", 0},
        {"DEC A",      D2, "1A", 0},
        {"DEC X",      D2, "0C", 0},
        {"DEC 20H",    D2, "7B 20", 0},
        {"CLR A",      D2, "16", 0},
        {"CLR X",      D2, "0F", 0},
        {"CLR 20H",    D2, "7D 20", 0},
        {"CLR PORTGD", D2, "7D B2", 0},
        {"CLR PORTGD", D1, "7D B2", 0},
        {"INC 100H",   D2, "7C 00", 'V'},
        {"INC -1",     D2, "7C 00", 'V'},
        // the memory operand may begin with any token
        {"INC (5)",    D2, "7C 05", 0},
        {"DEC -1+6",   D2, "7B 05", 0},
        {"INC",        D2, "7C 00", 'E'},
        {"INC R0",     D2, "7C 00", 'E'},
        {"CLR #5",     D2, "7D 00", 'E'},
    });
}

TEST(Encoder, Inherent) {
    check_all({
        {"IFC",  D2, "19", 0},
        {"IFNC", D2, "1F", 0},
        {"RC",   D2, "1E", 0},
        {"SC",   D2, "1D", 0},
        {"INTR", D2, "00", 0},
        {"INVC", D2, "12", 0},
        {"NOP",  D2, "1C", 0},
        {"RET",  D2, "17", 0},
        {"RETI", D2, "18", 0},
        {"RETI", D1, "18", 0},
        {"NOP ; comment", D2, "1C", 0},
        {"RET 5", D2, "17", 'T'},
    });
}

TEST(Encoder, MnemonicsAndRegistersInAnyCase) {
    check_all({
        {"ld a,#1",        D2, "51 01", 0},
        {"Ld A,#1",        D2, "51 01", 0},
        {"ld x,#1",        D2, "25 01 00", 0},
        {"ld a,[x]",       D2, "0E", 0},
        {"st a,[#1,x]",    D2, "40 01", 0},
        {"adc a,#1",       D2, "60 01", 0},
        {"add a,[x]",      D2, "03", 0},
        {"and a,10h",      D2, "50 10", 0},
        {"or a,#1",        D2, "62 01", 0},
        {"subc a,#1",      D2, "63 01", 0},
        {"xor a,#1",       D2, "64 01", 0},
        {"ifeq x,#1",      D2, "26 01 00", 0},
        {"ifgt a,[#1,x]",  D2, "77 01", 0},
        {"iflt x,#1",      D2, "28 01 00", 0},
        {"ifne a,#1",      D2, "57 01", 0},
        {"rlc a",          D2, "15", 0},
        {"rrc a",          D2, "13", 0},
        {"inc x",          D2, "0D", 0},
        {"dec a",          D2, "1A", 0},
        {"clr x",          D2, "0F", 0},
        {"ifc",            D2, "19", 0},
        {"ifnc",           D2, "1F", 0},
        {"rc",             D2, "1E", 0},
        {"sc",             D2, "1D", 0},
        {"intr",           D2, "00", 0},
        {"invc",           D2, "12", 0},
        {"nop",            D2, "1C", 0},
        {"ret",            D2, "17", 0},
        {"reti",           D2, "18", 0},
    });
}

// LD X and the X forms of the compares give up at the first reader that fails:
// when the first operand is not X no further token is read, so a token that
// would raise an error of its own is never looked at.
TEST(Encoder, XFormStopsAtFirstFailedReader) {
    check_all({
        {"LD R0 NOSUCH",   D2, "00", 'S'},
        {"IFGT R0 NOSUCH", D2, "00", 'S'},
        {"IFLT 5 NOSUCH",  D2, "00", 'S'},
        {"LD [,5",         D2, "00", 'S'},
        // once X is found the comma reader runs and reads the next token
        {"LD X NOSUCH",    D2, "00", 'U'},
        {"IFEQ X NOSUCH",  D2, "00", 'U'},
    });
}
// clang-format on

// The lexer's previous character stays "[" after LD [ because nothing more is
// lexed on that line, so a minus sign opening the next line raises E.
TEST(Encoder, XFormStopLeavesLexerOnBracket) {
    Result r = assemble(on_device("\tLD [\n\tINC -1\n"));
    EXPECT_EQ(error_letters(r.out), "SE");
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "00 7C 00");
}

// The range selector of the immediate reader is set back after the bit and
// 12-bit forms, so a later 8-bit immediate has its own range again.
TEST(Encoder, ImmediateRangeSelectorDoesNotLeak) {
    Result r = assemble(on_device("\tLD X,#5\n"
                                  "\tLD A,#300\n"
                                  "\tSBIT 1,20H\n"
                                  "\tLD A,#8\n"
                                  "\tIFLT X,#1\n"
                                  "\tADD A,#0FFH\n"
                                  "\tLDC 1,10H\n"
                                  "\tLD A,#200\n"
                                  "\tLD A,#256\n"));
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))),
              "25 05 00 51 00 49 20 51 08 28 01 00 66 FF 81 10 51 C8 51 00");
    EXPECT_EQ(error_letters(r.out), "VV");
    EXPECT_NE(r.out.find("line    3: V"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line   10: V"), std::string::npos) << r.out;
}

// A label on an instruction takes the statement's own address, and the
// statements after it stay in phase whatever their form.
TEST(Encoder, LabelsFollowStatementLengths) {
    Result r = assemble(on_device("L1:\tLD A,[X]\n"
                                  "L2:\tST A,#5\n"
                                  "L3:\tADD X,#5\n"
                                  "L4:\tLD 10H,#5\n"
                                  "L5:\tINC\n"
                                  "\tDW L1,L2,L3,L4,L5\n"));
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "0E 00 05 00 05 00 21 10 05 7C 00 "
                                                         "00 08 01 08 03 08 06 08 09 08");
    EXPECT_EQ(error_letters(r.out), "SSE");
}

// The cycle column shows the count of the first object byte.
TEST(Encoder, ListingCycleColumn) {
    // clang-format off
    check_cycles({
        {"LD A,#1",      "2    ", ' '}, // 51
        {"LD A,[#1,X]",  "3    ", ' '}, // 52
        {"LD A,[X]",     "1    ", ' '}, // 0E
        {"LD 10H,20H",   "3    ", ' '}, // 22
        {"LD 10H,#1",    "3    ", ' '}, // 21
        {"LD X,#1",      "3    ", ' '}, // 25
        {"ST A,[#1,X]",  "3    ", ' '}, // 40
        {"ST A,10H",     "2    ", ' '}, // 47
        {"IFEQ 10H,#1",  "3    ", ' '}, // 20
        {"IFEQ A,[#1,X]","2    ", ' '}, // 76
        {"ADD A,#1",     "2    ", ' '}, // 66
        {"INC 10H",      "2    ", ' '}, // 7C
        {"CLR 10H",      "1    ", ' '}, // 7D
        {"CLR A",        "1    ", ' '}, // 16
        {"RET",          "5    ", ' '}, // 17
        {"RETI",         "5    ", ' '}, // 18
        {"INTR",         "5    ", ' '}, // 00
        {"NOP",          "1    ", ' '}, // 1C
        {"ST A,#5",      "5    ", 'S'}, // 00 after S
    });
    // clang-format on
}
