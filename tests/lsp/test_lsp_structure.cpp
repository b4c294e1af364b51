// Semantic tokens, folding, selection ranges and the call hierarchy on
// snapshots of real korva runs (snapshot_fixture.h), no pipes. The fixture
// tests/lsp/structure.asm carries its expectations in its comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "features/structure.h"
#include "features/tokens.h"
#include "snapshot_fixture.h"

using namespace korva::lsp;
using lsptest::Doc;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;

std::vector<std::string> words_of(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// "label.declaration.unused" for a token.
std::string token_name(const SemanticToken &t) {
    std::string s = token_types()[t.type];
    for (std::size_t m = 0; m < token_modifiers().size(); ++m)
        if (t.modifiers & (1u << m)) s += "." + token_modifiers()[m];
    return s;
}

// Each line's tokens but the comment's, as names; the comments' spans apart.
std::vector<std::vector<std::string>> tokens_by_line(const Doc &d, Span range,
                                                     std::vector<std::string> *comments = nullptr) {
    std::vector<std::vector<std::string>> out(d.text.korva_lines() + 1);
    for (const SemanticToken &t : semantic_tokens(d.snapshot(), range)) {
        std::size_t k = d.text.korva_line_of(t.span.begin);
        EXPECT_EQ(d.text.korva_line_of(t.span.end), k) << token_name(t);
        if (t.type == TokComment) {
            if (comments)
                comments->push_back(d.text.bytes().substr(t.span.begin, t.span.end - t.span.begin));
            continue;
        }
        out[k].push_back(token_name(t));
    }
    return out;
}

// The fixture's expectations on korva's line k: the words after "=>", and the
// names after "in:" or "out:" up to the next marker ("-" for none).
struct Expected {
    std::vector<std::string> tokens, in, out, folds; // folds: "[label", "[comment", "]"
};
Expected expected(const std::string &line) {
    Expected e;
    std::size_t semi = line.find(" ;"); // its strings hold no blank before a semicolon
    semi = line[0] == ';' ? 0 : semi == std::string::npos ? semi : semi + 1;
    if (semi == std::string::npos) return e;
    std::string c = line.substr(semi + 1);
    std::size_t arrow = c.find("=>");
    if (arrow != std::string::npos) {
        e.tokens = words_of(c.substr(arrow + 2));
        c.resize(arrow);
    }
    std::vector<std::string> *into = nullptr;
    for (const std::string &w : words_of(c)) {
        if (w == "in:" || w == "out:") {
            into = w == "in:" ? &e.in : &e.out;
        } else if (w == "[label" || w == "[comment" || w == "]") {
            e.folds.push_back(w);
            into = nullptr;
        } else if (into && w != "-") {
            into->push_back(w);
        }
    }
    return e;
}

// The names of the call sites, one for each JSR operand, group after group.
std::vector<std::string> flattened(const std::vector<CallGroup> &groups) {
    std::vector<std::string> out;
    for (const CallGroup &g : groups)
        for (std::size_t n = 0; n < g.from.size(); ++n)
            out.push_back(g.item.name);
    return out;
}

std::string span_text(const Doc &d, Span s) {
    return d.text.bytes().substr(s.begin, s.end - s.begin);
}

} // namespace

TEST(Structure, TheFixtureGetsWhatItsCommentsSay) {
    Doc d(korvatest::file_bytes(kRoot + "/tests/lsp/structure.asm"));
    const std::size_t n = d.text.korva_lines() - 1; // its last line ends with LF
    std::vector<std::vector<std::string>> tokens = tokens_by_line(d, {0, d.text.bytes().size()});
    std::vector<Fold> folds;
    std::vector<std::pair<std::size_t, bool>> open; // a fold's first line, a comment run
    for (std::size_t k = 1; k <= n; ++k) {
        const std::string line = d.text.korva_line(k);
        Expected e = expected(line);
        EXPECT_EQ(tokens[k], e.tokens) << "line " << k << ": " << line;
        for (const std::string &f : e.folds) {
            if (f != "]") {
                open.push_back({k, f == "[comment"});
            } else if (!open.empty()) {
                folds.push_back({open.back().first, k, open.back().second});
                open.pop_back();
            }
        }
        const Line *l = d.index->line(k);
        if (!l || l->label < 0 || l->is_pseudo(korva::PS_EQU)) continue;
        std::string label(d.index->text(l->label));
        EXPECT_EQ(flattened(incoming_calls(d.snapshot(), label, k)), e.in) << label;
        EXPECT_EQ(flattened(outgoing_calls(d.snapshot(), label, k)), e.out) << label;
    }
    std::sort(folds.begin(), folds.end(), [](const Fold &a, const Fold &b) {
        return a.first != b.first ? a.first < b.first : a.last > b.last;
    });
    std::vector<Fold> got = folding_ranges(d.snapshot());
    ASSERT_EQ(got.size(), folds.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i].first == folds[i].first && got[i].last == folds[i].last &&
                    got[i].comment == folds[i].comment)
            << "fold " << got[i].first << "-" << got[i].last << ", want " << folds[i].first << "-"
            << folds[i].last;
    // A range asks for the tokens of the lines it touches, the same ones.
    Span lines9to16{d.text.korva_start(9) + 3, d.text.korva_start(16) + 1};
    std::vector<std::vector<std::string>> part = tokens_by_line(d, lines9to16);
    for (std::size_t k = 1; k <= n; ++k)
        EXPECT_EQ(part[k], k >= 9 && k <= 16 ? tokens[k] : std::vector<std::string>{}) << k;
}

TEST(Structure, TokensFollowWhatKorvaReads) {
    // A label with a byte korva drops inside it, a string holding a semicolon,
    // an unknown mnemonic (no token), a reserved word in the label field (no
    // label), words after an error korva did not read, CR LF line ends.
    Doc d(".DEVICE ZEV5602\r\n"
          "LO\vOP:\tDB\t\"x;y\",LO\xc3\xa9OP ; c\r\n"
          "\tFROB\tA\r\n"
          "X:\tNOP\r\n"
          "\tLD\tA,#1,2 3\r\n"
          "\tJP\tLOOP\r\n"
          "\tEND\r\n");
    std::vector<std::string> comments;
    std::vector<std::vector<std::string>> t =
        tokens_by_line(d, {0, d.text.bytes().size()}, &comments);
    using V = std::vector<std::string>;
    EXPECT_EQ(t[2], (V{"label.declaration", "pseudoOperation", "string", "label"}));
    EXPECT_EQ(t[3], (V{"register"}));
    EXPECT_EQ(t[4], (V{"mnemonic"}));
    EXPECT_EQ(t[5], (V{"mnemonic", "register", "number", "number", "number"}));
    EXPECT_EQ(comments, V{"; c"});
    std::vector<SemanticToken> all = semantic_tokens(d.snapshot(), {0, d.text.bytes().size()});
    EXPECT_EQ(span_text(d, all[2].span), "LO\vOP");
    EXPECT_EQ(span_text(d, all[4].span), "\"x;y\"");
    EXPECT_EQ(span_text(d, all[5].span), "LO\xc3\xa9OP");
}

TEST(Structure, UndefinedComesFromTheLastRun) {
    const std::string src = ".DEVICE ZEV5602\n\tJMP\tLATER\n\tLD\tA,#K+1\n\tEND\n";
    Doc d(src);
    using V = std::vector<std::string>;
    EXPECT_EQ(undefined_names(*d.run), (V{"K", "LATER"}));
    auto names = [&]() { return tokens_by_line(d, {0, d.text.bytes().size()}); };
    EXPECT_EQ(names()[2], (V{"mnemonic", "label.undefined"}));
    EXPECT_EQ(names()[3], (V{"mnemonic", "register", "label.undefined", "number"}));
    // The text now defines LATER: the last run's verdict holds for K alone
    // until the next run.
    d.edit(".DEVICE ZEV5602\n\tJMP\tLATER\n\tLD\tA,#K+1\nLATER:\tEND\n");
    EXPECT_EQ(names()[2], (V{"mnemonic", "label"}));
    EXPECT_EQ(names()[3], (V{"mnemonic", "register", "label.undefined", "number"}));
    // Without a run nothing is undefined.
    Doc fresh(src, false);
    EXPECT_EQ(tokens_by_line(fresh, {0, fresh.text.bytes().size()})[2], (V{"mnemonic", "label"}));
}

TEST(Structure, SelectionGrowsFromTheWordToTheLabelBlock) {
    Doc d(".DEVICE ZEV5602\n"
          "LIMIT\tEQU\t10H\n"
          "START:\tLD\tA,#LIMIT+1 ; load\n"
          "\tST\tA,[X]\n"
          "\tJSR\t[#2,X]\n"
          "\tEND\n");
    const std::string &b = d.text.bytes();
    struct Case {
        std::string at; // the cursor stands on the first byte after this
        std::vector<std::string> want;
    };
    const std::string line3 = "START:\tLD\tA,#LIMIT+1 ; load";
    const std::string block = line3 + "\n\tST\tA,[X]\n\tJSR\t[#2,X]";
    const Case cases[] = {
        {"#LIM", {"LIMIT", "#LIMIT+1", "START:\tLD\tA,#LIMIT+1", line3, block}},
        {"START:\tL", {"LD", "START:\tLD\tA,#LIMIT+1", line3, block}},
        {"; lo", {"; load", line3, block}},
        {"A,[", {"X", "[X]", "ST\tA,[X]", "\tST\tA,[X]", block}},
        {"[#", {"2", "[#2,X]", "JSR\t[#2,X]", "\tJSR\t[#2,X]", block}},
        {"LIMIT\tE", {"EQU", "LIMIT\tEQU\t10H"}},
    };
    for (const Case &c : cases) {
        std::size_t at = b.find(c.at);
        ASSERT_NE(at, std::string::npos) << c.at;
        std::vector<std::string> got;
        for (const Span &s : selection_ranges(d.snapshot(), at + c.at.size()))
            got.push_back(span_text(d, s));
        EXPECT_EQ(got, c.want) << c.at;
    }
}

TEST(Structure, CallHierarchyItems) {
    Doc d(korvatest::file_bytes(kRoot + "/tests/lsp/structure.asm"));
    const std::string &b = d.text.bytes();
    // On a label's use, on its definition and inside its block: that routine.
    for (const std::string &at : {std::string("JSR     TWICE"), std::string("TWICE:  RET"),
                                  std::string("        RET                     ; ]")}) {
        std::size_t off = b.find(at) + (at[0] == 'J' ? 9 : 1);
        auto item = call_item_at(d.snapshot(), off);
        ASSERT_TRUE(item.has_value()) << at;
        EXPECT_EQ(item->name, at[0] == ' ' ? "INIT" : "TWICE") << at;
        EXPECT_TRUE(item->routine);
    }
    auto twice = call_item_at(d.snapshot(), b.find("TWICE:"));
    EXPECT_EQ(span_text(d, twice->selection), "TWICE");
    EXPECT_EQ(twice->detail, "label 081BH");
    // The header before the first label is a block of its own.
    auto head = call_item_at(d.snapshot(), b.find("LIMIT"));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->name, "(before the first label)");
    // An unresolved call says why, and its operand is its name.
    std::vector<CallGroup> out = outgoing_calls(d.snapshot(), "MAIN", 10);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[2].item.routine);
    EXPECT_EQ(out[2].item.detail, "JSR to an EQU constant, not to a label");
    EXPECT_EQ(out[3].item.name, "[#2,X]");
    EXPECT_EQ(out[3].item.detail, "indexed JSR: the target is read from a table at run time");
    EXPECT_EQ(span_text(d, out[0].from[1]), "INIT");
    // A routine asked for by a name whose block moved is found by its name.
    EXPECT_EQ(flattened(incoming_calls(d.snapshot(), "TWICE", 1)),
              (std::vector<std::string>{"MAIN", "INIT"}));
    EXPECT_TRUE(incoming_calls(d.snapshot(), "NOSUCH", 1).empty());
}
