// The server's listing reader against the listings korva itself writes: every
// bundled example and manual example, and small sources that make the rows
// that do not map one to one onto source lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "listing.h"
#include "text.h"

using korva::lsp::ConsoleError;
using korva::lsp::Listing;
using korva::lsp::read_console;
using korva::lsp::read_hex;
using korva::lsp::read_listing;
using korva::lsp::Text;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;

// korva's line k of the source as the listing shows it: split at LF, the CR
// of a CR LF dropped, cut at the listing's 254 characters.
std::string source_line(const Text &t, std::size_t k) {
    return t.korva_line(k).substr(0, 254);
}

// Checks every listed line against the source and the listing's bytes
// against the object file.
void check_against_source(const std::string &src, const korvatest::Result &r,
                          const std::string &what) {
    SCOPED_TRACE(what);
    Text t(src);
    Listing lst = read_listing(r.file("prog.prn"));
    ASSERT_TRUE(lst.complete);
    ASSERT_FALSE(lst.lines.empty());
    for (std::size_t i = 0; i < lst.lines.size(); ++i) {
        const auto &l = lst.lines[i];
        ASSERT_EQ(l.line, static_cast<int>(i + 1));
        if (static_cast<std::size_t>(l.line) <= t.korva_lines())
            EXPECT_EQ(l.text, source_line(t, l.line)) << "line " << l.line;
        else
            EXPECT_EQ(l.text, "\tEND"); // the END row of a source without END
    }
    // The rows end at the END statement: the line after the last listed one
    // is past END or past the text.
    const auto &last = lst.lines.back();
    if (static_cast<std::size_t>(last.line) <= t.korva_lines()) {
        std::string end(last.text);
        EXPECT_NE(end.find("END"), std::string::npos) << end;
    }
    // The console's letters are the listing's letters, in the same order.
    std::string letters;
    for (const auto &l : lst.lines)
        if (l.error != ' ') letters += l.error;
    std::string console;
    for (const ConsoleError &e : read_console(r.out))
        if (!e.fatal) {
            console += e.letter;
            const auto *l = lst.find(e.line);
            ASSERT_NE(l, nullptr) << "line " << e.line;
            EXPECT_EQ(l->error, e.letter);
        }
    EXPECT_EQ(letters, console);
    EXPECT_EQ(lst.error_count, static_cast<int>(console.size()));
    // Every byte of the object file is a byte of a listed line at the same
    // address (the object file holds no byte the listing does not show).
    auto hex = read_hex(r.file("prog.hex"));
    std::map<unsigned, unsigned> listed;
    for (const auto &l : lst.lines)
        for (std::size_t k = 0; k < l.bytes.size(); ++k)
            listed[static_cast<unsigned>(l.byte_addr[k])] = l.bytes[k];
    for (const auto &kv : hex) {
        auto it = listed.find(kv.first);
        ASSERT_NE(it, listed.end()) << std::hex << kv.first;
    }
    // The symbol list, as the harness reads it (which looks for the first
    // form feed, so only where the source has none).
    if (src.find('\f') == std::string::npos) {
        auto entries = korvatest::symbol_entries(r.file("prog.prn"));
        ASSERT_EQ(lst.symbols.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(lst.symbols[i].name, entries[i].first);
            EXPECT_EQ(lst.symbols[i].value, std::stoul(entries[i].second, nullptr, 16));
        }
    }
}

TEST(LspListing, EveryExampleMapsOntoItsSource) {
    int seen = 0;
    for (const std::string &dir : {kRoot + "/examples", kRoot + "/docs/examples"}) {
        for (const std::string &name : korvatest::files_ending(dir, ".asm")) {
            std::string src = korvatest::file_bytes(dir + "/" + name);
            korvatest::Result r = korvatest::assemble(src);
            if (r.status == 255) continue; // fatal examples: see FatalErrorNamesNoLine
            check_against_source(src, r, name);
            ++seen;
        }
    }
    EXPECT_GT(seen, 20);
}

struct Case {
    const char *what;
    std::string src;
};

TEST(LspListing, RowsThatAreNotOneToOne) {
    std::string longline = "        NOP ; " + std::string(300, 'x');
    std::string many;
    for (int i = 0; i < 10010; ++i)
        many += i == 10004 ? "        LD A,#300\n" : "; comment\n";
    const Case cases[] = {
        {"long DB and DW continue on rows without text",
         ".DEVICE ZEV5602\nT: DB 1,2,3,4,5,6,7,8,9\n\n   DW 1,2,3,4,5\n   NOP\n   END\n"},
        {"a source without END gets a row past its last line", ".DEVICE ZEV5602\n NOP\n"},
        {"without END and without a final LF", ".DEVICE ZEV5602\n NOP"},
        {"lines after END have no rows", ".DEVICE ZEV5602\n NOP\n END\n NOP\n garbage here\n"},
        {"text is cut at the listing's width", ".DEVICE ZEV5602\n" + longline + "\n END\n"},
        {"form feed, lone CR and NUL are copied",
         std::string(".DEVICE ZEV5602\n NOP ; a\fb\rc\0d\n\f\n END\n", 38)},
        {"CR LF line ends", ".DEVICE ZEV5602\r\nL: NOP\r\n DB 1,2,3,4,5,6\r\n END\r\n"},
        {"errors on data and code rows",
         ".DEVICE ZEV5602\n DB 300,1,2,3,4,5\n FOO\n LD A,#300\n END\n"},
        {"line numbers past 9999", ".DEVICE ZEV5602\n" + many + " END\n"},
        {"bytes 0x80 and above", ".DEVICE ZEV5602\n NOP ; \xc3\xa9\xff\n DB \"\xe9\"\n END\n"},
    };
    for (const Case &c : cases) {
        korvatest::Result r = korvatest::assemble(c.src);
        check_against_source(c.src, r, c.what);
    }
}

TEST(LspListing, ContinuationRowsBelongToTheirLine) {
    korvatest::Result r =
        korvatest::assemble(".DEVICE ZEV5602\nT: DB 1,2,3,4,5,6,7,8,9\n\n NOP\n END\n");
    Listing lst = read_listing(r.file("prog.prn"));
    ASSERT_EQ(lst.lines.size(), 5u);
    EXPECT_EQ(lst.lines[1].bytes, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(lst.lines[1].byte_addr.back(), 0x808);
    EXPECT_TRUE(lst.lines[2].bytes.empty());
    EXPECT_EQ(lst.lines[2].address, -1);
    EXPECT_EQ(lst.lines[3].address, 0x809);
    EXPECT_EQ(lst.lines[3].cycles, 1);
    ASSERT_EQ(lst.symbols.size(), 1u);
    EXPECT_EQ(lst.symbols[0].name, "T");
    EXPECT_EQ(lst.symbols[0].value, 0x800u);
}

TEST(LspListing, LineNumbersPastFourDigits) {
    std::string src = ".DEVICE ZEV5602\n";
    for (int i = 0; i < 12000; ++i)
        src += i == 11000 ? " LD A,#300\n" : "; comment\n";
    korvatest::Result r = korvatest::assemble(src + " END\n");
    auto errs = read_console(r.out);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].line, 11002);
    EXPECT_EQ(errs[0].letter, 'V');
    EXPECT_EQ(errs[0].message, "Illegal Value");
}

TEST(LspListing, FatalErrorNamesNoLine) {
    for (const char *src : {" NOP\n END\n", ".DEVICE ZEV5602\n NOP\n.DEVICE ZEV5602\n END\n"}) {
        korvatest::Result r = korvatest::assemble(src);
        ASSERT_EQ(r.status, 255);
        auto errs = read_console(r.out);
        ASSERT_FALSE(errs.empty());
        EXPECT_TRUE(errs.back().fatal);
        EXPECT_EQ(errs.back().line, 0);
        EXPECT_EQ(errs.back().message, "ZEVx Device Selection Error");
        EXPECT_FALSE(read_listing(r.file("prog.prn")).complete);
    }
}

TEST(LspListing, TextLinesSplitAtLfOnly) {
    Text t(std::string("a\rb\r\nc\nd", 8));
    EXPECT_EQ(t.korva_lines(), 3u);
    EXPECT_EQ(t.korva_line(1), "a\rb");
    EXPECT_EQ(t.korva_line(2), "c");
    EXPECT_EQ(t.korva_line(3), "d");
    EXPECT_EQ(t.proto_lines(), 4u); // the protocol also ends a line at a lone CR
}

} // namespace
