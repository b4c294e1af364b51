// The object file: Intel HEX data records of at most 16 bytes, cut only by the
// 16th byte, a move of the load address (ORG, END with an operand) and the
// close, followed by the end record; every line ends in CR LF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

using namespace korvatest;

namespace {

// "DB 0,1,...,n-1" starting at first.
std::string db_run(unsigned first, unsigned n) {
    std::string s = "\tDB ";
    for (unsigned k = 0; k < n; k++)
        s += (k ? "," : "") + std::to_string(first + k);
    return s + "\n";
}

const std::string END_RECORD = ":00000001FF\r\n";

struct HexCase {
    const char *what;
    std::string body; // statements between the device line and END
    std::string hex;  // the whole object file
};

} // namespace

TEST(HexFile, RecordsOfARun) {
    // clang-format off
    const HexCase cases[] = {
        {"three bytes",          "\tDB 12H,34H,56H\n",
                                 ":0308000012345659\r\n" + END_RECORD},
        {"no bytes at all",      "",
                                 END_RECORD},
        {"no bytes, EQU and ORG","N\tEQU 5\n\tORG 900H\n",
                                 END_RECORD},
        {"upper-case digits",    "\tDB 0ABH,0CDH,0EFH\n",
                                 ":03080000ABCDEF8E\r\n" + END_RECORD},
        {"exactly 16 bytes",     db_run(0, 16),
                                 ":10080000000102030405060708090A0B0C0D0E0F70\r\n" + END_RECORD},
        {"17 bytes",             db_run(0, 17),
                                 ":10080000000102030405060708090A0B0C0D0E0F70\r\n"
                                 ":0108100010D7\r\n" + END_RECORD},
        {"second record sum",    "\tDB " + std::string("-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1") + "\n",
                                 ":10080000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF8\r\n"
                                 ":01081000FFE8\r\n" + END_RECORD},
        {"three records",        db_run(0x20, 37),
                                 ":10080000202122232425262728292A2B2C2D2E2F70\r\n"
                                 ":10081000303132333435363738393A3B3C3D3E3F60\r\n"
                                 ":05082000404142434489\r\n" + END_RECORD},
        {"lines share a record", "\tDB 1\n\tDB 2\n\tNOP\n",
                                 ":0308000001021CD6\r\n" + END_RECORD},
        {"ORG with bytes pending","\tDB 1,2\n\tORG 900H\n\tDB 3\n",
                                 ":020800000102F3\r\n:0109000003F3\r\n" + END_RECORD},
        {"ORG with none pending","\tORG 900H\n\tDB 1\n",
                                 ":0109000001F5\r\n" + END_RECORD},
        {"two ORGs in a row",    "\tORG 900H\n\tORG 0A00H\n\tDB 1\n",
                                 ":010A000001F4\r\n" + END_RECORD},
        {"two ORGs after bytes", "\tDB 1\n\tORG 900H\n\tORG 0A00H\n\tDB 2\n",
                                 ":0108000001F6\r\n:010A000002F3\r\n" + END_RECORD},
        // The object file follows pc only through ORG: a DEVICE line moves pc
        // back, but the bytes go on from the last load address.
        {"DEVICE does not seek", "\tDB 1,2\n\tDEVICE ZEV5602\n\tDB 3\n",
                                 ":03080000010203EF\r\n" + END_RECORD},
    };
    // clang-format on
    for (const HexCase &c : cases) {
        Result r = assemble(on_device(c.body));
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(r.file("prog.hex"), c.hex) << c.what;
    }
}

TEST(HexFile, EndOperandCutsThePendingRecordOnly) {
    // The operand writes the pending record early; the end record still
    // carries address 0000, so the file is the same as without the operand.
    const std::string expected = ":0108000001F6\r\n" + END_RECORD;
    Result plain = assemble(".DEVICE ZEV5602\n\tDB 1\n\tEND\n");
    Result with_operand = assemble(".DEVICE ZEV5602\n\tDB 1\n\tEND 0ABCH\n");
    EXPECT_EQ(plain.file("prog.hex"), expected);
    EXPECT_EQ(with_operand.file("prog.hex"), expected);
    EXPECT_EQ(with_operand.status, 0) << with_operand.out;
}

TEST(HexFile, FatalErrorKeepsOnlyRecordsWrittenSoFar) {
    // A second dotted device line ends the run in pass 2. A full record has
    // already been written at its 16th byte; pending bytes and the end record
    // never are.
    struct FatalCase {
        unsigned bytes;
        const char *hex;
    };
    // clang-format off
    const FatalCase cases[] = {
        {16, ":10080000000102030405060708090A0B0C0D0E0F70\r\n"},
        {15, ""},
        {17, ":10080000000102030405060708090A0B0C0D0E0F70\r\n"},
    };
    // clang-format on
    for (const FatalCase &c : cases) {
        Result r = assemble(".DEVICE ZEV5602\n" + db_run(0, c.bytes) + ".DEVICE ZEV5602\n\tEND\n");
        EXPECT_EQ(r.status, 255) << c.bytes << " bytes\n" << r.out;
        EXPECT_TRUE(r.has("prog.hex")) << c.bytes << " bytes";
        EXPECT_EQ(r.file("prog.hex"), c.hex) << c.bytes << " bytes";
    }
}

TEST(HexFile, AcceptedByAnIntelHexReader) {
    KORVA_NEED_TOOL("srec_info", "srecord");
    TempDir dir;
    dir.write("prog.asm", ".DEVICE ZEV5602\n" + db_run(0x20, 37) +
                              "\tNOP\n\tORG 900H\n\tDW 1234H,5678H\n\tLD A,#5\n\tEND\n");
    Result r = run_korva(dir, {"prog"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(hex_map(r.file("prog.hex")).size(), 37u + 1 + 4 + 2);
    std::string cmd = "cd '" + dir.path + "' && srec_info prog.hex -Intel >info.txt 2>&1";
    int rc = std::system(cmd.c_str());
    std::string info;
    {
        std::FILE *f = std::fopen(dir.at("info.txt").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char chunk[512];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            info.append(chunk, n);
        std::fclose(f);
    }
    EXPECT_EQ(rc, 0) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
}
