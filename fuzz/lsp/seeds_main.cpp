// Writes the seeds of both modes of the in-process fuzzing and their
// dictionary, for a campaign (campaign.sh):
//
//     korva-lsp-fuzz-seeds OUTDIR
//
// OUTDIR/seq/ and OUTDIR/raw/: the seeds of each mode (harness.h);
// OUTDIR/dict: the dictionary in afl-fuzz's format.
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "harness.h"

namespace {

bool write(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return static_cast<bool>(f);
}

// A dictionary entry's bytes as afl-fuzz reads them between quotes.
std::string escaped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e) {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    using namespace korva::lsp::fuzz;
    if (argc != 2) {
        std::fprintf(stderr, "usage: korva-lsp-fuzz-seeds OUTDIR\n");
        return 2;
    }
    init();
    const std::string out = argv[1];
    for (const std::string &d : {out, out + "/seq", out + "/raw"})
        ::mkdir(d.c_str(), 0755);
    const std::vector<Seed> all = seeds();
    for (const Seed &s : all)
        if (!write(out + "/seq/" + s.name, s.seq) || !write(out + "/raw/" + s.name, s.raw)) {
            std::fprintf(stderr, "korva-lsp-fuzz-seeds: cannot write in %s\n", out.c_str());
            return 1;
        }
    std::string dict = "# korva-lsp's method table and the protocol's fields\n";
    unsigned k = 0;
    for (const std::string &w : dictionary())
        dict += "d" + std::to_string(k++) + "=\"" + escaped(w) + "\"\n";
    if (!write(out + "/dict", dict)) return 1;
    std::printf("%s: %zu seeds of each mode, %u dictionary entries\n", out.c_str(), all.size(), k);
    return 0;
}
