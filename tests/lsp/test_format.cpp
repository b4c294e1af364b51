// The formatter on single lines and on whole documents: which lines change,
// how the fields land in their columns, and which lines stay as they are
// because korva would read them differently otherwise. Each text is read by
// korva's statement reader first, as the server reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"
#include "snapshot_fixture.h"

using korva::lsp::FormatOptions;
using korva::lsp::LineEdit;

namespace {

const std::size_t all_lines = static_cast<std::size_t>(-1);

// The formatter's edits of lines first to last of text.
std::vector<LineEdit> format_lines(const std::string &text, const FormatOptions &opt,
                                   std::size_t first, std::size_t last) {
    lsptest::Doc d(text, false);
    return korva::lsp::format_lines(d.text, *d.index, opt, first, last);
}

// The line after formatting it alone with the default columns.
std::string formatted(const std::string &line, const FormatOptions &opt = {}) {
    std::vector<LineEdit> e = format_lines(line, opt, 0, all_lines);
    if (e.empty()) return line;
    EXPECT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].line, 0u);
    EXPECT_NE(e[0].text, line) << "an edit that changes nothing";
    return e[0].text;
}

std::string pad(const std::string &s, std::size_t col) {
    return s + std::string(col > s.size() ? col - s.size() : 1, ' ');
}

struct Row {
    const char *what;
    std::string in, out;
};

const std::string long_operand(240, '1');

const Row rows[] = {
    {"house layout stays", "START:  LD      A,#1            ; c",
     "START:  LD      A,#1            ; c"},
    {"fields to their columns", "START: LD A,#1 ; c", "START:  LD      A,#1            ; c"},
    {"tabs between fields", "\tLD\tA,#1\t;\tc", "        LD      A,#1            ;\tc"},
    {"lower case kept", " ld a,#1", "        ld      a,#1"},
    {"trailing blanks dropped", " NOP  \t ", "        NOP"},
    {"no operand, comment", " RET ; back", "        RET                     ; back"},
    {"long label: one blank", "VERYLONGLABEL:\tLD\tA,#1", "VERYLONGLABEL: LD A,#1"},
    {"long mnemonic: one blank", " MNEMONICX9 A", "        MNEMONICX9 A"},
    {"long operand: one blank", " DB 1,2,3,4,5,6,7,8,9,10 ;c",
     "        DB      1,2,3,4,5,6,7,8,9,10 ;c"},
    {"blanks inside the operand kept", " LD A, # 1 ;c", "        LD      A, # 1          ;c"},
    {"blank between operand parts kept", " LD  A,#LOW  (X) ", "        LD      A,#LOW  (X)"},
    {"semicolon inside quotes", " DB 'a;b' ;c", "        DB      'a;b'           ;c"},
    {"other quote inside a string", " DB \"it's;\" ;c", "        DB      \"it's;\"         ;c"},
    {"tab inside quotes", " DB\t'a\tb'", "        DB      'a\tb'"},
    {"trailing blanks inside quotes", " DB 'a  '  ", "        DB      'a  '"},
    {"mnemonic glued to its operand", " DB'x'", "        DB      'x'"},
    {"mnemonic glued to a comment", " NOP;c", pad("        NOP", 32) + ";c"},
    {"operand glued to a comment", " LD A,#1;c", pad("        LD      A,#1", 32) + ";c"},
    {"EQU", "COUNT EQU 20H ; c", "COUNT   EQU     20H             ; c"},
    {"label alone", "Here:   ", "Here:"},
    {"label alone with a comment", "Here: ;c", pad("Here:", 32) + ";c"},
    {"label glued to a comment", "L;c", pad("L", 32) + ";c"},
    {"colon is a letter: one label", "A:NOP", "A:NOP"},
    {"colon is a letter, comment", "A:NOP ; c", pad("A:NOP", 32) + "; c"},
    {"bytes 0x80 and above in a comment", " NOP ;\xe9t\xe9 \xff",
     pad(pad("", 8) + "NOP", 32) + ";\xe9t\xe9 \xff"},
    {"END", "\tEND\t; c", pad(pad("", 8) + "END", 32) + "; c"},
    {"END with operand", " end 0800H", "        end     0800H"},
    // Lines that stay as they are.
    {"comment line", "   ; comment", "   ; comment"},
    {"comment in column 1", ";  x   y", ";  x   y"},
    {"blank line", " \t ", " \t "},
    {"device statement", ".DEVICE    ZEV5602  ; c", ".DEVICE    ZEV5602  ; c"},
    {"undotted DEVICE", " DEVICE ZEV5602", " DEVICE ZEV5602"},
    {"dot after blanks", "   .DEVICE ZEV5602", "   .DEVICE ZEV5602"},
    {"error L: digit in column 1", "1abc: NOP", "1abc: NOP"},
    {"error L: sign in column 1", "#x LD A,#1", "#x LD A,#1"},
    {"label then a sign", "L1,X  NOP", "L1,X  NOP"},
    {"label then a quote", "L'x;y'  NOP", "L'x;y'  NOP"},
    {"error S: no word", "   #5", "   #5"},
    {"label then no word", "START:  5", "START:  5"},
    {"quote never closed", " DB 'abc ; x", " DB 'abc ; x"},
    {"quote never closed, no comment", " DB   \"abc  ", " DB   \"abc  "},
    {"form feed joins two words", " LD\fA,#1", " LD\fA,#1"},
    {"form feed in column 1", "\fLOOP:  NOP", "\fLOOP:  NOP"},
    {"NUL in the operand", std::string(" LD A,#1\x00 ", 10), std::string(" LD A,#1\x00 ", 10)},
    {"lone CR in the operand", " NOP\r X", " NOP\r X"},
    {"byte 0x80 and above in a string", " DB '\xe9' ;c", " DB '\xe9' ;c"},
    {"DEL before the comment", " NOP\x7f ;c", " NOP\x7f ;c"},
    {"a word that starts like END: an illegal opcode, read on", " ENDM  x", "        ENDM    x"},
    {"longer than the listing keeps", " DB " + std::string(252, '1'),
     " DB " + std::string(252, '1')},
    {"would grow past what the listing keeps", " DB " + long_operand, " DB " + long_operand},
};

TEST(FormatLine, Table) {
    for (const Row &r : rows)
        EXPECT_EQ(formatted(r.in), r.out) << r.what;
}

TEST(FormatLine, ResultIsStable) {
    for (const Row &r : rows)
        EXPECT_TRUE(format_lines(r.out, FormatOptions{}, 0, all_lines).empty()) << r.what;
}

TEST(FormatLine, Columns) {
    FormatOptions narrow{4, 10, 20};
    EXPECT_EQ(formatted("L: LD A,#1 ;c", narrow), "L:  LD    A,#1      ;c");
    // A mnemonic never lands in column 1, where it would be a label.
    FormatOptions zero{0, 0, 0};
    EXPECT_EQ(formatted("\tNOP ;c", zero), " NOP ;c");
    EXPECT_EQ(formatted("L:\tLD\tA,#1\t;c", zero), "L: LD A,#1 ;c");
    FormatOptions negative{-5, -1, -100};
    EXPECT_EQ(formatted("  NOP", negative), " NOP");
    // Columns out of order: each field still follows the one before it.
    FormatOptions backwards{20, 10, 4};
    EXPECT_EQ(formatted(" LD A,#1 ;c", backwards), pad("", 20) + "LD A,#1 ;c");
    // A column that would make the line longer than the listing keeps.
    FormatOptions wild{8, 16, 2000000000};
    EXPECT_EQ(formatted(" NOP ; c", wild), " NOP ; c");
    EXPECT_EQ(formatted(" NOP", wild), "        NOP");
}

// Applies edits to text, keeping every line end as it is.
std::string apply_edits(const std::string &text, const std::vector<LineEdit> &edits) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string::npos ? lf : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    std::size_t prev = 0;
    for (std::size_t k = 0; k < edits.size(); k++) {
        const LineEdit &e = edits[k];
        EXPECT_TRUE(k == 0 || e.line > prev) << "edits out of order";
        prev = e.line;
        EXPECT_LT(e.line, lines.size());
        std::string &l = lines[e.line];
        bool cr = !l.empty() && l.back() == '\r' && e.line + 1 < lines.size();
        EXPECT_EQ(e.text.find('\n'), std::string::npos);
        l = e.text + (cr ? "\r" : "");
    }
    std::string out;
    for (std::size_t k = 0; k < lines.size(); k++)
        out += (k ? "\n" : "") + lines[k];
    return out;
}

std::string format_all(const std::string &text, std::size_t first = 0,
                       std::size_t last = all_lines) {
    return apply_edits(text, format_lines(text, FormatOptions{}, first, last));
}

TEST(FormatDocument, LineEnds) {
    // CR LF stays; the edit holds no CR; a last line without LF is formatted.
    std::string text = "L: NOP\r\n NOP\r\n\r\n NOP";
    std::vector<LineEdit> e = format_lines(text, FormatOptions{}, 0, all_lines);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].line, 0u);
    EXPECT_EQ(e[0].text, "L:      NOP");
    EXPECT_EQ(e[1].line, 1u);
    EXPECT_EQ(e[2].line, 3u);
    EXPECT_EQ(apply_edits(text, e), "L:      NOP\r\n        NOP\r\n\r\n        NOP");
    // A CR at the very end has no LF after it: an ordinary byte, which korva
    // skips, so the line stays.
    EXPECT_EQ(format_all(" NOP\r"), " NOP\r");
    // CR CR LF: the first CR is part of the line.
    EXPECT_EQ(format_all(" NOP\r\r\n"), " NOP\r\r\n");
}

TEST(FormatDocument, NothingAfterEnd) {
    const std::string dev = ".DEVICE ZEV5602\n";
    EXPECT_EQ(format_all(dev + " NOP\n END\n NOP\nL: NOP\n"),
              dev + "        NOP\n        END\n NOP\nL: NOP\n");
    // A mnemonic that only starts like END is an illegal opcode: korva reads
    // on, and so does the formatter.
    EXPECT_EQ(format_all(dev + " ENDX\n  NOP\n END2\nL: NOP\n END\n NOP\n"),
              dev + "        ENDX\n        NOP\n        END2\nL:      NOP\n        END\n NOP\n");
    // Every way korva finds END on a line (once a device is selected) ends
    // the formatting there.
    for (const char *end : {"1x END", ".end", "L: end", "\tE\x01ND", "X:\tEND\t'"}) {
        std::vector<LineEdit> e =
            format_lines(".DEVICE ZEV5602\n" + std::string(end) + "\n NOP\n", {}, 0, all_lines);
        EXPECT_TRUE(e.empty() || (e.size() == 1 && e[0].line == 1)) << end;
    }
    // Before the device statement korva takes no statement, END neither: it
    // reads on (and its second pass stops at the first line).
    EXPECT_EQ(format_all(" END\n NOP\n"), "        END\n        NOP\n");
    // END inside a comment or a label is no END statement.
    EXPECT_EQ(format_all("END\n ; END\n NOP\n"), "END\n ; END\n        NOP\n");
    EXPECT_EQ(format_all(" JP END1\n NOP\n"), "        JP      END1\n        NOP\n");
}

TEST(FormatDocument, Range) {
    std::string text = " NOP\n NOP\n NOP\n NOP\n";
    std::vector<LineEdit> e = format_lines(text, FormatOptions{}, 1, 2);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].line, 1u);
    EXPECT_EQ(e[1].line, 2u);
    // An END before the range still ends the formatting.
    EXPECT_TRUE(format_lines(".DEVICE ZEV5602\n END\n NOP\n NOP\n", FormatOptions{}, 2, 3).empty());
    // A range past the end, or reversed, changes nothing.
    EXPECT_TRUE(format_lines(text, FormatOptions{}, 7, 9).empty());
    EXPECT_TRUE(format_lines(text, FormatOptions{}, 2, 1).empty());
    EXPECT_TRUE(format_lines("", FormatOptions{}, 0, all_lines).empty());
}

} // namespace
