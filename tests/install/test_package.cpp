// Installation and the Debian package, from a build tree of their own (tests off, Release)
// configured from the source tree. The cases share that one build, so this program runs as
// one test (tests/CMakeLists.txt). In order: the example target alone, then installed into
// a prefix; the whole build (and the VS Code package where it is built), installed into
// another; then "cpack -G DEB" and lintian on the package; and a second, separate build of
// the same source in another tree, whose package must be the same bytes.
#include <gtest/gtest.h>

#include "harness.h"

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace korvatest;

namespace {

const std::string kSource = KORVA_SOURCE_DIR;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string quote(const std::string &s) {
    return "'" + s + "'";
}

// What a build of the whole source tree makes beside korva, read from the source tree.
bool builds_lsp() {
    return exists(kSource + "/lsp/CMakeLists.txt");
}
bool builds_vsix() {
    return exists(kSource + "/editors/vscode/CMakeLists.txt") && have_tool("npm");
}
bool builds_page() {
    return exists(kSource + "/web/page/CMakeLists.txt") && have_tool("emcc");
}

class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!have_tool("cmake") || !have_tool("cpack")) return;
        dir_ = std::make_unique<TempDir>();
        build_ = dir_->at("build");
        stage_ = dir_->at("stage");
        example_stage_ = dir_->at("stage-example");
        std::string cmake = configure(build_);
        // The README's first Quick-start command builds the example target only.
        example_ = shell(cmake + " && cmake --build " + quote(build_) +
                         " --target example && cmake --install " + quote(build_) + " --prefix " +
                         quote(example_stage_));
        if (example_.status != 0) return;
        std::string all = "cmake --build " + quote(build_) + " -j 4";
        if (builds_vsix()) all += " && cmake --build " + quote(build_) + " --target vsix";
        log_ = shell(all + " && cmake --install " + quote(build_) + " --prefix " + quote(stage_));
        if (log_.status != 0) return;
        built_ = true;
        Shell pack = shell("cd " + quote(build_) + " && cpack -G DEB");
        log_.out += pack.out;
        packed_ = pack.status == 0;
        Shell find = shell("ls " + quote(build_) + "/*.deb");
        deb_ = find.out.substr(0, find.out.find('\n'));
    }
    // The package's tree: no tests, no programs for Windows (the package holds none).
    static std::string configure(const std::string &tree) {
        return "cmake -S " + quote(kSource) + " -B " + quote(tree) +
               " -DKORVA_TESTS=OFF -DKORVA_WINDOWS=OFF -DCMAKE_BUILD_TYPE=Release "
               "-DKORVA_REQUIRE_TOOLS=" +
               (KORVA_REQUIRE_TOOLS ? "ON" : "OFF");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        KORVA_NEED_TOOL("cmake", "cmake");
        KORVA_NEED_TOOL("cpack", "cmake");
        ASSERT_EQ(example_.status, 0) << example_.out;
    }
    void need_full_build() { ASSERT_TRUE(built_) << log_.out; }
    std::string doc(const std::string &rel = "") const {
        return stage_ + "/share/doc/korva" + (rel.empty() ? "" : "/" + rel);
    }
    static std::unique_ptr<TempDir> dir_;
    static std::string build_, stage_, example_stage_, deb_;
    static Shell example_, log_;
    static bool built_, packed_;
};

std::unique_ptr<TempDir> Package::dir_;
std::string Package::build_, Package::stage_, Package::example_stage_, Package::deb_;
Shell Package::example_{-1, ""}, Package::log_{-1, ""};
bool Package::built_ = false, Package::packed_ = false;

// The files of the installed tree that every build installs, and those of the whole build.
const char *const kAlways[] = {"bin/korva",
                               "share/man/man1/korva.1.gz",
                               "share/man/man1/korva-dis.1.gz",
                               "share/doc/korva/README.md",
                               "share/doc/korva/LICENSE",
                               "share/doc/korva/copyright",
                               "share/doc/korva/changelog.gz",
                               "share/doc/korva/docs/manual.md",
                               "share/doc/korva/docs/korva-dis.md",
                               "share/doc/korva/docs/building.md",
                               "share/doc/korva/docs/examples/hello.asm",
                               "share/doc/korva/examples/blink5602.asm",
                               "share/doc/korva/examples/blink5602.hex",
                               "share/doc/korva/examples/blink5602.prn",
                               "share/vim/vimfiles/compiler/korva.vim",
                               "share/vim/vimfiles/ftdetect/korva.vim",
                               "share/vim/vimfiles/ftplugin/korva.vim",
                               "share/vim/vimfiles/syntax/korva.vim",
                               "share/nvim/site/lua/korva.lua",
                               "share/cmake/korva/korvaConfig.cmake",
                               "share/cmake/korva/korvaConfigVersion.cmake",
                               "share/cmake/korva/korva-run.cmake"};

std::vector<std::string> full_build_files() {
    std::vector<std::string> files(std::begin(kAlways), std::end(kAlways));
    files.push_back("bin/korva-dis");
    if (builds_lsp()) files.push_back("bin/korva-lsp");
    if (exists(kSource + "/docs/korva-lsp.1")) files.push_back("share/man/man1/korva-lsp.1.gz");
    if (builds_vsix()) files.push_back("share/doc/korva/editors/korva-zevx.vsix");
    if (builds_page()) files.push_back("share/doc/korva/korva-playground.html");
    return files;
}

} // namespace

TEST_F(Package, InstallWorksAfterTheExampleTargetAlone) {
    // Only korva was built: it is installed with every document; korva-dis is left out, and
    // so is the place of the .vsix, which was not built (no empty directory).
    for (const char *rel : kAlways)
        EXPECT_TRUE(is_file(example_stage_ + "/" + rel)) << rel << "\n" << example_.out;
    EXPECT_FALSE(exists(example_stage_ + "/bin/korva-dis"));
    EXPECT_FALSE(exists(example_stage_ + "/share/doc/korva/editors"));
    // lintian's overrides belong to Debian's layout (the prefix /usr) only.
    EXPECT_FALSE(exists(example_stage_ + "/share/lintian"));
    EXPECT_FALSE(exists(stage_ + "/share/lintian"));
}

TEST_F(Package, InstallPutsEachFileInItsPlace) {
    need_full_build();
    for (const std::string &rel : full_build_files())
        EXPECT_TRUE(is_file(stage_ + "/" + rel)) << rel << "\n" << log_.out;
    EXPECT_EQ(file_bytes(doc("docs/manual.md")), file_bytes(kSource + "/docs/manual.md"));
    EXPECT_EQ(file_bytes(doc("copyright")), file_bytes(kSource + "/LICENSE"));
    EXPECT_EQ(file_bytes(stage_ + "/share/vim/vimfiles/compiler/korva.vim"),
              file_bytes(kSource + "/editors/vim/compiler/korva.vim"));
    // The installed programs work: korva assembles an installed example to its installed hex,
    // and korva-dis reads that hex back.
    TempDir run;
    Shell as = shell("cd " + quote(run.path) + " && cp " + quote(doc("examples/blink5602.asm")) +
                     " . && " + quote(stage_ + "/bin/korva") + " blink5602");
    EXPECT_EQ(as.status, 0) << as.out;
    EXPECT_NE(as.out.find("\nNo Errors\n"), std::string::npos) << as.out;
    EXPECT_EQ(file_bytes(run.at("blink5602.hex")), file_bytes(doc("examples/blink5602.hex")));
    Shell dis = shell(quote(stage_ + "/bin/korva-dis") + " " + quote(run.at("blink5602.hex")));
    EXPECT_EQ(dis.status, 0) << dis.out;
    EXPECT_NE(dis.out.find("JMP     L0805"), std::string::npos) << dis.out;
}

TEST_F(Package, ManPagesAreCompressedAndFormatWithoutWarnings) {
    need_full_build();
    KORVA_NEED_TOOL("groff", "groff-base");
    for (const char *page : {"korva.1.gz", "korva-dis.1.gz"}) {
        std::string path = stage_ + "/share/man/man1/" + page;
        Shell fmt = shell("gzip -dc " + quote(path) + " | groff -man -ww -z");
        EXPECT_EQ(fmt.status, 0) << page;
        EXPECT_EQ(fmt.out, "") << page;
    }
    // korva(1) sends the reader to the other programs' pages.
    Shell see = shell("gzip -dc " + quote(stage_ + "/share/man/man1/korva.1.gz"));
    std::string also = see.out.substr(see.out.find(".SH \"SEE ALSO\""));
    EXPECT_NE(also.find(".BR korva-dis (1)"), std::string::npos) << also;
    EXPECT_NE(also.find(".BR korva-lsp (1)"), std::string::npos) << also;
}

// Every relative link of every installed Markdown file names a file or a directory of the
// installed tree (a fragment after '#' is not checked; web addresses are left alone).
TEST_F(Package, InstalledLinksResolve) {
    need_full_build();
    Shell find = shell("cd " + quote(stage_) + " && find . -name '*.md' | sort");
    std::vector<std::string> pages = text_lines(find.out);
    ASSERT_GE(pages.size(), 4u) << find.out;
    std::regex link("\\]\\(([^()\\s]+)\\)");
    int checked = 0;
    for (const std::string &page : pages) {
        std::string text = file_bytes(stage_ + "/" + page);
        std::string dir = stage_ + "/" + page.substr(0, page.rfind('/'));
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            std::string target = (*m)[1];
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0)
                continue;
            target = target.substr(0, target.find('#'));
            if (target.empty()) continue;
            checked++;
            EXPECT_TRUE(exists(dir + "/" + target)) << page << " links to " << target;
        }
    }
    EXPECT_GT(checked, 8);
}

TEST_F(Package, InstalledVimFilesAreFoundByVim) {
    need_full_build();
    KORVA_NEED_TOOL("vim", "vim");
    // Debian's Vim has /usr/share/vim/vimfiles on its runtime path for every user: the
    // staged share/vim/vimfiles stands for it here.
    Shell rtp = shell("vim -es -N -i NONE -c 'put =&rtp' -c '%p' -c 'qa!' </dev/null");
    EXPECT_NE(rtp.out.find("/usr/share/vim/vimfiles"), std::string::npos) << rtp.out;
    TempDir dir;
    dir.write("prog.asm", ".DEVICE ZEV5602\n        NOP\n        END\n");
    dir.write("t.vim", "let &rtp = substitute(&rtp, '/usr/share/vim/vimfiles', '" + stage_ +
                           "/share/vim/vimfiles', 'g')\n"
                           "filetype plugin on\n"
                           "syntax on\n"
                           "edit prog.asm\n"
                           "call writefile([&filetype, &makeprg, b:current_syntax], 'out.txt')\n"
                           "qa!\n");
    shell("cd " + quote(dir.path) + " && HOME=" + quote(dir.path) + " vim -es -N -i NONE -S t.vim");
    std::vector<std::string> out = text_lines(file_bytes(dir.at("out.txt")));
    ASSERT_EQ(out.size(), 3u) << file_bytes(dir.at("out.txt"));
    EXPECT_EQ(out[0], "korva");
    EXPECT_EQ(out[1].rfind("korva ", 0), 0u) << out[1];
    EXPECT_EQ(out[2], "korva");
}

TEST_F(Package, DebHoldsTheInstalledTree) {
    need_full_build();
    KORVA_NEED_TOOL("dpkg-deb", "dpkg");
    ASSERT_TRUE(packed_) << log_.out;
    EXPECT_NE(deb_.find("korva_1.0.0_"), std::string::npos) << deb_;

    Shell list = shell("dpkg-deb -c " + quote(deb_));
    ASSERT_EQ(list.status, 0) << list.out;
    std::set<std::string> paths;
    for (const std::string &l : text_lines(list.out))
        paths.insert(l.substr(l.find("./") + 2));
    for (const std::string &rel : full_build_files())
        EXPECT_EQ(paths.count("usr/" + rel), 1u) << rel << " missing from:\n" << list.out;
    EXPECT_EQ(paths.count("usr/share/lintian/overrides/korva"), 1u);
    EXPECT_NE(list.out.find("-rwxr-xr-x root/root"), std::string::npos) << list.out;
    // Nothing of the build or the tests leaks into the package.
    EXPECT_EQ(list.out.find("test_"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("/usr/include"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(".a\n"), std::string::npos) << list.out;

    auto field = [&](const std::string &name) {
        Shell f = shell("dpkg-deb -f " + quote(deb_) + " " + name);
        return f.out.substr(0, f.out.find('\n'));
    };
    EXPECT_EQ(field("Package"), "korva");
    EXPECT_EQ(field("Version"), "1.0.0");
    EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex("[^<>]+ <[^@<>\\s]+@[^@<>\\s]+>")))
        << field("Maintainer");
    // The description names what the package holds: the server and the page among it.
    std::string description = shell("dpkg-deb -f " + quote(deb_) + " Description").out;
    for (const char *what :
         {"ZEVx", "korva-dis", "korva-lsp", "language server", "playground", "Neovim", "VS Code"})
        EXPECT_NE(description.find(what), std::string::npos) << what << " in " << description;

    // The licence in the package is the MIT licence of the korva developers; the changelog
    // starts with this version.
    Shell copyright = shell("dpkg-deb --fsys-tarfile " + quote(deb_) +
                            " | tar -xOf - ./usr/share/doc/korva/copyright");
    EXPECT_NE(copyright.out.find("MIT License"), std::string::npos) << copyright.out;
    EXPECT_NE(copyright.out.find("Copyright (c) 2026 The korva developers"), std::string::npos);
    Shell changelog = shell("dpkg-deb --fsys-tarfile " + quote(deb_) +
                            " | tar -xOf - ./usr/share/doc/korva/changelog.gz | gzip -dc");
    EXPECT_EQ(changelog.out.rfind("korva (1.0.0) ", 0), 0u) << changelog.out;
    // The packaged programs are stripped.
    KORVA_NEED_TOOL("file", "file");
    Shell bins = shell("cd " + quote(dir_->path) + " && rm -rf x && mkdir x && dpkg-deb -x " +
                       quote(deb_) + " x && file x/usr/bin/*");
    EXPECT_EQ(bins.out.find("not stripped"), std::string::npos) << bins.out;
    EXPECT_NE(bins.out.find("stripped"), std::string::npos) << bins.out;
}

// No error and no warning; the overrides (static linking, measured) are all in use.
TEST_F(Package, LintianHasNothingToSay) {
    need_full_build();
    KORVA_NEED_TOOL("lintian", "lintian");
    ASSERT_TRUE(packed_) << log_.out;
    // -I shows the informational tags too, among them an override that matched nothing.
    Shell lint = shell("lintian --fail-on error,warning -I " + quote(deb_));
    EXPECT_EQ(lint.status, 0) << lint.out;
    for (const std::string &l : text_lines(lint.out)) {
        EXPECT_NE(l.rfind("E: ", 0), 0u) << l;
        EXPECT_NE(l.rfind("W: ", 0), 0u) << l;
        EXPECT_EQ(l.find("unused-override"), std::string::npos) << l;
    }
    Shell overrides = shell("lintian --show-overrides " + quote(deb_));
    for (const char *program : {"korva", "korva-dis"})
        EXPECT_NE(overrides.out.find(std::string("O: korva: statically-linked-binary [usr/bin/") +
                                     program + "]"),
                  std::string::npos)
            << overrides.out;
}

TEST_F(Package, InstalledNeovimModuleIsFoundByNeovim) {
    need_full_build();
    KORVA_NEED_TOOL("nvim", "neovim");
    // Debian's Neovim has /usr/share/nvim/site on its runtime path for every user (from
    // XDG_DATA_DIRS); the staged share/ stands for /usr/share here.
    Shell rtp = shell("env -u XDG_DATA_DIRS nvim --headless -u NONE -i NONE "
                      "-c 'lua io.stdout:write(vim.o.rtp)' -c 'qa!' </dev/null");
    EXPECT_NE(rtp.out.find("/usr/share/nvim/site"), std::string::npos) << rtp.out;
    TempDir dir;
    Shell found = shell("cd " + quote(dir.path) + " && HOME=" + quote(dir.path) +
                        " XDG_DATA_DIRS=" + quote(stage_ + "/share") +
                        " nvim --headless -u NONE -i NONE -c 'lua local m = require(\"korva\") "
                        "io.stdout:write(type(m.setup) .. \" \" .. "
                        "vim.api.nvim_get_runtime_file(\"lua/korva.lua\", false)[1])' "
                        "-c 'qa!' </dev/null");
    EXPECT_EQ(found.out, "function " + stage_ + "/share/nvim/site/lua/korva.lua") << found.out;
}

// Two separate builds of the same source, in trees of different names, give the same .deb,
// byte for byte: the time stamps are the release's, the file lists sorted, and no path of a
// build tree is left in a file.
TEST_F(Package, DebIsTheSameFromASecondBuild) {
    need_full_build();
    KORVA_NEED_TOOL("dpkg-deb", "dpkg");
    ASSERT_TRUE(packed_) << log_.out;
    // The second tree shares what is no part of korva's build: Emscripten's cache of its own
    // system libraries, which the first build has filled.
    std::string second = dir_->at("second build tree");
    std::string steps = configure(second) + " -DKORVA_EM_CACHE=" + quote(build_ + "/emcache") +
                        " && cmake --build " + quote(second) + " -j 4";
    if (builds_vsix()) steps += " && cmake --build " + quote(second) + " --target vsix";
    Shell build = shell(steps + " && cd " + quote(second) + " && cpack -G DEB");
    ASSERT_EQ(build.status, 0) << build.out;
    Shell find = shell("ls " + quote(second) + "/*.deb");
    std::string other = find.out.substr(0, find.out.find('\n'));
    std::string a = file_bytes(deb_), b = file_bytes(other);
    ASSERT_FALSE(a.empty());
    if (a != b) {
        // What differs, for the failure's message.
        Shell la = shell("dpkg-deb -c " + quote(deb_)), lb = shell("dpkg-deb -c " + quote(other));
        EXPECT_EQ(la.out, lb.out);
        Shell diff = shell("cd " + quote(dir_->path) +
                           " && rm -rf da db && mkdir da db && "
                           "dpkg-deb -R " +
                           quote(deb_) + " da && dpkg-deb -R " + quote(other) +
                           " db && diff -r da db | head -20");
        ADD_FAILURE() << "the two packages differ:\n" << diff.out;
    }
    // Neither names its build tree.
    Shell paths =
        shell("cd " + quote(dir_->path) + " && rm -rf x && mkdir x && dpkg-deb -x " + quote(deb_) +
              " x && grep -rl " + quote(build_) + " x; grep -rl " + quote(dir_->path) + " x");
    EXPECT_EQ(paths.out, "") << "files naming the build tree";
}
