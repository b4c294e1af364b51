// korva-lsp: a language server for korva sources over standard input and
// output. Every diagnostic, address, byte and cycle count it shows comes from
// a run of the korva program on the document's text.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>

#include "server/loop.h"
#include "version.h"

int main(int argc, char **argv) {
    korva::lsp::Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            std::fputs(KORVA_VERSION_LINE("korva-lsp"), stdout);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::puts(
                "usage: korva-lsp [--korva PATH] [--version] [--help]\n"
                "A language server for korva sources (LSP 3.17 over standard input and output).\n"
                "  --korva PATH  the korva program to run (default: beside korva-lsp, then on "
                "PATH)\n"
                "  --version     print the version and exit\n"
                "  --help        print this help and exit");
            return 0;
        }
        if (a == "--korva" && i + 1 < argc) {
            opt.korva_cli = argv[++i];
            continue;
        }
        if (a.rfind("--korva=", 0) == 0) {
            opt.korva_cli = a.substr(8);
            continue;
        }
        if (a == "--stdio")
            continue; // what some clients pass; standard input and output is the only transport
        std::fprintf(stderr, "korva-lsp: unknown argument '%s' (try --help)\n", argv[i]);
        return 2;
    }
    auto server = std::make_unique<korva::lsp::Server>(opt);
    int status = korva::lsp::serve_stdio(*server);
    // A reading of korva's that goes on holds korva's state: the process ends
    // without running the destructors under it.
    if (server->reading_under_way()) std::_Exit(status);
    return status;
}
