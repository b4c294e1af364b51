// The quick fixes on fixtures, each applied to its text and the text
// assembled by the real korva, the verdict judged as the server judges it
// (lsp/verify.h). A fixture line's expectation stands in its comment after
// "=>": the titles of its fixes as offered, " | " between them ("failed: "
// before one that korva's run refuses); a line without one has no fix. The
// missing END's fix stands on the last line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/fixes.h"
#include "snapshot_fixture.h"
#include "verify.h"

using namespace korva::lsp;
using lsptest::Doc;

namespace {

struct Applied {
    Fix fix;
    Verdict verdict;
    std::string text; // the fixed text
};

// Every fix of every diagnostic of the document's run, applied and judged.
std::vector<std::pair<std::size_t, Applied>> applied(const Doc &d) {
    std::vector<DiagnosticInfo> diags = run_diagnostics(*d.run, WarningSwitches{});
    std::vector<std::pair<std::size_t, Applied>> out;
    for (std::size_t k = 0; k < diags.size(); ++k)
        for (const Fix &f : fixes(*d.run, diags, k)) {
            std::string text = apply_edits(d.text.bytes(), f.edits);
            out.push_back(
                {diags[k].line, {f, judge(*d.run, f, lsptest::assemble_facts(text)), text}});
        }
    return out;
}

void check_fixture(const std::string &source) {
    Doc d(source);
    std::vector<std::string> lines = korvatest::text_lines(source);
    std::vector<std::string> got(lines.size());
    for (const auto &a : applied(d)) {
        std::size_t k = std::min(a.first, lines.size());
        std::string t = verdict_title(a.second.fix, a.second.verdict);
        if (a.second.verdict.kind == Verdict::Failed) t = "failed: " + t;
        got[k - 1] += (got[k - 1].empty() ? "" : " | ") + t;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::size_t at = lines[k].find("=> ");
        std::string want = at == std::string::npos ? "" : lines[k].substr(at + 3);
        EXPECT_EQ(got[k], want) << "line " << k + 1 << ": " << lines[k];
    }
}

} // namespace

TEST(Fixes, ReachNamesAndTheRestOfALine) {
    check_fixture(R"(.DEVICE ZEV5602
LIMIT   EQU     10H
loop:   NOP
AB1:    NOP
AB2:    NOP
AB3:    NOP
AB4:    NOP
        JP      FAR             ; => use JMP (+2 bytes, +3 cycles) (12 errors remain)
        JP      LOOP            ; => change LOOP to loop (12 errors remain)
        LD      A,#LIMT         ; => change LIMT to LIMIT (12 errors remain)
        LD      A,PORTGX        ; => change PORTGX to PORTGC (a named address) (12 errors remain) | change PORTGX to PORTGD (a named address) (12 errors remain) | change PORTGX to PORTGP (a named address) (12 errors remain)
        JP      LOPE            ; => change LOPE to loop (12 errors remain)
        JP      AB5             ; four names one edit away: no obvious repair
        INC     QQ              ; a name of two letters, none one edit away
        INC     LIMITS          ; => change LIMITS to LIMIT (12 errors remain)
        NOP     5 ; => make '5' a comment (12 errors remain) | remove '5' (12 errors remain)
        LD      A,#1,2 ; => make ',2' a comment (12 errors remain) | remove ',2' (12 errors remain)
        JP      loop X          ; => make 'X' a comment (12 errors remain) | remove 'X' (12 errors remain)
        LD      A,[X] 5         ; => make '5' a comment (12 errors remain) | remove '5' (12 errors remain)
        NOP     5 ; => make '5' a comment (12 errors remain) | remove '5' (12 errors remain)
        ORG     0900H
FAR:    NOP
        END
)");
}

TEST(Fixes, MnemonicsInColumnOneAndShortJumps) {
    check_fixture(R"(.DEVICE ZEV5602
START:  NOP
LD      A,#1                    ; => indent the line: LD is a mnemonic, not a label (1 error remains)
JP: LD  A,#1
RET                             ; => indent the line: RET is a mnemonic, not a label (2 errors remain)
        JMP     START           ; => use JP (saves 2 bytes and 3 cycles) (2 errors remain)
        JMP     FAR             ; far: no hint
        JSR     START           ; a call: JP calls nothing
        ORG     0900H
FAR:    JMP     FAR             ; => use JP (saves 2 bytes and 3 cycles) (not checked: line 11 (        JMP     0900H) jumps to a fixed address)
        JMP     0900H           ; not a label: the code after a fix moves away from it
        JP      BACK
        END
)");
}

TEST(Fixes, TheFixedTexts) {
    struct Case {
        const char *source;
        const char *title; // the fix's title
        const char *fixed; // the text it makes
        Verdict::Kind kind;
    };
    const Case cases[] = {
        // The device selection error, by its cause.
        {"; blink\n\tNOP\n\tEND\n", "insert .DEVICE ZEV5602 before line 2",
         "; blink\n.DEVICE ZEV5602\n\tNOP\n\tEND\n", Verdict::Verified},
        {"; blink\r\n\tNOP\r\n\tEND\r\n", "insert .DEVICE ZEV5501 before line 2",
         "; blink\r\n.DEVICE ZEV5501\r\n\tNOP\r\n\tEND\r\n", Verdict::Verified},
        {"\tDEVICE ZEV5602\n\tNOP\n\tEND\n",
         "add the dot: the device statement is .DEVICE, in column 1",
         ".DEVICE ZEV5602\n\tNOP\n\tEND\n", Verdict::Verified},
        {"DEVICE ZEV5602\n\tNOP\n\tEND\n",
         "add the dot: the device statement is .DEVICE, in column 1",
         ".DEVICE ZEV5602\n\tNOP\n\tEND\n", Verdict::Verified},
        {".DEVICE ZEV5602\n\tNOP\n.DEVICE ZEV5602\n\tEND\n",
         "remove the dot: only the first device statement takes one",
         ".DEVICE ZEV5602\n\tNOP\n DEVICE ZEV5602\n\tEND\n", Verdict::Verified},
        // A second device statement undotted puts pc back: the NOP after it
        // is written over the first, past the line korva had stopped at.
        {".DEVICE ZEV5602\n\tNOP\n.DEVICE ZEV5602\n\tNOP\n\tEND\n",
         "remove the dot: only the first device statement takes one (1 error remains further on)",
         ".DEVICE ZEV5602\n\tNOP\n DEVICE ZEV5602\n\tNOP\n\tEND\n", Verdict::Verified},
        {".DEVICE ZEV5603\n\tNOP\n\tEND\n", "select the ZEV5501", ".DEVICE ZEV5501\n\tNOP\n\tEND\n",
         Verdict::Verified},
        {".DEVICE\n\tNOP\n\tEND\n", "select the ZEV5602", ".DEVICE ZEV5602\n\tNOP\n\tEND\n",
         Verdict::Verified},
        // The errors past the line a fatal error stopped at count apart.
        {"\tNOP\n\tJP\tFAR\n\tEND\n",
         "insert .DEVICE ZEV5602 before line 1 (1 error remains further on)",
         ".DEVICE ZEV5602\n\tNOP\n\tJP\tFAR\n\tEND\n", Verdict::Verified},
        // END appended, after a last line with or without its line end.
        {".DEVICE ZEV5602\n\tNOP\n", "append END", ".DEVICE ZEV5602\n\tNOP\n        END\n",
         Verdict::Verified},
        {".DEVICE ZEV5602\n\tNOP", "append END", ".DEVICE ZEV5602\n\tNOP\n        END\n",
         Verdict::Verified},
        // The rest of a line removed, with the blanks before it.
        {".DEVICE ZEV5602\n\tNOP\t5\n\tEND\n", "remove '5'", ".DEVICE ZEV5602\n\tNOP\n\tEND\n",
         Verdict::Verified},
        // A JMP that JP reaches, forward: the target comes two bytes nearer.
        {".DEVICE "
         "ZEV5602\n\tJMP\tNEXT\n\tDB\t1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,"
         "23,24,25,26,27,28,29,30\nNEXT:\tNOP\n\tEND\n",
         "use JP (saves 2 bytes and 3 cycles)",
         ".DEVICE "
         "ZEV5602\n\tJP\tNEXT\n\tDB\t1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,"
         "23,24,25,26,27,28,29,30\nNEXT:\tNOP\n\tEND\n",
         Verdict::Verified},
        // A fixed address in a table the moved code passes.
        {".DEVICE ZEV5602\n\tJP\tFAR\n\tDW\t0803H\nFAR\tEQU\t0900H\n\tEND\n",
         "use JMP (+2 bytes, +3 cycles) (not checked: line 3 (\tDW\t0803H) takes an address of "
         "program memory)",
         ".DEVICE ZEV5602\n\tJMP\tFAR\n\tDW\t0803H\nFAR\tEQU\t0900H\n\tEND\n", Verdict::NotChecked},
        // A jump before the edit to a fixed address in the code that moves.
        {".DEVICE "
         "ZEV5602\n\tJMP\t0805H\n\tJP\tFAR\n\tNOP\n\tNOP\n\tNOP\n\tORG\t0900H\nFAR:\tNOP\n\tEND\n",
         "use JMP (+2 bytes, +3 cycles) (not checked: line 2 (\tJMP\t0805H) points into the code "
         "that moves)",
         ".DEVICE "
         "ZEV5602\n\tJMP\t0805H\n\tJMP\tFAR\n\tNOP\n\tNOP\n\tNOP\n\tORG\t0900H\nFAR:\tNOP\n\tEND\n",
         Verdict::NotChecked},
    };
    for (const Case &c : cases) {
        Doc d(c.source);
        bool found = false;
        for (const auto &a : applied(d)) {
            if (verdict_title(a.second.fix, a.second.verdict) != c.title) continue;
            found = true;
            EXPECT_EQ(a.second.text, c.fixed) << c.source;
            EXPECT_EQ(a.second.verdict.kind, c.kind) << c.source << a.second.verdict.why;
        }
        if (!found)
            for (const auto &a : applied(d))
                ADD_FAILURE() << c.source << ": offered "
                              << verdict_title(a.second.fix, a.second.verdict);
        EXPECT_TRUE(found) << c.source << c.title;
    }
}
