// The lexical analyser: numbers and their bases, quoted strings and their
// packed values, the punctuation operators, indirect registers, names, the
// previous-character check and the one-token push-back. End to end through
// DB, DW and EQU where the outside shows it; the token itself where it does not.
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

// The data bytes and error letters of one statement after the device line.
struct Out {
    std::string bytes;
    std::string errors;
};

Out run(const std::string &body) {
    Result r = assemble(on_device(body));
    return {hex_string(hex_bytes(r.file("prog.hex"))), error_letters(r.out)};
}

// The value listed for "V EQU expression" (row 1 of the listing).
unsigned equ_value(const std::string &expression, std::string *errors) {
    Result r = assemble(on_device("V\tEQU\t" + expression + "\n"));
    *errors = error_letters(r.out);
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    if (rows.size() < 2 || rows[1].size() < 13) return 0x10000;
    return static_cast<unsigned>(std::stoul(rows[1].substr(9, 4), nullptr, 16));
}

struct Case {
    const char *text;
    const char *bytes;
    const char *errors;
};

void check_statements(const char *head, const Case *cases, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        Out o = run(std::string("\t") + head + "\t" + cases[i].text + "\n");
        EXPECT_EQ(o.bytes, cases[i].bytes) << head << " " << cases[i].text;
        EXPECT_EQ(o.errors, cases[i].errors) << head << " " << cases[i].text;
    }
}

} // namespace

TEST(LexNumbers, BasesSuffixesAndBadDigits) {
    // DW reads the first token before its expression, so a number with a bad
    // digit keeps the value accumulated up to and including that digit.
    // clang-format off
    const Case cases[] = {
        {"10",     "0A 00", ""},
        {"10B",    "02 00", ""},
        {"10b",    "02 00", ""},
        {"10O",    "08 00", ""},
        {"10o",    "08 00", ""},
        {"10Q",    "08 00", ""},
        {"10q",    "08 00", ""},
        {"10D",    "0A 00", ""},
        {"10d",    "0A 00", ""},
        {"10H",    "10 00", ""},
        {"10h",    "10 00", ""},
        {"1111B",  "0F 00", ""},
        {"377Q",   "FF 00", ""},
        {"0FFH",   "FF 00", ""},
        {"0ffh",   "FF 00", ""},
        {"0aBcH",  "BC 0A", ""},
        {"0BH",    "0B 00", ""},
        {"0DH",    "0D 00", ""},
        {"1ABH",   "AB 01", ""},
        {"65535",  "FF FF", ""},
        {"65536",  "00 00", ""},
        {"70000",  "70 11", ""},
        {"1AB",    "0C 00", "D"},   // base 2: 1, then A (10) is added and refused
        {"0x1F",   "21 00", "D"},   // base 10: x is digit 33
        {"12_3",   "A0 00", "D"},   // base 10: 12, then _ is digit 40
        {"1F",     "19 00", "D"},   // base 10: F is 15
        {"8B",     "08 00", "D"},
        {"19O",    "11 00", "D"},
        {"0G",     "10 00", "D"},   // G is digit 16 and no hexadecimal digit
        {"1+1AB",  "00 00", "D"},   // inside the expression the error makes it 0
    };
    // clang-format on
    check_statements("DW", cases, sizeof cases / sizeof cases[0]);
}

TEST(LexNumbers, BadDigitInEquYieldsZero) {
    std::string errors;
    EXPECT_EQ(equ_value("1AB", &errors), 0u);
    EXPECT_EQ(errors, "D");
    EXPECT_EQ(equ_value("0x1F", &errors), 0u);
    EXPECT_EQ(errors, "D");
    EXPECT_EQ(equ_value("65536", &errors), 0u);
    EXPECT_EQ(errors, "");
}

TEST(LexStrings, ValuesAndText) {
    // clang-format off
    const Case db[] = {
        {"'A'",          "41",          ""},
        {"\"AB\"",       "41 42",       ""},
        {"\"ABC\"",      "41 42 43",    ""},
        {"'a\"b'",       "61 22 62",    ""},   // the other quote is ordinary
        {"\"a'b\"",      "61 27 62",    ""},
        {"\"x;y\"",      "78 3B 79",    ""},   // no comment inside a string
        {"\"a\tb\"",     "61 09 62",    ""},   // a tab stays a tab
        {"'a b'",        "61 20 62",    ""},
        {"\"AB",         "41 42",       "\""}, // not closed: the characters read
        {"'AB\"",        "41 42 22",    "\""},
        {"\"\",'C'",     "43",          ""},   // an empty string has no bytes
    };
    const Case dw[] = {
        {"'A'",     "41 00", ""},
        {"\"AB\"",  "42 41", ""},
        {"\"ABC\"", "42 41", ""},   // characters after the second do not count
        {"''",      "00 00", ""},
        {"\"\"",    "00 00", ""},
    };
    // clang-format on
    check_statements("DB", db, sizeof db / sizeof db[0]);
    check_statements("DW", dw, sizeof dw / sizeof dw[0]);
}

TEST(LexStrings, TwoQuotesInARowAreTwoStrings) {
    std::string errors;
    EXPECT_EQ(equ_value("'A''B'", &errors), 0u);
    EXPECT_EQ(errors, "a");
}

TEST(LexRelations, PairsAndSingleSigns) {
    // Each row tells the intended operator apart from its neighbours.
    struct Rel {
        const char *text;
        unsigned value;
        const char *errors;
    };
    // clang-format off
    const Rel cases[] = {
        {"3<=3", 1, ""}, {"4<=3", 0, ""}, {"3=<3", 1, ""}, {"4=<3", 0, ""},
        {"3>=3", 1, ""}, {"2>=3", 0, ""}, {"3=>3", 1, ""}, {"2=>3", 0, ""},
        {"3<>3", 0, ""}, {"3<>4", 1, ""}, {"3><3", 0, ""}, {"3><4", 1, ""},
        {"2<3",  1, ""}, {"3<3",  0, ""}, {"3=3",  1, ""}, {"3>2",  1, ""},
        {"3>3",  0, ""},
        {"3< =3", 0, "E"},   // a blank splits the pair: LT, then EQ
        {"3> =3", 0, "E"},
        {"3==3",  0, "E"},   // EQ twice
        {"3<<3",  0, "E"},   // LT twice
    };
    // clang-format on
    for (const Rel &c : cases) {
        std::string errors;
        EXPECT_EQ(equ_value(c.text, &errors), c.value) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

TEST(LexNames, CaseAndReservedWords) {
    // Symbols are case-sensitive; operator words match in any case; AND, OR
    // and XOR are operators in the operand field although they are mnemonics.
    Out o = run("Loop:\tNOP\n\tDW\tLoop\n\tDW\tLOOP\n");
    EXPECT_EQ(o.bytes, "1C 00 08 00 00");
    EXPECT_EQ(o.errors, "U");
    EXPECT_EQ(run("\tLD\tA,#6 AND 3\n\tLD\tA,#6 or 1\n\tLD\tA,#6 Xor 3\n").bytes,
              "51 02 51 07 51 05");
    EXPECT_EQ(run("\tDB\tlow 1234H,High 1234H,HIGH 1234H\n").bytes, "34 12 12");
    EXPECT_EQ(run("\tDB\tportgd,PortGD,t1ralo\n").bytes, "B2 B2 AA");
}

TEST(LexNames, DollarSign) {
    // A lone $ is the location; $FF is a name like any other.
    std::string errors;
    EXPECT_EQ(equ_value("$", &errors), 0x800u);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(equ_value("$FF", &errors), 0u);
    EXPECT_EQ(errors, "U");
    Out o = run("$FF\tEQU\t5\n\tDW\t$FF,$\n");
    EXPECT_EQ(o.bytes, "05 00 00 08");
    EXPECT_EQ(o.errors, "");
}

TEST(LexNames, ForwardReferenceInPass2RaisesNothing) {
    // The use above the definition is resolved in pass 2 without an error.
    Out o = run("\tDW\tLATER\nLATER:\tNOP\n");
    EXPECT_EQ(o.bytes, "02 08 1C");
    EXPECT_EQ(o.errors, "");
    // EQU and ORG see forwd: P, and the EQU symbol keeps its pass-1 value 0.
    Result r = assemble(on_device("V\tEQU\tLATER\n\tDW\tV\nLATER:\tNOP\n"));
    EXPECT_EQ(error_letters(r.out), "P");
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "00 00 1C");
    // A use below the definition is no forward reference.
    Out back = run("EARLY:\tNOP\nV\tEQU\tEARLY+1\n\tDW\tV\n");
    EXPECT_EQ(back.bytes, "1C 01 08");
    EXPECT_EQ(back.errors, "");
}

TEST(LexAt, IndirectRegistersSeenFromOutside) {
    // The indirect codes are no plain register: the encoder refuses them.
    std::string errors;
    EXPECT_EQ(equ_value("@5", &errors), 0u);
    EXPECT_EQ(errors, "S");
    EXPECT_EQ(equ_value("@X", &errors), 0u);
    EXPECT_EQ(errors, "S");
    EXPECT_EQ(equ_value("@R0", &errors), 0u);
    EXPECT_EQ(errors, "E"); // a register where the operand belongs
    EXPECT_EQ(run("\tLD\tA,@R0\n").errors, "S");
    // INC @A is not INC A: it goes to the memory form, whose address is no value.
    EXPECT_EQ(run("\tINC\t@A\n").errors, "E");
    EXPECT_EQ(run("\tINC\tA\n").errors, "");
}

TEST(LexPrevious, SquareBracketFollowedByOperatorOrClose) {
    // The second E is END's: its end of line follows the comma, plus or minus
    // that the lexer classified last.
    // clang-format off
    const Case cases[] = {
        {"A,[X]",      "0E",       ""},
        {"A,[,X]",     "00",       "EE"},
        {"A,[+1]",     "00",       "EE"},
        {"A,[-1]",     "00",       "EE"},
        {"A,[]",       "00",       "E"},
        {"A,[ ,X]",    "00",       "EE"},  // a blank between does not matter
    };
    // clang-format on
    check_statements("LD", cases, sizeof cases / sizeof cases[0]);
    // A parenthesis is no square bracket.
    Out o = run("\tDB\t(-1),(+2)\n");
    EXPECT_EQ(o.bytes, "FF 02");
    EXPECT_EQ(o.errors, "");
}

TEST(LexPrevious, LineEndingInCommaPlusOrMinus) {
    // clang-format off
    const Case cases[] = {
        {"1,",    "01 00", "E"},
        {"1+",    "00",    "E"},
        {"1-",    "00",    "E"},
        {"1*",    "00",    "E"},   // E from the evaluator: no operand
        {"1, ",   "01 00", "E"},   // trailing blanks change nothing
        {"1 ;,",  "01",    ""},    // a comma in the comment is not seen
    };
    // clang-format on
    check_statements("DB", cases, sizeof cases / sizeof cases[0]);
}

TEST(LexPrevious, KeptAcrossLines) {
    // The comma that ended the expression of line 1 is the previous character
    // when END reads the end of its own line in pass 2.
    Result r = assemble(".DEVICE ZEV5602\n\tLD\tA,#5,\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "TE");
    Result clean = assemble(".DEVICE ZEV5602\n\tLD\tA,#5\n\tEND\n");
    EXPECT_EQ(error_letters(clean.out), "");
}

// --- unit view: the token record -------------------------------------------------

namespace {

class LexLine : public SourceLine {
  protected:
    // Reads the rest of the line with the character reader, as the statement
    // parser does, and starts the next line.
    void finish_line() {
        while (korva::popc() != '\n') {
        }
        next_line();
    }
    korva::TOKEN &lex() { return *korva::lex(); }
};

struct Tok {
    const char *text;
    unsigned attr, valu;
};

} // namespace

TEST_F(LexLine, PunctuationTokens) {
    // clang-format off
    const Tok cases[] = {
        {"(",  0x4902, 0x28}, {")",  0x8802, 0x29}, {"*",  0x8102, 0x2A},
        {"/",  0x8102, 0x2F}, {"+",  0xC202, 0x2B}, {"-",  0xC202, 0x2D},
        {"<=", 0x8302, 3},    {"=<", 0x8302, 3},    {"<>", 0x8302, 6},
        {"><", 0x8302, 6},    {"=>", 0x8302, 1},    {">=", 0x8302, 1},
        {"<",  0x8302, 0x3C}, {"=",  0x8302, 0x3D}, {">",  0x8302, 0x3E},
        {"$",  0x4002, 0x24}, {"and", 0x8502, 0},   {"High", 0x4702, 2},
        {"MOD", 0x8102, 5},   {"shr", 0x8102, 9},   {"Shl", 0x8102, 10},
        {"x",  5, 0x30},      {"R7", 5, 7},         {"sp", 4, 0xCE},
    };
    // clang-format on
    for (const Tok &c : cases) {
        SetUp();
        open(std::string(c.text) + " 1\n");
        lex();
        EXPECT_EQ(korva::token.attr, c.attr) << c.text;
        EXPECT_EQ(korva::token.valu, c.valu) << c.text;
        EXPECT_EQ(korva::errcode, ' ') << c.text;
        TearDown();
    }
}

TEST_F(LexLine, KindsWithoutValue) {
    open("# . [ X] , ;x\n");
    EXPECT_EQ(lex().attr, 6);
    EXPECT_EQ(lex().attr, 7);
    EXPECT_EQ(lex().attr, 10);
    EXPECT_EQ(lex().attr, 5);
    EXPECT_EQ(lex().attr, 11);
    EXPECT_EQ(lex().attr, 1);
    EXPECT_EQ(lex().attr, 0);
    EXPECT_EQ(korva::errcode, 'E'); // the line's last token was the comma
}

TEST_F(LexLine, RelationalPairThenNextToken) {
    open("<= =< < = ==\n");
    EXPECT_EQ(lex().valu, 3);
    EXPECT_EQ(lex().valu, 3);
    EXPECT_EQ(lex().valu, 0x3C);
    EXPECT_EQ(lex().valu, 0x3D);
    EXPECT_EQ(lex().valu, 0x3D);
    EXPECT_EQ(lex().valu, 0x3D);
    EXPECT_EQ(lex().attr, 0);
    EXPECT_EQ(korva::errcode, ' ');
}

TEST_F(LexLine, NumberTokenKeepsDigitsWithoutSuffix) {
    open("0ABCH 1AB 12\n");
    lex();
    EXPECT_EQ(korva::token.attr, 4);
    EXPECT_EQ(korva::token.valu, 0xABC);
    EXPECT_STREQ(korva::token.sval, "0ABC");
    lex();
    EXPECT_EQ(korva::token.valu, 12);
    EXPECT_STREQ(korva::token.sval, "1A");
    EXPECT_EQ(korva::errcode, 'D');
    lex();
    EXPECT_EQ(korva::token.valu, 12);
    EXPECT_STREQ(korva::token.sval, "12");
}

TEST_F(LexLine, StringToken) {
    open("\"ABC\" 'x;\ty' '' \"open\n");
    lex();
    EXPECT_EQ(korva::token.attr, 3);
    EXPECT_EQ(korva::token.valu, 0x4142);
    EXPECT_STREQ(korva::token.sval, "ABC");
    lex();
    EXPECT_EQ(korva::token.valu, 0x783B);
    EXPECT_STREQ(korva::token.sval, "x;\ty");
    lex();
    EXPECT_EQ(korva::token.valu, 0);
    EXPECT_STREQ(korva::token.sval, "");
    EXPECT_EQ(korva::errcode, ' ');
    lex();
    EXPECT_EQ(korva::token.attr, 3);
    EXPECT_STREQ(korva::token.sval, "open");
    EXPECT_EQ(korva::token.valu, 0x6F70);
    EXPECT_EQ(korva::errcode, '"');
}

TEST_F(LexLine, IndirectRegisters) {
    // clang-format off
    const struct { const char *text; unsigned attr, valu; char err; } cases[] = {
        {"@R0",  5, 0x22, ' '},
        {"@ R1", 5, 0x23, ' '},
        {"@r1",  5, 0x23, ' '},
        {"@A",   5, 0x0F, ' '},
        {"@  a", 5, 0x0F, ' '},
        {"@R2",  5, 2,    'S'},
        {"@X",   5, 0x30, 'S'},
        {"@R7",  5, 7,    'S'},
        {"@5",   4, 5,    'S'},
        {"@@R0", 5, 0x22, 'S'},   // R0 made indirect, then refused
        {"@,",   1, 0,    'S'},
    };
    // clang-format on
    for (const auto &c : cases) {
        SetUp();
        open(std::string(c.text) + "\n");
        lex();
        EXPECT_EQ(korva::token.attr, c.attr) << c.text;
        if (c.attr != 1) {
            EXPECT_EQ(korva::token.valu, c.valu) << c.text;
        }
        EXPECT_EQ(korva::errcode, c.err) << c.text;
        TearDown();
    }
}

TEST_F(LexLine, PreviousCharacterCheck) {
    // clang-format off
    const struct { const char *text; int tokens; char err; } cases[] = {
        {"[,",   2, 'E'}, {"[+",   2, 'E'}, {"[-",  2, 'E'}, {"[]",  2, 'E'},
        {"[ ]",  2, 'E'}, {"[X",   2, ' '}, {"[#",  2, ' '}, {"[[",  2, ' '},
        {"(,",   2, ' '}, {"(+",   2, ' '}, {"(]",  2, ' '},
        {"1,",   3, 'E'}, {"1+",   3, 'E'}, {"1-",  3, 'E'}, {"1*",  3, ' '},
        {"1, ",  3, 'E'}, {"1,;c", 3, 'E'}, {",",   2, 'E'}, {"1",   2, ' '},
    };
    // clang-format on
    for (const auto &c : cases) {
        SetUp();
        open(std::string(c.text) + "\n");
        for (int i = 0; i < c.tokens; i++)
            lex();
        EXPECT_EQ(korva::errcode, c.err) << c.text;
        TearDown();
    }
}

TEST_F(LexLine, PreviousCharacterIsNotResetAtANewLine) {
    open("[\n,\n");
    lex();
    finish_line(); // line 1's end of line is never read by the lexer
    lex();
    EXPECT_EQ(korva::token.attr, 1);
    EXPECT_EQ(korva::errcode, 'E');
}

TEST_F(LexLine, LineEndAfterCommaOfThePreviousLine) {
    open("1,\n\n");
    lex();
    lex();
    finish_line();
    EXPECT_EQ(lex().attr, 0);
    EXPECT_EQ(korva::errcode, 'E');
}

TEST_F(LexLine, NamesAndSymbols) {
    korva::SYMBOL *sp = korva::new_symbol("Loop");
    sp->attr = korva::SYM_PENDING;
    sp->valu = 0x812;
    open("Loop LOOP loop\n");
    lex();
    EXPECT_EQ(korva::token.attr, 0x8004);
    EXPECT_EQ(korva::token.valu, 0x812);
    EXPECT_STREQ(korva::token.sval, "Loop");
    EXPECT_EQ(korva::errcode, ' ');
    EXPECT_EQ(korva::forwd, 0); // pass 1: no forward reference from a found symbol
    lex();
    EXPECT_EQ(korva::token.attr, 4);
    EXPECT_EQ(korva::token.valu, 0);
    EXPECT_STREQ(korva::token.sval, "LOOP");
    EXPECT_EQ(korva::errcode, 'U');
    EXPECT_EQ(korva::forwd, 1);
}

TEST_F(LexLine, ForwdInPass2FollowsBit15) {
    korva::SYMBOL *later = korva::new_symbol("LATER");
    later->attr = korva::SYM_PENDING;
    later->valu = 0x900;
    korva::SYMBOL *done = korva::new_symbol("DONE");
    done->attr = korva::SYM_REACHED;
    done->valu = 0x800;
    korva::pass = 2;
    open("DONE LATER\n");
    lex();
    EXPECT_EQ(korva::token.valu, 0x800);
    EXPECT_EQ(korva::forwd, 0);
    lex();
    EXPECT_EQ(korva::token.valu, 0x900);
    EXPECT_EQ(korva::forwd, 1);
    EXPECT_EQ(korva::errcode, ' ');
}

TEST_F(LexLine, UnlexReturnsTheSameTokenOnce) {
    open("1 2\n3\n");
    EXPECT_EQ(lex().valu, 1);
    korva::unlex();
    EXPECT_EQ(lex().valu, 1);
    EXPECT_EQ(lex().valu, 2);
    korva::unlex();
    finish_line(); // a new line cancels the push-back
    EXPECT_EQ(lex().valu, 3);
}
