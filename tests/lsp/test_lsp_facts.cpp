// The server's hover and completion facts are the manual's: every instruction
// form with its bytes and cycles, and every named address with its value; and
// they are korva's: every form, written out, assembles to its opcode, its
// length and its cycles, on the devices it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "facts.h"
#include "harness.h"
#include "kvutil.h"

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

// A form written out with operands: "LD M1,#i" as "LD 21H,#5" (an address
// where both devices have program memory).
std::string instance(const std::string &form) {
    std::size_t sp = form.find(' ');
    if (sp == std::string::npos) return form;
    std::string ops = form.substr(sp + 1);
    auto swap = [&ops](const std::string &from, const std::string &to) {
        for (std::size_t at = ops.find(from); at != std::string::npos;
             at = ops.find(from, at + to.size()))
            ops.replace(at, from.size(), to);
    };
    if (ops.rfind("b,", 0) == 0) ops.replace(0, 1, "3");
    swap("[#d,X]", "[#3,X]");
    swap("#i12", "#123H");
    swap("#i", "#5");
    swap("M1", "21H");
    swap("M2", "22H");
    swap("M", "20H");
    swap("addr", "0FF0H");
    swap("target", "$");
    return form.substr(0, sp) + " " + ops;
}

// The first byte a form's notation names: "58+b M" with b = 3 is 5BH.
unsigned first_byte(const korva::lsp::Form &f) {
    unsigned v = static_cast<unsigned>(std::stoul(f.bytes.substr(0, 2), nullptr, 16));
    return f.bytes.compare(2, 2, "+b") == 0 ? v + 3 : v;
}

TEST(LspFacts, EveryFormAssemblesAsShown) {
    const auto &fs = korva::lsp::forms();
    std::string body;
    for (const auto &f : fs)
        body += "\t" + instance(f.form) + "\n";
    for (const char *device : {"ZEV5602", "ZEV5501"}) {
        bool indexed = std::string(device) == "ZEV5602";
        auto r = korvatest::assemble(korvatest::on_device(body, device));
        korva::LISTING listing;
        korva::read_listing(r.file("prog.prn"), listing);
        ASSERT_GE(listing.lines.size(), fs.size() + 1);
        for (std::size_t k = 0; k < fs.size(); ++k) {
            const auto &f = fs[k];
            SCOPED_TRACE(std::string(device) + ": " + instance(f.form));
            const korva::LISTED_LINE *l = &listing.lines[k + 1];
            ASSERT_EQ(l->line, static_cast<int>(k) + 2);
            if (f.iset1_only && !indexed) {
                EXPECT_NE(l->error, ' ');
                continue;
            }
            EXPECT_EQ(l->error, ' ');
            ASSERT_GT(l->nbytes, 0u);
            unsigned first = listing.bytes[l->first_byte];
            bool bit = f.bytes.compare(2, 2, "+b") == 0, jp = f.opcode == korva::TV_JP;
            EXPECT_EQ(first, first_byte(f));
            EXPECT_EQ(first & ~(bit ? 7u : jp ? 0x3Fu : 0u), f.opcode);
            EXPECT_EQ(static_cast<int>(l->nbytes), f.length);
            if (!jp) { // JP's notation names its range of codes: "C1 to DF, E0 to FF"
                auto named = std::count(f.bytes.begin(), f.bytes.end(), ' ') + 1;
                EXPECT_EQ(static_cast<std::size_t>(named), l->nbytes);
            }
            EXPECT_EQ(l->cycles, f.cycles);
        }
    }
}

// Every reserved word korva knows is one for the server, with its value.
TEST(LspFacts, ReservedWordsAreKorvas) {
    EXPECT_EQ(korva::lsp::reserved_words().size(), static_cast<std::size_t>(korva::OPRTBL_SIZE));
    for (const auto &row : korva::oprtbl) {
        const auto *w = korva::lsp::find_reserved(row.oname);
        ASSERT_NE(w, nullptr) << row.oname;
        EXPECT_EQ(w->value, korva::kind_of(row.attr) == korva::T_VALUE ? row.valu : -1)
            << row.oname;
    }
}

} // namespace
