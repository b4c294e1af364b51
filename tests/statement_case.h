// One instruction statement assembled end to end: the statement, indented,
// after the device selection, followed by a label whose DW stores its own
// address, so the hex file shows the statement's bytes and then the address
// where the next statement starts.
#ifndef KORVA_TESTS_STATEMENT_CASE_H
#define KORVA_TESTS_STATEMENT_CASE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace korvatest {

struct Case {
    const char *stmt;  // the statement, written indented
    const char *dev;   // device selected before it
    const char *bytes; // its object bytes, e.g. "51 05"
    char err;          // the line's error letter, or 0
};

const char *const D2 = "ZEV5602";
const char *const D1 = "ZEV5501";

inline unsigned start_of(const std::string &dev) {
    return dev == "ZEV5501" ? 0xC00 : 0x800;
}

inline std::string word_bytes(unsigned w) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X %02X", w & 0xFF, (w >> 8) & 0xFF);
    return s;
}

inline void check(const Case &c) {
    SCOPED_TRACE(std::string(c.stmt) + " on " + c.dev);
    Result r = assemble(on_device("\t" + std::string(c.stmt) + "\nNEXT:\tDW NEXT\n", c.dev));
    std::string want = c.bytes;
    unsigned n = static_cast<unsigned>((want.size() + 1) / 3);
    std::string hex = r.file("prog.hex");
    EXPECT_EQ(hex_string(hex_bytes(hex)), want + " " + word_bytes(start_of(c.dev) + n));
    auto m = hex_map(hex);
    if (!m.empty()) {
        EXPECT_EQ(m.begin()->first, start_of(c.dev));
    }
    EXPECT_EQ(error_letters(r.out), c.err ? std::string(1, c.err) : std::string());
    EXPECT_EQ(r.status, c.err ? 1 : 0) << r.out;
}

inline void check_all(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        check(c);
}

// One statement per row, all in one source: the cycle column (columns 5 to 9)
// and the error letter (column 1) of its listing row.
struct CycleRow {
    const char *stmt;
    const char *cycles;
    char err; // ' ' when none
};

inline void check_cycles(const std::vector<CycleRow> &rows) {
    std::string body;
    for (const CycleRow &row : rows)
        body += std::string("\t") + row.stmt + "\n";
    Result r = assemble(on_device(body));
    std::vector<std::string> listing = listing_rows(r.file("prog.prn"));
    for (const CycleRow &row : rows) {
        SCOPED_TRACE(row.stmt);
        std::string text = std::string("\t") + row.stmt;
        const std::string *found = nullptr;
        for (const std::string &l : listing)
            if (l.size() >= 28 && l.substr(28) == text) found = &l;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->substr(4, 5), row.cycles);
        EXPECT_EQ((*found)[0], row.err);
    }
}

} // namespace korvatest

#endif
