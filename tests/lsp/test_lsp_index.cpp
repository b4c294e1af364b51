// The byte scanner against korva's own statement reader, and the index built
// from the two, on generated programs with dropped bytes, tabs and CRs put in
// at random (tests/lsp/gen_mutated.py) and on fixtures whose expectation
// stands beside them.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "index.h"
#include "kvutil.h"
#include "scan.h"
#include "snapshot_fixture.h"
#include "features/formatting.h"
#include "features/navigation.h"
#include "state.h"
#include "text.h"

using namespace korva::lsp;
using korvatest::TempDir;

namespace {

// The generated programs, written once for every test of this file.
struct Generated {
    TempDir dir;
    std::vector<std::string> names;
    Generated() {
        korvatest::Shell s =
            korvatest::shell("python3 " KORVA_SOURCE_DIR "/tests/lsp/gen_mutated.py " + dir.path +
                             " --seed 7 --count 250");
        EXPECT_EQ(s.status, 0) << s.out;
        names = korvatest::files_ending(dir.path, ".asm");
    }
};

const Generated &generated() {
    static Generated g;
    return g;
}

std::string kind_name(int kind) {
    static const char *names[] = {"?",        "label",  "mnemonic", "dotted", "name",
                                  "reserved", "number", "string",   "device"};
    return kind >= 0 && kind <= korva::W_DEVICE ? names[kind] : "?";
}

std::string show(int kind, const std::string &text) {
    return kind_name(kind) + " '" + text + "'";
}

// What the scanner and korva's reader found on the lines of one source.
struct Tally {
    std::size_t lines = 0, words = 0, beyond = 0, joined = 0, cr = 0;
};

// Checks every line of the source at path against korva's reader (see the
// property below).
void check_source(const std::string &path, const std::string &what, Tally &t) {
    std::string bytes = korvatest::file_bytes(path);
    Text text(bytes);
    std::vector<korva::LINE_READ> reads;
    ASSERT_EQ(korva::read_statements(path, reads), 0) << what;
    std::set<std::string> defined;
    ScannedLine s;
    for (std::size_t n = 0; n < reads.size(); ++n) {
        const korva::LINE_READ &r = reads[n];
        if (r.eof) continue;
        const std::size_t k = n + 1;
        ASSERT_LE(k, text.korva_lines()) << what;
        scan_line(bytes, text.korva_start(k), text.korva_end(k), s);
        SCOPED_TRACE(what + " line " + std::to_string(k) + ": " + text.korva_line(k));
        ASSERT_GE(s.words.size(), r.words);
        for (std::uint32_t w = 0; w < r.words; ++w) {
            const korva::WORD_READ &kw = korva::words_read[r.first_word + w];
            std::string kt = korva::words_text.substr(kw.text, kw.len);
            EXPECT_EQ(show(s.words[w].kind, std::string(s.text(s.words[w]))), show(kw.kind, kt))
                << "word " << w;
        }
        std::string label = r.words && korva::words_read[r.first_word].kind == korva::W_LABEL
                                ? korva::words_text.substr(korva::words_read[r.first_word].text,
                                                           korva::words_read[r.first_word].len)
                                : "";
        if (s.words.size() > r.words) {
            t.beyond++;
            bool pseudo = r.opcod && (r.opcod->attr & korva::PSEUDO_OP);
            bool equ_again = pseudo && r.opcod->valu == korva::PS_EQU && defined.count(label);
            bool end = pseudo && r.opcod->valu == korva::PS_END;
            EXPECT_TRUE(r.errcode != ' ' || end || equ_again)
                << "korva read " << r.words << " words, the scanner sees " << s.words.size();
        }
        for (const ScannedWord &w : s.words) {
            EXPECT_LE(text.korva_start(k), w.begin);
            EXPECT_LE(w.end, text.korva_end(k));
            EXPECT_LE(w.begin, w.end);
            if (w.kind != korva::W_STRING && w.end - w.begin > w.len + 1) t.joined++;
        }
        if (bytes.find('\r', text.korva_start(k)) < text.korva_end(k)) t.cr++;
        EXPECT_LE(s.comment, text.korva_end(k));
        if (s.comment < text.korva_end(k)) {
            EXPECT_EQ(bytes[s.comment], ';');
        }
        if (r.label) defined.insert(label);
        t.lines++;
        t.words += r.words;
    }
}

} // namespace

// On every line korva reads: korva's words are the scanner's first words, of
// the same kinds and texts in the same order. The scanner sees further words
// only where korva stops reading the line: a line with a pass-1 error letter,
// the END statement (pass 1 does not read its operand), or an EQU whose name
// was defined on an earlier line (pass 1 skips its expression). Every word's
// bytes lie on its line, and a word with a dropped byte inside spans that byte.
TEST(Scanner, ItsWordsAreKorvasWordsOnEveryLine) {
    const Generated &g = generated();
    ASSERT_GT(g.names.size(), 250u);
    korva::tempdir = g.dir.path + "/";
    Tally t;
    for (const std::string &name : g.names)
        check_source(g.dir.at(name), name, t);
    // The sample reaches what matters.
    EXPECT_GT(t.lines, 20000u);
    EXPECT_GT(t.words, 30000u);
    EXPECT_GT(t.beyond, 100u);
    EXPECT_GT(t.joined, 100u);
    EXPECT_GT(t.cr, 100u);
}

// The same on lines of korva's odd characters put together at random (seeded):
// quotes, dots, colons, at signs, brackets, signs, dropped bytes, words cut at
// korva's 254 characters, with and without a device statement.
TEST(Scanner, ItsWordsAreKorvasWordsOnRandomLines) {
    const char *atoms[] = {
        " ",      "\t",      ";",    "'",    "\"",   ".",        ":",     ",",     "#",
        "@",      "[",       "]",    "(",    ")",    "<",        ">",     "=",     "+",
        "-",      "*",       "$",    "\x01", "\x7f", "\xc3\xa9", "\r",    "\x80",  "A",
        "X",      "R0",      "LD",   "NOP",  "DB",   "DW",       "EQU",   "END",   "ORG",
        "DEVICE", "ZEV5602", "LOOP", "L1",   "0FFH", "1AB",      "HIGH",  "AND",   "JP",
        "SBIT",   "IFEQ",    "b9",   "ENDX", "x:",   "[#5,X]",   "A,[X]", "#LOW L"};
    const std::string long_word(200, 'W');
    korvatest::TempDir dir;
    korva::tempdir = dir.path + "/";
    std::mt19937 rng(21);
    Tally t;
    for (int prog = 0; prog < 1500; ++prog) {
        std::string src = rng() % 4 ? ".DEVICE ZEV5602\n" : "";
        for (int l = 1 + static_cast<int>(rng() % 12); l > 0; --l) {
            for (int k = static_cast<int>(rng() % 10); k > 0; --k)
                src += rng() % 40 ? atoms[rng() % (sizeof atoms / sizeof *atoms)] : long_word;
            src += "\n";
        }
        dir.write("r.asm", src + "\tEND\n");
        check_source(dir.at("r.asm"), "random program " + std::to_string(prog), t);
        if (HasFailure()) break;
    }
    EXPECT_GT(t.lines, 10000u);
    EXPECT_GT(t.beyond, 1000u);
}

// Fixtures of the scanner's spans: each word as "kind:text[from,to)" on the
// line, korva's words first, then " |" and those korva did not read.
TEST(Index, WordsAndTheirSpans) {
    struct Case {
        const char *line;
        const char *words;
    };
    // clang-format off
    const Case cases[] = {
        {"LO\vOP:\tNOP",             "L:LOOP[0,5) M:NOP[7,10)"},   // the dropped byte is in the span
        {"LO\xc3\xa9OP\tJP\tLOOP", "L:LOOP[0,6) M:JP[7,9) N:LOOP[10,14)"},
        {"\fLOOP:\tNOP",            "L:LOOP[1,5) M:NOP[7,10)"},   // column 1 after a dropped byte
        {"L1,X\tNOP",                "L:L1[0,2) | R:X[3,4) N:NOP[5,8)"}, // then S: korva reads no more
        {"1abc: NOP",                 "M:NOP[6,9)"},                 // no letter in column 1: skipped
        {":\tNOP",                   "L:[0,0) M:NOP[2,5)"},         // a colon alone: an empty label
        {"\tDB\t'a;b',\"c\tc\" ; x", "M:DB[1,3) S:a;b[4,9) S:c\tc[10,15)"},
        {"\tLD\tA,#1 junk ; 'x",     "M:LD[1,3) R:A[4,5) #:1[7,8) N:junk[9,13)"},
        {"\tFOO\tA,LOOP",            "M:FOO[1,4) | R:A[5,6) N:LOOP[7,11)"}, // O: korva stops
        {"\tEND\tSTART",             "M:END[1,4) | N:START[5,10)"},          // END's operand: pass 2's
        {"\tDB\t'open ; x",          "M:DB[1,3) S:open ; x[4,13)"},
    };
    // clang-format on
    static const char letters[] = "?LMDNR#SV";
    for (const Case &c : cases) {
        std::string src = std::string(".DEVICE ZEV5602\n") + c.line + "\n\tEND\n";
        lsptest::Doc d(src, false);
        const Line *l = d.index->line(2);
        ASSERT_NE(l, nullptr) << c.line;
        std::string got;
        bool unread = false;
        for (std::uint32_t w = l->first_word; w < l->first_word + l->words; ++w) {
            const Word &x = d.index->words[w];
            if (!x.read && !unread) {
                got += " |";
                unread = true;
            }
            got += (got.empty() ? "" : " ") + std::string(1, letters[x.kind]) + ":" +
                   std::string(d.index->text(x)) + "[" + std::to_string(x.begin - l->begin) + "," +
                   std::to_string(x.end - l->begin) + ")";
        }
        EXPECT_EQ(got, c.words) << c.line;
        EXPECT_EQ(d.index->unpaired, 0u) << c.line;
    }
}

namespace {

// What of a run the renames and the formatting must keep.
std::string verdict(const korva::lsp::RunFacts &f) {
    std::string letters;
    for (const korva::lsp::RunDiagnostic &x : f.diagnostics)
        letters += x.kind == korva::lsp::RunDiagnostic::Error ? x.letter : '!';
    return "status " + std::to_string(f.outputs.status) + " letters " + letters + "\n" +
           f.outputs.hex;
}

} // namespace

// Every symbol of generated programs renamed, one after the other, each
// rename assembled by korva; then the renamed program formatted: korva's hex,
// exit status and error letters stay as they were.
TEST(Index, RenamingEverySymbolAndFormattingKeepTheHex) {
    const Generated &g = generated();
    std::size_t renames = 0, programs = 0;
    for (std::size_t n = 0; n < g.names.size(); n += 10) {
        std::string src = korvatest::file_bytes(g.dir.at(g.names[n]));
        lsptest::Doc d(src);
        const std::string want = verdict(d.run->facts);
        EXPECT_EQ(d.index->unpaired, 0u) << g.names[n];
        std::vector<std::string> names;
        for (const auto &def : d.index->defs)
            names.push_back(def.first);
        std::sort(names.begin(), names.end());
        int k = 0;
        for (const std::string &old : names) {
            auto def = d.index->defs.find(old);
            ASSERT_NE(def, d.index->defs.end()) << old;
            std::string nn = "QRN" + std::to_string(k++) + "Z";
            RenameResult r = rename(d.snapshot(), d.index->words[def->second].begin, nn);
            ASSERT_EQ(r.error, "") << g.names[n] << ": " << old;
            std::string after = lsptest::replaced(d.text.bytes(), r.edits, nn);
            lsptest::Doc a(after);
            ASSERT_EQ(verdict(a.run->facts), want) << g.names[n] << ": " << old << " -> " << nn;
            d.edit(after);
            d.run = a.run;
            renames++;
        }
        std::vector<TextChange> f = formatting(d.snapshot(), FormatOptions{});
        std::string formatted = d.text.bytes();
        for (auto it = f.rbegin(); it != f.rend(); ++it)
            formatted.replace(it->span.begin, it->span.end - it->span.begin, it->text);
        EXPECT_EQ(verdict(lsptest::assemble_facts(formatted)), want) << g.names[n] << " formatted";
        programs++;
    }
    EXPECT_GT(programs, 24u);
    EXPECT_GT(renames, 500u);
}
