// The symbol table: an unbalanced tree ordered byte by byte, case-sensitive,
// nodes created once and never changed by a second creation; and what the
// outside sees of it: the symbol list at the end of the listing and the M
// error for a name defined twice at different addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "line_fixture.h"
#include "kvutil.h"
#include "state.h"

using namespace korvatest;

namespace {

// Visits the left subtree, then the node, then the right, so names come out in the tree's own sort
// order. A null pointer is an empty subtree and ends the recursion. The names are appended, so the
// caller passes an empty vector.
void in_order(const korva::SYMBOL *sp, std::vector<std::string> &names) {
    if (!sp) return;
    in_order(sp->left, names);
    names.push_back(korva::symbol_name(sp));
    in_order(sp->right, names);
}

// The tree hangs off the global korva::sroot, so a test would see the nodes of the one before it
// if the state were not reset first and the nodes freed afterwards.
class SymbolTable : public ::testing::Test {
  protected:
    void SetUp() override { korva::reset_state(); }
    void TearDown() override {
        korva::free_symbols();
        korva::reset_state();
    }
};

// The listing's symbol list: the text between the footer's page break and the
// final form feed.
std::string symbol_text(const std::string &prn) {
    // The first match opens the list and the last form feed closes it. With the match at 100 and
    // the last form feed at 160, the text is the 57 characters from 103 on.
    std::string::size_type from = prn.find("\f\r\n");
    std::string::size_type to = prn.rfind('\f');
    // If the listing holds a single form feed, both searches stop at it and the length would go
    // below zero; this test catches that too. The marker text is no valid list, so a comparison
    // against it fails visibly. An empty list gives an empty string instead.
    if (from == std::string::npos || to == std::string::npos || to < from + 3) return "<none>";
    return prn.substr(from + 3, to - from - 3);
}

// The entries of the symbol list as (name, value), in listed order.
std::vector<std::pair<std::string, unsigned>> symbol_list(const std::string &prn) {
    std::vector<std::pair<std::string, unsigned>> list;
    // The values are listed as hex digits without a suffix, hence base 16: "fedc" becomes 0xFEDC.
    // std::stoul throws if the text does not start with a number.
    for (const auto &e : symbol_entries(prn))
        list.emplace_back(e.first, static_cast<unsigned>(std::stoul(e.second, nullptr, 16)));
    return list;
}

} // namespace

TEST_F(SymbolTable, EmptyTableAndFirstNode) {
    EXPECT_EQ(korva::find_symbol("A"), nullptr);
    korva::SYMBOL *sp = korva::new_symbol("MID");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(korva::sroot, sp);
    EXPECT_EQ(sp->attr, 0);
    EXPECT_EQ(sp->valu, 0);
    EXPECT_EQ(sp->left, nullptr);
    EXPECT_EQ(sp->right, nullptr);
    EXPECT_STREQ(korva::symbol_name(sp), "MID");
    EXPECT_EQ(korva::find_symbol("MID"), sp);
    // Neither a prefix of a stored name nor an extension of it may match; the whole name has to be
    // equal.
    EXPECT_EQ(korva::find_symbol("MI"), nullptr);
    EXPECT_EQ(korva::find_symbol("MIDX"), nullptr);
}

TEST_F(SymbolTable, SecondCreationReturnsTheNodeUnchanged) {
    korva::SYMBOL *sp = korva::new_symbol("X1");
    // Values other than zero are stored first, because a new node starts with both fields at zero.
    // A second creation that cleared the node would otherwise go unnoticed.
    sp->attr = korva::SYM_PENDING;
    sp->valu = 0x812;
    korva::SYMBOL *other = korva::new_symbol("Y1");
    EXPECT_EQ(korva::new_symbol("X1"), sp);
    EXPECT_EQ(sp->attr, korva::SYM_PENDING);
    EXPECT_EQ(sp->valu, 0x812);
    EXPECT_EQ(korva::find_symbol("Y1"), other);
    EXPECT_EQ(korva::sroot, sp);
    // "Y1" sorts above "X1" and so hangs to the right of the root. The repeated creation must
    // neither move the root nor add a node in between.
    EXPECT_EQ(sp->right, other);
}

TEST_F(SymbolTable, NamesDifferingInCaseAreTwoSymbols) {
    korva::SYMBOL *upper = korva::new_symbol("LOOP");
    korva::SYMBOL *mixed = korva::new_symbol("Loop");
    EXPECT_NE(upper, mixed);
    EXPECT_EQ(korva::find_symbol("LOOP"), upper);
    EXPECT_EQ(korva::find_symbol("Loop"), mixed);
    // A third spelling that was never created must not fall back to either of the other two.
    EXPECT_EQ(korva::find_symbol("loop"), nullptr);
    EXPECT_EQ(upper->right, mixed); // upper case sorts before lower case
}

TEST_F(SymbolTable, ShapeFollowsTheOrderOfCreation) {
    // The first name becomes the root, and each later one goes down from there: "C" is below "M"
    // and goes left, "X" goes right, "M1" goes right at "M" and then left at "X", and "a" goes
    // right twice.
    korva::SYMBOL *m = korva::new_symbol("M");
    korva::SYMBOL *c = korva::new_symbol("C");
    korva::SYMBOL *x = korva::new_symbol("X");
    korva::SYMBOL *m1 = korva::new_symbol("M1");
    korva::SYMBOL *lower = korva::new_symbol("a");
    EXPECT_EQ(m->left, c);
    EXPECT_EQ(m->right, x);
    EXPECT_EQ(x->left, m1);     // "M1" is above "M" (a prefix sorts first) and below "X"
    EXPECT_EQ(x->right, lower); // lower case after upper case
    // Names created in sorted order make one long chain to the right.
    korva::free_symbols();
    // "A" can only become the root again if free_symbols has also emptied sroot, not just released
    // the nodes.
    korva::SYMBOL *a = korva::new_symbol("A");
    korva::SYMBOL *b = korva::new_symbol("B");
    korva::SYMBOL *cc = korva::new_symbol("C");
    EXPECT_EQ(korva::sroot, a);
    EXPECT_EQ(a->right, b);
    EXPECT_EQ(b->right, cc);
    EXPECT_EQ(a->left, nullptr);
    EXPECT_EQ(b->left, nullptr);
}

TEST_F(SymbolTable, OrderIsByteWise) {
    // The names are created out of order, so the walk shows the sorting and not the sequence of
    // creation. Digits and punctuation fall between and around the letters by their ASCII codes:
    // "A1" (0x31), "A:B" (0x3A) and "AA" (0x41) differ in the second byte, and "_x" (0x5F) lies
    // between "Zed" and "a".
    for (const char *n :
         {"abc", "Zed", "A1", "~t", "A", "_x", "AB", "a", "?q", "A:B", "9", "ABC", "$L", "AA"})
        korva::new_symbol(n);
    std::vector<std::string> names;
    in_order(korva::sroot, names);
    const std::vector<std::string> expected = {"$L", "9",   "?q",  "A",  "A1", "A:B", "AA",
                                               "AB", "ABC", "Zed", "_x", "a",  "abc", "~t"};
    EXPECT_EQ(names, expected);
}

TEST_F(SymbolTable, NoBoundOnNameLength) {
    // The table itself keeps all 1000 characters and tells them from the first 999. The cut to 254
    // characters that the LongNames test sees is therefore not made by new_symbol or find_symbol.
    std::string longer(1000, 'n');
    korva::SYMBOL *sp = korva::new_symbol(longer.c_str());
    EXPECT_EQ(std::string(korva::symbol_name(sp)), longer);
    EXPECT_EQ(korva::find_symbol(longer.substr(0, 999).c_str()), nullptr);
    EXPECT_EQ(korva::find_symbol(longer.c_str()), sp);
}

// The lexer's search, for a word read into a word buffer (its NUL, then what
// the buffer held before), finds what the plain search finds, around the
// eight bytes that the keys hold.
TEST_F(SymbolTable, WordSearchFindsWhatTheNameSearchFinds) {
    const std::vector<std::string> names = {"A",        "AB",        "ABCDEFG",  "ABCDEFGH",
                                            "ABCDEFGHI", "ABCDEFGHIJ", "ABCDEFGI", "ABCDEFGH1",
                                            "abcdefgh", "B",         "ABCDEFF",  "ABCDEFGG"};
    // Only every second name is created, so the probes include near misses: "ABCDEFG" and
    // "ABCDEFGHI" exist, while "ABCDEFGH", of exactly eight bytes, does not.
    for (std::size_t i = 0; i < names.size(); i += 2) korva::new_symbol(names[i].c_str());
    const std::vector<std::string> probes = {"",          "A",         "AB",       "ABC",
                                             "ABCDEFG",   "ABCDEFGH",  "ABCDEFGHI", "ABCDEFGHIJ",
                                             "ABCDEFGHIJK", "ABCDEFGI", "ABCDEFGH1", "abcdefgh",
                                             "B",         "ABCDEFF",   "ABCDEFGG", "ABCDEFGHH"};
    for (const std::string &p : probes) {
        char word[korva::WORD_SIZE];
        // The leftover bytes are a letter that also occurs in the names. For "A" the first eight
        // bytes of the buffer are then 'A', NUL and six 'H', and a search that took those six for
        // part of the word would miss the node.
        std::memset(word, 'H', sizeof word);
        // The extra byte copies the terminating NUL. For the empty probe it is the only byte
        // copied.
        std::memcpy(word, p.c_str(), p.size() + 1);
        EXPECT_EQ(korva::find_symbol_word(word, static_cast<int>(p.size())),
                  korva::find_symbol(p.c_str()))
            << '"' << p << '"';
    }
}

// --- seen from outside -------------------------------------------------------------

TEST(SymbolList, ListedInByteWiseOrderWithValues) {
    // The names are defined in an order that is not sorted, and each has its own value, so a name
    // listed with another's value shows up as well.
    Result r = assemble(on_device("abc\tEQU\t1\n"
                                  "Zed\tEQU\t2\n"
                                  "A1\tEQU\t3\n"
                                  "~t\tEQU\t4\n"
                                  "Q\tEQU\t5\n"
                                  "_x\tEQU\t6\n"
                                  "AB\tEQU\t7\n"
                                  "b\tEQU\t8\n"
                                  "?q\tEQU\t9\n"
                                  "A:B\tEQU\t10\n"
                                  "ABC\tEQU\t0FEDCH\n"
                                  "$L\tEQU\t12\n"));
    EXPECT_EQ(error_letters(r.out), "");
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"$L", 12}, {"?q", 9},  {"A1", 3}, {"A:B", 10}, {"AB", 7}, {"ABC", 0xFEDC},
        {"Q", 5},   {"Zed", 2}, {"_x", 6}, {"abc", 1},  {"b", 8},  {"~t", 4}};
    EXPECT_EQ(symbol_list(r.file("prog.prn")), expected);
    // This checks the raw text, which symbol_list has already parsed away: the value as four
    // lower-case hex digits, three blanks, and the name padded with blanks.
    EXPECT_NE(symbol_text(r.file("prog.prn")).find("fedc   ABC             "), std::string::npos);
}

TEST(SymbolList, ExactLayoutOfRows) {
    // Three entries fill a row. The third is followed by the line end and no tab, and no empty row
    // comes after it.
    Result three = assemble(on_device("P3\tEQU\t3\nP1\tEQU\t1\nP2\tEQU\t2\n"));
    EXPECT_EQ(symbol_text(three.file("prog.prn")),
              "0001   P1              \t0002   P2              \t0003   P3              \r\n");
    // The fourth entry opens a second row. As that row is not full, the entry keeps its tab before
    // the line end.
    Result four = assemble(on_device("P3\tEQU\t3\nP1\tEQU\t1\nP2\tEQU\t2\nP4\tEQU\t0ABCH\n"));
    EXPECT_EQ(symbol_text(four.file("prog.prn")),
              "0001   P1              \t0002   P2              \t0003   P3              \r\n"
              "0abc   P4              \t\r\n");
}

TEST(SymbolList, CaseSensitiveNames) {
    Result r = assemble(on_device("Loop\tEQU\t2\nLOOP\tEQU\t1\n\tDW\tLoop,LOOP\n"));
    EXPECT_EQ(error_letters(r.out), "");
    // DW stores the low byte first, so Loop (2) gives 02 00 and LOOP (1) gives 01 00. One symbol
    // for both names would give the same pair twice.
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "02 00 01 00");
    const std::vector<std::pair<std::string, unsigned>> expected = {{"LOOP", 1}, {"Loop", 2}};
    EXPECT_EQ(symbol_list(r.file("prog.prn")), expected);
}

TEST(DoubleDefinition, DifferentAddressRaisesMOnTheSecondLineOnly) {
    // Code starts at 0x800. The first DW takes two bytes, so the first TWICE is at 0x802 and the
    // second, after a one-byte NOP, at 0x803. The first DW also makes this a forward reference.
    Result r = assemble(on_device("\tDW\tTWICE\n"
                                  "TWICE:\tNOP\n"
                                  "TWICE:\tNOP\n"
                                  "\tDW\tTWICE\n"));
    EXPECT_EQ(error_letters(r.out), "M");
    EXPECT_NE(r.out.find("line    4: M, Multiple Label Definition"), std::string::npos) << r.out;
    // Every use has the first definition's value, above and below both lines.
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "02 08 1C 1C 02 08");
    std::vector<std::string> rows = listing_rows(r.file("prog.prn"));
    // The rows are indexed next, so the test has to stop here if there are too few. Row 0 is the
    // line added by on_device, and the first column holds the error letter or a blank.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[2][0], ' ');
    EXPECT_EQ(rows[3][0], 'M');
    const std::vector<std::pair<std::string, unsigned>> expected = {{"TWICE", 0x802}};
    EXPECT_EQ(symbol_list(r.file("prog.prn")), expected);
}

TEST(DoubleDefinition, SameAddressRaisesNothing) {
    // A label alone on its line produces no bytes, so both definitions are at 0x800 and agree. The
    // NOP and the word 0x0800 are the whole output.
    Result r = assemble(on_device("SAME:\nSAME:\n\tNOP\n\tDW\tSAME\n"));
    EXPECT_EQ(error_letters(r.out), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "1C 00 08");
}

TEST(DoubleDefinition, EquTwice) {
    // With EQU the values are compared in place of addresses: 5 and 5 agree, while 5 and 6 raise M
    // and leave the symbol at 5, as the DB shows.
    Result same = assemble(on_device("N1\tEQU\t5\nN1\tEQU\t5\n"));
    EXPECT_EQ(error_letters(same.out), "");
    Result other = assemble(on_device("N1\tEQU\t5\nN1\tEQU\t6\n\tDB\tN1\n"));
    EXPECT_EQ(error_letters(other.out), "M");
    EXPECT_EQ(hex_string(hex_bytes(other.file("prog.hex"))), "05");
}

TEST(LongNames, NamesSharingTheirFirst254CharactersAreOne) {
    std::string first = "L" + std::string(299, 'a');
    // Both names have 300 characters and share the "L" and 253 letters 'a', which is 254
    // characters. They differ from the 255th on, so the second EQU redefines the first symbol with
    // another value, and DB emits 01.
    std::string second = "L" + std::string(253, 'a') + std::string(46, 'b');
    Result r =
        assemble(on_device(first + "\tEQU\t1\n" + second + "\tEQU\t2\n\tDB\t" + second + "\n"));
    EXPECT_EQ(error_letters(r.out), "M");
    EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), "01");
    std::vector<std::pair<std::string, unsigned>> list = symbol_list(r.file("prog.prn"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, first.substr(0, 254));
    EXPECT_EQ(list[0].second, 1u);
}
