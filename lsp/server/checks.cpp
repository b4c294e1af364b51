#include "server/checks.h"

#include "server/runs.h"

#include <algorithm>

namespace korva::lsp {

std::string Checks::key(const Fix &fix) {
    std::string k;
    for (const TextChange &c : fix.edits)
        k += std::to_string(c.span.begin) + "," + std::to_string(c.span.end) + "," +
             std::to_string(c.text.size()) + ":" + c.text + ";";
    return k;
}

const Verdict *Checks::verdict(const Document &d, const std::string &key) const {
    auto it = kept_.find(d.uri);
    if (it == kept_.end() || it->second.edits != d.edits) return nullptr;
    auto v = it->second.verdicts.find(key);
    return v == it->second.verdicts.end() ? nullptr : &v->second;
}

bool Checks::asked(const Document &d, const std::string &key) const {
    if (run_ >= 0 && job_.uri == d.uri && job_.edits == d.edits && job_.key == key) return true;
    for (const Job &j : queue_)
        if (j.uri == d.uri && j.edits == d.edits && j.key == key) return true;
    return false;
}

void Checks::ask(const Document &d, const Fix &fix) {
    std::string k = key(fix);
    if (stopped_ || !d.last || d.last->edits != d.edits || verdict(d, k) || asked(d, k)) return;
    queue_.push_back({d.uri, d.edits, k, fix, d.last});
}

void Checks::release(const std::string &uri, long edits) {
    released_[uri] = edits;
}

void Checks::forget(const std::string &uri) {
    if (run_ >= 0 && job_.uri == uri) {
        process::kill_run(run_);
        run_ = -1;
        clean(name_);
    }
    for (auto it = queue_.begin(); it != queue_.end();)
        it = it->uri == uri ? queue_.erase(it) : it + 1;
    kept_.erase(uri);
    released_.erase(uri);
}

void Checks::clean(const std::string &name) {
    for (const char *f : {"korverr.tmp", "korvfin.tmp", "console.out"})
        process::remove_file(dir_ + "/" + f);
    for (const char *ext : {".asm", ".prn", ".hex"})
        process::remove_file(dir_ + "/" + name + ext);
}

void Checks::start(Documents &docs) {
    while (run_ < 0 && !queue_.empty()) {
        // The first check whose document's diagnostics run is done goes.
        auto it = queue_.begin();
        for (; it != queue_.end(); ++it) {
            auto r = released_.find(it->uri);
            if (r != released_.end() && r->second == it->edits) break;
        }
        if (it == queue_.end()) return;
        Job job = std::move(*it);
        queue_.erase(it);
        Document *d = docs.find(job.uri);
        if (!d || d->edits != job.edits) continue;
        auto fail = [&](const std::string &why) {
            Verdict v;
            v.why = why;
            keep(job, v);
        };
        if (settings_.korva.found.empty() || dir_.empty()) {
            fail("korva cannot be run");
            continue;
        }
        name_ = d->name;
        clean(name_);
        if (!process::write_file(dir_ + "/" + name_ + ".asm",
                                 apply_edits(job.before->text.bytes(), job.fix.edits))) {
            fail("korva-lsp could not write the fixed text");
            continue;
        }
        run_ = process::start_korva(settings_.korva.found, dir_, name_);
        if (run_ < 0) {
            fail("korva could not be started");
            continue;
        }
        job_ = std::move(job);
        started_ = Clock::now();
    }
}

void Checks::finish(const process::RunEnd &end) {
    RunOutputs o;
    o.source_name = name_ + ".asm";
    o.exited = end.exited;
    o.status = end.status;
    o.console = process::read_output(dir_ + "/console.out");
    o.listing = process::read_output(dir_ + "/" + name_ + ".prn");
    o.hex = process::read_output(dir_ + "/" + name_ + ".hex");
    clean(name_);
    // The lines korva reads in the fixed text: a last line without LF counts.
    const std::string text = apply_edits(job_.before->text.bytes(), job_.fix.edits);
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    keep(job_, judge(*job_.before, job_.fix, read_run(std::move(o), lines)));
}

void Checks::keep(const Job &job, const Verdict &v) {
    Kept &kept = kept_[job.uri];
    if (kept.edits != job.edits) kept = Kept{job.edits, {}};
    kept.verdicts[job.key] = v;
    fresh_.push_back(job.uri);
}

void Checks::tick(Documents &docs, std::vector<std::string> &done) {
    if (stopped_) return;
    if (run_ >= 0) {
        process::RunEnd end;
        process::RunState st = process::poll_run(run_, end);
        if (st != process::RunState::Running) {
            run_ = -1;
            if (st == process::RunState::Ended) {
                finish(end);
            } else {
                clean(name_);
                Verdict v;
                v.why = "the run of korva was lost";
                keep(job_, v);
            }
        } else if (Clock::now() - started_ > std::chrono::milliseconds(settings_.run_timeout_ms)) {
            process::kill_run(run_);
            run_ = -1;
            clean(name_);
            Verdict v;
            v.why =
                "korva did not finish within " + std::to_string(settings_.run_timeout_ms) + " ms";
            keep(job_, v);
        }
    }
    start(docs);
    done.insert(done.end(), fresh_.begin(), fresh_.end());
    fresh_.clear();
}

int Checks::timeout_ms() const {
    if (run_ < 0) return -1;
    auto left = started_ + std::chrono::milliseconds(settings_.run_timeout_ms + 1) - Clock::now();
    long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    return ms < 0 ? 0 : static_cast<int>(ms);
}

void Checks::stop() {
    if (run_ >= 0) {
        process::kill_run(run_);
        run_ = -1;
        clean(name_);
    }
    queue_.clear();
    stopped_ = true;
}

} // namespace korva::lsp
