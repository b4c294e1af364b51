// The detail that follows korva's message on an erroneous line. Each fixture
// line that korva reports carries its expectation in its comment: the letter,
// then the detail ("-" for none), then "@N" for the line it refers to.
#include <gtest/gtest.h>

#include <string>

#include "detail.h"
#include "snapshot_fixture.h"

using namespace korvatest;

namespace {

void check_fixture(const std::string &source) {
    lsptest::Doc doc(source);
    const korva::lsp::RunFacts &f = doc.run->facts;
    std::vector<std::string> lines = text_lines(source);
    std::size_t expected = 0;
    for (const std::string &l : lines)
        expected += l.find("; ") != std::string::npos;
    EXPECT_EQ(f.diagnostics.size(), expected) << f.outputs.console;
    for (const korva::lsp::RunDiagnostic &d : f.diagnostics) {
        ASSERT_LE(d.line, lines.size());
        const std::string &text = lines[d.line - 1];
        std::size_t c = text.find("; ");
        ASSERT_NE(c, std::string::npos) << "line " << d.line << " has no expectation: " << text;
        std::string want = text.substr(c + 2), related;
        std::size_t at = want.rfind(" @");
        if (at != std::string::npos) {
            related = want.substr(at + 2);
            want = want.substr(0, at);
        }
        korva::lsp::Detail det = korva::lsp::detail_of(d, *doc.index, f.program);
        EXPECT_EQ(std::string(1, d.letter) + " " + (det.text.empty() ? "-" : det.text), want)
            << "line " << d.line << ": " << text;
        EXPECT_EQ(det.related ? std::to_string(det.related) : "", related) << text;
    }
}

} // namespace

TEST(Detail, ValuesRangesAndNames) {
    check_fixture(R"(.DEVICE ZEV5602
LOOP:   JP      LOOP2           ; U LOOP2
        LD      A,#300          ; V 300 (012CH); an immediate byte is 0..255 (0FFH)
        SBIT    9,PORTGD        ; V bit number 9; a bit number is 0..7
        LD      X,#1000H        ; V 4096 (1000H); a 12-bit immediate is 0..4095 (0FFFH)
        INC     100H            ; V address 256 (0100H); a data-memory address is 0..255 (0FFH)
        DB      1,200H          ; V 512 (0200H); a DB byte is 0..255, or 0FF80H..0FFFFH for -128..-1
        LD      A,#FWD+1        ; U FWD
        JP      FAR             ; B target is +242, JP reaches -30..+32, 210 bytes too far
        JMP     2000H           ; B target 2000H lies past 0FFFH, the last address JMP reaches
LOOP:   NOP                     ; M LOOP is defined on line 2 too @2
        LD      A,#DATA         ; V 2049 (0801H); an immediate byte is 0..255 (0FFH)
        ORG     0801H           ; V -
        NOP                     ; M 0801H was written before, by line 3 @3
        ORG     0700H           ; V ORG 0700H; program memory of the ZEV5602 is 0800H..0FFFH
        ORG     0900H
FAR:    NOP
DATA    EQU     0801H
        END
)");
}

TEST(Detail, NoneWhereOnlyPassTwoKnows) {
    // korva checks ORG against the object file's load address, which the
    // reads do not see; a forward ORG is P, with nothing to add.
    check_fixture(R"(.DEVICE ZEV5602
        DB      0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        ORG     0800H           ; V -
        ORG     LATER           ; P -
LATER:  NOP                     ; M 0800H was written before, by line 2 @2
        END
)");
}
