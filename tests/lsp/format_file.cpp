// Formats a file with the server's formatter, the way a client applies the
// edits: each edited line's content is replaced and its line end (LF or CR LF)
// stays. The file is read by korva's statement reader first, as the server
// reads a document (its one summary file goes beside OUT). Used by the
// identity test.
//     lsp_format_file IN OUT [MNEMONIC_COLUMN OPERAND_COLUMN COMMENT_COLUMN]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "format.h"
#include "index.h"
#include "state.h"

int main(int argc, char **argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: lsp_format_file IN OUT [MNEMONIC OPERAND COMMENT]\n");
        return 2;
    }
    korva::lsp::FormatOptions opt;
    if (argc == 6) {
        opt.mnemonic_column = std::atoi(argv[3]);
        opt.operand_column = std::atoi(argv[4]);
        opt.comment_column = std::atoi(argv[5]);
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lsp_format_file: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out_dir = argv[2];
    out_dir =
        out_dir.find('/') == std::string::npos ? "./" : out_dir.substr(0, out_dir.rfind('/') + 1);
    korva::tempdir = out_dir;
    korva::lsp::Text t(text);
    korva::lsp::SourceIndex ix = korva::lsp::read_index(argv[1], t);
    if (!ix.problem.empty()) {
        std::fprintf(stderr, "lsp_format_file: %s\n", ix.problem.c_str());
        return 1;
    }
    std::vector<korva::lsp::LineEdit> edits =
        korva::lsp::format_lines(t, ix, opt, 0, static_cast<std::size_t>(-1));

    std::string out;
    std::size_t start = 0, line = 0, k = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::size_t body = end;
        if (lf != std::string::npos && body > start && text[body - 1] == '\r') body--;
        if (k < edits.size() && edits[k].line == line) {
            out += edits[k++].text;
        } else {
            out.append(text, start, body - start);
        }
        out.append(text, body, end - body); /* the CR of a CR LF */
        if (lf == std::string::npos) break;
        out += '\n';
        start = lf + 1;
        line++;
    }
    if (k != edits.size()) {
        std::fprintf(stderr, "lsp_format_file: an edit past the last line\n");
        return 1;
    }
    std::ofstream o(argv[2], std::ios::binary);
    o << out;
    return o.good() ? 0 : 1;
}
