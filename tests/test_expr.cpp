// The expression evaluator: precedence, unsigned 16-bit arithmetic, the reach
// of the prefix operators, the error letters, the nesting bound and the token
// an expression leaves behind. Values are read from an EQU line's listing row
// (the value is listed as the line's address) and from DW's object bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "line_fixture.h"
#include "kveval.h"
#include "kvutil.h"
#include "state.h"

using namespace korvatest;

namespace {

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

struct Eval {
    unsigned value;     // the EQU row's listed address, or 0x10000 when missing
    std::string errors; // error letters on stdout
    int status;
};

// Assembles "V EQU expression" after the device line and reads the value off
// the EQU line's listing row (row 1; row 0 is the device line).
Eval equ(const std::string &expression, const std::string &after = "") {
    Result r = assemble(on_device("V\tEQU\t" + expression + "\n" + after));
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    Eval e{0x10000, error_letters(r.out), r.status};
    if (rows.size() > 1 && rows[1].size() >= 13)
        e.value = static_cast<unsigned>(std::stoul(rows[1].substr(9, 4), nullptr, 16));
    return e;
}

// The data bytes of "DW text" as "34 12".
std::string dw(const std::string &text, std::string *errors = nullptr) {
    Result r = assemble(on_device("\tDW\t" + text + "\n"));
    if (errors) *errors = error_letters(r.out);
    return hex_string(hex_bytes(r.file("prog.hex")));
}

struct Case {
    std::string text;
    unsigned value;
    const char *errors;
};

void check(const Case &c) {
    Eval e = equ(c.text);
    EXPECT_EQ(e.value, c.value) << "V EQU " << c.text;
    EXPECT_EQ(e.errors, c.errors) << "V EQU " << c.text;
    EXPECT_NE(e.status, 255) << "V EQU " << c.text;
    EXPECT_NE(e.status, -1) << "V EQU " << c.text;
}

} // namespace

TEST(ExprValues, PrecedenceAndArithmetic) {
    // clang-format off
    const Case cases[] = {
        {"2+3*4",              14,     ""},
        {"(2+3)*4",            20,     ""},
        {"((7))",              7,      ""},
        {"8-2-1",              5,      ""},
        {"64/4/2",             8,      ""},
        {"-2*3",               0xFFFA, ""},
        {"-(2*3)",             0xFFFA, ""},
        {"+5",                 5,      ""},
        {"0-1",                0xFFFF, ""},
        {"0FFFFH+2",           1,      ""},
        {"300H*300H",          0,      ""},
        {"7/2",                3,      ""},
        {"7 MOD 2",            1,      ""},
        {"0FFFFH/2",           0x7FFF, ""},
        {"-1/2",               0x7FFF, ""},
        {"-1 MOD 10",          5,      ""},
        {"1 SHL 15",           0x8000, ""},
        {"8000H SHR 15",       1,      ""},
        {"0FFFFH SHR 4",       0x0FFF, ""},
        {"0FFFFH SHL 0",       0xFFFF, ""},
        {"1 SHL 2+1",          5,      ""},
        {"0FFFFH > 1",         1,      ""},
        {"-1 < 1",             0,      ""},
        {"3 <= 3",             1,      ""},
        {"3 <> 3",             0,      ""},
        {"1 < 2+3",            1,      ""},
        {"5 = 5 AND 1",        1,      ""},
        {"1 OR 2 AND 3",       3,      ""},
        {"6 AND 3 XOR 1",      3,      ""},
        {"5 XOR 1 OR 8",       12,     ""},
        {"\"AB\"",             0x4142, ""},
        {"'A'+1",              0x42,   ""},
        {"$",                  0x800,  ""},
        {"$+2",                0x802,  ""},
        {"$-$",                0,      ""},
        {"PORTGD+1",           0xB3,   ""},
        {"1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1", 30, ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprValues, ComparisonsAreUnsignedAndYieldOneOrZero) {
    // clang-format off
    const Case cases[] = {
        {"3 = 3",     1, ""}, {"3 = 4",     0, ""},
        {"3 EQ 3",    1, ""}, {"3 NE 3",    0, ""},
        {"2 < 3",     1, ""}, {"3 < 3",     0, ""},
        {"2 LT 3",    1, ""}, {"3 LE 3",    1, ""},
        {"4 <= 3",    0, ""}, {"3 =< 3",    1, ""},
        {"4 > 3",     1, ""}, {"3 GT 3",    0, ""},
        {"3 >= 4",    0, ""}, {"3 => 3",    1, ""},
        {"4 GE 3",    1, ""}, {"3 >< 4",    1, ""},
        {"8000H > 7FFFH", 1, ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprValues, ReachOfHighLowAndNot) {
    // clang-format off
    const Case cases[] = {
        {"LOW 1234H",           0x34,   ""},
        {"HIGH 1234H",          0x12,   ""},
        {"HIGH 1234H+1",        0x12,   ""},
        {"HIGH (1234H) + 1",    0x12,   ""},
        {"(HIGH 1234H) + 1",    0x13,   ""},
        {"LOW 1234H OR 0FF00H", 0x34,   ""},
        {"HIGH 0FFH AND 1234H", 0,      ""},
        {"(LOW 1234H) OR 0FF00H", 0xFF34, ""},
        {"NOT 1+1",             0xFFFD, ""},
        {"NOT 1 AND 3",         2,      ""},
        {"NOT 0 OR 1",          0xFFFF, ""},
        {"NOT 3 = 3",           0xFFFE, ""},
        {"-HIGH 200H",          0xFFFE, ""},
        {"HIGH -1",             0xFF,   ""},
        {"NOT NOT 5",           5,      ""},
        {"high 1234H",          0x12,   ""},
        {"High 1234H",          0x12,   ""},
        {"low 1234H",           0x34,   ""},
        {"not 0",               0xFFFF, ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprValues, OperatorWordsInAnyCase) {
    // clang-format off
    const Case cases[] = {
        {"6 and 3",  2, ""}, {"6 And 3",  2, ""}, {"6 AND 3",  2, ""},
        {"6 or 1",   7, ""}, {"6 Xor 3",  5, ""}, {"7 mod 4",  3, ""},
        {"1 shl 4", 16, ""}, {"16 Shr 4", 1, ""}, {"3 eq 3",   1, ""},
        {"3 ne 3",   0, ""}, {"2 lt 3",   1, ""}, {"3 le 3",   1, ""},
        {"4 gt 3",   1, ""}, {"3 ge 4",   0, ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprErrors, EveryErrorYieldsZero) {
    // clang-format off
    const Case cases[] = {
        {"1 SHL 16",   0, "E"},   // shift count above 15
        {"1 SHR 16",   0, "E"},
        {"1 2",        0, "a"},   // a value right after a value
        {"1 'A'",      0, "a"},
        {"''''",       0, "a"},   // an empty string, then another
        {"1 +",        0, "E"},   // the line ends where an operand is expected
        {"",           0, "E"},
        {"*2",         0, "E"},   // an operator without the prefix flag as operand
        {"2 NOT 1",    0, "E"},   // an operator without the infix flag after a value
        {"3 < = 3",    0, "E"},   // LT then EQ: the blank splits the pair
        {"3 = = 3",    0, "E"},   // EQ twice
        {"(1",         0, "("},
        {"1)",         0, "("},
        {"((1)",       0, "("},
        {"(1,2)",      0, "(E"},  // ends at the comma; END then follows a comma
        {"A",          0, "E"},   // a register alone
        {"1+A",        0, "E"},
        {"1+UNDEF",    0, "U"},   // an undefined symbol anywhere
        {"UNDEF*0",    0, "U"},
        {"1+1AB",      0, "D"},   // a bad digit inside an expression
        {"'AB",        0, "\""},
        {"@5",         0, "S"},   // an at sign before a number
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprErrors, DivisionAndModByZeroRaiseEAndYieldZero) {
    // clang-format off
    const Case cases[] = {
        {"5/0",       0, "E"},
        {"5 MOD 0",   0, "E"},
        {"0/0",       0, "E"},
        {"5/0+1",     0, "E"},
        {"(7 MOD 0)", 0, "E"},
        {"5/(1-1)",   0, "E"},
        {"5/1",       5, ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprErrors, ExpressionIsReadUpToItsTerminatorAfterAnError) {
    // The word after the faulty one is still found: the bad expression is read
    // up to its comma and yields 0.
    std::string errors;
    EXPECT_EQ(dw("1+(5/0)*3,7", &errors), "00 00 07 00");
    EXPECT_EQ(errors, "E");
    EXPECT_EQ(dw("2 3 4,7", &errors), "00 00 07 00");
    EXPECT_EQ(errors, "a");
    EXPECT_EQ(dw("1 SHL 16 + 1,7", &errors), "00 00 07 00");
    EXPECT_EQ(errors, "E");
    EXPECT_EQ(dw("(1+(2),7", &errors), "00 00 07 00");
    EXPECT_EQ(errors, "(");
}

TEST(ExprErrors, RegisterAfterAValueEndsTheExpression) {
    // The register ends the expression with the value so far and is seen again
    // by the check for text after the operands.
    Eval e = equ("1+2 A");
    EXPECT_EQ(e.value, 3u);
    EXPECT_EQ(e.errors, "T");
    // A register where the operand belongs arms nothing: no T follows the E.
    Eval alone = equ("X");
    EXPECT_EQ(alone.value, 0u);
    EXPECT_EQ(alone.errors, "E");
}

TEST(ExprErrors, ErrorKeepsTheEquSymbolAtZero) {
    // A faulty expression counts as a forward reference: the pass-1 value stays
    // 0 and pass 2 confirms it without M.
    Result r = assemble(on_device("V\tEQU\t5/0\n\tDW\tV+1\n"));
    EXPECT_EQ(error_letters(r.out), "E");
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "01 00");
}

TEST(ExprNesting, BoundAt256Levels) {
    // clang-format off
    const Case cases[] = {
        {repeat("(", 256) + "1" + repeat(")", 256),                 1,      ""},
        {repeat("(", 257) + "1" + repeat(")", 257),                 0,      "("},
        {repeat("(", 300) + "1" + repeat(")", 300),                 0,      "("},
        {repeat("-", 256) + "1",                                    1,      ""},
        {repeat("-", 255) + "1",                                    0xFFFF, ""},
        {repeat("-", 257) + "1",                                    0,      "("},
        {repeat("-", 300) + "1",                                    0,      "("},
        {repeat("+", 256) + "9",                                    9,      ""},
        {repeat("+", 257) + "9",                                    0,      "("},
        {repeat("NOT ", 256) + "0",                                 0,      ""},
        {repeat("NOT ", 255) + "0",                                 0xFFFF, ""},
        {repeat("NOT ", 257) + "0",                                 0,      "("},
        {repeat("LOW ", 257) + "1",                                 0,      "("},
        {repeat("HIGH ", 256) + "1",                                0,      ""},
        // the prefix operators and the parentheses share one bound
        {repeat("(", 200) + repeat("-", 56) + "5" + repeat(")", 200), 5,    ""},
        {repeat("(", 200) + repeat("-", 57) + "5" + repeat(")", 200), 0,    "("},
        // infix operators do not count
        {"1" + repeat("+1", 400),                                   401,    ""},
        {"(" + repeat("1+(", 255) + "1" + repeat(")", 256),         256,    ""},
    };
    // clang-format on
    for (const Case &c : cases)
        check(c);
}

TEST(ExprNesting, HundredThousandLevelsDoNotCrash) {
    for (const std::string &text :
         {repeat("(", 100000) + "1" + repeat(")", 100000), repeat("-", 100000) + "1",
          repeat("NOT ", 100000) + "1", repeat("(-", 50000) + "1"}) {
        Eval e = equ(text);
        EXPECT_EQ(e.status, 1) << text.substr(0, 8);
        EXPECT_EQ(e.value, 0u) << text.substr(0, 8);
        EXPECT_EQ(e.errors, "(") << text.substr(0, 8);
    }
    // ... and the expression is still read up to its terminator.
    std::string errors;
    EXPECT_EQ(dw(repeat("(", 100000) + "1" + repeat(")", 100000) + ",7", &errors), "00 00 07 00");
    EXPECT_EQ(errors, "(");
}

// --- unit view: the token an expression leaves, and the re-delivery ----------

namespace {

class ExprLine : public SourceLine {
  protected:
    void SetUp() override {
        SourceLine::SetUp();
        korva::pc = 0x900;
    }
};

} // namespace

TEST_F(ExprLine, CommaTerminatorIsConsumed) {
    open("1+2,7\n");
    EXPECT_EQ(korva::expr(), 3);
    EXPECT_EQ(korva::token.attr, 1);
    korva::lex();
    EXPECT_EQ(kind(), korva::T_VALUE);
    EXPECT_EQ(korva::token.valu, 7);
    EXPECT_EQ(korva::errcode, ' ');
}

TEST_F(ExprLine, EndOfLineTerminator) {
    open("$+1\n");
    EXPECT_EQ(korva::expr(), 0x901);
    EXPECT_EQ(korva::token.attr, 0);
    EXPECT_EQ(korva::errcode, ' ');
}

TEST_F(ExprLine, RegisterAfterValueStaysInToken) {
    open("5 X\n");
    EXPECT_EQ(korva::expr(), 5);
    EXPECT_EQ(kind(), korva::T_REG);
    EXPECT_EQ(korva::token.valu, 0x30);
    EXPECT_EQ(korva::errcode, ' ');
    // A direct character reader sees the register's first letter again.
    EXPECT_EQ(korva::popc(), 'X');
    EXPECT_EQ(korva::popc(), '\n');
}

TEST_F(ExprLine, OneCharacterTerminatorIsRedeliveredToPopc) {
    open("5 ]\n");
    EXPECT_EQ(korva::expr(), 5);
    EXPECT_EQ(korva::token.attr, korva::T_RBRACKET);
    EXPECT_EQ(korva::popc(), ']');
    EXPECT_EQ(korva::popc(), '\n');
}

TEST_F(ExprLine, LexAfterExprCancelsTheRedelivery) {
    open("5,6\n");
    EXPECT_EQ(korva::expr(), 5);
    korva::lex();
    EXPECT_EQ(korva::token.valu, 6);
    EXPECT_EQ(korva::popc(), '\n');
}

TEST_F(ExprLine, FailureAtTheFirstOperandArmsNothing) {
    open("A,\n");
    EXPECT_EQ(korva::expr(), 0);
    EXPECT_EQ(korva::errcode, 'E');
    EXPECT_EQ(kind(), korva::T_REG);
    EXPECT_EQ(korva::popc(), ','); // the comma after A, not the A again
}

TEST_F(ExprLine, ParenthesisCutByCommaEndsAtTheComma) {
    open("(1,2)\n");
    EXPECT_EQ(korva::expr(), 0);
    EXPECT_EQ(korva::errcode, '(');
    EXPECT_EQ(korva::token.attr, 1);
    korva::lex();
    EXPECT_EQ(korva::token.valu, 2);
}

TEST_F(ExprLine, ErrorSetsForwdAndExprClearsBadAgain) {
    open("1/0,4\n");
    EXPECT_EQ(korva::expr(), 0);
    EXPECT_EQ(korva::errcode, 'E');
    EXPECT_EQ(korva::forwd, 1);
    EXPECT_EQ(korva::expr(), 4); // a new expression starts clean
}

TEST_F(ExprLine, DeepNestingInUnitView) {
    open(repeat("(", 100000) + "1" + repeat(")", 100000) + ",3\n");
    EXPECT_EQ(korva::expr(), 0);
    EXPECT_EQ(korva::errcode, '(');
    EXPECT_EQ(korva::token.attr, 1);
    EXPECT_EQ(korva::expr(), 3);
}
