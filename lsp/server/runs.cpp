#include "server/runs.h"

#include <algorithm>

namespace korva::lsp {

namespace {

// The lines korva reads in the text: a last line without LF counts.
std::size_t korva_lines(const Text &t) {
    std::size_t n = t.korva_lines();
    return !t.bytes().empty() && t.bytes().back() == '\n' ? n - 1 : n;
}

} // namespace

void Runs::schedule(Document &d, int delay_ms) {
    cancel(d);
    checks_.forget(d.uri); // the text they fixed is gone
    d.run_due = true;
    d.due = Clock::now() + std::chrono::milliseconds(delay_ms);
}

void Runs::changed(Document &d) {
    if (settings_.debounce_ms >= 0) return schedule(d, settings_.debounce_ms);
    cancel(d);
    d.run_due = true;
    d.due = std::max(Clock::now(), d.run_started + std::chrono::milliseconds(kRunGapMs));
}

void Runs::after_diagnostics(Document &, std::vector<RunNews> &) {}

void Runs::cancel(Document &d) {
    if (d.run < 0) return;
    process::kill_run(d.run);
    d.run = -1;
    clean(d);
}

void Runs::clean(Document &d) {
    process::remove_file(d.dir + "/korverr.tmp");
    process::remove_file(d.dir + "/korvfin.tmp");
    process::remove_file(d.dir + "/console.out");
}

void Runs::start(Document &d, std::vector<RunNews> &news) {
    d.run_due = false;
    if (!settings_.enabled) return;
    auto problem = [&](const std::string &message) {
        news.push_back(
            {d.uri, false, first_line_diagnostic(d.text, DiagnosticInfo::Error, "", message)});
    };
    if (settings_.korva.found.empty()) {
        std::string where;
        for (const std::string &l : settings_.korva.looked)
            where += (where.empty() ? "" : ", ") + l;
        return problem("korva not found; looked in " + where);
    }
    if (d.dir.empty()) return problem("korva-lsp could not create its temporary directory");
    process::remove_file(d.dir + "/" + d.name + ".prn");
    process::remove_file(d.dir + "/" + d.name + ".hex");
    if (!docs_.write(d)) return problem("korva-lsp could not write " + d.path());
    d.run = process::start_korva(settings_.korva.found, d.dir, d.name);
    d.run_edits = d.edits;
    d.run_started = Clock::now();
    if (d.run < 0) return problem("korva could not be started: " + settings_.korva.found);
    // korva's reading of the same text while korva assembles it.
    docs_.ask(d);
}

void Runs::finish(Document &d, const process::RunEnd &end) {
    RunOutputs o;
    o.source_name = d.name + ".asm";
    o.exited = end.exited;
    o.status = end.status;
    o.console = process::read_output(d.dir + "/console.out");
    o.listing = process::read_output(d.dir + "/" + d.name + ".prn");
    o.hex = process::read_output(d.dir + "/" + d.name + ".hex");
    clean(d);
    if (d.run_edits != d.edits) return; // its text is gone (never so: a change ends the run)
    auto r = std::make_shared<RunResult>();
    r->edits = d.edits;
    r->text = d.text;
    r->index = d.index_edits == d.edits ? d.index : nullptr;
    r->facts = read_run(std::move(o), korva_lines(d.text));
    d.last = std::move(r);
    // The warnings need the reading of the text: while the document has some,
    // its diagnostics wait for it (for kReadingBudgetMs at most), so that they
    // do not go and come back with every edit; else they go at once and the
    // warnings follow, if there are any, once the reading is there.
    d.publish_due = true;
    d.warnings_due = false;
    d.publish_by = Clock::now() + std::chrono::milliseconds(d.warned ? kReadingBudgetMs : 0);
    diagnostics_done(d);
}

void Runs::diagnostics_done(Document &d) {
    checks_.release(d.uri, d.edits);
}

void Runs::due_publications(std::vector<RunNews> &news) {
    docs_.collect();
    const auto now = Clock::now();
    for (auto &kv : docs_.all()) {
        Document &d = kv.second;
        if (!d.last) continue;
        if (d.stale()) {
            // The text changed while the diagnostics waited for the reading:
            // they would be placed on a text they are not about; the next
            // run's go out instead.
            d.publish_due = d.warnings_due = false;
            continue;
        }
        const bool read = d.last->index != nullptr;
        if (d.publish_due && (read || now >= d.publish_by)) {
            d.publish_due = false;
            d.warnings_due = !read;
            news.push_back({d.uri, true, {}});
        } else if (d.warnings_due && read) {
            d.warnings_due = false;
            news.push_back({d.uri, true, {}, true});
        }
    }
}

void Runs::tick(std::vector<RunNews> &news) {
    auto now = Clock::now();
    for (auto &kv : docs_.all()) {
        Document &d = kv.second;
        if (d.run >= 0) {
            process::RunEnd end;
            process::RunState st = process::poll_run(d.run, end);
            if (st != process::RunState::Running) {
                d.run = -1;
                if (st == process::RunState::Ended) finish(d, end);
            } else if (now - d.run_started > std::chrono::milliseconds(settings_.run_timeout_ms)) {
                cancel(d);
                news.push_back(
                    {d.uri, false,
                     first_line_diagnostic(
                         d.text, DiagnosticInfo::Warning, "timeLimit",
                         "korva did not finish within " + std::to_string(settings_.run_timeout_ms) +
                             " ms and was stopped; hover and the other answers come from the "
                             "last completed run")});
            }
        }
        if (d.run_due && d.run < 0 && now >= d.due) start(d, news);
        if (settled(d)) after_diagnostics(d, news);
    }
    due_publications(news);
}

int Runs::timeout_ms() const {
    auto now = Clock::now();
    long best = -1;
    auto consider = [&](Clock::time_point t) {
        long ms = static_cast<long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) +
                  1;
        if (ms < 0) ms = 0;
        if (best < 0 || ms < best) best = ms;
    };
    for (const auto &kv : docs_.all()) {
        const Document &d = kv.second;
        if (d.run >= 0)
            consider(d.run_started + std::chrono::milliseconds(settings_.run_timeout_ms + 1));
        if (d.run_due) consider(d.due);
        if (d.publish_due) consider(d.publish_by);
    }
    return static_cast<int>(best);
}

void Runs::settle(std::vector<RunNews> &news) {
    for (auto &kv : docs_.all()) {
        Document &d = kv.second;
        if (d.run_due && d.run < 0) start(d, news);
        if (d.run >= 0) {
            process::RunEnd end = process::wait_run(d.run);
            d.run = -1;
            finish(d, end);
        }
    }
    docs_.settle();
    due_publications(news);
}

void Runs::stop_all() {
    for (auto &kv : docs_.all()) {
        cancel(kv.second);
        kv.second.run_due = false;
    }
}

} // namespace korva::lsp
