// Replays every tests/regress/*.asm through the real binary (the sanitized one
// in a sanitizer build). Each run must end by itself in bounded time with an
// exit status, no signal and no sanitizer report; where the file's first line
// names an outcome ("; expect: status N letters XYZ"), that outcome too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "regress/bounded_run.h"

using namespace korvatest;

namespace {

const std::string REGRESS_DIR = std::string(KORVA_SOURCE_DIR) + "/tests/regress";

std::vector<std::string> regress_sources() { return files_ending(REGRESS_DIR, ".asm"); }

struct Expectation {
    bool has_status = false, has_letters = false;
    int status = 0;
    std::string letters;
};

// "; expect: status 1 letters (U" on the first line.
Expectation expectation_of(const std::string &source) {
    Expectation e;
    std::string first = source.substr(0, source.find('\n'));
    const std::string tag = "; expect:";
    if (first.compare(0, tag.size(), tag) != 0) return e;
    std::istringstream in(first.substr(tag.size()));
    std::string word;
    while (in >> word) {
        if (word == "status") {
            e.has_status = static_cast<bool>(in >> e.status);
        } else if (word == "letters") {
            e.has_letters = true;
            if (!(in >> e.letters)) e.letters.clear();
        }
    }
    return e;
}

class Regress : public ::testing::TestWithParam<std::string> {};

TEST_P(Regress, EndsWithAStatusAndTheNamedOutcome) {
    std::string source = file_bytes(REGRESS_DIR + "/" + GetParam());
    TempDir dir;
    dir.write("prog.asm", source);
    BoundedRun r = run_bounded(dir.path, {"prog"}, 30);
    EXPECT_FALSE(r.timed_out) << "no end within 30 s";
    EXPECT_EQ(r.signal, 0) << r.err.substr(0, 4000);
    EXPECT_GE(r.status, 0);
    EXPECT_LE(r.status, 255);
    EXPECT_EQ(r.err, "") << "a sanitizer or the program wrote to standard error";
    Expectation e = expectation_of(source);
    if (e.has_status) {
        EXPECT_EQ(r.status, e.status) << r.out;
    }
    if (e.has_letters) {
        EXPECT_EQ(error_letters(r.out), e.letters) << r.out;
    }
    if (r.status != 255) {
        EXPECT_NE(file_bytes(dir.at("prog.hex")).find(":00000001FF\r\n"), std::string::npos);
    }
}

std::string param_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param.substr(0, info.param.size() - 4);
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Sources, Regress, ::testing::ValuesIn(regress_sources()), param_name);

TEST(RegressSet, IsNotEmpty) {
    EXPECT_FALSE(regress_sources().empty()) << REGRESS_DIR;
}

} // namespace
