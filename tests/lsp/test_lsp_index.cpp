// The byte scanner against korva's own statement reader, and the index built
// from the two, on generated programs with dropped bytes, tabs and CRs put in
// at random (tests/lsp/gen_mutated.py) and on fixtures whose expectation
// stands beside them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "index.h"
#include "kvutil.h"
#include "scan.h"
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
        korvatest::Shell s = korvatest::shell("python3 " KORVA_SOURCE_DIR
                                              "/tests/lsp/gen_mutated.py " +
                                              dir.path + " --seed 7 --count 250");
        EXPECT_EQ(s.status, 0) << s.out;
        names = korvatest::files_ending(dir.path, ".asm");
    }
};

const Generated &generated() {
    static Generated g;
    return g;
}

std::string kind_name(int kind) {
    static const char *names[] = {"?",    "label",    "mnemonic", "dotted",
                                  "name", "reserved", "number",   "string", "device"};
    return kind >= 0 && kind <= korva::W_DEVICE ? names[kind] : "?";
}

std::string show(int kind, const std::string &text) {
    return kind_name(kind) + " '" + text + "'";
}

} // namespace

// On every line korva reads: korva's words are the scanner's first words, of
// the same kinds and texts in the same order. The scanner sees further words
// only where korva stops reading the line: a line with a pass-1 error letter,
// the END statement (pass 1 does not read its operand), or an EQU whose name
// was defined on an earlier line (pass 1 skips its expression). A word with a
// dropped byte inside spans that byte.
TEST(Scanner, ItsWordsAreKorvasWordsOnEveryLine) {
    const Generated &g = generated();
    ASSERT_GT(g.names.size(), 250u);
    korva::tempdir = g.dir.path + "/";
    std::size_t lines = 0, words = 0, beyond = 0, joined = 0, cr = 0;
    for (const std::string &name : g.names) {
        std::string bytes = korvatest::file_bytes(g.dir.at(name));
        Text text(bytes);
        std::vector<korva::LINE_READ> reads;
        ASSERT_EQ(korva::read_statements(g.dir.at(name), reads), 0) << name;
        std::set<std::string> defined;
        ScannedLine s;
        for (std::size_t n = 0; n < reads.size(); ++n) {
            const korva::LINE_READ &r = reads[n];
            if (r.eof) continue;
            const std::size_t k = n + 1;
            ASSERT_LE(k, text.korva_lines()) << name;
            scan_line(bytes, text.korva_start(k), text.korva_end(k), s);
            SCOPED_TRACE(name + " line " + std::to_string(k) + ": " + text.korva_line(k));
            ASSERT_GE(s.words.size(), r.words);
            for (std::uint32_t w = 0; w < r.words; ++w) {
                const korva::WORD_READ &kw = korva::words_read[r.first_word + w];
                std::string kt = korva::words_text.substr(kw.text, kw.len);
                EXPECT_EQ(show(s.words[w].kind, s.words[w].text), show(kw.kind, kt)) << "word " << w;
            }
            std::string label =
                r.words && korva::words_read[r.first_word].kind == korva::W_LABEL
                    ? korva::words_text.substr(korva::words_read[r.first_word].text,
                                               korva::words_read[r.first_word].len)
                    : "";
            if (s.words.size() > r.words) {
                beyond++;
                bool equ_again = r.opcod && r.opcod->valu == korva::PS_EQU &&
                                 (r.opcod->attr & korva::PSEUDO_OP) && defined.count(label);
                bool end = r.opcod && (r.opcod->attr & korva::PSEUDO_OP) &&
                           r.opcod->valu == korva::PS_END;
                EXPECT_TRUE(r.errcode != ' ' || end || equ_again)
                    << "korva read " << r.words << " words, the scanner sees "
                    << s.words.size();
            }
            for (const ScannedWord &w : s.words) {
                EXPECT_LE(text.korva_start(k), w.begin);
                EXPECT_LE(w.end, text.korva_end(k));
                EXPECT_LE(w.begin, w.end);
                if (w.kind != korva::W_STRING && w.end - w.begin > w.text.size() + 1) joined++;
            }
            if (text.korva_end(k) > text.korva_start(k) &&
                bytes.find('\r', text.korva_start(k)) < text.korva_end(k))
                cr++;
            EXPECT_LE(s.comment, text.korva_end(k));
            if (s.comment < text.korva_end(k)) {
                EXPECT_EQ(bytes[s.comment], ';');
            }
            if (r.label) defined.insert(label);
            lines++;
            words += r.words;
        }
    }
    std::printf("lines %zu words %zu beyond %zu joined %zu cr %zu\n", lines, words, beyond, joined, cr);
    // The sample reaches what matters.
    EXPECT_GT(lines, 20000u);
    EXPECT_GT(words, 30000u);
    EXPECT_GT(beyond, 100u);
    EXPECT_GT(joined, 100u);
    EXPECT_GT(cr, 100u);
}
