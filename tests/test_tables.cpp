// The built-in mnemonic and reserved-word tables and their binary search.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kvutil.h"

namespace {

// The expected contents are kept apart from the program's tables, so a change there has to be
// repeated here. The position in the array matters too: the edge-case tests below name rows by
// number, and a row inserted in the middle shifts those numbers.
struct Row {
    const char *name;
    unsigned attr, valu;
};

// The mnemonic table as it must stand, row by row.
// clang-format off
const Row mnemonics[] = {
    {"ADC", 0x0800, 0x02},
    {"ADD", 0x0800, 0x03},
    {"AND", 0x0800, 0x04},
    {"CLR", 0x1E00, 0x0F},
    {"DB", 0x8000, 0},
    {"DEC", 0x1200, 0x0C},
    {"DEVICE", 0x8000, 5},
    {"DW", 0x8000, 1},
    {"END", 0x8000, 2},
    {"EQU", 0x8000, 3},
    {"IFBIT", 0x2000, 0x58},
    {"IFC", 0x2800, 0x19},
    {"IFEQ", 0x0800, 0x09},
    {"IFGT", 0x0800, 0x0A},
    {"IFLT", 0x0800, 0x28},
    {"IFNC", 0x2800, 0x1F},
    {"IFNE", 0x0800, 0x0B},
    {"INC", 0x1000, 0x0D},
    {"INTR", 0x2C00, 0x00},
    {"INVC", 0x2C00, 0x12},
    {"JMP", 0x1C00, 0x24},
    {"JP", 0x1800, 0xC0},
    {"JSR", 0x1C00, 0x23},
    {"LD", 0x0000, 0x0E},
    {"LDC", 0x2000, 0x80},
    {"NOP", 0x2C00, 0x1C},
    {"OR", 0x0800, 0x05},
    {"ORG", 0x8000, 4},
    {"RBIT", 0x2000, 0x68},
    {"RC", 0x2800, 0x1E},
    {"RET", 0x2C00, 0x17},
    {"RETI", 0x2C00, 0x18},
    {"RLC", 0x0E00, 0x15},
    {"RRC", 0x0E00, 0x13},
    {"SBIT", 0x2000, 0x48},
    {"SC", 0x2800, 0x1D},
    {"ST", 0x0000, 0x11},
    {"STC", 0x2000, 0x88},
    {"SUBC", 0x0800, 0x06},
    {"XOR", 0x0800, 0x07},
};

// The reserved words of the operand field, entry by entry.
const Row reserved[] = {
    {"$", 0x4002, 0x0024},
    {"A", 0x0005, 0x0020},
    {"AND", 0x8502, 0x0000},
    {"BPSEL", 0x0004, 0x00A4},
    {"DAT0", 0x0004, 0x00A9},
    {"EQ", 0x8302, 0x003D},
    {"GE", 0x8302, 0x0001},
    {"GT", 0x8302, 0x003E},
    {"HALT", 0x0004, 0x00B7},
    {"HBC", 0x0004, 0x00A0},
    {"HIGH", 0x4702, 0x0002},
    {"HPATTERN", 0x0004, 0x00A2},
    {"LBD", 0x0004, 0x00BD},
    {"LE", 0x8302, 0x0003},
    {"LOW", 0x4702, 0x0004},
    {"LPATTERN", 0x0004, 0x00A3},
    {"LT", 0x8302, 0x003C},
    {"MOD", 0x8102, 0x0005},
    {"NE", 0x8302, 0x0006},
    {"NOT", 0x4402, 0x0007},
    {"OR", 0x8602, 0x0008},
    {"PMC", 0x0004, 0x00C0},
    {"PORTGC", 0x0004, 0x00B3},
    {"PORTGD", 0x0004, 0x00B2},
    {"PORTGP", 0x0004, 0x00B4},
    {"PSELRD", 0x0004, 0x00A1},
    {"R0", 0x0005, 0x0000},
    {"R1", 0x0005, 0x0001},
    {"R2", 0x0005, 0x0002},
    {"R3", 0x0005, 0x0003},
    {"R4", 0x0005, 0x0004},
    {"R5", 0x0005, 0x0005},
    {"R7", 0x0005, 0x0007},
    {"SHL", 0x8102, 0x000A},
    {"SHR", 0x8102, 0x0009},
    {"SP", 0x0004, 0x00CE},
    {"STATUS", 0x0004, 0x00CF},
    {"SWVHI", 0x0004, 0x0FFD},
    {"SWVLO", 0x0004, 0x0FFC},
    {"T0CNTRL", 0x0004, 0x00B6},
    {"T0VHI", 0x0004, 0x0FF7},
    {"T0VLO", 0x0004, 0x0FF6},
    {"T1CNTRL", 0x0004, 0x00AE},
    {"T1RAHI", 0x0004, 0x00AB},
    {"T1RALO", 0x0004, 0x00AA},
    {"T1VHI", 0x0004, 0x0FF9},
    {"T1VLO", 0x0004, 0x0FF8},
    {"TMR1HI", 0x0004, 0x00AD},
    {"TMR1LO", 0x0004, 0x00AC},
    {"WDSVR", 0x0004, 0x00B5},
    {"WKEDG", 0x0004, 0x00AF},
    {"WKEN", 0x0004, 0x00B1},
    {"WKPND", 0x0004, 0x00B0},
    {"WUVHI", 0x0004, 0x0FFB},
    {"WUVLO", 0x0004, 0x0FFA},
    {"X", 0x0005, 0x0030},
    {"XHI", 0x0004, 0x00BE},
    {"XLO", 0x0004, 0x00BF},
    {"XOR", 0x8602, 0x000B},
};
// clang-format on

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed. Digits and '$' stay as they are.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every other letter in lower case, starting with the second: "DeViCe".
std::string mixed(std::string s) {
    // Positions are counted, not letters, so a digit uses up a turn: "T0VHI" becomes "T0VhI".
    for (std::size_t i = 1; i < s.size(); i += 2)
        s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return s;
}

// Every other letter in lower case, starting with the first: "dEvIcE".
std::string mixed2(std::string s) {
    // The other half of the positions: "T0VHI" becomes "t0vHi". Together with mixed, each letter
    // is seen in lower case beside upper-case neighbours.
    for (std::size_t i = 0; i < s.size(); i += 2)
        s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return s;
}

// For a name of one character some of the four spellings are equal, as with "A", "a", "A", "a".
// That merely repeats a check.
std::vector<std::string> spellings(const char *name) {
    return {name, lower(name), mixed(name), mixed2(name)};
}

void expect_table(const korva::OPCODE *table, std::size_t size, const Row *rows,
                  std::size_t nrows) {
    // The loop indexes both arrays with one counter, so the sizes must agree first. ASSERT_EQ
    // leaves only this function, not the test that called it.
    ASSERT_EQ(size, nrows);
    for (std::size_t i = 0; i < nrows; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(table[i].oname, rows[i].name) << "row " << i;
        EXPECT_EQ(table[i].attr, rows[i].attr) << "row " << i;
        EXPECT_EQ(table[i].valu, rows[i].valu) << "row " << i;
    }
}

// Each row must sort strictly below the next one under ustrcmp, or the binary
// search loses rows.
void expect_sorted(const korva::OPCODE *table, std::size_t size) {
    // Writing i + 1 < size rather than i < size - 1 keeps an empty table from wrapping around, as
    // size is unsigned. The strict comparison also rules out two rows with the same name in any
    // letter case.
    for (std::size_t i = 0; i + 1 < size; i++)
        EXPECT_LT(korva::ustrcmp(table[i].oname, table[i + 1].oname), 0)
            << "row " << i << " (" << table[i].oname << ") does not sort below row " << i + 1
            << " (" << table[i + 1].oname << ")";
}

TEST(Tables, MnemonicTableHoldsEveryRowInOrder) {
    expect_table(korva::opctbl, korva::OPCTBL_SIZE, mnemonics,
                 sizeof mnemonics / sizeof *mnemonics);
}

TEST(Tables, ReservedWordTableHoldsEveryEntryInOrder) {
    expect_table(korva::oprtbl, korva::OPRTBL_SIZE, reserved, sizeof reserved / sizeof *reserved);
}

// Comparing neighbours is enough: if each row is below the next, the whole table is ascending. The
// lookup tests below rest on this order.
TEST(Tables, BothTablesAreAscendingUnderUstrcmp) {
    expect_sorted(korva::opctbl, korva::OPCTBL_SIZE);
    expect_sorted(korva::oprtbl, korva::OPRTBL_SIZE);
}

// The lookup of a word that the lexer has read into a word buffer: the bytes
// after the word are what the buffer held before, here letters and no NUL.
const korva::OPCODE *in_word_buffer(const korva::OPCODE *(*find)(const char *, int),
                                    const std::string &name) {
    // The name has to fit in WORD_SIZE bytes; nothing here checks it. No NUL is copied, so "OR"
    // lies in the buffer as "ORqqq..." and only the length passed to find tells where the word
    // ends.
    char word[korva::WORD_SIZE];
    std::memset(word, 'q', sizeof word);
    std::memcpy(word, name.data(), name.size());
    return find(word, static_cast<int>(name.size()));
}

// The result is compared by address, so the lookup must return the very row and not just one with
// an equal name. The loop runs to OPCTBL_SIZE over mnemonics[], which relies on the two having the
// same number of rows.
TEST(Tables, FindCodeFindsEveryMnemonicInAnyCase) {
    for (int i = 0; i < korva::OPCTBL_SIZE; i++)
        for (const std::string &s : spellings(mnemonics[i].name)) {
            EXPECT_EQ(korva::find_code(s.c_str()), &korva::opctbl[i]) << s;
            EXPECT_EQ(in_word_buffer(korva::find_code_word, s), &korva::opctbl[i]) << s;
        }
}

// AND, OR and XOR are in both tables, so the address also shows that the search went to the right
// one: XOR is row 58 here and row 39 among the mnemonics.
TEST(Tables, FindOperatorFindsEveryReservedWordInAnyCase) {
    for (int i = 0; i < korva::OPRTBL_SIZE; i++)
        for (const std::string &s : spellings(reserved[i].name)) {
            EXPECT_EQ(korva::find_operator(s.c_str()), &korva::oprtbl[i]) << s;
            EXPECT_EQ(in_word_buffer(korva::find_operator_word, s), &korva::oprtbl[i]) << s;
        }
}

// The misses lie close to real rows: one letter short ("DEVIC"), one too many ("DEVICES"), a digit
// for a letter ("N0P"), blanks that must not be trimmed, and names below the first row ("AAA",
// "@") or above the last ("Z", "{"). In "AD\xC3" the last byte is 'C' with its top bit set, so a
// search that dropped that bit would wrongly find ADC.
TEST(Tables, FindCodeEdgeCases) {
    struct Case {
        const char *name;
        int row; // -1: not found
    };
    // clang-format off
    const Case cases[] = {
        {"ADC", 0}, {"adc", 0}, {"AdC", 0}, {"XOR", 39}, {"xor", 39}, {"DEVICE", 6},
        {"OR", 26}, {"ORG", 27}, {"ldc", 24}, {"Ld", 23},
        {"O", -1}, {"ORGX", -1}, {"A", -1}, {"", -1}, {"AAA", -1}, {"@", -1},
        {"XORA", -1}, {"XORX", -1}, {"Z", -1}, {"{", -1}, {"DEVIC", -1}, {"DEVICES", -1},
        {"JPX", -1}, {"R6", -1}, {"ADCADCADCADCADC", -1}, {"DEVICEDEVICEDEV", -1},
        {"NOPNOPNOPNOPNOPNOPNOP", -1}, {"N0P", -1}, {"NOP ", -1}, {" NOP", -1}, {"AD\xC3", -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        const korva::OPCODE *want = c.row < 0 ? nullptr : &korva::opctbl[c.row];
        EXPECT_EQ(korva::find_code(c.name), want) << '"' << c.name << '"';
        // The same expectation holds for the search by length, where a miss such as "O" is
        // followed by letters and not by a NUL.
        EXPECT_EQ(in_word_buffer(korva::find_code_word, c.name), want) << '"' << c.name << '"';
    }
}

// "R6" is a gap in the table between R5 and R7, and "R8" lies just past them. "XA" and "AX" start
// with a one-letter reserved word, which must not match as a prefix.
TEST(Tables, FindOperatorEdgeCases) {
    struct Case {
        const char *name;
        int row; // -1: not found
    };
    // clang-format off
    const Case cases[] = {
        {"and", 2}, {"And", 2}, {"AND", 2}, {"r0", 26}, {"$", 0}, {"A", 1}, {"a", 1},
        {"X", 55}, {"x", 55}, {"XOR", 58}, {"HIGH", 10}, {"r7", 32}, {"t0vlo", 41},
        {"R6", -1}, {"r6", -1}, {"AX", -1}, {"XA", -1}, {"HIGHER", -1}, {"HIG", -1},
        {"#", -1}, {"", -1}, {"XORX", -1}, {"Y", -1}, {"{", -1}, {"R8", -1}, {"T0VH", -1},
        {"$$", -1}, {"LOWX", -1}, {"HPATTERNHPATTERN", -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        const korva::OPCODE *want = c.row < 0 ? nullptr : &korva::oprtbl[c.row];
        EXPECT_EQ(korva::find_operator(c.name), want) << '"' << c.name << '"';
        EXPECT_EQ(in_word_buffer(korva::find_operator_word, c.name), want) << '"' << c.name << '"';
    }
}

// Over every half-open range of a table, every row inside the range is found
// and every row outside it is not: the search may only ever shrink the range.
void expect_ranges(const korva::OPCODE *table, int size) {
    int faults = 0;
    // hi starts at lo + 1, so the smallest range tried is a single row, and it may reach size, one
    // past the last row.
    for (int lo = 0; lo < size; lo++)
        for (int hi = lo + 1; hi <= size; hi++)
            for (int k = 0; k < size; k++) {
                const korva::OPCODE *got = korva::b_search(table + lo, table + hi, table[k].oname);
                // With lo = 4 and hi = 10, the names of rows 4 to 9 must be found, while rows 3
                // and 10 must give null although they are in the table.
                const korva::OPCODE *want = k >= lo && k < hi ? table + k : nullptr;
                // The counter goes up only on a mismatch, because && skips the increment
                // otherwise. All mismatches are counted but only the first ten are reported, which
                // keeps a broken search from flooding the output over more than 100,000 calls for
                // the larger table.
                if (got != want && faults++ < 10)
                    ADD_FAILURE() << "range [" << lo << "," << hi << ") name " << table[k].oname;
            }
    EXPECT_EQ(faults, 0);
}

TEST(Tables, BSearchFindsExactlyTheRowsOfItsRange) {
    expect_ranges(korva::opctbl, korva::OPCTBL_SIZE);
    expect_ranges(korva::oprtbl, korva::OPRTBL_SIZE);
}

TEST(Tables, BSearchIgnoresCase) {
    // Rows 4 to 9 run from DB to EQU, and DEVICE is row 6. The next two checks use ranges of one
    // row, at either end of the reserved words.
    EXPECT_EQ(korva::b_search(korva::opctbl + 4, korva::opctbl + 10, "device"), korva::opctbl + 6);
    EXPECT_EQ(korva::b_search(korva::oprtbl, korva::oprtbl + 1, "$"), korva::oprtbl);
    EXPECT_EQ(korva::b_search(korva::oprtbl + 58, korva::oprtbl + 59, "xOr"), korva::oprtbl + 58);
    // "X" is a reserved word, but at row 55, outside this range. It is also a prefix of the one
    // row inside, which must not count as a match.
    EXPECT_EQ(korva::b_search(korva::oprtbl + 58, korva::oprtbl + 59, "X"), nullptr);
}

// The two comparisons are 0 or 1, so the difference is 1, 0 or -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// The result is the exact difference of the first unequal characters after conversion to upper
// case, with the end of a string counting as 0. "R7" against "r6" gives 1, and "HIGH" against
// "higher" gives 0 - 'E', which is -69. The order of the tables depends on these rules.
TEST(Tables, UstrcmpComparesUpperCasedCharacters) {
    struct Case {
        const char *s, *t;
        int result;
    };
    // clang-format off
    const Case cases[] = {
        {"", "", 0},
        {"ABC", "abc", 0},
        {"aBc", "AbC", 0},
        {"A", "B", 'A' - 'B'},
        {"b", "A", 'B' - 'A'},
        {"AB", "ABC", 0 - 'C'},          // a prefix sorts lower
        {"abc", "AB", 'C' - 0},
        {"a", "[", 'A' - '['},           // only a..z are converted
        {"{", "a", '{' - 'A'},
        {"_", "a", '_' - 'A'},           // '_' sorts after every letter
        {"`", "A", '`' - 'A'},
        {"HIGH", "higher", 0 - 'E'},
        {"R7", "r6", '7' - '6'},
        {"$", "A", '$' - 'A'},
        {"XOR", "xor", 0},
        {"ORG", "or", 'G' - 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        EXPECT_EQ(korva::ustrcmp(c.s, c.t), c.result) << '"' << c.s << "\" vs \"" << c.t << '"';
        // With the arguments swapped only the sign has to be reversed, which is what a consistent
        // ordering needs.
        EXPECT_EQ(sign(korva::ustrcmp(c.t, c.s)), -sign(c.result)) << c.t << " vs " << c.s;
    }
}

// The lookups agree with a binary search of the whole table on names that
// are near to table names: every row name with one byte replaced, cut short
// or extended, in every letter case, and every name of one or two bytes.
TEST(Tables, LookupsAgreeWithTheBinarySearch) {
    // The bytes sit at the edges where letter conversion can go wrong: '@' and '[' enclose A to Z,
    // '`' and '{' enclose a to z, and 0xC1 and 0xE1 are 'A' and 'a' with the top bit set.
    const unsigned char swaps[] = {'A', 'a', 'Z', 'z', '@',  '[',  '`',  '{',  '0',
                                   '9', '$', '_', ':', 0x7F, 0x80, 0xC1, 0xE1, 0xFF};
    std::vector<std::string> names;
    for (const korva::OPCODE *table : {korva::opctbl, korva::oprtbl}) {
        int size = table == korva::opctbl ? korva::OPCTBL_SIZE : korva::OPRTBL_SIZE;
        for (int r = 0; r < size; r++) {
            std::string base = table[r].oname;
            for (const std::string &spelled : spellings(base.c_str())) {
                names.push_back(spelled);
                names.push_back(spelled + "A");
                names.push_back(spelled + spelled);
                // For a name of one character this adds the empty string, which both kinds of
                // search have to reject.
                names.push_back(spelled.substr(0, spelled.size() - 1));
                // One position at a time takes each of the 18 bytes, so "OR" yields 36 names per
                // spelling. Some swaps put back the same letter or its other case, so hits are
                // among them as well as misses.
                for (std::size_t k = 0; k < spelled.size(); k++)
                    for (unsigned char c : swaps) {
                        std::string changed = spelled;
                        changed[k] = static_cast<char>(c);
                        names.push_back(changed);
                    }
            }
        }
    }
    // Starts at 1 because a zero byte would end the C string. The first byte runs through all 255
    // values and the second through the 18 swaps, which makes 4845 names with the single bytes
    // included.
    for (int a = 1; a < 256; a++) {
        names.push_back(std::string(1, static_cast<char>(a)));
        for (unsigned char b : swaps)
            names.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    int faults = 0;
    for (const std::string &n : names) {
        // b_search serves as the reference, since the range tests above check it row by row. Both
        // sides are compared as pointers, so two nulls agree on a miss.
        const korva::OPCODE *code =
            korva::b_search(korva::opctbl, korva::opctbl + korva::OPCTBL_SIZE, n.c_str());
        const korva::OPCODE *oper =
            korva::b_search(korva::oprtbl, korva::oprtbl + korva::OPRTBL_SIZE, n.c_str());
        // One counter serves both lookups, so ten messages are the limit for the two together,
        // while the final check still gives the full number.
        if (korva::find_code(n.c_str()) != code && faults++ < 10)
            ADD_FAILURE() << "find_code \"" << n << '"';
        if (korva::find_operator(n.c_str()) != oper && faults++ < 10)
            ADD_FAILURE() << "find_operator \"" << n << '"';
    }
    EXPECT_EQ(faults, 0);
}

} // namespace
