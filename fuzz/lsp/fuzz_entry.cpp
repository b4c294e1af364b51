// The entry of the in-process fuzzing of korva-lsp (harness.h), for AFL++'s
// driver of libFuzzer-style targets (afl-clang-fast++ -fsanitize=fuzzer):
// persistent mode under afl-fuzz, and each file named on the command line
// run once outside it (the replay of what a campaign saved).
// KORVA_LSP_FUZZ_SEQ picks the mode: 1 seq, 0 raw.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    korva::lsp::fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t n) {
#if KORVA_LSP_FUZZ_SEQ
    korva::lsp::fuzz::run_seq(data, n);
#else
    korva::lsp::fuzz::run_raw(data, n);
#endif
    return 0;
}
