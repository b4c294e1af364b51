// The two build recipes of docs/building.md, run as the chapter prints them: a CMake project
// that finds korva installed in a fresh prefix (this build tree, installed there) and
// assembles with korva_add_program(), and the Makefile's pattern rule, with real cmake and
// make. Both must rebuild when a source changes, fail on errors, and never leave the .hex of
// a failed run behind, so that a second build tries again.
#include <gtest/gtest.h>

#include "harness.h"

#include <sys/stat.h>

#include <regex>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

using namespace korvatest;

namespace {

const std::string kSource = KORVA_SOURCE_DIR;
const std::string kKorva = KORVA_BINARY;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string quote(const std::string &s) {
    return "'" + s + "'";
}

// The fenced block after "<!-- test: NAME -->" in docs/building.md.
std::string recipe(const std::string &name) {
    std::string md = file_bytes(kSource + "/docs/building.md");
    std::string marker = "<!-- test: " + name + " -->\n";
    std::size_t at = md.find(marker);
    if (at == std::string::npos) return "";
    at = md.find('\n', at + marker.size()) + 1; // past the opening fence
    return md.substr(at, md.find("\n```", at) - at + 1);
}

std::string example(const std::string &name) {
    return file_bytes(kSource + "/examples/" + name);
}

// A source with an error on line 3 (an undefined label).
const std::string kBroken = ".DEVICE ZEV5602\n"
                            "        NOP\n"
                            "        JMP     NOWHERE\n"
                            "        END\n";

// Writes a source after what was built from it: file times in nanoseconds, as make, cmake
// and the file system keep them, tell the two apart.
// Writes a source anew, newer than every image already in dir: the clock that
// stamps files moves in ticks of a few milliseconds, in which korva can both
// have written an image and had its source rewritten, and make would then take
// the image for up to date.
void rewrite(const TempDir &dir, const std::string &rel, const std::string &text) {
    namespace fs = std::filesystem;
    dir.write(rel, text);
    fs::path path = dir.at(rel);
    fs::file_time_type own = fs::last_write_time(path), stamp = own;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir.path))
        if (e.is_regular_file() && e.path().extension() == ".hex" && e.last_write_time() >= stamp)
            stamp = e.last_write_time() + std::chrono::milliseconds(20);
    if (stamp != own) fs::last_write_time(path, stamp);
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

// The chapter's project, built with the given CMake generator.
static void consumer_project(const std::string &generator) {
    std::string project = recipe("CMakeLists.txt");
    ASSERT_NE(project.find("korva_add_program(blink SOURCE src/blink.asm)"), std::string::npos)
        << project;
    TempDir dir;
    std::string prefix = dir.at("prefix");
    std::string tree = kKorva.substr(0, kKorva.rfind('/'));
    Shell install = shell("cmake --install " + quote(tree) + " --prefix " + quote(prefix));
    ASSERT_EQ(install.status, 0) << install.out;

    // The chapter's project, and a second program beside it to show that the two work
    // directories are apart, read by a step that depends on its image file alone: with
    // make, the assembly step then runs in the build of both targets, at the same time
    // under -j, in one work directory.
    dir.write("app/CMakeLists.txt",
              project + "korva_add_program(table SOURCE src/table.asm)\n"
                        "file(GENERATE OUTPUT hexpath.txt CONTENT "
                        "\"$<TARGET_PROPERTY:table,KORVA_HEX>\")\n"
                        "add_custom_command(OUTPUT table.size COMMAND wc -c ${table_HEX} > "
                        "table.size DEPENDS ${table_HEX})\n"
                        "add_custom_target(table_size ALL DEPENDS table.size)\n");
    rewrite(dir, "app/src/blink.asm", example("blink5602.asm"));
    rewrite(dir, "app/src/table.asm", example("table5602.asm"));
    std::string build = dir.at("app/build");
    std::string configure = "cmake -S " + quote(dir.at("app")) + " -B " + quote(build) + " -G " +
                            quote(generator) + " -DCMAKE_PREFIX_PATH=" + quote(prefix);
    std::string make = "cmake --build " + quote(build) + " -j 4";
    Shell conf = shell(configure);
    ASSERT_EQ(conf.status, 0) << conf.out;
    Shell first = shell(make);
    ASSERT_EQ(first.status, 0) << first.out;
    // korva ran once for each program, however many targets read its image.
    EXPECT_EQ(count(first.out, "ZEVx Cross-Assembler"), 2) << first.out;
    std::string hex = build + "/korva/blink/blink.hex";
    EXPECT_EQ(file_bytes(hex), example("blink5602.hex"));
    EXPECT_EQ(file_bytes(build + "/korva/table/table.hex"), example("table5602.hex"));
    EXPECT_EQ(file_bytes(build + "/korva/blink/korvfin.tmp"), "No Errors\r\n");
    EXPECT_EQ(file_bytes(build + "/korva/table/korvfin.tmp"), "No Errors\r\n");
    EXPECT_EQ(file_bytes(build + "/hexpath.txt"), build + "/korva/table/table.hex");
    // The later step read the image through ${blink_HEX}.
    Shell sum = shell("sha256sum " + quote(hex));
    EXPECT_EQ(file_bytes(build + "/blink.sha256").substr(0, 64), sum.out.substr(0, 64));

    // Nothing changed: nothing is assembled again.
    Shell again = shell(make);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("Assembling"), std::string::npos) << again.out;

    // An error: the build fails with korva's message, and no blink.hex is left; a second
    // build tries again and fails again.
    rewrite(dir, "app/src/blink.asm", kBroken);
    for (int round = 0; round < 2; round++) {
        Shell broken = shell(make);
        EXPECT_NE(broken.status, 0) << broken.out;
        EXPECT_EQ(count(broken.out, "ERROR blink.asm - line    3: U, Undefined Label"), 1)
            << broken.out;
        EXPECT_NE(broken.out.find("blink.hex was removed"), std::string::npos) << broken.out;
        EXPECT_FALSE(exists(hex)) << "round " << round;
        EXPECT_TRUE(exists(build + "/korva/blink/blink.prn"));
    }
    // A fatal error is a failure as well.
    rewrite(dir, "app/src/blink.asm", "        NOP\n        END\n");
    Shell fatal = shell(make);
    EXPECT_NE(fatal.status, 0) << fatal.out;
    EXPECT_NE(fatal.out.find("a fatal error"), std::string::npos) << fatal.out;
    EXPECT_FALSE(exists(hex));

    // Fixed: the image is back, and so is its checksum.
    rewrite(dir, "app/src/blink.asm", example("blink5602.asm"));
    Shell fixed = shell(make);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_EQ(file_bytes(hex), example("blink5602.hex"));
    EXPECT_EQ(file_bytes(build + "/blink.sha256").substr(0, 64), sum.out.substr(0, 64));
}

TEST(CMakePackage, ConsumerProjectWithMake) {
    KORVA_NEED_TOOL("cmake", "cmake");
    KORVA_NEED_TOOL("make", "make");
    consumer_project("Unix Makefiles");
}

// Ninja, unlike make, keeps the outputs of a failed command: korva_add_program() removes the
// .hex itself.
TEST(CMakePackage, ConsumerProjectWithNinja) {
    KORVA_NEED_TOOL("cmake", "cmake");
    KORVA_NEED_TOOL("ninja", "ninja-build");
    consumer_project("Ninja");
}

TEST(CMakePackage, VersionFileRefusesAnotherMajorVersion) {
    KORVA_NEED_TOOL("cmake", "cmake");
    TempDir dir;
    std::string tree = kKorva.substr(0, kKorva.rfind('/'));
    Shell install = shell("cmake --install " + quote(tree) + " --prefix " + quote(dir.at("p")));
    ASSERT_EQ(install.status, 0) << install.out;
    struct Case {
        const char *wanted;
        bool found;
    } cases[] = {{"1.0", true}, {"1.0.0", true}, {"2.0", false}, {"1.1", false}};
    for (const Case &c : cases) {
        dir.write("c/CMakeLists.txt", std::string("cmake_minimum_required(VERSION 3.20)\n"
                                                  "project(c NONE)\n"
                                                  "find_package(korva ") +
                                          c.wanted +
                                          " REQUIRED)\n"
                                          "message(STATUS \"korva ${korva_VERSION}\")\n");
        Shell conf =
            shell("rm -rf " + quote(dir.at("c/b")) + " && cmake -S " + quote(dir.at("c")) + " -B " +
                  quote(dir.at("c/b")) + " -DCMAKE_PREFIX_PATH=" + quote(dir.at("p")));
        EXPECT_EQ(conf.status == 0, c.found) << c.wanted << "\n" << conf.out;
        if (c.found) {
            EXPECT_NE(conf.out.find("korva 1.0.0"), std::string::npos) << conf.out;
        }
    }
}

TEST(CMakePackage, KorvaAddProgramRefusesBadArguments) {
    KORVA_NEED_TOOL("cmake", "cmake");
    TempDir dir;
    std::string tree = kKorva.substr(0, kKorva.rfind('/'));
    Shell install = shell("cmake --install " + quote(tree) + " --prefix " + quote(dir.at("p")));
    ASSERT_EQ(install.status, 0) << install.out;
    const struct {
        const char *call, *message;
    } cases[] = {
        {"korva_add_program(blink)", "korva_add_program(blink): SOURCE is missing"},
        {"korva_add_program(blink SOURCE a.asm EXTRA)", "unknown arguments EXTRA"},
        {"korva_add_program(sub/blink SOURCE a.asm)", "the name is a file name"},
    };
    for (const auto &c : cases) {
        dir.write("c/CMakeLists.txt", std::string("cmake_minimum_required(VERSION 3.20)\n"
                                                  "project(c NONE)\n"
                                                  "find_package(korva 1.0 REQUIRED)\n") +
                                          c.call + "\n");
        Shell conf =
            shell("rm -rf " + quote(dir.at("c/b")) + " && cmake -S " + quote(dir.at("c")) + " -B " +
                  quote(dir.at("c/b")) + " -DCMAKE_PREFIX_PATH=" + quote(dir.at("p")));
        EXPECT_NE(conf.status, 0) << c.call;
        EXPECT_NE(conf.out.find(c.message), std::string::npos) << conf.out;
    }
}

TEST(MakeRecipe, AFailedRunLeavesNoImageAndTheNextMakeTriesAgain) {
    KORVA_NEED_TOOL("make", "make");
    std::string makefile = recipe("Makefile");
    ASSERT_NE(makefile.find(".DELETE_ON_ERROR:"), std::string::npos) << makefile;
    TempDir dir;
    dir.write("Makefile", makefile);
    rewrite(dir, "blink.asm", example("blink5602.asm"));
    rewrite(dir, "table.asm", example("table5602.asm"));
    std::string make = "cd " + quote(dir.path) + " && make -j 2 KORVA=" + quote(kKorva);

    Shell first = shell(make);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(file_bytes(dir.at("build/blink/blink.hex")), example("blink5602.hex"));
    EXPECT_EQ(file_bytes(dir.at("build/table/table.hex")), example("table5602.hex"));
    // Each program ran in its own directory, with its own summary files.
    EXPECT_EQ(file_bytes(dir.at("build/blink/korvfin.tmp")), "No Errors\r\n");
    EXPECT_EQ(file_bytes(dir.at("build/table/korvfin.tmp")), "No Errors\r\n");
    Shell nothing = shell(make);
    EXPECT_EQ(nothing.status, 0) << nothing.out;
    EXPECT_EQ(count(nothing.out, "ZEVx Cross-Assembler"), 0) << nothing.out;

    // table.asm gets an error: its good image of before goes, blink's stays; the second make
    // runs korva again instead of saying there is nothing to do.
    rewrite(dir, "table.asm", kBroken);
    for (int round = 0; round < 2; round++) {
        Shell broken = shell(make);
        EXPECT_NE(broken.status, 0) << broken.out;
        EXPECT_EQ(count(broken.out, "ERROR table.asm - line    3: U, Undefined Label"), 1)
            << broken.out;
        EXPECT_FALSE(exists(dir.at("build/table/table.hex"))) << "round " << round;
        EXPECT_EQ(file_bytes(dir.at("build/table/korvfin.tmp")), "1 Error(s)\r\n");
        EXPECT_EQ(file_bytes(dir.at("build/blink/blink.hex")), example("blink5602.hex"));
    }

    rewrite(dir, "table.asm", example("table5602.asm"));
    Shell fixed = shell(make);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_EQ(count(fixed.out, "ZEVx Cross-Assembler"), 1) << fixed.out;
    EXPECT_EQ(file_bytes(dir.at("build/table/table.hex")), example("table5602.hex"));
}

// Without GoogleTest the programs are built and the tests left out, with a message that
// says so; a build that requires every tool (as CI's) stops at the configuration instead.
TEST(BuildWithoutGoogleTest, ProgramsBuildAndTestsAreLeftOut) {
    KORVA_NEED_TOOL("cmake", "cmake");
    TempDir dir;
    std::string configure = "cmake -S " + quote(kSource) + " -B " + quote(dir.at("b")) +
                            " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DKORVA_WEB=OFF"
                            " -DKORVA_WINDOWS=OFF -DKORVA_LTO=OFF";
    Shell plain = shell(configure + " 2>&1");
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("GoogleTest not found: the tests are left out"), std::string::npos)
        << plain.out;
    Shell build = shell("cmake --build " + quote(dir.at("b")) + " -j 4 --target korva korva-dis");
    ASSERT_EQ(build.status, 0) << build.out;
    Shell version = shell(quote(dir.at("b/korva-dis")) + " --version");
    EXPECT_EQ(version.out, "korva-dis 1.0.0\n");
    Shell tests = shell("ctest --test-dir " + quote(dir.at("b")) + " -N");
    EXPECT_NE(tests.out.find("Total Tests: 0"), std::string::npos) << tests.out;

    Shell required =
        shell(configure + " -B " + quote(dir.at("r")) + " -DKORVA_REQUIRE_TOOLS=ON 2>&1");
    EXPECT_NE(required.status, 0) << required.out;
    EXPECT_NE(required.out.find("GoogleTest is missing"), std::string::npos) << required.out;
}
