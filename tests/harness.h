// The end-to-end harness: runs the real korva binary in a fresh temporary
// directory and hands the test its stdout, exit status and every file it left.
#ifndef KORVA_TESTS_HARNESS_H
#define KORVA_TESTS_HARNESS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvatest {

// A directory under /tmp that is removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string at(const std::string &rel) const { return path + "/" + rel; }
    void write(const std::string &rel, const std::string &bytes) const; // creates parent dirs
};

struct Result {
    int status = -1;                                // exit status, or -1 if killed by a signal
    std::string out;                                // standard output
    std::map<std::string, std::string> files;       // relative path -> bytes, every regular file
    std::string file(const std::string &rel) const; // the bytes, or "" when missing
    bool has(const std::string &rel) const { return files.count(rel) != 0; }
};

// Runs korva with args (not including the program name) in dir; a run that
// takes more than two minutes is killed and reads as status -1.
Result run_korva(const TempDir &dir, const std::vector<std::string> &args);

// The bytes of the file at path, or "" when it cannot be read.
std::string file_bytes(const std::string &path);

// Writes source as prog.asm in a fresh directory and runs "korva prog".
Result assemble(const std::string &source);

// The source for one device: ".DEVICE name", body, then END.
std::string on_device(const std::string &body, const std::string &device = "ZEV5602");

// Text with every LF turned into CR LF, as korva writes its files.
std::string crlf(const std::string &text);

// The data bytes of an Intel HEX text by address; a malformed record or a
// wrong checksum fails the current test.
std::map<unsigned, unsigned> hex_map(const std::string &hex);

// The data bytes of the hex text in file order, whatever their addresses.
std::vector<unsigned> hex_bytes(const std::string &hex);

// The bytes as "51 05" (upper-case hex pairs joined by blanks).
std::string hex_string(const std::vector<unsigned> &bytes);

// The letters of the "ERROR ... line N: L, msg" lines of stdout, in order.
std::string error_letters(const std::string &out);

// The lines of a text split at LF (a CR before it stays), as getline reads them.
std::vector<std::string> text_lines(const std::string &text);

// The listing's rows (CR LF removed), one string per row.
std::vector<std::string> listing_rows(const std::string &prn);

// Runs a shell command: its status as pclose gives it (-1 when it could not
// be started) and what it printed on stdout and stderr.
struct Shell {
    int status;
    std::string out;
};
Shell shell(const std::string &cmd);

// The command is on the PATH.
bool have_tool(const std::string &tool);

// Skips the test when tool is not on the PATH, naming the Debian package that
// brings it; in a build that requires every tool (KORVA_REQUIRE_TOOLS) the
// test fails instead.
#define KORVA_NEED_TOOL(tool, package)                                                             \
    do {                                                                                           \
        if (!korvatest::have_tool(tool)) {                                                         \
            if (KORVA_REQUIRE_TOOLS)                                                               \
                FAIL() << (tool) << " is missing (install the Debian package " << (package)        \
                       << ")";                                                                     \
            GTEST_SKIP() << (tool) << " is missing (install the Debian package " << (package)      \
                         << ")";                                                                   \
        }                                                                                          \
    } while (0)

// The names of the files in dir that end in ext (and are longer), sorted.
std::vector<std::string> files_ending(const std::string &dir, const std::string &ext);

// The entries of the listing's symbol list, between the footer's page break
// and the final form feed, as (name without its padding, the four hex digits
// of the value), in listed order; none when the listing has no list.
std::vector<std::pair<std::string, std::string>> symbol_entries(const std::string &prn);

} // namespace korvatest

#endif
