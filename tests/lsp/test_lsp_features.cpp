// The features on snapshots, without pipes: each snapshot is a source read by
// korva's statement reader and assembled by the real korva (snapshot_fixture.h),
// and each expectation stands beside its fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "facts.h"
#include "features/completion.h"
#include "features/diagnostics.h"
#include "features/formatting.h"
#include "features/hover.h"
#include "features/lenses.h"
#include "features/navigation.h"
#include "snapshot_fixture.h"

using namespace korva::lsp;
using lsptest::Doc;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;

// The offset of the n-th occurrence of word in text, plus into.
std::size_t at(const std::string &text, const std::string &word, int n = 0, std::size_t into = 0) {
    // n counts from 0, so at(t, "SBIT", 1, 1) is the second letter of the second SBIT. The search
    // resumes one character after the last hit, so overlapping occurrences count too.
    std::size_t p = text.find(word);
    // The npos check ends the search when there are fewer occurrences than asked for; without it p
    // + 1 would wrap to 0 and the search would start again from the top.
    while (n-- > 0 && p != std::string::npos)
        p = text.find(word, p + 1);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't stand
    // in a function that returns one.
    EXPECT_NE(p, std::string::npos) << word;
    return p + into;
}

// No hover becomes an empty string, so a test that looks for a fragment fails with a readable
// message and no empty optional is dereferenced.
std::string hover_text(const Doc &d, std::size_t offset) {
    auto h = hover(d.snapshot(), offset);
    return h ? h->text : "";
}

// Spans are byte offsets, half open, into the document's current text. The result is the source's
// own spelling, including bytes that korva drops from a name.
std::string span_text(const Doc &d, Span s) {
    return d.text.bytes().substr(s.begin, s.end - s.begin);
}

// The text after a rename at offset, and what korva makes of it.
std::string renamed(const Doc &d, std::size_t offset, const std::string &name) {
    // The edits carry spans of the text before the rename, so they are applied to d's bytes, and
    // the same name goes into each of them.
    RenameResult r = rename(d.snapshot(), offset, name);
    EXPECT_EQ(r.error, "");
    return lsptest::replaced(d.text.bytes(), r.edits, name);
}

} // namespace

TEST(Features, HoverOnTheBundledExample) {
    Doc d(korvatest::file_bytes(kRoot + "/examples/blink5602.asm"));
    const std::string &t = d.text.bytes();
    struct Case {
        std::size_t offset;
        std::vector<std::string> want;
    };
    // Each wanted string is a fragment of the hover, which may say more. Most offsets point inside
    // the word, one or two characters in, as a pointer would.
    const Case cases[] = {
        {at(t, "SBIT", 1, 1), {"0805  48 B2  2 cycles", "SBIT b,M    48+b M    2 cycles"}},
        {at(t, "LOOP:", 0, 1), {"LOOP: label 0805H (2053), defined on line 9"}},
        {at(t, "LED,PORTGD", 0, 1), {"LED: EQU 0000H (0), defined on line 5"}},
        {at(t, "PORTGD", 1, 1), {"PORTGD: special register, 0B2H (178)"}},
        {at(t, "0FFH"), {"0FFH: 00FFH, 255, 11111111B"}},
        {at(t, "ZEV5602", 1, 2), {"ZEV5602: program memory 0800H to 0FFFH (2048 bytes)"}},
        {at(t, "RET", 0, 1), {"RET:\n  RET    17    5 cycles"}},
        // A form whose note holds a † says what the mark means, once, after the forms.
        {at(t, "SBIT", 1, 1), {"set bit b of M; M \u2020\n", std::string("\n") + kDaggerNote}},
    };
    for (const Case &c : cases) {
        std::string h = hover_text(d, c.offset);
        for (const std::string &w : c.want)
            EXPECT_NE(h.find(w), std::string::npos) << c.offset << " got\n" << h;
        // The text is still the one that was assembled, so the answer must not be marked as coming
        // from an older run.
        EXPECT_EQ(h.find(kStaleNote), std::string::npos) << h;
        // The explanation goes with the mark, and only with it.
        EXPECT_EQ(h.find(kDaggerNote) != std::string::npos,
                  has_dagger(h.substr(0, h.find(kDaggerNote))))
            << h;
    }
}

TEST(Features, AnEditMakesTheAnswersStale) {
    std::string src = korvatest::file_bytes(kRoot + "/examples/blink5602.asm");
    Doc d(src);
    std::size_t loop = src.find("LOOP:");
    // The edit changes the text but brings no new run: from LOOP on, each line stands one lower
    // than in the facts the answers are taken from.
    d.edit(src.substr(0, loop) + "; new\n" + src.substr(loop));
    const std::string &t = d.text.bytes();
    // The word from the new text, its value from the last run, the statement's
    // bytes only while its line reads as it did.
    std::string h = hover_text(d, at(t, "DELAY:", 0, 1));
    EXPECT_NE(h.find("DELAY: label 0812H (2066)"), std::string::npos) << h;
    EXPECT_NE(h.find(kStaleNote), std::string::npos) << h;
    // "DELAY: label " is 13 characters long, so this holds when the value in the label's line is
    // the first 0812 in the hover. A statement row before it would show the same address earlier.
    EXPECT_EQ(h.find("0812"), h.find("DELAY: label 0812H") + 13) << h; // no statement row
    h = hover_text(d, at(t, "START", 0, 1));
    EXPECT_NE(h.find("0800"), std::string::npos) << h; // a line above the edit keeps its row
    std::vector<Lens> lens = code_lenses(d.snapshot());
    ASSERT_EQ(lens.size(), 1u);
    // The figures are the last run's: 28 bytes (1CH) from 0800H leave 081CH as the first free
    // address, and 2,048 - 28 = 2,020.
    EXPECT_EQ(lens[0].title,
              "28 of 2,048 bytes, 2,020 free; largest gap 081CH-0FFFH, 2,020 bytes (last run)");
}

TEST(Features, LabelsWhoseBytesKorvaDrops) {
    // korva drops control bytes and bytes 0x80 and above inside a word:
    // LO<VT>OP and LOéOP are the label LOOP, ZÄHLER and ZÜBER two labels
    // ZHLER and ZBER.
    Doc d(".DEVICE ZEV5602\n"
          "LO\vOP:\tNOP\n"
          "\tJP\tLO\xc3\xa9OP\n"
          "\tJMP\tLOOP\n"
          "Z\xc3\x84HLER:\tNOP\n"
          "Z\xc3\x9c"
          "BER:\tNOP\n"
          "\tJMP\tZ\xc3\x84HLER\n"
          "\tJMP\tZ\xc3\x9c"
          "BER\n"
          "\tEND\n");
    const std::string &t = d.text.bytes();
    // An empty list shows that korva resolved the differently spelled jumps, which the
    // expectations below rest on.
    ASSERT_EQ(d.run->facts.diagnostics.size(), 0u);
    std::vector<Reference> loop = references(d.snapshot(), at(t, "JMP\tLOOP", 0, 5));
    // The definition, the JP operand and the JMP operand, in text order. The search starts from
    // the plain spelling, so the other two must be matched by the name korva keeps, not by their
    // bytes.
    ASSERT_EQ(loop.size(), 3u);
    EXPECT_EQ(span_text(d, loop[0].span), "LO\vOP");
    EXPECT_TRUE(loop[0].definition);
    EXPECT_EQ(span_text(d, loop[1].span), "LO\xc3\xa9OP");
    std::vector<SymbolEntry> outline = document_symbols(d.snapshot());
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_EQ(outline[1].name, "ZHLER");
    // LOOP's NOP is at 0800H, the JP takes one byte at 0801H and the JMP three from 0802H, which
    // puts ZHLER at 0805H and ZBER at 0806H.
    EXPECT_EQ(outline[1].detail, "label 0805H");
    EXPECT_EQ(outline[2].name, "ZBER");
    EXPECT_EQ(span_text(d, outline[2].word), "Z\xc3\x9c"
                                             "BER");
    // Offset 5 is just after the Z, at the first of the two dropped bytes, so the word under the
    // cursor has to be read across them.
    std::string h = hover_text(d, at(t, "JMP\tZ\xc3\x9c", 0, 5));
    EXPECT_NE(h.find("ZBER: label 0806H (2054), defined on line 6"), std::string::npos) << h;
    // A rename of each keeps korva's hex, and renames only its own uses.
    std::string hex = d.run->facts.outputs.hex;
    // The offsets are the start of a definition, a place inside a use, and the start of another
    // label, so a rename may begin at either end of a reference.
    for (std::size_t offset :
         {at(t, "LO\vOP"), at(t, "LO\xc3\xa9OP", 0, 1), at(t, "Z\xc3\x84HLER")}) {
        std::string after = renamed(d, offset, "RENAMED");
        Doc r(after);
        // Names leave no trace in the hex, so it must stay the same. A use that the rename missed
        // would be an undefined symbol and show up in the diagnostics below.
        EXPECT_EQ(r.run->facts.outputs.hex, hex) << after;
        EXPECT_TRUE(r.run->facts.diagnostics.empty()) << after;
    }
    // ZÄHLER and ZÜBER share the Z and the byte C3. Renaming the first must change its definition
    // and its jump and leave the second label's bytes as they were.
    std::string after = renamed(d, at(t, "Z\xc3\x84HLER"), "COUNTER");
    EXPECT_NE(after.find("COUNTER:\tNOP\nZ\xc3\x9c"
                         "BER:"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("JMP\tCOUNTER\n\tJMP\tZ\xc3\x9c"
                         "BER\n"),
              std::string::npos)
        << after;
}

TEST(Features, TheDeviceStatementWithBlanksAfterTheDot) {
    Doc d(". DEVICE ZEV5501\n\tNOP\n\tDB\t1,2\n\tEND\n");
    std::vector<Lens> lens = code_lenses(d.snapshot());
    ASSERT_EQ(lens.size(), 1u);
    // NOP takes one byte and DB two, so 0C00H to 0C02H are used, the gap starts at 0C03H, and
    // 1,024 - 3 = 1,021.
    EXPECT_EQ(lens[0].title, "3 of 1,024 bytes, 1,021 free; largest gap 0C03H-0FFFH, 1,021 bytes");
    EXPECT_EQ(lens[0].line.begin, 0u);
    std::string h = hover_text(d, at(d.text.bytes(), "ZEV5501", 0, 1));
    EXPECT_EQ(h, "ZEV5501: program memory 0C00H to 0FFFH (1024 bytes)");
    EXPECT_EQ(completion(d.snapshot(), at(d.text.bytes(), "ZEV5501"))[0].kind,
              CompletionEntry::Device);
}

TEST(Features, FormattingGoesPastAMnemonicThatStartsLikeEnd) {
    Doc d(".DEVICE ZEV5602\n ENDX\n END2\nL:  NOP\n END\n NOP\n");
    std::vector<TextChange> e = formatting(d.snapshot(), FormatOptions{});
    // Four edits for six lines: the device statement already stands right, and the NOP after END
    // is left alone. ENDX and END2 must not be taken for END, or the lines after them would get no
    // edit.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2].text, "L:      NOP");
    EXPECT_EQ(e[3].text, "        END");
    // A range ending at the start of a line leaves that line out.
    e = formatting(d.snapshot(), FormatOptions{},
                   Span{at(d.text.bytes(), "L:"), at(d.text.bytes(), " END\n")});
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "L:      NOP");
}

TEST(Features, CompletionFollowsKorvasFields) {
    Doc d(".DEVICE ZEV5602\nCNT EQU 5\nLOOP:\tLD\tA,#CNT ; c\n\tDB\t'a,b',1\n\tEND\n\tNOP\n");
    const std::string &t = d.text.bytes();
    auto labels = [&](std::size_t off) {
        std::vector<std::string> out;
        for (const CompletionEntry &c : completion(d.snapshot(), off))
            out.push_back(c.label);
        return out;
    };
    auto has = [](const std::vector<std::string> &v, const char *x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    // The cursor is after the L of LD, yet DB and EQU are expected as well: the list is not
    // narrowed to the letters already typed.
    auto mn = labels(at(t, "LD", 0, 1));
    EXPECT_TRUE(has(mn, "LD") && has(mn, "DB") && has(mn, "EQU") && !has(mn, "DEVICE"));
    auto ops = labels(at(t, "#CNT", 0, 2));
    EXPECT_TRUE(has(ops, "CNT") && has(ops, "LOOP") && has(ops, "A") && has(ops, "PORTGD"));
    EXPECT_FALSE(has(ops, "LD"));
    EXPECT_EQ(labels(at(t, "DEVICE")), std::vector<std::string>{"DEVICE"});
    EXPECT_TRUE(labels(at(t, "LOOP", 0, 2)).empty());  // in the label
    EXPECT_TRUE(labels(at(t, "; c", 0, 2)).empty());   // in the comment
    EXPECT_TRUE(labels(at(t, "'a,b'", 0, 2)).empty()); // in a string
    EXPECT_TRUE(labels(at(t, "\tNOP", 0, 2)).empty()); // after END
    // Signature help counts the commas outside strings.
    auto sh = signature_help(d.snapshot(), at(t, "A,#CNT", 0, 3));
    ASSERT_TRUE(sh.has_value());
    // Parameters count from 0, and the one comma before the cursor makes this the second. The #
    // then fits the immediate form.
    EXPECT_EQ(sh->active_parameter, 1u);
    EXPECT_EQ(sh->signatures[sh->active_signature].label, "LD A,#i");
    for (const SignatureInfo &sig : sh->signatures) // LD M1,#i and LD M1,M2 have a †
        EXPECT_EQ(sig.documentation.find(kDaggerNote) != std::string::npos,
                  sig.label.rfind("LD M1", 0) == 0)
            << sig.label << ": " << sig.documentation;
    EXPECT_FALSE(signature_help(d.snapshot(), at(t, "'a,b'", 0, 3)).has_value()); // DB: no forms
}

TEST(Features, DiagnosticsAndWarnings) {
    // The literal is split after \x7f because a hex escape takes in all hex digits that follow,
    // and B is one. NOP in column 1 is read as a label and makes no byte, so the string starts at
    // 0800H, where ORG sends the last DB.
    Doc d(".DEVICE ZEV5602\nNOP\n\tDB\t\"A\x7f"
          "B\"\n\tORG\t0800H\n\tDB\t5\n\tJMP\tNOWHERE\n\tEND\n");
    std::vector<DiagnosticInfo> all = run_diagnostics(*d.run, WarningSwitches{});
    std::vector<std::string> got;
    for (const DiagnosticInfo &x : all)
        got.push_back(x.source + " " + x.code + " " + span_text(d, x.span));
    // korva's own error comes first although its line is the last of the four; the server's
    // warnings follow in line order.
    const std::vector<std::string> want = {
        "korva U NOWHERE",
        "korva-lsp mnemonicInColumn1 NOP",
        "korva-lsp stringBytes \x7f",
        "korva-lsp dataOverlap DB\t5",
    };
    EXPECT_EQ(got, want);
    WarningSwitches off;
    off.data_overlap = false;
    EXPECT_EQ(run_diagnostics(*d.run, off).size(), 3u);
}

TEST(Features, DetailAndHints) {
    // Each line's expectation: severity, code, the text of the range and the
    // message (related information after " @").
    Doc d(R"(.DEVICE ZEV5602
START:  NOP
AGAIN:  LD      A,#300
        JP      FAR
        JMP     START
        JMP     FAR
UNUSED: NOP
TABLE:  DB      1
        ORG     0900H
FAR:    DW      TABLE
START:  NOP
        END     AGAIN
)");
    // JP FAR stands at 0803H, so FAR at 0900H is +253 away, 221 past the limit of +32. JMP START
    // stands at 0804H, and START's first definition at 0800H gives -4. The JMP to FAR is out of
    // JP's reach and gets no hint.
    std::vector<std::string> got;
    for (const DiagnosticInfo &x : run_diagnostics(*d.run, WarningSwitches{})) {
        std::string g = std::to_string(x.severity) + " " + x.code + " '" + span_text(d, x.span) +
                        "' " + x.message + (x.unnecessary ? " (unnecessary)" : "");
        for (const DiagnosticInfo::Related &r : x.related)
            g += " @" + span_text(d, r.span) + ": " + r.message;
        got.push_back(g);
    }
    // AGAIN and TABLE are not reported as unused: the operand of END and the DW refer to them.
    const std::vector<std::string> want = {
        "1 V 'AGAIN:  LD      A,#300' Illegal Value: 300 (012CH); an immediate byte is 0..255 "
        "(0FFH)",
        "1 B 'JP      FAR' Branch Target Out of Bounds: target is +253, JP reaches -30..+32, "
        "221 bytes too far",
        "1 M 'START:  NOP' Multiple Label Definition: START is defined on line 2 too @START:  NOP: "
        "the other definition of START",
        "4 shortJump 'JMP     START' START is -4 bytes away as JP would see it, within JP's reach "
        "(-30..+32): JP saves 2 bytes and 3 cycles",
        "4 unusedLabel 'UNUSED' UNUSED is not referenced in this source (unnecessary)",
    };
    EXPECT_EQ(got, want);
    WarningSwitches off;
    off.unused_label = off.short_jump = false;
    // Switching off both hints leaves korva's three errors, which the switches do not touch.
    EXPECT_EQ(run_diagnostics(*d.run, off).size(), 3u);
}

TEST(Features, MeasureAndHints) {
    Doc d(".DEVICE ZEV5501\n NOP\n DB 1,2,3\n ORG 0C00H\n DB 9\n END\n");
    Measure m = measure(d.snapshot(), 2, 5);
    // NOP and DB 1,2,3 fill 0C00H to 0C03H. DB 9 goes back to 0C00H and adds neither a new address
    // nor a higher one.
    EXPECT_EQ(m.bytes, 4u);
    // The one cycle is the NOP's; data statements add none.
    EXPECT_EQ(m.cycles, 1);
    EXPECT_EQ(*m.first_address, 0xC00u);
    EXPECT_EQ(*m.last_address, 0xC03u);
    std::vector<AddressHint> h = address_hints(d.snapshot(), 1, 6);
    // The hints are for NOP and the two DB lines. The device statement, ORG and END place no bytes
    // and get none.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].label, "0C00");
    EXPECT_EQ(h[1].label, "0C01");
    // Five bytes are written, but 0C00H twice, and the lens counts it once.
    EXPECT_EQ(code_lenses(d.snapshot())[0].title,
              "4 of 1,024 bytes, 1,020 free; largest gap 0C04H-0FFFH, 1,020 bytes");
}
