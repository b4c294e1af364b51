// The server's hover and completion facts are the manual's: every instruction
// form with its bytes and cycles, and every named address with its value.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "facts.h"
#include "harness.h"

namespace {

std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> out;
    std::stringstream ss(row.substr(1));
    std::string c;
    while (std::getline(ss, c, '|')) {
        while (!c.empty() && c.front() == ' ')
            c.erase(c.begin());
        while (!c.empty() && c.back() == ' ')
            c.pop_back();
        std::string plain;
        for (char ch : c)
            if (ch != '`') plain += ch;
        out.push_back(plain);
    }
    return out;
}

// The rows of every table that follows the marker in the manual.
std::vector<std::vector<std::string>> tables(const std::string &marker) {
    std::string manual = korvatest::file_bytes(std::string(KORVA_SOURCE_DIR) + "/docs/manual.md");
    std::vector<std::vector<std::string>> rows;
    std::stringstream ss(manual);
    std::string line;
    int state = 0; // 1: after the marker, 2: in its table
    while (std::getline(ss, line)) {
        if (line == marker) {
            state = 1;
            continue;
        }
        if (state >= 1 && !line.empty() && line[0] == '|') {
            if (state == 1) {
                state = 2; // the header
                continue;
            }
            if (line.rfind("|---", 0) == 0) continue;
            rows.push_back(cells(line));
        } else if (state == 2) {
            state = 0;
        }
    }
    return rows;
}

TEST(LspFacts, InstructionFormsAreTheManuals) {
    std::map<std::string, const korva::lsp::Form *> ours;
    for (const auto &f : korva::lsp::forms())
        ours[f.form] = &f;
    std::size_t seen = 0;
    for (const auto &r : tables("<!-- forms -->")) {
        ASSERT_GE(r.size(), 3u);
        if (r[0].rfind("JP ", 0) == 0) continue; // JP is one form, "JP target", for the server
        auto it = ours.find(r[0]);
        ASSERT_NE(it, ours.end()) << r[0];
        EXPECT_EQ(it->second->bytes, r[1]) << r[0];
        EXPECT_EQ(std::to_string(it->second->cycles), r[2]) << r[0];
        ++seen;
    }
    EXPECT_EQ(seen + 1, korva::lsp::forms().size()); // and nothing else but JP
    EXPECT_FALSE(korva::lsp::forms_of("jp").empty());
}

TEST(LspFacts, NamedAddressesAreTheManuals) {
    std::size_t seen = 0;
    for (const auto &r : tables("<!-- names -->")) {
        for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
            const auto *w = korva::lsp::find_reserved(r[i]);
            ASSERT_NE(w, nullptr) << r[i];
            std::string v = r[i + 1];
            ASSERT_EQ(v.back(), 'H');
            EXPECT_EQ(w->value, std::stoi(v.substr(0, v.size() - 1), nullptr, 16)) << r[i];
            ++seen;
        }
    }
    EXPECT_EQ(seen, 34u);
}

} // namespace
