/*
 * Keeps the open documents by URI and pairs each text with korva's reading of it. The edits
 * counter ties them together: open raises it, and a reading is handed out only while its number
 * equals the document's, so one of an older text is not used. Finished readings come in through
 * collect or through the bounded wait in reading. Both pass them to install, which stores them
 * with the document and, when the numbers match, with its last run.
 */
#include "server/documents.h"

namespace korva::lsp {

std::string safe_name(const std::string &uri) {
    std::string path = uri;
    std::size_t q = path.find_first_of("?#");
    if (q != std::string::npos) path.resize(q);
    std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.find('.');
    // Cuts at the first dot, so "a.b.asm" gives "a", while ".asm" leaves nothing and ends as
    // "doc".
    if (dot != std::string::npos) base.resize(dot);
    std::string out;
    for (char c : base) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-')
            out += c;
        if (out.size() >= 40) break;
    }
    if (out.empty() || out[0] == '-') out = "doc";
    return out;
}

Document *Documents::find(const std::string &uri) {
    auto it = docs_.find(uri);
    return it == docs_.end() ? nullptr : &it->second;
}

Document &Documents::open(const std::string &uri, std::string text, long version) {
    auto it = docs_.find(uri);
    if (it == docs_.end()) {
        Document d;
        d.uri = uri;
        d.name = safe_name(uri);
        d.dir = dir_.new_dir();
        it = docs_.emplace(uri, std::move(d)).first;
    }
    Document &d = it->second;
    d.text.set(std::move(text));
    d.version = version;
    ++d.edits;
    return d;
}

void Documents::close(const std::string &uri) {
    auto it = docs_.find(uri);
    if (it == docs_.end()) return;
    dir_.remove_dir(it->second.dir);
    docs_.erase(it);
}

bool Documents::write(Document &d) {
    return !d.dir.empty() && process::write_file(d.path(), d.text.bytes());
}

void Documents::ask(Document &d) {
    // Both counters start at -1, which no edit count equals, so the first text is asked for.
    if (d.asked_edits == d.edits || d.index_edits == d.edits) return;
    if (d.last && d.last->edits == d.edits && d.last->index) return;
    reader_.ask(d.uri, d.edits, d.text);
    d.asked_edits = d.edits;
}

void Documents::install(const ReaderResult &r) {
    Document *d = find(r.uri);
    if (!d) return;
    if (r.edits == d->edits) {
        d->index = r.index;
        d->index_edits = r.edits;
    }
    // A run can finish before its text's reading is there; without this its index would stay null
    // and its warnings would not go out.
    if (d->last && d->last->edits == r.edits && !d->last->index) d->last->index = r.index;
}

void Documents::collect() {
    for (const ReaderResult &r : reader_.take())
        install(r);
}

const SourceIndex *Documents::reading(Document &d, int budget_ms) {
    if (d.last && d.last->edits == d.edits && d.last->index) return d.last->index.get();
    if (d.index && d.index_edits == d.edits) return d.index.get();
    collect();
    if (d.index && d.index_edits == d.edits) return d.index.get();
    ask(d);
    // wait takes the reading out of the reader's queue, so it must be installed here or it is
    // lost.
    if (auto ix = reader_.wait(d.uri, d.edits, budget_ms)) install({d.uri, d.edits, ix});
    return d.index && d.index_edits == d.edits ? d.index.get() : nullptr;
}

Snapshot Documents::snapshot(Document &d, int budget_ms) {
    static const SourceIndex not_done = [] {
        SourceIndex ix;
        ix.problem = "korva's reading of the changed text is not done yet";
        return ix;
    }();
    const SourceIndex *ix = reading(d, budget_ms);
    return {d.name, d.text, ix ? *ix : not_done, d.last.get(), d.stale()};
}

} // namespace korva::lsp
