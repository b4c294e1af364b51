#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>

#include "process/process.h"

namespace korva::lsp::replay {

namespace {

std::vector<Recording> g_recs;
std::unordered_map<std::string, long> g_by_text;

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "korva-lsp fuzzing: %s\n", what.c_str());
    std::abort();
}

// One field of the recordings file: its length in decimal and LF, then its
// bytes; a length of -1 for a file korva did not write.
bool field(std::istream &in, std::string &out, bool *present = nullptr) {
    long n;
    if (!(in >> n) || in.get() != '\n' || n < -1) return false;
    if (present) *present = n >= 0;
    out.assign(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    return n <= 0 || in.read(&out[0], n);
}

struct Live {
    long rec;
    Fate fate;
    unsigned ticks;
};

Fate g_fate;
std::map<process::RunId, Live> g_runs;
process::RunId g_next_run = 1;

Client *g_client = nullptr;
Pieces g_pieces = Pieces::Whole;
std::size_t g_write_limit = 0;
Step g_step; // the step being read
bool g_have_step = false;
std::size_t g_at = 0; // bytes of g_step read
bool g_eof = false;
bool g_blocked = false;
bool g_term = false;
bool g_woken = false;
unsigned g_cut = 1; // Pieces::Cut's next piece
// The server's clock: time passes only while the server waits on the channel,
// a millisecond a wait, and the whole timeout at once when nothing happens,
// so that a debounce, a run's time limit or the last output's second cost no
// real time and every execution of an input goes the same way.
process::Clock::duration g_now;

// Makes the next step the current one, taking Block and Unblock as they
// come; false at the end of the session.
bool current() {
    while (!g_have_step) {
        if (g_eof || !g_client->next(g_step)) {
            g_eof = true;
            g_blocked = false; // the client reads what is left at the end
            return false;
        }
        g_at = 0;
        if (g_step.kind == Step::Block || g_step.kind == Step::Unblock) {
            g_blocked = g_step.kind == Step::Block;
            continue;
        }
        if (g_step.kind == Step::Bytes && g_step.bytes.empty()) {
            g_client->delivered(g_step);
            continue;
        }
        g_have_step = true;
    }
    return true;
}

std::string cut(const std::string &s, unsigned keep) {
    return s.substr(0, s.size() * std::min(keep, 256u) / 256);
}

} // namespace

bool load(const std::string &path, std::string &problem) {
    g_recs.clear();
    g_by_text.clear();
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!in || !std::getline(in, magic) || magic != "korva-runs 1") {
        problem = path + ": not a file of recorded runs (record.py writes them)";
        return false;
    }
    for (;;) {
        Recording r;
        std::string exited, status;
        if (!field(in, r.text)) break;
        if (!field(in, exited) || !field(in, status) || !field(in, r.console) ||
            !field(in, r.listing, &r.has_listing) || !field(in, r.hex, &r.has_hex)) {
            problem = path + ": recording " + std::to_string(g_recs.size()) + " is cut short";
            return false;
        }
        r.exited = exited == "1";
        r.status = std::atoi(status.c_str());
        g_by_text.emplace(r.text, static_cast<long>(g_recs.size()));
        g_recs.push_back(std::move(r));
    }
    if (g_recs.empty()) {
        problem = path + ": no recorded run";
        return false;
    }
    return true;
}

const std::vector<Recording> &recordings() {
    return g_recs;
}

long find(const std::string &text) {
    auto it = g_by_text.find(text);
    if (it != g_by_text.end()) return it->second;
    long best = -1;
    std::size_t best_shared = 0, best_gap = 0;
    for (std::size_t k = 0; k < g_recs.size(); ++k) {
        const std::string &r = g_recs[k].text;
        const std::size_t n = std::min(r.size(), text.size());
        const std::size_t head = static_cast<std::size_t>(
            std::mismatch(r.begin(), r.begin() + n, text.begin()).first - r.begin());
        const std::size_t tail = static_cast<std::size_t>(
            std::mismatch(r.rbegin(), r.rbegin() + (n - head), text.rbegin()).first - r.rbegin());
        const std::size_t shared = head + tail;
        const std::size_t gap =
            r.size() > text.size() ? r.size() - text.size() : text.size() - r.size();
        if (best < 0 || shared > best_shared || (shared == best_shared && gap < best_gap)) {
            best = static_cast<long>(k);
            best_shared = shared;
            best_gap = gap;
        }
    }
    return best;
}

void set_fate(const Fate &f) {
    g_fate = f;
}

void begin(Client &client, Pieces pieces, std::size_t write_limit) {
    g_fate = Fate();
    g_runs.clear();
    g_client = &client;
    g_pieces = pieces;
    g_write_limit = write_limit;
    g_have_step = g_eof = g_blocked = g_term = g_woken = false;
    g_at = 0;
    g_cut = 1;
    g_now = std::chrono::hours(1);
}

std::size_t end() {
    std::size_t alive = g_runs.size();
    g_runs.clear();
    g_client = nullptr;
    return alive;
}

} // namespace korva::lsp::replay

// --- process.h's runs and channel ----------------------------------------------------

namespace korva::lsp::process {

using namespace replay;

Clock::time_point Clock::now() {
    return time_point(g_now);
}

KorvaSearch find_korva(const std::string &override_path) {
    KorvaSearch s;
    if (override_path.empty()) {
        s.looked.push_back("(recorded runs)");
        s.found = "/recorded/korva";
    } else {
        // A path of the client's names korva when it ends in /korva.
        s.looked.push_back(override_path);
        const std::string tail = "/korva";
        if (override_path.size() >= tail.size() &&
            override_path.compare(override_path.size() - tail.size(), tail.size(), tail) == 0)
            s.found = override_path;
    }
    return s;
}

RunId start_korva(const std::string &korva, const std::string &dir, const std::string &name) {
    // The server runs only the korva it found, in its own directory, on a
    // name that no URI chose.
    const char *tmp = std::getenv("TMPDIR");
    const std::string root = std::string(tmp ? tmp : "/tmp") + "/korva-lsp.";
    if (korva.empty() || dir.compare(0, root.size(), root) != 0 ||
        dir.find("/..") != std::string::npos)
        fault("a run outside the private directory: " + dir);
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789_-") != std::string::npos)
        fault("a run on an unsafe name: " + name);
    if (g_fate.kind == Fate::NotStarted) return -1;
    const std::string text = read_output(dir + "/" + name + ".asm");
    const long k = replay::find(text);
    if (k < 0) return -1;
    const Recording &r = g_recs[static_cast<std::size_t>(k)];
    const unsigned keep =
        g_fate.kind == Fate::Cut || g_fate.kind == Fate::Signal ? g_fate.keep : 256;
    if (g_fate.kind != Fate::Silent) {
        write_file(dir + "/console.out", cut(r.console, keep));
        if (r.has_listing) write_file(dir + "/" + name + ".prn", cut(r.listing, keep));
        if (r.has_hex) write_file(dir + "/" + name + ".hex", cut(r.hex, keep));
    } else {
        write_file(dir + "/console.out", "");
    }
    const RunId id = g_next_run++;
    g_runs[id] = {k, g_fate, g_fate.ticks};
    return id;
}

RunState poll_run(RunId run, RunEnd &end) {
    auto it = g_runs.find(run);
    if (it == g_runs.end()) return RunState::Lost;
    Live &l = it->second;
    if (l.ticks > 0) {
        --l.ticks;
        return RunState::Running;
    }
    const Recording &r = g_recs[static_cast<std::size_t>(l.rec)];
    switch (l.fate.kind) {
    case Fate::Signal: end = {false, l.fate.signal}; break;
    case Fate::Silent: end = {true, 255}; break;
    default: end = {r.exited, r.status}; break;
    }
    g_runs.erase(it);
    return RunState::Ended;
}

void kill_run(RunId run) {
    g_runs.erase(run);
}

void wake() {
    g_woken = true;
}

Channel::Channel() = default;
Channel::~Channel() = default;

Events Channel::wait(int timeout_ms, bool want_output) {
    Events ev;
    ev.woken = g_woken || !g_runs.empty();
    g_woken = false;
    if (g_term) {
        ev.term = true;
        return ev;
    }
    const bool more = current();
    ev.output = want_output && !g_blocked; // (the end of input ends a block)
    if (!more) {
        ev.input = true; // the end of input
    } else if (g_step.kind == Step::Pause) {
        g_have_step = false; // time passes with nothing from the client
    } else if (g_step.kind == Step::Term) {
        g_have_step = false; // SIGTERM
        g_term = true;
        ev.term = true;
    } else {
        ev.input = true;
    }
    if (!ev.input && !ev.output && !ev.woken && !ev.term)
        g_now += std::chrono::milliseconds(timeout_ms >= 0 ? timeout_ms : 60 * 1000);
    else
        g_now += std::chrono::milliseconds(1); // what a turn of the loop takes, about
    return ev;
}

long Channel::read(char *buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n && current() && g_step.kind == Step::Bytes) {
        std::size_t take = std::min(n - got, g_step.bytes.size() - g_at);
        if (g_pieces == Pieces::Cut) {
            take = std::min<std::size_t>(take, g_cut);
            g_cut = g_cut % 61 + 7;
        }
        std::copy_n(g_step.bytes.data() + g_at, take, buf + got);
        got += take;
        g_at += take;
        if (g_at == g_step.bytes.size()) {
            g_have_step = false;
            g_client->delivered(g_step);
        }
        if (g_pieces != Pieces::Burst) break;
    }
    if (got == 0 && !g_eof) return -1; // nothing now (a step of another kind is next)
    return static_cast<long>(got);
}

long Channel::write(const char *data, std::size_t n) {
    if (g_blocked) return 0;
    if (g_write_limit) n = std::min(n, g_write_limit);
    g_client->received(data, n);
    return static_cast<long>(n);
}

bool Channel::terminated() const {
    return g_term;
}

} // namespace korva::lsp::process
