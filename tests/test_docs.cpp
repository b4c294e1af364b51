// The user's manual (docs/manual.md) and the man page (docs/korva.1) against the program.
//
// The manual quotes its examples between markers, each followed by a fenced block:
//   <!-- example: F.asm -->        the block is docs/examples/F.asm, byte for byte
//   <!-- output: F.asm FILE -->    the block is FILE ("stdout" or a file korva writes) after
//                                  "korva F" in a directory holding a copy of F.asm
//   <!-- excerpt: F.asm FILE -->   the block's lines stand one after another in that FILE
//   <!-- run: ARGS -->             the block is the console output of "korva ARGS" in an
//                                  empty directory
// In outputs, CR LF is shown as a line end and a form feed as "^L".
// Tables after "<!-- forms -->" give instruction forms with their bytes and cycles; tables
// after "<!-- names -->" give reserved names with their values. Each example file states
// its outcome in its first lines: "; expect: No Errors", "; expect: LETTERS" (the letters
// of the ERROR lines in order) or "; expect: fatal MESSAGE", and optionally "; bytes: ..."
// (the object bytes in file order).
#include <gtest/gtest.h>

#include "harness.h"


#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace korvatest;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;

struct Quote {
    std::string kind, arg;
    std::string block; // the fenced block's lines, each ended by '\n'
    int line;          // line number of the marker in the manual
};

std::vector<Quote> manual_quotes() {
    static const std::regex marker(R"(^<!-- (example|output|excerpt|run):\s*(.*?)\s*-->$)");
    std::vector<std::string> lines = text_lines(file_bytes(kRoot + "/docs/manual.md"));
    std::vector<Quote> quotes;
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, marker)) continue;
        Quote q{m[1], m[2], "", static_cast<int>(i + 1)};
        EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].rfind("```", 0) == 0)
            << "manual.md:" << q.line << ": no fenced block after the marker";
        std::size_t j = i + 2;
        for (; j < lines.size() && lines[j] != "```"; j++)
            q.block += lines[j] + "\n";
        EXPECT_LT(j, lines.size()) << "manual.md:" << q.line << ": unterminated block";
        quotes.push_back(q);
        i = j;
    }
    return quotes;
}

std::vector<std::string> example_files() { return files_ending(kRoot + "/docs/examples", ".asm"); }

// Runs "korva BASE" on a copy of docs/examples/NAME.
Result run_example(const std::string &name) {
    TempDir dir;
    dir.write(name, file_bytes(kRoot + "/docs/examples/" + name));
    return run_korva(dir, {name.substr(0, name.size() - 4)});
}

// CR LF to LF, form feed to "^L", and a final line end.
std::string shown(std::string text) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\f')
            s += "^L";
        else
            s += text[i];
    }
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
}

std::string header_value(const std::string &source, const std::string &key) {
    std::smatch m;
    std::regex re("(^|\n); " + key + ":[ ]?([^\n]*)");
    return std::regex_search(source, m, re) ? std::string(m[2]) : std::string("<none>");
}

std::string trim(const std::string &s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The cells of a Markdown table row, trimmed, without the surrounding backticks.
std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 1; i < row.size(); i++) {
        if (row[i] == '|') {
            std::string c = trim(cur);
            if (c.size() >= 2 && c.front() == '`' && c.back() == '`') c = c.substr(1, c.size() - 2);
            out.push_back(c);
            cur.clear();
        } else {
            cur += row[i];
        }
    }
    return out;
}

// The body rows of the tables that follow the marker line.
std::vector<std::vector<std::string>> tables_after(const std::string &marker) {
    std::vector<std::string> lines = text_lines(file_bytes(kRoot + "/docs/manual.md"));
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (lines[i] != marker) continue;
        for (std::size_t j = i + 3; j < lines.size() && !lines[j].empty() && lines[j][0] == '|';
             j++)
            rows.push_back(cells(lines[j]));
    }
    return rows;
}

} // namespace

TEST(Manual, QuotedExamplesAreTheFiles) {
    std::set<std::string> quoted;
    for (const Quote &q : manual_quotes()) {
        if (q.kind != "example") continue;
        quoted.insert(q.arg);
        std::string file = file_bytes(kRoot + "/docs/examples/" + q.arg);
        ASSERT_FALSE(file.empty()) << "manual.md:" << q.line << ": no file " << q.arg;
        EXPECT_EQ(q.block, file) << "manual.md:" << q.line << ": the quote of " << q.arg
                                 << " differs from the file";
    }
    for (const std::string &name : example_files())
        EXPECT_TRUE(quoted.count(name)) << "docs/examples/" << name << " is not quoted";
}

TEST(Manual, ExamplesHaveTheirStatedOutcome) {
    std::vector<std::string> names = example_files();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string source = file_bytes(kRoot + "/docs/examples/" + name);
        std::string expect = header_value(source, "expect");
        Result r = run_example(name);
        if (expect == "No Errors") {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("\nNo Errors\n"), std::string::npos) << r.out;
        } else if (expect.rfind("fatal ", 0) == 0) {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_NE(r.out.find("Fatal Error -- " + expect.substr(6) + "\n"), std::string::npos)
                << r.out;
            EXPECT_EQ(error_letters(r.out), "");
        } else {
            ASSERT_NE(expect, "<none>") << "no '; expect:' line";
            EXPECT_EQ(error_letters(r.out), expect) << r.out;
            EXPECT_EQ(r.status, static_cast<int>(expect.size()));
            EXPECT_NE(r.out.find("\n" + std::to_string(expect.size()) + " Error(s)\n"),
                      std::string::npos)
                << r.out;
        }
        std::string bytes = header_value(source, "bytes");
        if (bytes != "<none>") {
            std::string hex = r.file(name.substr(0, name.size() - 4) + ".hex");
            EXPECT_EQ(hex_string(hex_bytes(hex)), trim(bytes));
        }
    }
}

TEST(Manual, QuotedOutputsAreWhatKorvaWrites) {
    int checked = 0;
    for (const Quote &q : manual_quotes()) {
        if (q.kind == "example") continue;
        SCOPED_TRACE("manual.md:" + std::to_string(q.line) + ": " + q.kind + " " + q.arg);
        checked++;
        if (q.kind == "run") {
            TempDir dir;
            std::vector<std::string> args;
            std::istringstream in(q.arg);
            for (std::string a; in >> a;)
                args.push_back(a);
            EXPECT_EQ(q.block, shown(run_korva(dir, args).out));
            continue;
        }
        std::istringstream in(q.arg);
        std::string name, what;
        in >> name >> what;
        Result r = run_example(name);
        std::string actual = shown(what == "stdout" ? r.out : r.file(what));
        ASSERT_TRUE(what == "stdout" || r.has(what)) << "korva wrote no " << what;
        if (q.kind == "output")
            EXPECT_EQ(q.block, actual);
        else
            EXPECT_NE(("\n" + actual).find("\n" + q.block), std::string::npos)
                << "the excerpt is not part of:\n"
                << actual;
    }
    EXPECT_GT(checked, 0);
}

// Every row of the instruction tables, assembled with sample operands on the ZEV5602:
// i = 5AH, M = M1 = 34H, M2 = 56H, d = 12H, i12 = 789H, addr = 0ABCH, b = 3.
TEST(Manual, InstructionTablesMatchTheEncoder) {
    // clang-format off
    const std::map<std::string, std::string> operand = {
        {"i", "5AH"}, {"M", "34H"}, {"M1", "34H"}, {"M2", "56H"}, {"d", "12H"},
        {"i12", "789H"}, {"addr", "0ABCH"}, {"b", "3"}};
    const std::map<std::string, std::string> byte = {
        {"i", "5A"}, {"M", "34"}, {"M1", "34"}, {"M2", "56"}, {"d", "12"}};
    // clang-format on
    auto rows = tables_after("<!-- forms -->");
    ASSERT_GT(rows.size(), 60u);
    std::set<std::string> mnemonics;
    static const std::regex word(R"([A-Za-z0-9]+)");
    for (const auto &row : rows) {
        ASSERT_GE(row.size(), 3u);
        const std::string &form = row[0];
        SCOPED_TRACE(form);
        mnemonics.insert(form.substr(0, form.find(' ')));
        std::string stmt;
        std::string::const_iterator from = form.begin();
        for (std::sregex_iterator it(form.begin(), form.end(), word), end; it != end; ++it) {
            stmt.append(from, form.begin() + it->position());
            auto op = operand.find(it->str());
            stmt += op == operand.end() ? it->str() : op->second;
            from = form.begin() + it->position() + it->length();
        }
        stmt.append(from, form.end());
        bool wide = form.find("i12") != std::string::npos;
        std::string expected;
        std::istringstream in(row[1]);
        for (std::string t; in >> t;) {
            std::string b;
            if (t == "lo")
                b = wide ? "89" : "BC";
            else if (t == "hi")
                b = wide ? "07" : "0A";
            else if (byte.count(t))
                b = byte.at(t);
            else if (t.size() == 4 && t.compare(2, 2, "+b") == 0) {
                char s[3];
                std::snprintf(s, sizeof s, "%02X", std::stoi(t.substr(0, 2), nullptr, 16) + 3);
                b = s;
            } else
                b = t;
            expected += (expected.empty() ? "" : " ") + b;
        }
        Result r = assemble(on_device("\tORG 0900H\n\t" + stmt + "\n"));
        EXPECT_EQ(error_letters(r.out), "") << stmt;
        EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), expected) << stmt;
        auto listing = listing_rows(r.file("prog.prn"));
        ASSERT_GE(listing.size(), 3u);
        EXPECT_EQ(trim(listing[2].substr(4, 5)), row[2]) << stmt << " cycles: " << listing[2];
    }
    // Every one of the 34 instructions has at least one row.
    EXPECT_EQ(mnemonics.size(), 34u);
}

TEST(Manual, NameTablesMatchTheReservedWords) {
    auto rows = tables_after("<!-- names -->");
    int names = 0;
    for (const auto &row : rows)
        for (std::size_t c = 0; c + 1 < row.size(); c += 2) {
            if (row[c].empty()) continue;
            names++;
            std::string value = row[c + 1];
            unsigned v = static_cast<unsigned>(std::stoul(value, nullptr, 16));
            Result r = assemble(on_device("\tDW " + row[c] + "\n"));
            char expected[16];
            std::snprintf(expected, sizeof expected, "%02X %02X", v & 0xFFu, (v >> 8) & 0xFFu);
            EXPECT_EQ(error_letters(r.out), "") << row[c];
            EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), expected) << row[c];
        }
    EXPECT_EQ(names, 34); // 26 special registers and 8 vector locations
}

// The error table: the message of each letter is the one korva prints for its example.
TEST(Manual, ErrorTableMessagesAreKorvas) {
    std::vector<std::string> lines = text_lines(file_bytes(kRoot + "/docs/manual.md"));
    static const std::regex row(R"(^\| `(.)` \| ([^|]+?) \| [^|]+ \| `([a-z0-9_]+\.asm)` \|$)");
    std::set<char> letters;
    for (const std::string &l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, row)) continue;
        char letter = std::string(m[1])[0];
        std::string message = m[2], name = m[3];
        SCOPED_TRACE(l);
        letters.insert(letter);
        Result r = run_example(name);
        if (letter == 'X') {
            EXPECT_EQ(message, "(fatal) ZEVx Device Selection Error");
            EXPECT_NE(r.out.find("Fatal Error -- ZEVx Device Selection Error\n"),
                      std::string::npos);
            continue;
        }
        std::string line = std::string(": ") + letter + ", " + message + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(error_letters(r.out).find_first_not_of(letter), std::string::npos) << r.out;
    }
    EXPECT_EQ(std::string(letters.begin(), letters.end()), "\"(*BDELMOPSTUVXa");
}

namespace {
} // namespace

TEST(ManPage, FormatsWithoutWarnings) {
    for (const char *name : {"korva.1", "korva-lsp.1"}) {
        std::string page = kRoot + "/docs/" + name;
        ASSERT_FALSE(file_bytes(page).empty()) << name;
        KORVA_NEED_TOOL("groff", "groff-base");
        EXPECT_EQ(shell("groff -man -ww -z '" + page + "'").out, "") << name;
    }
}

TEST(ManPage, HasTheUsualSectionsAndEveryDiagnostic) {
    std::string page = file_bytes(kRoot + "/docs/korva.1");
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS",
                                "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"})
        EXPECT_TRUE(
            std::regex_search(page, std::regex(std::string("(^|\n)\\.SH \"?") + section + "\"?\n")))
            << section;
    for (const char *message : {"Missing Quotation Mark",
                                "Parenthesis Imbalance",
                                "Illegal or Missing Statement",
                                "Branch Target Out of Bounds",
                                "Illegal Digit",
                                "Illegal Expression",
                                "Illegal Label",
                                "Multiple Label Definition",
                                "Illegal Opcode",
                                "Phasing Error",
                                "Illegal Syntax",
                                "Too Many Arguments",
                                "Undefined Label",
                                "Illegal Value",
                                "Illegal String",
                                "No Source File Specified",
                                "Extra Source File",
                                "Source File Did Not Open",
                                "Object File Did Not Open",
                                "Listing File Did Not Open",
                                "Error Reading Source File",
                                "Too Many Symbols",
                                "Disk or Directory Full",
                                "ZEVx Device Selection Error"})
        EXPECT_NE(page.find(message), std::string::npos) << message;
}
