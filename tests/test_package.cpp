// Installation and the Debian package: a build tree of its own (tests off, Release) is
// configured from the source tree, its programs are built, installed into a staging prefix and
// packaged with "cpack -G DEB"; the staged files and the package's contents are checked.
#include <gtest/gtest.h>

#include "harness.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

using namespace korvatest;

namespace {

// Uses stat, which follows symbolic links, so a link to a regular file counts too; a missing path
// or a directory gives false.
bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Single quotes keep blanks and shell characters in a path literal. Nothing is escaped, so the
// text must not contain a single quote itself.
std::string quote(const std::string &s) {
    return "'" + s + "'";
}

// Configures, builds, installs and packs once for the whole suite, since that is slow; the tests
// only read the shared static results. SetUp turns the recorded state into a skip, a failure or a
// run.
class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning before dir_ is set leaves it null, which SetUp reads as a reason to skip.
        if (!have_tool("cmake") || !have_tool("cpack")) return;
        dir_ = std::make_unique<TempDir>();
        build_ = dir_->at("build");
        stage_ = dir_->at("stage");
        std::string src = KORVA_SOURCE_DIR;
        // The steps are chained with &&, so the first failure stops the rest and one status covers
        // them all.
        log_ = shell("cmake -S " + quote(src) + " -B " + quote(build_) +
                     " -DKORVA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release && cmake --build " +
                     quote(build_) + " -j 4 && cmake --install " + quote(build_) + " --prefix " +
                     quote(stage_));
        if (log_.status != 0) return;
        // cpack reads the configuration that CMake wrote into the build tree and leaves the .deb
        // there, where the package test looks for it.
        Shell pack = shell("cd " + quote(build_) + " && cpack -G DEB");
        log_.out += pack.out;
        // Kept apart from built_, so a packaging failure fails the package test but not the
        // install test.
        packed_ = pack.status == 0;
        built_ = true;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "cmake or cpack is not installed";
        ASSERT_TRUE(built_) << log_.out;
    }
    static std::unique_ptr<TempDir> dir_;
    static std::string build_, stage_;
    static Shell log_;
    static bool built_, packed_;
};

std::unique_ptr<TempDir> Package::dir_;
std::string Package::build_, Package::stage_;
Shell Package::log_{-1, ""};
bool Package::built_ = false, Package::packed_ = false;

} // namespace

TEST_F(Package, InstallPutsEachFileInItsPlace) {
    for (const char *rel : {"bin/korva", "share/man/man1/korva.1", "share/doc/korva/manual.md",
                            "share/doc/korva/LICENSE", "share/doc/korva/copyright",
                            "share/doc/korva/README.md", "share/doc/korva/examples/blink5602.asm"})
        EXPECT_TRUE(is_file(stage_ + "/" + rel)) << rel << "\n" << log_.out;
    std::string src = KORVA_SOURCE_DIR;
    EXPECT_EQ(file_bytes(stage_ + "/share/doc/korva/manual.md"),
              file_bytes(src + "/docs/manual.md"));
    EXPECT_EQ(file_bytes(stage_ + "/share/doc/korva/copyright"), file_bytes(src + "/LICENSE"));
    // The installed binary is a working korva: it assembles an installed example.
    Shell run = shell("cd " + quote(dir_->path) + " && cp " +
                      quote(stage_ + "/share/doc/korva/examples/blink5602.asm") + " . && " +
                      quote(stage_ + "/bin/korva") + " blink5602");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nNo Errors\n"), std::string::npos) << run.out;
}

TEST_F(Package, DebHoldsTheBinaryManPageManualAndLicence) {
    if (!have_tool("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    ASSERT_TRUE(packed_) << log_.out;
    Shell find = shell("ls " + quote(build_) + "/*.deb");
    ASSERT_EQ(find.status, 0) << find.out;
    // Takes the first path if several match; without a newline, find gives npos and substr keeps
    // the whole output.
    std::string deb = find.out.substr(0, find.out.find('\n'));
    EXPECT_NE(deb.find("korva_1.0.0_"), std::string::npos) << deb;

    Shell list = shell("dpkg-deb -c " + quote(deb));
    ASSERT_EQ(list.status, 0) << list.out;
    // The blank before and the newline after each path make it match a whole listing entry, not
    // part of a longer name.
    for (const char *path :
         {"./usr/bin/korva", "./usr/share/man/man1/korva.1", "./usr/share/doc/korva/manual.md",
          "./usr/share/doc/korva/copyright", "./usr/share/doc/korva/LICENSE"})
        EXPECT_NE(list.out.find(std::string(" ") + path + "\n"), std::string::npos)
            << path << " missing from:\n"
            << list.out;
    // The leading dash means a regular file, so directories, which start with d, cannot satisfy
    // this.
    EXPECT_NE(list.out.find("-rwxr-xr-x root/root"), std::string::npos) << list.out;
    // Nothing of the build or the tests leaks into the package.
    EXPECT_EQ(list.out.find("test_"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("/usr/include"), std::string::npos) << list.out;
    // The newline ties the suffix to the end of a path, so only names ending in .a match.
    EXPECT_EQ(list.out.find(".a\n"), std::string::npos) << list.out;

    // Returns only the first line of a control field, which for Description is the synopsis.
    auto field = [&](const std::string &name) {
        Shell f = shell("dpkg-deb -f " + quote(deb) + " " + name);
        return f.out.substr(0, f.out.find('\n'));
    };
    EXPECT_EQ(field("Package"), "korva");
    EXPECT_EQ(field("Version"), "1.0.0");
    EXPECT_EQ(field("Maintainer"), "The korva developers");
    EXPECT_NE(field("Description").find("ZEVx"), std::string::npos);

    // The licence in the package is the MIT licence of the korva developers.
    Shell copyright = shell("dpkg-deb --fsys-tarfile " + quote(deb) +
                            " | tar -xOf - ./usr/share/doc/korva/copyright");
    EXPECT_NE(copyright.out.find("MIT License"), std::string::npos) << copyright.out;
    EXPECT_NE(copyright.out.find("Copyright (c) 2026 The korva developers"), std::string::npos);
}
