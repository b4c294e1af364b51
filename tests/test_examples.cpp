// The example programs under examples/: each assembles clean, and a copy assembled in a
// temporary directory gives exactly the committed .hex and .prn files.
#include <gtest/gtest.h>

#include "harness.h"


#include <algorithm>
#include <fstream>
#include <sstream>

using namespace korvatest;

namespace {

const std::string kExamples = std::string(KORVA_SOURCE_DIR) + "/examples/";

std::vector<std::string> programs() {
    std::vector<std::string> names = files_ending(kExamples, ".asm");
    for (std::string &n : names)
        n.erase(n.size() - 4);
    return names;
}

bool all_crlf(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return true;
}

} // namespace

TEST(Examples, AssembleCleanToTheCommittedFiles) {
    std::vector<std::string> names = programs();
    // The README's Quick start and the build's example target use this one.
    ASSERT_NE(std::find(names.begin(), names.end(), "blink5602"), names.end());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        dir.write(name + ".asm", file_bytes(kExamples + name + ".asm"));
        Result r = run_korva(dir, {name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(error_letters(r.out), "");
        EXPECT_NE(r.out.find("\nNo Errors\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.file("korvfin.tmp"), "No Errors\r\n");
        std::string hex = file_bytes(kExamples + name + ".hex");
        std::string prn = file_bytes(kExamples + name + ".prn");
        ASSERT_FALSE(hex.empty()) << "no committed " << name << ".hex";
        ASSERT_FALSE(prn.empty()) << "no committed " << name << ".prn";
        EXPECT_EQ(r.file(name + ".hex"), hex);
        EXPECT_EQ(r.file(name + ".prn"), prn);
        // The committed files keep their CR LF line ends (a checkout that turned them
        // into LF would fail the comparisons above with a less telling message).
        EXPECT_TRUE(all_crlf(hex)) << name << ".hex has a bare LF";
        EXPECT_TRUE(all_crlf(prn)) << name << ".prn has a bare LF";
    }
}

// Each program is written for one device; both devices are covered.
TEST(Examples, EachSelectsItsDeviceFirst) {
    for (const std::string &name : programs()) {
        std::string src = file_bytes(kExamples + name + ".asm");
        std::istringstream in(src);
        std::string line;
        while (std::getline(in, line) && (line.empty() || line[0] == ';')) {
        }
        std::string device = name.find("5501") != std::string::npos ? "ZEV5501" : "ZEV5602";
        EXPECT_EQ(line, ".DEVICE " + device) << name;
    }
}
