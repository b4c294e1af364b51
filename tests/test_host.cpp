// The host layer: CR LF text files and the directory part of a path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "host.h"

namespace {

using korvatest::TempDir;

// Everything text_getc delivers up to the end of the file.
std::string read_all(korva::TEXTFILE *f) {
    std::string s;
    for (int c; (c = korva::text_getc(f)) != korva::TEXT_EOF;)
        s += static_cast<char>(c);
    return s;
}

std::string read_file(const TempDir &dir, const std::string &bytes) {
    dir.write("in.txt", bytes);
    korva::TEXTFILE *f = korva::text_open_read(dir.at("in.txt"));
    if (!f) {
        ADD_FAILURE() << "did not open";
        return "";
    }
    std::string s = read_all(f);
    EXPECT_TRUE(f->eof);
    EXPECT_FALSE(f->err);
    EXPECT_EQ(korva::text_close(f), 0);
    return s;
}

TEST(HostRead, CrLfPairsReadAsOneLf) {
    struct Case {
        std::string disk, program;
    };
    // clang-format off
    const Case cases[] = {
        {"", ""},
        {"a\r\nb", "a\nb"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"a\rb", "a\rb"},              // a lone CR is an ordinary byte
        {"\r", "\r"},                  // ... also as the last byte of the file
        {"ab\r", "ab\r"},
        {"\r\r\n", "\r\n"},            // only the CR right before the LF goes
        {"\r\r", "\r\r"},
        {"\n\r", "\n\r"},
        {"a\n\rb", "a\n\rb"},          // LF CR is no pair
        {"\r\r\r\n\r", "\r\r\n\r"},
        {std::string("\0\r\n\xff", 4), std::string("\0\n\xff", 3)},
    };
    // clang-format on
    TempDir dir;
    for (const Case &c : cases)
        EXPECT_EQ(read_file(dir, c.disk), c.program) << c.disk;
}

// The reader fills a buffer of TEXT_BUF_SIZE bytes at a time; a CR LF pair
// split by the refill still reads as one LF, and a CR before a refill stays a CR.
TEST(HostRead, CrAtTheBufferBoundary) {
    const std::size_t B = korva::TEXT_BUF_SIZE;
    struct Case {
        std::string disk, program;
    };
    const std::string pad(B - 1, 'x');
    const std::string pad2(2 * B - 1, 'y');
    // clang-format off
    const Case cases[] = {
        {pad + "\r\n" + "z", pad + "\n" + "z"},      // CR last of the first buffer, LF first of the next
        {pad + "\rz", pad + "\rz"},                  // lone CR at the boundary
        {pad + "\r", pad + "\r"},                    // CR as the last byte, which ends a full buffer
        {pad + "\r\r\n", pad + "\r\n"},              // CR CR across the boundary, then LF
        {std::string(B - 2, 'x') + "\r\n\r\n", std::string(B - 2, 'x') + "\n\n"},
        {std::string(B, 'x') + "\r\n", std::string(B, 'x') + "\n"}, // pair wholly in the second buffer
        {pad2 + "\r\nq", pad2 + "\nq"},              // the second boundary
    };
    // clang-format on
    TempDir dir;
    for (const Case &c : cases) {
        std::string got = read_file(dir, c.disk);
        EXPECT_EQ(got.size(), c.program.size());
        EXPECT_TRUE(got == c.program) << "case of " << c.disk.size() << " bytes, tail "
                                      << got.substr(got.size() > 4 ? got.size() - 4 : 0);
    }
}

TEST(HostRead, EndOfFileIsStickyAndRewindClearsIt) {
    TempDir dir;
    dir.write("in.txt", "ab\r\n");
    korva::TEXTFILE *f = korva::text_open_read(dir.at("in.txt"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->eof);
    EXPECT_EQ(read_all(f), "ab\n");
    EXPECT_TRUE(f->eof);
    EXPECT_EQ(korva::text_getc(f), korva::TEXT_EOF);
    EXPECT_EQ(korva::text_getc(f), korva::TEXT_EOF);
    korva::text_rewind(f);
    EXPECT_FALSE(f->eof);
    EXPECT_FALSE(f->err);
    EXPECT_EQ(read_all(f), "ab\n");
    EXPECT_EQ(korva::text_close(f), 0);
}

// A directory opens for reading on this host, but reading it fails: the first
// read reports the end of the file with the error indicator set.
TEST(HostRead, ReadingADirectorySetsBothIndicators) {
    TempDir dir;
    mkdir(dir.at("d").c_str(), 0755);
    korva::TEXTFILE *f = korva::text_open_read(dir.at("d"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(korva::text_getc(f), korva::TEXT_EOF);
    EXPECT_TRUE(f->eof);
    EXPECT_TRUE(f->err);
    EXPECT_TRUE(korva::text_error(f));
    korva::text_close(f);
}

TEST(HostRead, MissingFileDoesNotOpen) {
    TempDir dir;
    EXPECT_EQ(korva::text_open_read(dir.at("missing.asm")), nullptr);
}

TEST(HostWrite, EveryLfIsWrittenAsCrLf) {
    struct Case {
        std::string program, disk;
    };
    // clang-format off
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\n", "\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\n", "a\r\r\n"},          // a CR of the program stays, the LF still gets its own
        {"\r", "\r"},
        {"\f\n", "\f\r\n"},
        {std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
    };
    // clang-format on
    TempDir dir;
    for (const Case &c : cases) {
        korva::TEXTFILE *f = korva::text_open_write(dir.at("out.txt"));
        ASSERT_NE(f, nullptr);
        korva::text_write(f, c.program.data(), c.program.size());
        EXPECT_EQ(korva::text_close(f), 0);
        EXPECT_EQ(korvatest::file_bytes(dir.at("out.txt")), c.disk) << c.program;
    }
}

TEST(HostWrite, PutsAndPrintfTranslateToo) {
    TempDir dir;
    korva::TEXTFILE *f = korva::text_open_write(dir.at("out.txt"));
    ASSERT_NE(f, nullptr);
    korva::text_puts(f, "one\n");
    korva::text_printf(f, "%u Error(s)\n", 300u);
    const std::string longname(1000, 'n'); // longer than any fixed buffer
    korva::text_printf(f, "ERROR %s - line %4d\n", longname.c_str(), 7);
    EXPECT_EQ(korva::text_close(f), 0);
    EXPECT_EQ(korvatest::file_bytes(dir.at("out.txt")),
              "one\r\n300 Error(s)\r\nERROR " + longname + " - line    7\r\n");
}

TEST(HostWrite, WriteEmptiesAndAppendExtends) {
    TempDir dir;
    dir.write("f.txt", "old contents");
    korva::TEXTFILE *f = korva::text_open_write(dir.at("f.txt"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(korva::text_close(f), 0);
    EXPECT_EQ(korvatest::file_bytes(dir.at("f.txt")), "");

    korva::TEXTFILE *a = korva::text_open_append(dir.at("new.txt")); // created when missing
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(korva::text_close(a), 0);
    EXPECT_EQ(korvatest::file_bytes(dir.at("new.txt")), "");
    for (const char *text : {"a\n", "b\n"}) {
        a = korva::text_open_append(dir.at("new.txt"));
        ASSERT_NE(a, nullptr);
        korva::text_puts(a, text);
        EXPECT_EQ(korva::text_close(a), 0);
    }
    EXPECT_EQ(korvatest::file_bytes(dir.at("new.txt")), "a\r\nb\r\n");
}

// A file written in place ends as exactly the bytes written, whatever was there
// before, once it is settled: at close, or by text_settle alone, as the fatal
// path does. Written over a file that is longer, the old tail stays until then.
TEST(HostWrite, RewriteEndsAsTheBytesWritten) {
    const std::string big(3 * korva::TEXT_BUF_SIZE + 5, 'o');
    struct Case {
        const char *name;
        bool old_file;
        std::string old, program, disk;
    };
    // clang-format off
    const Case cases[] = {
        {"no file",           false, "",          "ab\n",     "ab\r\n"},
        {"longer",            true,  "0123456789", "ab\n",    "ab\r\n"},
        {"shorter",           true,  "0",         "ab\ncd\n", "ab\r\ncd\r\n"},
        {"same length",       true,  "wxyz",      "ab\n",     "ab\r\n"},
        {"empty",             true,  "",          "ab\n",     "ab\r\n"},
        {"nothing written",   true,  "0123",      "",         ""},
        {"past the buffer",   true,  big,         big + "\n", big + "\r\n"},
        {"longer than a buffer of new bytes", true, big + big, big, big},
    };
    // clang-format on
    for (const Case &c : cases) {
        for (bool by_close : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (by_close ? ", closed" : ", settled"));
            TempDir dir;
            if (c.old_file) dir.write("f.prn", c.old);
            korva::TEXTFILE *f = korva::text_open_rewrite(dir.at("f.prn"));
            ASSERT_NE(f, nullptr);
            korva::text_write(f, c.program.data(), c.program.size());
            if (by_close) {
                EXPECT_EQ(korva::text_close(f), 0);
            } else {
                korva::text_flush(f);
                korva::text_settle(f);
                EXPECT_EQ(korvatest::file_bytes(dir.at("f.prn")), c.disk);
                EXPECT_EQ(korva::text_close(f), 0); /* settling again changes nothing */
            }
            EXPECT_EQ(korvatest::file_bytes(dir.at("f.prn")), c.disk);
        }
    }

    TempDir dir; /* before it is settled, the old tail is still there */
    dir.write("f.prn", "0123456789");
    korva::TEXTFILE *f = korva::text_open_rewrite(dir.at("f.prn"));
    ASSERT_NE(f, nullptr);
    korva::text_puts(f, "ab");
    korva::text_flush(f);
    EXPECT_EQ(korvatest::file_bytes(dir.at("f.prn")), "ab23456789");
    EXPECT_EQ(korva::text_close(f), 0);
    EXPECT_EQ(korvatest::file_bytes(dir.at("f.prn")), "ab");
}

TEST(HostWrite, UncreatableFilesDoNotOpen) {
    TempDir dir;
    mkdir(dir.at("d").c_str(), 0755);
    EXPECT_EQ(korva::text_open_write(dir.at("d")), nullptr);
    EXPECT_EQ(korva::text_open_rewrite(dir.at("d")), nullptr);
    EXPECT_EQ(korva::text_open_append(dir.at("d")), nullptr);
    EXPECT_EQ(korva::text_open_write(dir.at("nodir/f.txt")), nullptr);
    EXPECT_EQ(korva::text_open_rewrite(dir.at("nodir/f.txt")), nullptr);
}

TEST(HostWrite, AFailingWriteIsReported) {
    korva::TEXTFILE *f = korva::text_open_write("/dev/full");
    if (!f) GTEST_SKIP() << "/dev/full is not available";
    const std::string text(200000, 'a'); // more than the stream buffer
    korva::text_puts(f, (text + "\n").c_str());
    EXPECT_TRUE(korva::text_error(f));
    EXPECT_EQ(korva::text_close(f), -1);
}

TEST(HostPath, DirectoryPartIsUpToTheLastSlash) {
    struct Case {
        const char *path, *dir;
    };
    // clang-format off
    const Case cases[] = {
        {"", ""},
        {"prog", ""},
        {"sub/prog", "sub/"},
        {"a/b/prog", "a/b/"},
        {"/prog", "/"},
        {"/abs/dir/prog", "/abs/dir/"},
        {"./prog", "./"},
        {"../prog", "../"},
        {"sub/", "sub/"},
        {"a//prog", "a//"},
        {"a\\prog", ""},               // a backslash is an ordinary character
        {"a\\b/c\\prog", "a\\b/"},
        {"C:prog", ""},                // no drive letters
        {"C:/work/prog", "C:/work/"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(korva::path_directory(c.path), c.dir) << c.path;
}

TEST(HostPath, JoinPutsOneSlashBetween) {
    struct Case {
        const char *dir, *name, *path;
    };
    // clang-format off
    const Case cases[] = {
        {"", "korverr.tmp", "korverr.tmp"},
        {"sub/", "korverr.tmp", "sub/korverr.tmp"},
        {"sub", "korvfin.tmp", "sub/korvfin.tmp"},
        {"/", "korvfin.tmp", "/korvfin.tmp"},
        {"a/b/", "k", "a/b/k"},
        {"a\\", "k", "a\\/k"},         // a backslash is not a separator
        {"C:", "k", "C:/k"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(korva::path_join(c.dir, c.name), c.path) << c.dir;
}

// The rule of a build for Windows: a drive letter and a colon, then the directory part up
// to the last backslash or '/'; the summary files' paths follow from it.
TEST(HostPath, WindowsRule) {
    struct Case {
        const char *path, *dir, *summary;
    };
    // clang-format off
    const Case cases[] = {
        {"prog",                 "",                 "korverr.tmp"},
        {"sub\\prog",            "sub\\",            "sub\\korverr.tmp"},
        {"C:\\work\\prog",       "C:\\work\\",       "C:\\work\\korverr.tmp"},
        {"..\\sub\\prog",        "..\\sub\\",        "..\\sub\\korverr.tmp"},
        {"sub/deep\\prog",       "sub/deep\\",       "sub/deep\\korverr.tmp"},
        {"sub\\deep/prog",       "sub\\deep/",       "sub\\deep/korverr.tmp"},
        {"C:prog",               "C:",               "C:korverr.tmp"},  // beside the source on C
        {"z:/prog",              "z:/",              "z:/korverr.tmp"},
        {"C:\\prog",             "C:\\",             "C:\\korverr.tmp"},
        {"\\\\host\\share\\prog", "\\\\host\\share\\", "\\\\host\\share\\korverr.tmp"},
        {"1:prog",               "",                 "korverr.tmp"},    // no drive letter
        {"sub:prog",             "",                 "korverr.tmp"},
        {"a:b:prog",             "a:",               "a:korverr.tmp"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string dir = korva::path_directory(c.path, korva::PATHS_WINDOWS);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(korva::path_join(dir, "korverr.tmp", korva::PATHS_WINDOWS), c.summary) << c.path;
    }
    // A prefix not made by path_directory gets a backslash.
    EXPECT_EQ(korva::path_join("sub", "k", korva::PATHS_WINDOWS), "sub\\k");
    EXPECT_EQ(korva::path_join("C:sub", "k", korva::PATHS_WINDOWS), "C:sub\\k");
}

} // namespace
