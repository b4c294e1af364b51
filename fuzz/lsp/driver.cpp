// A plain driver of the fuzzing entry (fuzz_entry.cpp) for the ordinary
// build, where no AFL++ compiler makes the targets: the smoke of both modes
// among the tests, and the replay of saved inputs.
//
//     korva-lsp-fuzz-MODE --smoke SECONDS MIN_RATE
//         runs every seed (harness.h) once, then inputs made from them by a
//         seeded mutator (bytes flipped, set, inserted, removed and copied,
//         dictionary words put in, seeds spliced, and for the seq mode whole
//         records copied, dropped and repeated) for SECONDS; fails when an
//         execution faults (the harness aborts; the input is saved as
//         fault-MODE in the working directory first) or when fewer than
//         MIN_RATE mutated inputs ran a second.
//     korva-lsp-fuzz-MODE FILE...
//         runs each file once (what a campaign saved).
//
// The mutations depend only on a fixed seed, so a failing smoke fails again
// the same way.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "session.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t n);

namespace {

#if KORVA_LSP_FUZZ_SEQ
const char kMode[] = "seq";
#else
const char kMode[] = "raw";
#endif

// The input under way, for the fault handler.
const std::string *g_input = nullptr;
char g_fault_path[64];

void save_input() {
    if (!g_input) return;
    int fd = ::open(g_fault_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < g_input->size()) {
        ssize_t w = ::write(fd, g_input->data() + done, g_input->size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    static const char kSaved[] = "korva-lsp fuzzing: the input is saved as ";
    if (::write(2, kSaved, sizeof kSaved - 1) < 0 ||
        ::write(2, g_fault_path, std::strlen(g_fault_path)) < 0 || ::write(2, "\n", 1) < 0)
        return;
}

void on_fault(int sig) {
    save_input();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_DRIVER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVA_DRIVER_ASAN 1
#endif
#ifdef KORVA_DRIVER_ASAN
// AddressSanitizer ends the process on its own after a report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

constexpr std::size_t kMaxInput = 64 * 1024;

class Mutator {
  public:
    Mutator(std::vector<std::string> corpus, std::vector<std::string> words, bool records)
        : corpus_(std::move(corpus)), words_(std::move(words)), records_(records) {}

    std::string next() {
        std::string s = corpus_[rng_.below(corpus_.size())];
        const std::size_t n = 1 + rng_.below(6);
        for (std::size_t k = 0; k < n; ++k)
            mutate(s);
        if (s.size() > kMaxInput) s.resize(kMaxInput);
        return s;
    }

  private:
    void mutate(std::string &s) {
        static const unsigned char kInteresting[] = {0,   1,   0x7f, 0x80, 0xff, '\n', '\r', '"',
                                                     '{', '}', ':',  ',',  '\\', 0x10, 0x40};
        const std::size_t at = rng_.below(s.size() + 1);
        switch (rng_.below(records_ ? 10 : 8)) {
        case 0:
            if (!s.empty()) s[at % s.size()] ^= static_cast<char>(1u << rng_.below(8));
            break;
        case 1:
            if (!s.empty()) s[at % s.size()] = static_cast<char>(rng_.next());
            break;
        case 2:
            if (!s.empty())
                s[at % s.size()] = static_cast<char>(kInteresting[rng_.below(sizeof kInteresting)]);
            break;
        case 3: s.insert(at, words_[rng_.below(words_.size())]); break;
        case 4: s.erase(at, 1 + rng_.below(16)); break;
        case 5: { // a piece of the input copied elsewhere in it
            if (s.empty()) break;
            const std::size_t from = rng_.below(s.size()), len = 1 + rng_.below(64);
            s.insert(rng_.below(s.size() + 1), s.substr(from, len));
            break;
        }
        case 6: { // spliced with another seed
            const std::string &o = corpus_[rng_.below(corpus_.size())];
            s = s.substr(0, at) + o.substr(std::min(o.size(), rng_.below(o.size() + 1)));
            break;
        }
        case 7:
            s.insert(at, std::to_string(static_cast<std::int64_t>(rng_.next()) >> rng_.below(64)));
            break;
        case 8: { // a record of another seed put in at a record's place
            using korva::lsp::fuzz::kHeader;
            using korva::lsp::fuzz::kRecord;
            const std::string &o = corpus_[rng_.below(corpus_.size())];
            if (o.size() < kHeader + kRecord) break;
            const std::size_t from = kHeader + rng_.below((o.size() - kHeader) / kRecord) * kRecord;
            const std::size_t to =
                s.size() < kHeader
                    ? s.size()
                    : kHeader + rng_.below((s.size() - kHeader) / kRecord + 1) * kRecord;
            s.insert(to, o.substr(from, kRecord));
            break;
        }
        default: { // a record dropped or repeated
            using korva::lsp::fuzz::kHeader;
            using korva::lsp::fuzz::kRecord;
            if (s.size() < kHeader + kRecord) break;
            const std::size_t r = kHeader + rng_.below((s.size() - kHeader) / kRecord) * kRecord;
            if (rng_.below(2))
                s.erase(r, kRecord);
            else
                s.insert(r, s.substr(r, kRecord));
            break;
        }
        }
    }

    std::vector<std::string> corpus_, words_;
    bool records_;
    Rng rng_{0x9e3779b97f4a7c15ull};
};

void run(const std::string &input) {
    g_input = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    g_input = nullptr;
}

int smoke(double seconds, double min_rate) {
    using namespace korva::lsp::fuzz;
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const std::vector<Seed> all = seeds(); // each session run once on the way
    std::vector<std::string> corpus;
    for (const Seed &s : all)
        corpus.push_back(KORVA_LSP_FUZZ_SEQ ? s.seq : s.raw);
    if (!KORVA_LSP_FUZZ_SEQ)
        for (const std::string &s : corpus)
            run(s);
    const auto t1 = clock::now();
    Mutator m(corpus, dictionary(), KORVA_LSP_FUZZ_SEQ);
    unsigned long execs = 0;
    double elapsed = 0;
    do {
        for (int k = 0; k < 16; ++k, ++execs)
            run(m.next());
        elapsed = std::chrono::duration<double>(clock::now() - t1).count();
    } while (elapsed < seconds);
    const double rate = execs / elapsed;
    std::printf("korva-lsp fuzzing, %s mode: %zu seeds in %.1f s, then %lu mutated inputs in "
                "%.1f s: %.0f a second (minimum %.0f); no fault\n",
                kMode, corpus.size(), std::chrono::duration<double>(t1 - t0).count(), execs,
                elapsed, rate, min_rate);
    if (rate < min_rate) {
        std::printf("FAIL: fewer executions a second than the minimum\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::snprintf(g_fault_path, sizeof g_fault_path, "fault-%s", kMode);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, on_fault);
#ifdef KORVA_DRIVER_ASAN
    __sanitizer_set_death_callback(save_input);
#endif
    LLVMFuzzerInitialize(&argc, &argv);
    if (argc == 4 && std::strcmp(argv[1], "--smoke") == 0)
        return smoke(std::atof(argv[2]), std::atof(argv[3]));
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s --smoke SECONDS MIN_RATE | %s FILE...\n", argv[0], argv[0]);
        return 2;
    }
    for (int k = 1; k < argc; ++k) {
        std::ifstream f(argv[k], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[k]);
            return 2;
        }
        const std::string input((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
        run(input);
    }
    return 0;
}
