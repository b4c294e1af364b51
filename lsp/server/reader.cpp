#include "server/reader.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kvutil.h"
#include "process/process.h"

namespace korva::lsp {

struct Reader::Shared {
    std::string path; // the file the thread writes and reads
    std::mutex m;
    std::condition_variable asked, done_cv;
    struct Job {
        long edits;
        Text text;
    };
    std::map<std::string, Job> jobs; // by uri, the latest only
    std::deque<ReaderResult> done;
    bool stopped = false;
    bool working = false;
    std::mutex file; // held while the thread writes or removes its file
    std::thread thread;

    // One reading: the text written to the file, read by korva's statement
    // reader, the file removed.
    std::shared_ptr<SourceIndex> read(const Text &text) {
        auto ix = std::make_shared<SourceIndex>();
        bool written;
        {
            std::lock_guard<std::mutex> f(file);
            std::lock_guard<std::mutex> g(m);
            written =
                !stopped && !path.empty() &&
                (text.bytes().size() > kMaxIndexedBytes || process::write_file(path, text.bytes()));
        }
        if (written) {
            *ix = read_index(path, text);
            korva::free_symbols(); // the index holds what the server needs of the reading
        } else
            ix->problem = "korva-lsp could not write the text to read it";
        {
            std::lock_guard<std::mutex> f(file);
            if (!path.empty()) process::remove_file(path);
        }
        return ix;
    }

    void run() {
        for (;;) {
            std::unique_lock<std::mutex> lk(m);
            asked.wait(lk, [&] { return stopped || !jobs.empty(); });
            if (stopped) return;
            std::string uri = jobs.begin()->first;
            Job job = std::move(jobs.begin()->second);
            jobs.erase(jobs.begin());
            working = true;
            lk.unlock();
            auto ix = read(job.text);
            lk.lock();
            working = false;
            done.push_back({uri, job.edits, std::move(ix)});
            done_cv.notify_all();
            lk.unlock();
            process::wake();
        }
    }
};

Reader::Reader(std::string dir, bool own_thread) : s_(std::make_shared<Shared>()) {
    if (!dir.empty()) s_->path = dir + "/read.asm";
    std::shared_ptr<Shared> s = s_;
    if (own_thread) s_->thread = std::thread([s] { s->run(); });
}

Reader::~Reader() {
    if (!s_->thread.joinable())
        stop();
    else if (stop())
        s_->thread.join();
    else
        s_->thread.detach(); // it holds what it uses; the process ends before it does
}

void Reader::ask(const std::string &uri, long edits, const Text &text) {
    if (!s_->thread.joinable()) {
        // No thread of its own: the reading is made here and now.
        {
            std::lock_guard<std::mutex> lk(s_->m);
            if (s_->stopped) return;
        }
        auto ix = s_->read(text);
        std::lock_guard<std::mutex> lk(s_->m);
        s_->done.push_back({uri, edits, std::move(ix)});
        return;
    }
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->stopped) return;
    s_->jobs[uri] = {edits, text};
    s_->asked.notify_one();
}

std::shared_ptr<const SourceIndex> Reader::wait(const std::string &uri, long edits, int ms) {
    std::unique_lock<std::mutex> lk(s_->m);
    std::shared_ptr<const SourceIndex> found;
    auto ready = [&] {
        for (auto it = s_->done.begin(); it != s_->done.end(); ++it)
            if (it->uri == uri && it->edits == edits) {
                found = it->index;
                s_->done.erase(it);
                return true;
            }
        return s_->stopped;
    };
    // Without a thread of its own every reading asked for is done already.
    s_->done_cv.wait_for(lk, std::chrono::milliseconds(s_->thread.joinable() ? ms : 0), ready);
    return found;
}

std::vector<ReaderResult> Reader::take() {
    std::lock_guard<std::mutex> lk(s_->m);
    std::vector<ReaderResult> out(std::make_move_iterator(s_->done.begin()),
                                  std::make_move_iterator(s_->done.end()));
    s_->done.clear();
    return out;
}

bool Reader::stop() {
    std::lock_guard<std::mutex> f(s_->file); // not while the thread writes its file
    std::lock_guard<std::mutex> lk(s_->m);
    s_->stopped = true;
    s_->jobs.clear();
    s_->asked.notify_all();
    s_->done_cv.notify_all();
    if (!s_->path.empty()) process::remove_file(s_->path);
    return !s_->working;
}

} // namespace korva::lsp
