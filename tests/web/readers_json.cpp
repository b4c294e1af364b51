// The playground's readers (web/wasm/readers.cpp) compiled natively: prints
// what they read of native runs of korva, as JSON, for the web tests to hold
// the page's readings against.
//
//   readers_json SCRATCH-DIR/ < RUNS
//
// RUNS has one run a line, its fields separated by tabs: the directory where
// korva ran, the program's name, korva's exit status, and a file that holds
// its console output. For each the tool reads DIR/NAME.asm, DIR/NAME.prn and
// DIR/NAME.hex (an absent file reads as empty) and prints one line of JSON:
//   {"run": READ, "statements": READ, "source": READ, "hovers": [READ, ...],
//    "completions": [READ, ...]}
// source: what the run's source reads as (kv_read_source: the diagnostics with
// their detail, the room, the symbols); hovers and completions: the hover and
// the completion at each of the probes (probes.h) on that text.
// after a first line {"constants": READ}, where READ is
//   {"tables": {"NAME": {"fields": ["a", ...], "rows": [[1, ...], ...]}, ...},
//    "text": "hex digits of the text store"}
// with every table. The statement reader's file goes to SCRATCH-DIR.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "probes.h"
#include "readers.h"

namespace korva::webtest {
namespace {

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_input(int slot, const std::string &bytes) {
    char *p = kv_input(slot, static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

// The tables and the text store as JSON.
std::string dump() {
    std::string out = "{\"tables\": {";
    for (int t = 0; t < kv_tables(); t++) {
        std::string fields = kv_table_fields(t);
        std::size_t stride = 1;
        out += std::string(t ? ", " : "") + "\"" + kv_table_name(t) + "\": {\"fields\": [\"";
        for (char c : fields) {
            if (c == ',') {
                out += "\", \"";
                stride++;
            } else {
                out += c;
            }
        }
        out += "\"], \"rows\": [";
        const std::int32_t *d = kv_table_data(t);
        for (std::uint32_t r = 0; r < kv_table_rows(t); r++) {
            out += r ? ", [" : "[";
            for (std::size_t k = 0; k < stride; k++)
                out += (k ? ", " : "") + std::to_string(d[r * stride + k]);
            out += "]";
        }
        out += "]}";
    }
    out += "}, \"text\": \"";
    static const char digits[] = "0123456789abcdef";
    const char *text = kv_text();
    for (std::uint32_t k = 0; k < kv_text_size(); k++) {
        unsigned char b = static_cast<unsigned char>(text[k]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "\"}";
}

} // namespace
} // namespace korva::webtest

int main(int argc, char **argv) {
    using namespace korva::webtest;
    if (argc != 2) {
        std::fputs("usage: readers_json SCRATCH-DIR/ < RUNS\n", stderr);
        return 2;
    }
    set_input(KV_DIR, argv[1]);
    kv_read_constants();
    std::cout << "{\"constants\": " << dump() << "}\n";
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f;
        std::size_t at = 0, tab;
        while ((tab = line.find('\t', at)) != std::string::npos) {
            f.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        f.push_back(line.substr(at));
        if (f.size() != 4) {
            std::cerr << "readers_json: a run needs four fields: " << line << "\n";
            return 2;
        }
        const std::string base = f[0] + "/" + f[1];
        set_input(KV_NAME, f[1] + ".asm");
        set_input(KV_SOURCE, file_bytes(base + ".asm"));
        set_input(KV_CONSOLE, file_bytes(f[3]));
        set_input(KV_LISTING, file_bytes(base + ".prn"));
        set_input(KV_HEX, file_bytes(base + ".hex"));
        kv_read_run(1, std::stoi(f[2]));
        std::cout << "{\"run\": " << dump();
        kv_read_statements();
        std::cout << ", \"statements\": " << dump();
        kv_read_source();
        std::cout << ", \"source\": " << dump();
        const std::string source = file_bytes(base + ".asm");
        set_input(KV_SOURCE, source);
        kv_set_text();
        std::string hovers, completions;
        for (const korva::webtest::Probe &p : korva::webtest::probes(source)) {
            kv_hover(p.line, p.col);
            hovers += (hovers.empty() ? "" : ", ") + dump();
            kv_complete(p.line, p.col);
            completions += (completions.empty() ? "" : ", ") + dump();
        }
        std::cout << ", \"hovers\": [" << hovers << "], \"completions\": [" << completions
                  << "]}\n";
    }
    return 0;
}
