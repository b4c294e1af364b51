// The pseudo-operations DB, DW, EQU, ORG, END and DEVICE: their bytes, the
// addresses they list, the error letters they raise, and the device record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

using namespace korvatest;

namespace {

const char BANNER[] = "\nQUENDRIK\nZEVx Cross-Assembler V1.0.0, December 2026\n\n";

// The object bytes as runs of consecutive addresses: "0800 01 02 / 0900 03".
std::string layout(const std::string &hex) {
    std::map<unsigned, unsigned> m = hex_map(hex);
    std::string s;
    unsigned next = ~0u;
    char buf[8];
    for (const auto &ab : m) {
        if (ab.first != next) {
            std::snprintf(buf, sizeof buf, "%04X", ab.first);
            s += (s.empty() ? "" : " / ") + std::string(buf);
        }
        std::snprintf(buf, sizeof buf, " %02X", ab.second);
        s += buf;
        next = ab.first + 1;
    }
    return s;
}

// The listed address (columns 10-13) of the row that shows the source text
// line, or "(no row)".
std::string listed_address(const Result &r, const std::string &line) {
    for (const std::string &row : listing_rows(r.file("prog.prn")))
        if (row.size() >= 28 && row.compare(28, std::string::npos, line) == 0)
            return row.substr(9, 4);
    return "(no row)";
}

// "DB 0,1,...,n-1" (values taken modulo 256).
std::string db_run(unsigned n) {
    std::string s = "\tDB ";
    for (unsigned k = 0; k < n; k++)
        s += (k ? "," : "") + std::to_string(k % 256);
    return s + "\n";
}

int status_for(const std::string &letters) {
    return static_cast<int>(letters.size());
}

} // namespace

// Bytes and errors of single data statements (the bytes in file order).
TEST(PseudoOps, DataStatements) {
    struct Case {
        const char *body;
        const char *bytes;
        const char *letters;
    };
    // clang-format off
    const Case cases[] = {
        {"\tDB 1,2,3\n",                     "01 02 03",             ""},
        {"\tDB \"ABC\"\n",                   "41 42 43",             ""},
        {"\tDB 'ABC'\n",                     "41 42 43",             ""},
        {"\tDB \"AB\",5\n",                  "41 42 05",             ""},
        {"\tDB 5,'AB'\n",                    "05 41 42",             ""},
        {"\tDB \"AB\"  ; text\n",            "41 42",                ""},
        {"\tDB 255\n",                       "FF",                   ""},
        {"\tDB -1\n",                        "FF",                   ""},
        {"\tDB -128\n",                      "80",                   ""},
        {"\tDB 256\n",                       "00",                   "V"},
        {"\tDB -129\n",                      "00",                   "V"},
        {"\tDB 1,300,3\n",                   "01 00 03",             "V"},
        {"\tDB 'A'+1\n",                     "42",                   ""},
        {"\tDB 'AB'+1\n",                    "00",                   "V"},
        {"\tDB ,5\n",                        "00 05",                ""},
        {"\tDB 1,\n",                        "01 00",                "E"},
        {"\tDB\n",                           "00",                   "E"},
        {"\tDW\n",                           "00 00",                "E"},
        {"\tDW ,5\n",                        "00 00 05 00",          ""},
        {"\tDW 1234H\n",                     "34 12",                ""},
        {"\tDW 1234H,-2\n",                  "34 12 FE FF",          ""},
        // The first token is read before the expression, which clears the
        // error flag: the value accumulated by the bad number stands.
        {"\tDW 1AB\n",                       "0C 00",                "D"},
        {"\tDB 1AB\n",                       "0C",                   "D"},
        {"\tDW 1+1AB\n",                     "00 00",                "D"},
        // Range checks test the statement's start address only.
        {"\tORG 0FFFH\n\tDW 1\n",            "01 00",                "V"},
        {"\tORG 0FFEH\n\tDW 1\n",            "01 00",                ""},
        {"\tORG 0FFEH\n\tDW 1,2\n",          "01 00 02 00",          ""},
        {"\tORG 0FFFH\n\tDB 1,2\n",          "01 02",                ""},
        {"\tORG 0FFFH\n\tDB 1,2\n\tDB 3\n",  "01 02 03",             "V"},
        {"\tORG 0FFFH\n\tDB 'AB'\n\tDB 'CD'\n", "41 42 43 44",       ""},
        {"\tORG 0FFFH\n\tDB 'AB'\n\tDB 'C'+1\n", "41 42 44",         "V"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = assemble(on_device(c.body));
        EXPECT_EQ(hex_string(hex_bytes(r.file("prog.hex"))), c.bytes) << c.body;
        EXPECT_EQ(error_letters(r.out), c.letters) << c.body << r.out;
        EXPECT_EQ(r.status, status_for(c.letters)) << c.body;
    }
}

// Whole sources: error letters, where the bytes land, and the address listed
// on one row.
TEST(PseudoOps, StatementsInContext) {
    struct Case {
        std::string source;
        const char *letters;
        std::string bytes; // layout() of the object file
        const char *row;   // source text of the row whose address is checked
        const char *address;
    };
    const std::string d5602 = ".DEVICE ZEV5602\n";
    // clang-format off
    const Case cases[] = {
        // EQU
        {d5602 + "\tEQU 5\n\tEND\n",                          "L", "",                "\tEQU 5",          "0800"},
        {d5602 + "N3\tEQU 1234H\n\tDW N3\n\tEND\n",             "",  "0800 34 12",        "N3\tEQU 1234H",    "1234"},
        {d5602 + "N1\tEQU 5\n\tDB N1\nN1\tEQU 6\n\tDB N1\n\tEND\n",
                                                              "M", "0800 05 05",      "N1\tEQU 6",        "0006"},
        {d5602 + "N1\tEQU 5\nN1\tEQU 5\n\tDB N1\n\tEND\n",      "",  "0800 05",         "N1\tEQU 5",        "0005"},
        {d5602 + "\tDB 1,2\nN2\tEQU LATER+10H\nLATER\tDB N2\n\tEND\n",
                                                              "P", "0800 01 02 00",   "N2\tEQU LATER+10H","0812"},
        // ORG
        {d5602 + "\tORG 900H\n\tDB 1\n\tEND\n",                 "",  "0900 01",         "\tORG 900H",       "0900"},
        {".DEVICE ZEV5501\n\tORG 800H\n\tDB 1\n\tEND\n",        "V", "0800 01",         "\tDB 1",           "0800"},
        {d5602 + "\tORG 1000H\n\tEND\n",                        "V", "",                "\tORG 1000H",      "1000"},
        {d5602 + "HERE\tORG 900H\n\tDW HERE\n\tEND\n",          "",  "0900 00 09",      "HERE\tORG 900H",   "0900"},
        {d5602 + "\tDB 1\nL2\tORG FWD\nFWD\tDB 2\n\tDW L2\n\tEND\n",
                                                              "P", "0800 01 02 01 08","L2\tORG FWD",      "0801"},
        // In pass 2 the lower bound of ORG is the load address of the hex
        // record being gathered.
        {d5602 + "\tORG 900H\n\tDB 1,2,3\n\tORG 850H\n\tDB 4\n\tEND\n",
                                                              "V", "0850 04 / 0900 01 02 03",
                                                                                      "\tORG 850H",       "0850"},
        {d5602 + db_run(16) + "\tORG 808H\n\tEND\n",            "V",
         "0800 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",                      "\tORG 808H",       "0808"},
        {d5602 + db_run(15) + "\tORG 808H\n\tEND\n",            "",
         "0800 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E",                         "\tORG 808H",       "0808"},
        // END
        {d5602 + "\tDB 1\n\tEND\n",                             "",  "0800 01",         "\tEND",            "0801"},
        {d5602 + "\tDB 1\n\tEND 0ABCH\n",                       "",  "0800 01",         "\tEND 0ABCH",      "0ABC"},
        {d5602 + "\tEND\n\tDB 1\n",                             "",  "",                "\tEND",            "0800"},
        // DEVICE
        {".DEVICE ZEV5501\n\tNOP\n\tEND\n",                     "",  "0C00 1C",         ".DEVICE ZEV5501",  "0C00"},
        {".device zev5501\n\tNOP\n\tEND\n",                     "",  "0C00 1C",         "\tNOP",            "0C00"},
        {".Device Zev5602\n\tNOP\n\tEND\n",                     "",  "0800 1C",         "\tNOP",            "0800"},
        {d5602 + "LBL\tDEVICE ZEV5602\n\tDW LBL\n\tEND\n",      "U", "0800 00 00",      "\tDW LBL",         "0800"},
        // DEVICE in pass 2 moves pc to the load address of the record being
        // gathered, which the 16-byte record has advanced to 0810.
        {d5602 + db_run(16) + "\tDEVICE ZEV5602\nL1\tDB 1\n\tEND\n", "M",
         "0800 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 01",                   "L1\tDB 1",         "0810"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = assemble(c.source);
        EXPECT_EQ(error_letters(r.out), c.letters) << c.source << r.out;
        EXPECT_EQ(r.status, status_for(c.letters)) << c.source;
        EXPECT_EQ(layout(r.file("prog.hex")), c.bytes) << c.source;
        EXPECT_EQ(listed_address(r, c.row), c.address) << c.source;
    }
}

TEST(PseudoOps, SecondEquWithOtherValueReportsItsOwnLine) {
    Result r = assemble(on_device("N1\tEQU 5\n\tNOP\nN1\tEQU 6\n"));
    EXPECT_NE(r.out.find("ERROR prog.asm - line    4: M, Multiple Label Definition\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.file("prog.prn").find("0005   N1"), std::string::npos);
}

TEST(PseudoOps, EquOfForwardLabelKeepsValueZero) {
    Result r = assemble(on_device("\tDB 1,2\nN2\tEQU LATER+10H\nLATER\tNOP\n"));
    EXPECT_EQ(error_letters(r.out), "P") << r.out;
    std::string prn = r.file("prog.prn");
    EXPECT_NE(prn.find("0000   N2              "), std::string::npos) << prn;
    EXPECT_NE(prn.find("0802   LATER           "), std::string::npos) << prn;
}

TEST(PseudoOps, UnknownDeviceStopsAtTheNextStatement) {
    // clang-format off
    const char *sources[] = {
        ".DEVICE\n\tNOP\n\tEND\n",
        ".DEVICE ZEV9999\n\tNOP\n\tEND\n",
        ".DEVICE ZEV56021\n\tDB 1\n\tEND\n",
    };
    // clang-format on
    for (const char *src : sources) {
        Result r = assemble(src);
        EXPECT_EQ(r.status, 255) << src;
        EXPECT_EQ(r.out, std::string(BANNER) + "prog.asm\n\n"
                                               "ERROR prog.asm - line    1: L, Illegal Label\n"
                                               "Fatal Error -- ZEVx Device Selection Error\n")
            << src;
        EXPECT_EQ(r.file("korvfin.tmp"), "Fatal Error -- ZEVx Device Selection Error\r\n") << src;
    }
}

TEST(PseudoOps, UnknownDeviceLeavesTheRecordUnchanged) {
    // After an unknown name a dotted device line selects again; the failed
    // line moved pc to the start of the device already selected.
    Result r = assemble(".DEVICE ZEV5501\n\tDEVICE FOO\n.DEVICE ZEV5501\n\tNOP\n\tEND\n");
    EXPECT_EQ(error_letters(r.out), "L") << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listed_address(r, "\tDEVICE FOO"), "0C00");
    EXPECT_EQ(layout(r.file("prog.hex")), "0C00 1C");
}

// A statement keeps at most 255 bytes, the same number in both passes; the
// byte that would be the 256th raises V.
TEST(PseudoOps, DataStatementStopsAt255Bytes) {
    std::vector<unsigned> db300, dw200, commas, strings;
    for (unsigned k = 0; k < 255; k++)
        db300.push_back(k);
    for (unsigned k = 0; k < 127; k++) {
        dw200.push_back(k);
        dw200.push_back(0xA0);
    }
    dw200.push_back(127); // the split word keeps its low byte
    commas.assign(255, 0);
    strings.assign(200, 0x61);
    strings.insert(strings.end(), 55, 0x62);

    std::string dw = "\tDW ";
    for (unsigned k = 0; k < 200; k++)
        dw += (k ? "," : "") + std::to_string(0xA000 + k);
    struct Case {
        const char *what;
        std::string statement;
        const std::vector<unsigned> &bytes;
    };
    const Case cases[] = {
        {"DB of 300 values", db_run(300), db300},
        {"DW of 200 words", dw + "\n", dw200},
        {"DB and 10000 commas", "\tDB " + std::string(10000, ',') + "\n", commas},
        {"DB of two long strings",
         "\tDB '" + std::string(200, 'a') + "','" + std::string(200, 'b') + "'\n", strings},
    };
    for (const Case &c : cases) {
        Result r = assemble(on_device(c.statement + "L1\tDB 0AAH\n\tDW L1\n"));
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_EQ(error_letters(r.out), "V") << c.what << "\n" << r.out;
        std::vector<unsigned> want = c.bytes;
        want.push_back(0xAA); // L1 at 08FF in both passes: no M
        want.push_back(0xFF);
        want.push_back(0x08);
        std::map<unsigned, unsigned> got = hex_map(r.file("prog.hex"));
        std::vector<unsigned> at_0800;
        for (unsigned a = 0x800; got.count(a); a++)
            at_0800.push_back(got[a]);
        EXPECT_EQ(got.size(), want.size()) << c.what;
        EXPECT_EQ(hex_string(at_0800), hex_string(want)) << c.what;
        EXPECT_EQ(listed_address(r, "L1\tDB 0AAH"), "08FF") << c.what;
    }
}

TEST(PseudoOps, CleanRunSummary) {
    Result r = assemble(".DEVICE ZEV5602\n\tDB 1,2\n\tEND\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(BANNER) + "prog.asm\n\nNo Errors\n");
    EXPECT_EQ(r.file("korvfin.tmp"), "No Errors\r\n");
    EXPECT_FALSE(r.has("korverr.tmp"));
    EXPECT_EQ(r.file("prog.hex"), ":020800000102F3\r\n:00000001FF\r\n");
}
