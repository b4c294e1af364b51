// The places of a text where the web tests ask the readers' hover and
// completion, natively (readers_json.cpp) and in the module (wasm_batch.js,
// which computes the same places): on each of the first 12 lines, columns 0,
// 2, 9 and 17, each counted in bytes as the text's own for an ASCII line.
#ifndef KORVA_WEB_TEST_PROBES_H
#define KORVA_WEB_TEST_PROBES_H

#include <string>
#include <vector>

namespace korva::webtest {

struct Probe {
    int line, col;
};

inline std::vector<Probe> probes(const std::string &text) {
    std::vector<Probe> out;
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    for (int k = 1; k <= lines && k <= 12; k++)
        for (int col : {0, 2, 9, 17})
            out.push_back({k, col});
    return out;
}

} // namespace korva::webtest

#endif
