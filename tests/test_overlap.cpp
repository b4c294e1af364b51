// The program-memory overlap check: end-to-end cases, and the fast scan of
// move_check_addr / store_addr compared with a plain scan of the recorded
// addresses over many random statement sequences.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "korva.h"
#include "kvutil.h"
#include "state.h"

using namespace korvatest;

namespace {

// The reported errors as "LINE LETTER" pairs, e.g. "3V 4M".
std::string errors_by_line(const std::string &out) {
    std::string s;
    std::string::size_type at = 0;
    while ((at = out.find("ERROR ", at)) != std::string::npos) {
        std::string::size_type p = out.find(" - line ", at);
        if (p == std::string::npos) break;
        int n = 0;
        char c = 0;
        if (std::sscanf(out.c_str() + p + 8, "%d: %c", &n, &c) == 2) {
            if (!s.empty()) s += ' ';
            s += std::to_string(n) + c;
        }
        at = p;
    }
    return s;
}

std::string repeat(const std::string &text, int n) {
    std::string s;
    for (int k = 0; k < n; k++)
        s += text;
    return s;
}

struct Case {
    const char *what;
    std::string body; // the lines after ".DEVICE name" (line 1); END follows
    const char *device;
    const char *errors; // expected "LINE LETTER" pairs
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Result r = assemble(on_device(c.body, c.device));
        EXPECT_EQ(errors_by_line(r.out), c.errors) << c.what << "\n" << r.out;
        int count = 0;
        for (char ch : std::string(c.errors))
            if (ch == ' ') count++;
        EXPECT_EQ(r.status, *c.errors ? count + 1 : 0) << c.what;
    }
}

const char *const Z2 = "ZEV5602";
const char *const Z1 = "ZEV5501";

} // namespace

TEST(Overlap, CodeAndDataPlacement) {
    // clang-format off
    run_cases({
        {"straight code",             "\tNOP\n\tLD A,#5\n\tJMP 800H\n\tDB 1,2\n\tDW 3\n\tNOP\n", Z2, ""},
        {"straight code to the top",  "\tORG 0FFCH\n\tNOP\n\tLD A,#5\n\tNOP\n",                   Z2, ""},
        {"straight code, ZEV5501",    "\tNOP\n\tJSR 0C00H\n\tDB 1\n\tNOP\n",                      Z1, ""},
        {"instruction over code",     "\tNOP\n\tLD A,#5\n\tORG 801H\n\tNOP\n",                    Z2, "5M"},
        {"over a second byte",        "\tNOP\n\tLD A,#5\n\tORG 802H\n\tNOP\n",                    Z2, "5M"},
        {"encoder error comes first", "\tNOP\n\tORG 800H\n\tLD A,#300\n",                         Z2, "4V"},
        {"DB over code",              "\tNOP\n\tLD A,#5\n\tORG 800H\n\tDB 1,2,3\n",               Z2, ""},
        {"DW over code",              "\tNOP\n\tORG 800H\n\tDW 1234H\n",                          Z2, ""},
        {"DB over DB",                "\tDB 1,2\n\tORG 800H\n\tDB 3\n",                           Z2, ""},
        {"instruction over DB",       "\tDB 1,2\n\tORG 801H\n\tNOP\n",                            Z2, "4M"},
        {"instruction over DW",       "\tNOP\n\tORG 900H\n\tDW 1234H\n\tORG 901H\n\tLD A,#5\n",   Z2, "6M"},
        {"instruction over data over code",
                                      "\tNOP\n\tORG 800H\n\tDB 1\n\tORG 800H\n\tNOP\n",           Z2, "6M"},
        // The lower bound is the current hex record address: after ORG 7FFH
        // (itself V) the instruction at 7FFH is in range and meets 800H.
        {"lower bound follows ORG",   "\tNOP\n\tORG 7FFH\n\tLD A,#5\n",                           Z2, "3V 4M"},
    });
    // clang-format on
}

TEST(Overlap, RangeTestNeedsARecordedAddress) {
    // clang-format off
    run_cases({
        {"two bytes at 0FFFH after code", "\tNOP\n\tORG 0FFFH\n\tLD A,#5\n",          Z2, "4V"},
        {"two bytes at 0FFFH first",      "\tORG 0FFFH\n\tLD A,#5\n",                 Z2, ""},
        {"three bytes at 0FFEH first",    "\tORG 0FFEH\n\tJMP 800H\n",                Z2, ""},
        {"three bytes at 0FFEH after",    "\tNOP\n\tORG 0FFEH\n\tJMP 800H\n",         Z2, "4V"},
        {"after a DB at 0FFFH",           "\tORG 0FFFH\n\tDB 1\n\tNOP\n",             Z2, "4V"},
        {"at 8000H after code",           "\tNOP\n\tORG 8000H\n\tNOP\n",              Z2, "3V 4V"},
        {"at 1000H after code",           "\tNOP\n\tORG 1000H\n\tNOP\n",              Z2, "3V 4V"},
        {"at 0FFFEH after code",          "\tNOP\n\tORG 0FFFEH\n\tNOP\n",             Z2, "3V 4V"},
        {"at 8000H first",                "\tORG 8000H\n\tNOP\n",                     Z2, "2V"},
        {"below ZEV5501 memory",          "\tNOP\n\tORG 0BFFH\n\tNOP\n",              Z1, "3V"},
        {"ZEV5501 at 0FFFH after code",   "\tNOP\n\tORG 0FFFH\n\tLD A,#5\n",          Z1, "4V"},
    });
    // clang-format on
}

TEST(Overlap, ZeroEntryEndsTheScan) {
    // clang-format off
    run_cases({
        // A byte recorded at address 0 stops the scan before the later 802H.
        {"overlap after a 0 entry",  "\tNOP\n\tORG 0\n\tDB 5\n\tORG 802H\n\tNOP\n\tORG 802H\n\tNOP\n", Z2, "3V"},
        {"same without the 0 entry", "\tNOP\n\tORG 802H\n\tNOP\n\tORG 802H\n\tNOP\n",                 Z2, "6M"},
        // A first entry of 0 also skips the range test.
        {"first entry 0",            "\tORG 0\n\tDB 5\n\tORG 0FFFH\n\tLD A,#5\n",                     Z2, "2V"},
    });
    // clang-format on
}

TEST(Overlap, UnknownMnemonicBytesAreNotRecorded) {
    // clang-format off
    run_cases({
        {"unknown mnemonic",        "\tNOP\n\tFOO\n\tORG 802H\n\tNOP\n",      Z2, "3O"},
        {"mnemonic not a word",     "\tNOP\n\t5\n\tORG 802H\n\tNOP\n",        Z2, "3S"},
        {"the same bytes from DB",  "\tNOP\n\tDB 0,0,0\n\tORG 802H\n\tNOP\n", Z2, "5M"},
    });
    // clang-format on
}

TEST(Overlap, WrapPastFFFFSeesNoAddress) {
    // clang-format off
    run_cases({
        {"one byte at 0FFFFH",   "\tNOP\n\tORG 0FFFFH\n\tNOP\n",       Z2, "3V"},
        {"two bytes at 0FFFFH",  "\tNOP\n\tORG 0FFFFH\n\tLD A,#5\n",   Z2, "3V"},
        {"three bytes at 0FFFEH","\tNOP\n\tORG 0FFFEH\n\tJMP 800H\n",  Z2, "3V"},
        // Nothing of the wrapped statement is recorded (a recorded 0FFFFH
        // and 0 would end the scan before 800H).
        {"wrapped bytes not recorded",
         "\tORG 0FFFFH\n\tLD A,#5\n\tORG 800H\n\tNOP\n\tORG 800H\n\tNOP\n",   Z2, "2V 4V 7M"},
    });
    // clang-format on
}

TEST(Overlap, OnlyTheFirstMsizeRecordedAddressesAreCompared) {
    const std::string fill8 = "\tORG 0C00H\n\tDB 1,2,3,4,5,6,7,8\n";
    const std::string fill7 = "\tORG 0C00H\n\tDB 1,2,3,4,5,6,7\n";
    const std::string tail = "\tORG 0D00H\n\tDB 9\n\tORG 0D00H\n\tNOP\n"; // lines 258..261
    // 1024 addresses in 0C00H..0C07H, then 0D00H as the 1025th.
    const std::string late = repeat(fill8, 128) + tail;
    // 1023 addresses, then 0D00H as the 1024th.
    const std::string last = repeat(fill8, 127) + fill7 + tail;
    // clang-format off
    run_cases({
        {"1025th address, ZEV5501", late, Z1, ""},
        {"1024th address, ZEV5501", last, Z1, "261M"},
        {"1025th address, ZEV5602", late, Z2, "261M"},
    });
    // clang-format on
}

TEST(Overlap, MoreThan2048RecordedAddresses) {
    // 2400 addresses recorded; the array keeps its first 2048 and the run
    // goes on normally.
    const std::string body =
        repeat("\tORG 0C00H\n\tDB 1,2,3,4,5,6,7,8\n", 300) + "\tORG 0C00H\n\tNOP\n";
    run_cases({{"2400 addresses, ZEV5602", body, Z2, "603M"},
               {"2400 addresses, ZEV5501", body, Z1, "603M"}});

    // Long DB statements far past the bound, then code placed over the first.
    std::string db = "\tDB 0";
    for (int k = 1; k < 200; k++)
        db += ",1";
    db += "\n";
    Result r = assemble(on_device(repeat("\tORG 0C00H\n" + db, 20) + "\tORG 0C00H\n\tNOP\n", Z2));
    EXPECT_EQ(errors_by_line(r.out).substr(errors_by_line(r.out).rfind(' ') + 1), "43M") << r.out;
}

// --- the scan against a plain reference ------------------------------------

namespace {

using korva::word;

// The check exactly as stated: a copy of msize entries (recorded addresses,
// then 0s), a 0 entry ends it, and for every entry the statement's addresses
// in ascending order with the range test inside. With skip_zero a recorded 0
// is passed over instead (only to tell which cases the 0 entry silences).
char reference_check(const std::vector<word> &recorded, int indx1, word msize, word lower, word pc,
                     word bytes, bool skip_zero = false) {
    std::vector<word> copy(msize);
    for (int i = 0; i < msize; i++)
        copy[static_cast<std::size_t>(i)] = i < indx1 ? recorded[static_cast<std::size_t>(i)] : 0;
    const word end = static_cast<word>(pc + bytes);
    for (int i = 0; i < msize; i++) {
        const word entry = copy[static_cast<std::size_t>(i)];
        if (entry == 0) {
            if (skip_zero && i < indx1) continue;
            return ' ';
        }
        for (word j = pc; j < end; j++) {
            if (j < lower || j > 0xFFF) return 'V';
            if (j == entry) return 'M';
        }
    }
    return ' ';
}

void reference_store(std::vector<word> &recorded, word pc, word bytes) {
    const word end = static_cast<word>(pc + bytes);
    for (word a = pc; a < end; a++)
        if (recorded.size() < korva::ADDR_SIZE) recorded.push_back(a);
}

// Sends standard output to /dev/null while it lives (error prints each letter).
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

} // namespace

TEST(OverlapScan, MatchesThePlainScanOnRandomSequences) {
    TempDir dir;
    std::mt19937 rng(20261231u);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    int seen_v = 0, seen_m = 0, seen_none = 0, hidden_by_msize = 0, hidden_by_zero = 0,
        past_bound = 0;
    std::string mismatch; // the first difference; stdout is silenced while the runs go
    {
        QuietStdout quiet;
        for (int seq = 0; seq < 1500 && mismatch.empty(); seq++) {
            korva::reset_state();
            korva::reset_overlap();
            korva::tempdir = dir.path + "/";
            korva::pass = 2;
            const int kind = pick(0, 19);
            const word msize = kind == 0 ? 0 : (kind % 2 ? 0x400 : 0x800);
            const word base = msize == 0x400 ? 0xC00 : 0x800;
            const bool big = pick(0, 5) == 0;   // long statements: past msize and past the array
            const bool zeros = pick(0, 2) == 0; // statements at address 0 occur
            const int count = big ? pick(20, 120) : pick(1, 60);

            std::vector<word> recorded;
            int idx = 0;
            word next = base;
            for (int s = 0; s < count && mismatch.empty(); s++) {
                word pc;
                switch (pick(0, 9)) {
                case 0:
                    pc = static_cast<word>(zeros ? pick(0, 4) : next);
                    break; // address 0 can be recorded
                case 1: pc = static_cast<word>(0xFFF0 + pick(0, 15)); break; // wraps past 0FFFFH
                case 2: pc = static_cast<word>(0xFF8 + pick(0, 16)); break;  // the top of memory
                case 3: pc = static_cast<word>(pick(0, 0xFFFF)); break;
                case 4:
                case 5: pc = next; break; // straight on
                default: pc = static_cast<word>(base - 4 + pick(0, 40)); break;
                }
                const int b = pick(0, 9);
                word bytes = static_cast<word>(b == 0   ? 0
                                               : b <= 6 ? pick(1, 3)
                                               : b <= 8 ? pick(1, 20)
                                                        : pick(1, 255));
                if (big && pick(0, 1)) bytes = static_cast<word>(pick(100, 255));
                const word lower =
                    pick(0, 4) == 0 ? static_cast<word>(base - 8 + pick(0, 40)) : base;

                korva::zev = korva::ZEV{lower, static_cast<word>(msize == 0x400 ? 2 : 1), msize};
                korva::pc = pc;
                korva::bytes = bytes;
                korva::errcode = ' ';
                const char want = reference_check(recorded, idx, msize, lower, pc, bytes);
                korva::move_check_addr(idx);
                if (korva::errcode != want) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "sequence %d statement %d: pc %04X bytes %u lower %04X msize "
                                  "%04X recorded %d: "
                                  "got '%c', the scan gives '%c'",
                                  seq, s, pc, bytes, lower, msize, idx, korva::errcode, want);
                    mismatch = text;
                }

                if (want == 'V') seen_v++;
                if (want == 'M') seen_m++;
                if (want == ' ') {
                    seen_none++;
                    // The cases the scan leaves unreported on purpose: an overlap
                    // past the first msize entries, or after a recorded 0.
                    if (reference_check(recorded, idx, korva::ADDR_SIZE, lower, pc, bytes) == 'M')
                        hidden_by_msize++;
                    if (reference_check(recorded, idx, msize, lower, pc, bytes, true) == 'M')
                        hidden_by_zero++;
                }

                idx = korva::store_addr(idx);
                reference_store(recorded, pc, bytes);
                if (mismatch.empty() &&
                    (idx != static_cast<int>(recorded.size()) ||
                     !std::equal(recorded.begin(), recorded.end(), korva::addr_array)))
                    mismatch = "sequence " + std::to_string(seq) + " statement " +
                               std::to_string(s) + ": recorded addresses differ (" +
                               std::to_string(idx) + " against " + std::to_string(recorded.size()) +
                               ")";
                if (idx >= korva::ADDR_SIZE) past_bound++;
                next = static_cast<word>(pc + bytes);
            }
        }
    }
    EXPECT_EQ(mismatch, "");
    std::printf("outcomes: V %d, M %d, none %d (past msize %d, after a 0 %d); statements past the "
                "array %d\n",
                seen_v, seen_m, seen_none, hidden_by_msize, hidden_by_zero, past_bound);
    // The sequences reach every outcome and every reason for silence.
    EXPECT_GT(seen_v, 0);
    EXPECT_GT(seen_m, 0);
    EXPECT_GT(seen_none, 0);
    EXPECT_GT(hidden_by_msize, 0);
    EXPECT_GT(hidden_by_zero, 0);
    EXPECT_GT(past_bound, 0);
}

TEST(OverlapScan, PassOneRecordsNothing) {
    TempDir dir;
    korva::reset_state();
    korva::reset_overlap();
    korva::tempdir = dir.path + "/";
    korva::pass = 1;
    korva::pc = 0x800;
    korva::bytes = 3;
    EXPECT_EQ(korva::store_addr(5), 5);
    EXPECT_EQ(korva::addr_array[5], 0);
    korva::pass = 2;
    EXPECT_EQ(korva::store_addr(5), 8);
    EXPECT_EQ(korva::addr_array[5], 0x800);
    EXPECT_EQ(korva::addr_array[7], 0x802);
}
