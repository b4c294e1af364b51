// The source character stream: newline, popc, pushc, trash, pops, the line
// buffer and the character classes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "kveval.h"
#include "state.h"

namespace {

using korvatest::TempDir;

class Stream : public ::testing::Test {
  protected:
    TempDir dir;

    void TearDown() override {
        if (korva::source) korva::text_close(korva::source);
        korva::source = korva::filestk[0] = nullptr;
    }

    // Opens bytes as the source of a fresh assembler state.
    void open(const std::string &bytes) {
        korva::reset_state();
        korva::reset_eval();
        korva::tempdir = dir.path + "/"; // summary files of any error go here
        dir.write("src.asm", bytes);
        korva::filestk[0] = korva::text_open_read(dir.at("src.asm"));
        ASSERT_NE(korva::filestk[0], nullptr);
        korva::source = korva::filestk[0];
        korva::filesp = 0;
    }

    // The characters popc delivers up to and including the LF.
    static std::string rest_of_line() {
        std::string s;
        for (int i = 0; i < 100000; i++) {
            int c = korva::popc();
            s += static_cast<char>(c);
            if (c == '\n') return s;
        }
        ADD_FAILURE() << "no LF delivered";
        return s;
    }

    // The text of line up to its NUL.
    static std::string line() { return std::string(korva::line); }
};

TEST_F(Stream, CommentOnlyLineDeliversJustTheLf) {
    open("; only a comment ; with \"quotes\"\nNEXT\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "\n");
    EXPECT_EQ(line(), "; only a comment ; with \"quotes\"\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "NEXT\n");
    EXPECT_EQ(line(), "NEXT\n");
}

TEST_F(Stream, CommentAfterTextIsStoredButNotDelivered) {
    open("\tNOP\t; comment\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), " NOP \n");
    EXPECT_EQ(line(), "\tNOP\t; comment\n");
}

TEST_F(Stream, ControlBytesAreStoredButNotDelivered) {
    struct Case {
        std::string disk, delivered, stored;
    };
    // clang-format off
    const Case cases[] = {
        {"a\t\r\f\n", "a \n", "a\t\r\f\n"},        // tab as a blank, CR and form feed dropped
        {"a\t\f\r\n", "a \n", "a\t\f\n"},          // CR LF reads as one LF
        {"x\x01\x7fy\x80\xff\n", "xy\n", "x\x01\x7fy\x80\xff\n"},
        {"\x1b\n", "\n", "\x1b\n"},
        {"\t\tA B\n", "  A B\n", "\t\tA B\n"},
        {"~ !\n", "~ !\n", "~ !\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        open(c.disk);
        ASSERT_EQ(korva::newline(), 0);
        EXPECT_EQ(rest_of_line(), c.delivered);
        EXPECT_EQ(line(), c.stored);
        korva::text_close(korva::source);
        korva::source = nullptr;
    }
}

// Inside a quoted string a tab is a tab and a semicolon an ordinary character;
// after the closing quote a semicolon begins a comment again.
TEST_F(Stream, QuoteModeKeepsTabsAndSemicolons) {
    open("\"a\t;b\";c\"d\n");
    ASSERT_EQ(korva::newline(), 0);
    korva::TOKEN *t = korva::lex();
    EXPECT_EQ(t->attr & 0x0F, korva::T_STRING);
    EXPECT_STREQ(t->sval, "a\t;b");
    t = korva::lex();
    EXPECT_EQ(t->attr & 0x0F, korva::T_EOL);
    EXPECT_EQ(line(), "\"a\t;b\";c\"d\n");
    EXPECT_EQ(korva::popc(), '\n');
}

TEST_F(Stream, LfRepeatsUntilTheNextLine) {
    open("ab\ncd\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "ab\n");
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EQ(line(), "ab\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "cd\n");
}

TEST_F(Stream, PushBackHoldsOneCharacter) {
    open("xyz\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(korva::popc(), 'x');
    korva::pushc('p');
    EXPECT_EQ(korva::popc(), 'p');
    korva::pushc('1');
    korva::pushc('2'); // the second overwrites the first
    EXPECT_EQ(korva::popc(), '2');
    EXPECT_EQ(korva::popc(), 'y');
    korva::pushc('q');
    korva::pushc('\0'); // a NUL pushes nothing back
    EXPECT_EQ(korva::popc(), 'z');
    korva::pushc(static_cast<char>(0xC8)); // stored sign-extended
    EXPECT_EQ(korva::popc(), static_cast<signed char>(0xC8));
    EXPECT_EQ(korva::popc(), '\n');
    korva::pushc('w'); // a pushed-back character comes even after the LF
    EXPECT_EQ(korva::popc(), 'w');
    EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EQ(line(), "xyz\n");
}

TEST_F(Stream, NewlineDropsAPushedBackCharacter) {
    open("a\nb\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "a\n");
    korva::pushc('z');
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(korva::popc(), 'b');
}

TEST_F(Stream, TrashSkipsBlanksAndTabs) {
    open("  \t \tx  y\n");
    ASSERT_EQ(korva::newline(), 0);
    korva::trash();
    EXPECT_EQ(korva::popc(), 'x');
    korva::trash();
    EXPECT_EQ(korva::popc(), 'y');
    korva::trash(); // at the end of the line the LF is pushed back
    EXPECT_EQ(korva::popc(), '\n');
}

TEST_F(Stream, PopsReadsOneWord) {
    struct Case {
        std::string disk, word;
        int next; // the character pushed back after the word
    };
    // clang-format off
    const Case cases[] = {
        {"  hello, x\n", "hello", ','},
        {"\tLOOP: NOP\n", "LOOP:", ' '},
        {"a:b?$!%&_`{|}~\\^z9 q\n", "a:b?$!%&_`{|}~\\^z9", ' '},
        {"  ,x\n", "", ','},                 // not a word character: empty word
        {"[X]\n", "", '['},
        {"@R0\n", "", '@'},
        {"#5\n", "", '#'},
        {"   \n", "", '\n'},
        {"12AB+3\n", "12AB", '+'},
        {"ab\x01" "cd \n", "abcd", ' '},     // a dropped control byte does not end the word
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        open(c.disk);
        ASSERT_EQ(korva::newline(), 0);
        char word[korva::WORD_SIZE];
        std::memset(word, 'Z', sizeof word);
        korva::pops(word);
        EXPECT_STREQ(word, c.word.c_str());
        EXPECT_EQ(korva::popc(), c.next);
        korva::text_close(korva::source);
        korva::source = nullptr;
    }
}

TEST_F(Stream, EmptyFileYieldsOneEmptyLine) {
    open("");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EQ(line(), "\n");
    EXPECT_EQ(korva::newline(), 1);
    EXPECT_EQ(korva::newline(), 1);
}

TEST_F(Stream, LastLineWithoutLf) {
    open("ab\ncd");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "ab\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "cd\n"); // the end of the file reads as LF
    EXPECT_EQ(line(), "cd\n");
    EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EQ(korva::newline(), 1);
}

TEST_F(Stream, LastLineWithLfIsFollowedByAnEmptyLine) {
    open("ab\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "ab\n");
    ASSERT_EQ(korva::newline(), 0); // the end of the file is not seen yet
    EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EQ(line(), "\n");
    EXPECT_EQ(korva::newline(), 1);
}

TEST_F(Stream, CommentRunningIntoTheEndOfTheFile) {
    open("ab;cd");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(rest_of_line(), "ab\n");
    EXPECT_EQ(line(), "ab;cd\n");
    EXPECT_EQ(korva::newline(), 1);
}

TEST_F(Stream, NewlineDoesNotLookAheadPastAnUnreadLine) {
    open("ab\ncd\n");
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(korva::popc(), 'a'); // the rest of the line is left unread
    ASSERT_EQ(korva::newline(), 0);
    EXPECT_EQ(korva::popc(), 'b'); // the next line starts where reading stopped
}

// line keeps at most 254 characters, then the LF and the NUL; the characters
// past the bound are still delivered.
TEST_F(Stream, LongLinesAreDeliveredWholeAndStoredUpTo254) {
    struct Case {
        std::size_t length;
        bool comment;
    };
    const Case cases[] = {{253, false}, {254, false}, {255, false}, {1000, false}, {1000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        if (c.comment) text[0] = ';';
        open(text + "\nnext\n");
        std::memset(korva::line, 'G', sizeof korva::line);
        ASSERT_EQ(korva::newline(), 0);
        std::string delivered = rest_of_line();
        EXPECT_EQ(delivered, c.comment ? "\n" : text + "\n");
        std::size_t kept = c.length < 254 ? c.length : 254;
        EXPECT_EQ(line(), text.substr(0, kept) + "\n");
        for (std::size_t i = kept + 2; i < sizeof korva::line; i++)
            ASSERT_EQ(korva::line[i], 'G') << "line written at " << i;
        ASSERT_EQ(korva::newline(), 0);
        EXPECT_EQ(rest_of_line(), "next\n");
        EXPECT_EQ(line(), "next\n");
        korva::text_close(korva::source);
        korva::source = nullptr;
    }
}

TEST_F(Stream, LongWordsAreConsumedWholeAndStoredUpTo254) {
    open(std::string(1000, 'w') + ",\n");
    ASSERT_EQ(korva::newline(), 0);
    char word[korva::WORD_SIZE + 16];
    std::memset(word, 'G', sizeof word);
    korva::pops(word);
    EXPECT_EQ(std::string(word), std::string(254, 'w'));
    for (std::size_t i = 255; i < sizeof word; i++)
        ASSERT_EQ(word[i], 'G') << i;
    EXPECT_EQ(korva::popc(), ',');
}

// A source that opens but cannot be read ends the run at the next line start.
TEST_F(Stream, ReadErrorIsFatalAtTheNextLine) {
    korva::reset_state();
    korva::reset_eval();
    korva::tempdir = dir.path + "/";
    ASSERT_EQ(mkdir(dir.at("d.asm").c_str(), 0755), 0);
    korva::source = korva::filestk[0] = korva::text_open_read(dir.at("d.asm"));
    ASSERT_NE(korva::source, nullptr);
    ASSERT_EQ(korva::newline(), 0); // nothing has been read yet
    EXPECT_EQ(korva::popc(), '\n');
    EXPECT_EXIT(korva::newline(), ::testing::ExitedWithCode(255), "");
    std::ifstream f(dir.at("korvfin.tmp"), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "Fatal Error -- Error Reading Source File\r\n");
}

TEST(CharacterClasses, MatchTheirDefinitions) {
    const std::string letters =
        "!$%&:?ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{|}~";
    const std::string digits = "0123456789";
    const std::string hex = "0123456789ABCDEFabcdef";
    for (int b = 0; b < 256; b++) {
        char c = static_cast<char>(b);
        bool letter = b != 0 && letters.find(c) != std::string::npos;
        bool digit = b != 0 && digits.find(c) != std::string::npos;
        bool hexdigit = b != 0 && hex.find(c) != std::string::npos;
        EXPECT_EQ(korva::is_alpha(c), letter ? 1 : 0) << "byte " << b;
        EXPECT_EQ(korva::isnum(c), digit ? 1 : 0) << "byte " << b;
        EXPECT_EQ(korva::ishex(c), hexdigit ? 1 : 0) << "byte " << b;
        EXPECT_EQ(korva::is_alnum(c), letter || digit ? 1 : 0) << "byte " << b;
    }
}

} // namespace
