// The seeds of both modes of the in-process fuzzing (harness.h) and their
// dictionary.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"
#include "replay.h"
#include "session.h"

namespace korva::lsp::fuzz {

namespace {

// Builds an input in the layout Session reads: four header bytes, then one record of kRecord bytes
// for each op() call, in the order of the calls.
struct Writer {
    std::string bytes;
    Writer(unsigned h0, unsigned h1, unsigned h2, unsigned h3) {
        for (unsigned h : {h0, h1, h2, h3})
            bytes += static_cast<char>(h);
    }
    // Places without an argument stay zero and arguments past the record's end are dropped. An
    // argument keeps only its low byte, so a wider value must be passed as two, like i & 255 and i
    // >> 8.
    void op(Op o, std::initializer_list<unsigned> args) {
        std::string r(kRecord, '\0');
        r[0] = static_cast<char>(op_byte(o));
        std::size_t k = 1;
        for (unsigned a : args)
            if (k < kRecord) r[k++] = static_cast<char>(a);
        bytes += r;
    }
};

// A small deterministic generator (the seeds depend on nothing else).
struct Rng {
    unsigned long long s;
    // Gives 0 to n - 1, so n must not be 0. The low bits of such a generator repeat after short
    // periods; the shift leaves the 31 high ones.
    unsigned next(unsigned n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((s >> 33) % n);
    }
};

} // namespace

// Makes one seed per recording, so the recordings must be loaded before the call; without them the
// result is empty.
std::vector<Seed> seeds() {
    std::vector<Seed> out;
    const auto table = method_table();
    std::vector<std::string> requests, notifications;
    Session::split(table, requests, notifications);
    const unsigned nreq = static_cast<unsigned>(requests.size());
    const unsigned nrec = static_cast<unsigned>(replay::recordings().size());
    auto hover = static_cast<unsigned>(
        std::find(requests.begin(), requests.end(), "textDocument/hover") - requests.begin());

    // The sixth row, for example, sets a write limit of 25 bytes (28 >> 3 is 3, times 8, plus 1),
    // turns three warnings off and sets format columns 7 and 11. Tours have i % 4 == 0 and so take
    // the first and fifth rows only.
    static const unsigned kHeaders[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                            {0, 2, 1, 0}, {2, 0, 0, 0}, {8 | 128, 4 | 24, 0, 0x37},
                                            {0, 1, 2, 0}, {1, 0, 0, 0}};
    // Runs the session (a fault aborts) and keeps it and what it sent.
    auto write_seed = [&](const Writer &w, const char *kind, unsigned i) {
        Seed s;
        char name[32];
        std::snprintf(name, sizeof name, "%s%03u", kind, i);
        s.name = name;
        s.seq = w.bytes;
        run_seq(reinterpret_cast<const std::uint8_t *>(s.seq.data()), s.seq.size(), &s.raw);
        out.push_back(std::move(s));
    };
    for (unsigned i = 0; i < nrec; ++i) {
        Rng r{i + 1};
        const unsigned *h = kHeaders[i % 8];
        Writer w(h[0], h[1], h[2], h[3]);
        // The zeros are the mode bytes of the two positions, which keep them inside the document,
        // and the last byte, which makes perturb() leave the params alone.
        auto request = [&](unsigned m, unsigned slot) {
            w.op(Op::Request, {m, slot, 0, r.next(256), r.next(256), r.next(256), 0, r.next(256),
                               r.next(256), r.next(256), r.next(256), r.next(16), r.next(256), 0});
        };
        // Both ends share a line and are usually at most two characters apart, so most edits are
        // small. A join of 1 holds the edit back for the next one's message.
        auto edit = [&](unsigned slot, unsigned join) {
            const unsigned lo = r.next(256), hi = r.next(256), c = r.next(256);
            w.op(Op::Edit, {slot, 0, lo, hi, c, 0, lo, hi, c + r.next(3), r.next(30), r.next(256),
                            r.next(256), r.next(256), join});
        };
        w.op(Op::Open, {0, i & 255, i >> 8, 1});
        if (i % 4 != 0) {
            // A short one: AFL++ spends its time on quick seeds.
            request(r.next(nreq), 0);
            edit(0, 0);
            request(i % nreq, 0);
            write_seed(w, "q", i);
            continue;
        }
        // A tour: every request, edits, and by turns the rest.
        for (unsigned m = 0; m < nreq; ++m)
            request(m, 0);
        // Four edits make three messages: the second edit is joined with the third.
        for (unsigned k = 0; k < 4; ++k)
            edit(0, k == 1);
        request(r.next(nreq), 0);
        // Brings the document back to a recorded text, so that the hover after it has an exact
        // recording to run on.
        w.op(Op::Replace, {0, i & 255, i >> 8});
        request(hover, 0);
        switch (i % 7) {
        case 0: {
            const unsigned other = (i + 1) % nrec;
            w.op(Op::Open, {1, other & 255, other >> 8, 3});
            request(r.next(nreq), 1);
            edit(1, 0);
            w.op(Op::Notify, {r.next(256), 1});
            w.op(Op::Close, {1});
            request(hover, 1);
            break;
        }
        case 1:
            // Fates 3 to 6 are the ones that do not end as recorded; the edit after each gives the
            // new fate a changed text to run on.
            for (unsigned fate = 0; fate < 8; ++fate) {
                w.op(Op::Fate, {fate, r.next(4), r.next(256), r.next(8)});
                edit(0, 0);
                request(hover, 0);
            }
            break;
        case 2:
            // Stops before kind 5, which would turn the session's checks of ids off.
            for (unsigned g = 0; g < 5; ++g) {
                w.op(Op::Garbage, {g, r.next(256), 0});
                request(hover, 0);
            }
            break;
        case 3:
            w.op(Op::Block, {});
            edit(0, 0);
            request(r.next(nreq), 0);
            w.op(Op::Pause, {});
            w.op(Op::Block, {});
            request(r.next(nreq), 0);
            break;
        case 4:
            for (unsigned k = 0; k < 3; ++k)
                w.op(Op::Reuse, {r.next(nreq), r.next(256)});
            w.op(Op::Cancel, {r.next(4)});
            w.op(Op::Answer, {r.next(4)});
            w.op(Op::Reinit, {});
            break;
        default: break;
        }
        if (i % 7 == 5) {
            w.op(Op::Term, {});
        } else {
            w.op(Op::Shutdown, {});
            // A request after shutdown must still be answered.
            request(hover, 0);
            w.op(Op::Exit, {});
        }
        write_seed(w, "t", i);
    }
    return out;
}

std::vector<std::string> dictionary() {
    std::vector<std::string> out;
    for (const auto &m : method_table())
        out.push_back(m.first);
    for (const std::string &f : Session::fields())
        out.push_back(f);
    return out;
}

} // namespace korva::lsp::fuzz
