// The method table: every method the server serves, registered once with its
// typed params and its capability; each entry reads its document's snapshot,
// turns the client's positions into offsets, calls its feature and turns the
// feature's plain answer into the protocol's.
#include "server/server.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "features/completion.h"
#include "features/fixes.h"
#include "features/formatting.h"
#include "features/hover.h"
#include "features/lenses.h"
#include "features/navigation.h"
#include "features/structure.h"
#include "features/tokens.h"
#include "kvutil.h"
#include "version.h"
#include "verify.h"

namespace korva::lsp {

namespace {

// The numbers are the protocol's CompletionItemKind values; the 1 after the switch is its plain
// text kind, for a value that no case names.
int completion_kind(CompletionEntry::Kind k) {
    switch (k) {
    case CompletionEntry::Keyword: return 14;
    case CompletionEntry::Device: return 20;
    case CompletionEntry::Constant: return 21;
    case CompletionEntry::Symbol: return 6;
    }
    return 1;
}

// korva's lines from the range's start to its end; a range that ends at the
// start of a line leaves that line out.
void lines_of(const Text &t, Span s, std::size_t &first, std::size_t &last) {
    // A client may send the range backwards, with its end before its start; the line lookups below
    // need it in order.
    if (s.end < s.begin) std::swap(s.begin, s.end);
    first = t.korva_line_of(s.begin);
    last = t.korva_line_of(s.end);
    if (last > first && s.end == t.korva_start(last)) --last;
}

// The ranges are all worked out on the text as it stands, before any of the changes is applied, so
// pos must belong to the text the changes were computed from.
std::vector<TextEdit> edits_of(const std::vector<TextChange> &changes, const Positions &pos) {
    std::vector<TextEdit> out;
    out.reserve(changes.size());
    for (const TextChange &c : changes)
        out.push_back({pos.range(c.span), c.text});
    return out;
}

// A diagnostic as the protocol writes it.
Diagnostic diagnostic(const DiagnosticInfo &x, const Positions &pos, const std::string &uri) {
    Diagnostic d;
    d.range = pos.range(x.span);
    d.severity = x.severity;
    d.source = x.source;
    d.code = x.code;
    d.message = x.message;
    d.unnecessary = x.unnecessary;
    // Related places are spans of the same text, so they get the document's own uri.
    for (const DiagnosticInfo::Related &r : x.related)
        d.related.push_back({{uri, pos.range(r.span)}, r.message});
    return d;
}

// A file: URI of a path of the server's own directory.
std::string file_uri(const std::string &path) {
    std::string p = path;
    for (char &c : p)
        if (c == '\\') c = '/';
    std::string out = p.empty() || p[0] != '/' ? "file:///" : "file://";
    const char *hex = "0123456789ABCDEF";
    // The unsigned type keeps bytes above 127 from turning negative, which isalnum and the two
    // indexes into hex rely on.
    for (unsigned char c : p) {
        if (std::isalnum(c) || std::strchr("-._~/:", c))
            out += static_cast<char>(c);
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// Both ends count, so spans that merely touch overlap: a diagnostic at 10 to 14 is hit by a cursor
// at 14. Only b is put in order here; a has to come with its begin first.
bool overlaps(Span a, Span b) {
    if (b.end < b.begin) std::swap(b.begin, b.end);
    return a.begin <= b.end && b.begin <= a.end;
}

} // namespace

// The common front of the requests about one open document. It finds the document by the params'
// uri, builds the positions from its present text and hands both to fn. For a document that is not
// open, a nonzero absent.error becomes a protocol error, otherwise absent.value is the answer.
// absent and fn are captured by copy because the handler runs long after this call has returned,
// and encoding() is read per request because initialize sets it later than this registration.
template <class P, class F>
void Server::on_document(const std::string &method, json capability, Absent absent, F fn) {
    endpoint_.request<P>(method, std::move(capability), [this, absent, fn](const P &p) -> json {
        Document *d = docs_.find(p.uri);
        if (!d) {
            if (absent.error) throw ProtocolError(absent.error, absent.message);
            return absent.value;
        }
        return fn(*d, Positions(d->text, encoding()), p);
    });
}

// runs_ keeps a reference to run_settings_, so the values assigned in the body, and later in
// initialize, reach it without another call. What the endpoint has to say goes through the lambda
// into send, which queues it; the loop does the writing.
Server::Server(Options opt)
    : opt_(std::move(opt)), reader_(dir_.new_dir("reader")), docs_(dir_, reader_),
      checks_(run_settings_, dir_.new_dir("checks")), runs_(docs_, run_settings_, checks_),
      endpoint_([this](const json &m) { send(m); }) {
    // korva's statement reader writes its one summary file of the process
    // beside the file it reads.
    if (!dir_.path().empty()) korva::tempdir = dir_.path() + "/reader/";
    // initialize copies the time limit and the debounce again once the client's options are in;
    // enabled is the choice made at start and initialize leaves it alone.
    run_settings_.run_timeout_ms = opt_.run_timeout_ms;
    run_settings_.debounce_ms = opt_.debounce_ms;
    run_settings_.enabled = opt_.runs;
    register_methods();
}

Server::~Server() {
    stop();
}

// Runs at shutdown, after the loop of serve_stdio and in the destructor, so it has to bear being
// called again. The directory goes last because the checks, the runs and the reader work inside
// it. A reading still under way cannot put its file back afterwards: Reader::read tests stopped
// under its lock before it writes.
void Server::stop() {
    for (PendingActions &p : pending_) // what was asked gets its answer
        endpoint_.answer(p.id, json::array());
    pending_.clear();
    checks_.stop();
    runs_.stop_all();
    reader_.stop();
    dir_.remove_all();
}

// Fills the endpoint's table. It must be done before the client's initialize arrives, because that
// answer is built from endpoint_.capabilities(); the constructor calls it for that reason. Methods
// with nothing to announce pass nullptr as their capability.
void Server::register_methods() {
    Endpoint &e = endpoint_;
    // --- lifecycle and documents
    e.request<InitializeParams>("initialize", nullptr,
                                [this](const InitializeParams &p) { return initialize(p); });
    e.notification<NoParams>("initialized", nullptr, [](const NoParams &) {});
    e.request<NoParams>("shutdown", nullptr, [this](const NoParams &) {
        stop(); // the private directory is gone before the answer goes out
        return json(nullptr);
    });
    e.notification<DidOpenParams>("textDocument/didOpen",
                                  {{"textDocumentSync", {{"openClose", true}}}},
                                  [this](const DidOpenParams &p) {
                                      // A delay of 0 makes the run due at once; it starts on the
                                      // next tick, which serve_stdio calls right after feeding the
                                      // input. Opening a document that is already open replaces
                                      // its text, and schedule ends the run of the old one.
                                      runs_.schedule(docs_.open(p.uri, p.text, p.version), 0);
                                  });
    // The 2 is the protocol's incremental sync: the client sends the changed ranges, though change
    // also takes a whole text.
    e.notification<DidChangeParams>("textDocument/didChange",
                                    {{"textDocumentSync", {{"change", 2}}}},
                                    [this](const DidChangeParams &p) { change(p); });
    e.notification<DocumentParams>(
        "textDocument/didClose", nullptr, [this](const DocumentParams &p) {
            Document *d = docs_.find(p.uri);
            if (!d) return;
            // The order matters. cancel needs the document for its run and its directory, and
            // close erases it, so d must not be used after that. resume_actions comes after close,
            // so that code actions still waiting for this document find it gone and get their
            // empty answer.
            runs_.cancel(*d);
            checks_.forget(p.uri);
            docs_.close(p.uri);
            resume_actions();
            // An empty set clears what the client shows for the document. Passing the uri lets
            // send replace diagnostics of it that are still queued, so old ones do not reappear
            // after the close.
            send(json{{"jsonrpc", "2.0"},
                      {"method", "textDocument/publishDiagnostics"},
                      {"params", PublishDiagnostics{p.uri, std::nullopt, {}}}},
                 p.uri);
        });
    // Accepted and left without effect. A code action request that the client cancels therefore
    // stays in pending_ and still ends with an answer.
    for (const char *ignored :
         {"textDocument/didSave", "$/cancelRequest", "workspace/didChangeConfiguration"})
        e.notification<NoParams>(ignored, nullptr, [](const NoParams &) {});

    // --- hover
    on_document<PositionParams>(
        "textDocument/hover", {{"hoverProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            // snapshot may hold this call for up to kReadingBudgetMs (500 ms) when the text has
            // just changed; after that the feature works on an index that is empty and carries a
            // problem text.
            auto h = hover(docs_.snapshot(d), pos.offset(p.position));
            if (!h) return nullptr;
            std::optional<Range> r;
            if (h->word) r = pos.range(*h->word);
            return Hover{h->text, r};
        });

    // --- navigation
    on_document<PositionParams>(
        "textDocument/definition", {{"definitionProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            auto def = definition(docs_.snapshot(d), pos.offset(p.position));
            if (!def) return nullptr;
            return Location{d.uri, pos.range(*def)};
        });
    on_document<ReferenceParams>(
        "textDocument/references", {{"referencesProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const ReferenceParams &p) -> json {
            Snapshot s = docs_.snapshot(d);
            std::size_t at = pos.offset(p.position);
            // A place without a symbol gets null, while a symbol without matching references gets
            // an empty list. The one snapshot serves both calls, so they judge the same reading.
            if (symbol_at(s, at) < 0) return nullptr;
            std::vector<Location> out;
            for (const Reference &r : references(s, at))
                if (p.include_declaration || !r.definition)
                    out.push_back({d.uri, pos.range(r.span)});
            return out;
        });
    on_document<PositionParams>(
        "textDocument/documentHighlight", {{"documentHighlightProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            std::vector<DocumentHighlight> out;
            for (const Reference &r : references(docs_.snapshot(d), pos.offset(p.position)))
                out.push_back({pos.range(r.span), r.definition});
            return out;
        });
    // prepareRename and rename share one capability object, so what they announce cannot differ.
    const json rename_cap = {{"renameProvider", {{"prepareProvider", true}}}};
    on_document<PositionParams>(
        "textDocument/prepareRename", rename_cap, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            auto t = prepare_rename(docs_.snapshot(d), pos.offset(p.position));
            if (!t) return nullptr;
            return PrepareRename{pos.range(t->span), t->name};
        });
    on_document<RenameParams>(
        "textDocument/rename", rename_cap, Absent{kRequestFailed, "the document is not open"},
        [this](Document &d, const Positions &pos, const RenameParams &p) -> json {
            RenameResult r = rename(docs_.snapshot(d), pos.offset(p.position), p.new_name);
            // A refused name is thrown as an error, so that the client gets the reason; an empty
            // edit would look like a rename with nothing to do.
            if (!r.error.empty()) throw ProtocolError(kRequestFailed, r.error);
            WorkspaceEdit w{d.uri, {}};
            for (const Span &s : r.edits)
                w.edits.push_back({pos.range(s), p.new_name});
            return w;
        });
    on_document<DocumentParams>(
        "textDocument/documentSymbol", {{"documentSymbolProvider", true}}, json::array(),
        [this](Document &d, const Positions &pos, const DocumentParams &) -> json {
            std::vector<DocumentSymbol> out;
            for (const SymbolEntry &s : document_symbols(docs_.snapshot(d)))
                out.push_back({s.name, s.detail, s.equ, pos.range(s.line), pos.range(s.word)});
            return out;
        });
    e.request<WorkspaceSymbolParams>(
        "workspace/symbol", {{"workspaceSymbolProvider", true}},
        [this](const WorkspaceSymbolParams &p) {
            std::vector<SymbolInformation> out;
            // Covers the open documents. Each snapshot has a budget of its own, so several freshly
            // changed documents can add up their waits.
            for (auto &kv : docs_.all()) {
                Document &d = kv.second;
                Positions pos(d.text, encoding());
                for (const SymbolEntry &s : document_symbols(docs_.snapshot(d), &p.query))
                    out.push_back({s.name, s.equ, {d.uri, pos.range(s.word)}, d.name});
            }
            return json(out);
        });

    // --- completion
    on_document<PositionParams>(
        "textDocument/completion",
        {{"completionProvider", {{"triggerCharacters", {".", " ", ",", "#"}}}}}, json::array(),
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            std::vector<CompletionItem> out;
            for (const CompletionEntry &c : completion(docs_.snapshot(d), pos.offset(p.position)))
                out.push_back({c.label, completion_kind(c.kind), c.detail});
            return out;
        });
    on_document<PositionParams>(
        "textDocument/signatureHelp",
        {{"signatureHelpProvider", {{"triggerCharacters", {" ", ","}}}}}, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            auto h = signature_help(docs_.snapshot(d), pos.offset(p.position));
            if (!h) return nullptr;
            SignatureHelp out{{}, h->active_signature, h->active_parameter};
            for (const SignatureInfo &s : h->signatures) {
                SignatureInformation si{s.label, s.documentation, {}};
                for (const auto &pr : s.parameters)
                    si.parameters.push_back({pr.first, pr.second});
                out.signatures.push_back(std::move(si));
            }
            return out;
        });

    // --- lenses and hints
    on_document<DocumentParams>(
        "textDocument/codeLens", {{"codeLensProvider", {{"resolveProvider", false}}}},
        json::array(), [this](Document &d, const Positions &pos, const DocumentParams &) -> json {
            std::vector<CodeLens> out;
            // A lens with blocks carries a command whose one argument is the document's uri, which
            // label_blocks reads back as arguments[0]. The others have an empty command and just
            // show their title.
            for (const Lens &l : code_lenses(docs_.snapshot(d)))
                out.push_back({pos.range(l.line), l.title, l.blocks ? "korva.labelBlocks" : "",
                               l.blocks ? json::array({d.uri}) : json(nullptr)});
            return out;
        });
    e.request<ExecuteCommandParams>(
        "workspace/executeCommand",
        {{"executeCommandProvider", {{"commands", {"korva.labelBlocks"}}}}},
        [this](const ExecuteCommandParams &p) { return label_blocks(p); });

    // --- code actions: the fixes, each checked by a run of korva (checks.h)
    e.deferred<CodeActionParams>(
        "textDocument/codeAction",
        {{"codeActionProvider", {{"codeActionKinds", {"quickfix", "source.fixAll"}}}}},
        [this](const CodeActionParams &p, const json &id) -> json {
            Document *d = docs_.find(p.uri);
            if (!d) return nullptr;
            // The lines the range touches, line ends included: the fixes of a line
            // are asked for with the cursor anywhere on it (and the end of the
            // text, where a missing END shows, belongs to the last line).
            Positions pos(d->text, encoding());
            Span r = pos.span(p.range);
            if (r.end < r.begin) std::swap(r.begin, r.end);
            const Text &t = d->text;
            // overlaps counts touching ends, so the range must stop before the next line's first
            // byte. In "AB\nCD\n" a cursor in AB gives 0 to 2, the LF; with 3 it would also pick
            // up a diagnostic at the start of CD. For a cursor in CD the end is first 5, and the
            // test below moves it to 6, the end of the text, since just the empty line after the
            // last LF follows.
            const std::size_t last = t.korva_line_of(r.end);
            r.begin = t.korva_start(t.korva_line_of(r.begin));
            r.end = last < t.korva_lines() ? t.korva_start(last + 1) - 1 : t.bytes().size();
            if (last + 1 == t.korva_lines() && t.korva_start(last + 1) == t.bytes().size())
                r.end = t.bytes().size();
            // The range and the listed diagnostics are kept as offsets, which hold for this text
            // alone. d->edits is stored with them so that answer_actions can tell when the text
            // has moved on.
            PendingActions a{id, p.uri, d->edits, r, p.only, {}, kChecksPerRequest};
            for (const CodeActionParams::Listed &l : p.diagnostics)
                a.listed.push_back({pos.span(l.range), l.code});
            // The reply goes out by id from answer_actions, now or on a later call, so the handler
            // returns kLater in both cases. The request is parked just when it has not been
            // answered yet, which keeps it from being answered twice.
            if (!answer_actions(a)) pending_.push_back(std::move(a));
            return Endpoint::kLater;
        });
    on_document<RangeParams>(
        "textDocument/inlayHint", {{"inlayHintProvider", true}}, json::array(),
        [this](Document &d, const Positions &pos, const RangeParams &p) -> json {
            Span r = pos.span(p.range);
            std::vector<InlayHint> out;
            for (const AddressHint &h : address_hints(
                     docs_.snapshot(d), d.text.korva_line_of(r.begin), d.text.korva_line_of(r.end)))
                out.push_back({pos.at(h.at), h.label});
            return out;
        });
    // An error instead of an empty value: a measure of nothing or a blank listing would read like
    // an answer about the document.
    const Absent not_open{kInvalidParams, "Invalid params: the document is not open"};
    on_document<RangeParams>(
        "korva/measure", nullptr, not_open,
        [this](Document &d, const Positions &pos, const RangeParams &p) -> json {
            std::size_t first, last;
            lines_of(d.text, pos.span(p.range), first, last);
            Measure m = measure(docs_.snapshot(d), first, last);
            return MeasureResult{m.bytes, m.cycles, m.first_address, m.last_address};
        });
    on_document<DocumentParams>(
        "korva/listing", nullptr, not_open,
        [this](Document &d, const Positions &, const DocumentParams &) -> json {
            // The listing comes from the last completed run, so the stale flag goes with it; it is
            // true when there is no such run or when the text has changed since.
            return ListingResult{listing_text(docs_.snapshot(d)), d.stale()};
        });

    // --- formatting
    on_document<DocumentParams>(
        "textDocument/formatting", {{"documentFormattingProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const DocumentParams &) -> json {
            return edits_of(formatting(docs_.snapshot(d), opt_.format), pos);
        });
    on_document<RangeParams>(
        "textDocument/rangeFormatting", {{"documentRangeFormattingProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const RangeParams &p) -> json {
            return edits_of(formatting(docs_.snapshot(d), opt_.format, pos.span(p.range)), pos);
        });

    register_structure_methods();
}

// Takes over what the client can do and its options, which replace those given at start. Values
// that are left out keep the earlier setting. The search for korva waits until here because the
// client may name the path.
json Server::initialize(const InitializeParams &p) {
    utf8_ = p.utf8;
    show_document_ = p.show_document;
    tokens_refresh_ = p.semantic_tokens_refresh;
    const InitializationOptions &o = p.options;
    // The limit is applied before the cast, so a huge number becomes 200 and cannot turn into a
    // negative int.
    auto column = [](std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, 200)); };
    // Once set, the value is zero or more, and Runs::changed then waits that long after the last
    // change in place of its own pace; without it the setting from the start stays.
    if (o.debounce_ms)
        opt_.debounce_ms = static_cast<int>(std::min<std::size_t>(*o.debounce_ms, 60000));
    // Kept between 100 ms and one hour: 5 becomes 100, and 5000000 becomes 3600000.
    if (o.run_timeout_ms)
        opt_.run_timeout_ms = static_cast<int>(
            std::max<std::size_t>(100, std::min<std::size_t>(*o.run_timeout_ms, 3600000)));
    if (o.mnemonic_column) opt_.format.mnemonic_column = column(*o.mnemonic_column);
    if (o.operand_column) opt_.format.operand_column = column(*o.operand_column);
    if (o.comment_column) opt_.format.comment_column = column(*o.comment_column);
    for (const auto &w : o.warnings)
        warnings_[w.first] = w.second;
    run_settings_.run_timeout_ms = opt_.run_timeout_ms;
    run_settings_.debounce_ms = opt_.debounce_ms;
    // An empty path from the client counts as none given, and the path from the start options is
    // used for the search.
    run_settings_.korva = process::find_korva(
        o.korva_path && !o.korva_path->empty() ? *o.korva_path : opt_.korva_cli);
    // Only noted here. feed sends the message after this request has been handled, so that it
    // follows the answer to initialize. With the runs switched off korva is not needed for them
    // and nothing is said.
    announce_missing_korva_ = run_settings_.korva.found.empty() && opt_.runs;
    json caps = endpoint_.capabilities();
    // Client and server must count columns in the same unit, or positions shift after the first
    // non-ASCII character of a line.
    caps["positionEncoding"] = utf8_ ? "utf-8" : "utf-16";
    return {{"capabilities", caps},
            {"serverInfo", {{"name", "korva-lsp"}, {"version", KORVA_VERSION}}}};
}

// Applies one notification to the text and counts it as a single edit, however many changes it
// holds. A document that is not open is ignored.
void Server::change(const DidChangeParams &p) {
    Document *d = docs_.find(p.uri);
    if (!d) return;
    for (const ContentChange &c : p.changes) {
        if (c.range) {
            // The positions are built anew for each change, because a range refers to the text as
            // the changes before it left it. Reusing the first ones would put the second change in
            // the wrong place once the first had moved anything.
            Span s = Positions(d->text, encoding()).span(*c.range);
            if (s.end < s.begin) std::swap(s.begin, s.end);
            d->text.replace(s.begin, s.end, c.text);
        } else {
            d->text.set(c.text);
        }
    }
    if (p.version) d->version = *p.version;
    // Must come before resume_actions, which tells outdated requests by this number: a request
    // made at edit 4 finds 5 and is answered with an empty list.
    ++d->edits;
    runs_.changed(*d);
    resume_actions(); // those about the text before have their answer
}

// A warning the client has not named is on; it takes an explicit false to switch one off.
WarningSwitches Server::switches() const {
    auto on = [&](const char *name) {
        auto it = warnings_.find(name);
        return it == warnings_.end() || it->second;
    };
    WarningSwitches w;
    w.string_bytes = on("stringBytes");
    w.mnemonic_in_column1 = on("mnemonicInColumn1");
    w.data_overlap = on("dataOverlap");
    w.unused_label = on("unusedLabel");
    w.short_jump = on("shortJump");
    return w;
}

// Tries to answer one code action request. True means that the answer is out and the caller must
// drop the request; false means that it stays in pending_ and is tried again. Every try works the
// whole list out from the start: what carries over is the remaining budget in p and the verdicts
// that checks_ holds, so a later try gets further than the one before.
bool Server::answer_actions(PendingActions &p) {
    Document *d = docs_.find(p.uri);
    if (!d || d->edits != p.edits) { // the text the request is about is gone
        endpoint_.answer(p.id, json::array());
        return true;
    }
    // Something is coming when a run is due or in flight, or when the run of this very text is
    // done and just its reading is missing. Otherwise, for example when korva was not found,
    // nothing would ever complete the request, so it gets an empty list at once.
    if (!d->last || d->last->edits != d->edits || !d->last->index) {
        // The fixes need the run of the text and its reading: wait while they come.
        const bool coming = d->run_due || d->run >= 0 || (d->last && d->last->edits == d->edits);
        if (!coming) endpoint_.answer(p.id, json::array());
        return !coming;
    }
    const RunResult &r = *d->last;
    const std::vector<DiagnosticInfo> diags = run_diagnostics(r, switches());
    const Positions pos(d->text, encoding());
    // An empty list accepts any kind. A requested kind also covers those below it, cut at a dot:
    // "source" accepts "source.fixAll", because its first seven characters are "source.", while
    // "quick" does not accept "quickfix".
    auto wanted = [&](const std::string &kind) {
        if (p.only.empty()) return true;
        for (const std::string &o : p.only)
            if (kind == o || kind.compare(0, o.size() + 1, o + ".") == 0) return true;
        return false;
    };
    bool waiting = false;
    // The verdict of a fix, its check asked for while the request may ask.
    auto check = [&](const Fix &f) -> const Verdict * {
        const std::string k = Checks::key(f);
        // The order saves budget: a known verdict costs nothing, and a check already asked for is
        // not paid for again on the next try. Null with waiting set means that the verdict is to
        // come; null without it means that the budget is spent, and the fix is left out of the
        // answer.
        if (const Verdict *v = checks_.verdict(*d, k)) return v;
        if (checks_.asked(*d, k)) {
            waiting = true;
        } else if (p.budget > 0) {
            checks_.ask(*d, f);
            --p.budget;
            waiting = true;
        }
        return nullptr;
    };
    FixOptions fo;
    fo.indent = static_cast<std::size_t>(opt_.format.mnemonic_column);
    json out = json::array();
    std::vector<Fix> jumps; // every JP made JMP of the text, for "fix all"
    // A request that names source.fixAll itself is about the whole file, so the place of the
    // cursor does not matter. Otherwise one of the jumps found below must lie in the range.
    bool jump_here = std::find(p.only.begin(), p.only.end(), "source.fixAll") != p.only.end();
    for (std::size_t i = 0; i < diags.size(); ++i) {
        bool here = overlaps(diags[i].span, p.range);
        // The diagnostics the client sent along count as well, even outside the range, when span
        // and code agree exactly.
        for (const auto &l : p.listed)
            here = here || (l.first.begin == diags[i].span.begin &&
                            l.first.end == diags[i].span.end && l.second == diags[i].code);
        for (const Fix &f : fixes(r, diags, i, fo)) {
            if (f.jump) {
                // Jumps are collected from the whole file, ahead of the filter on here. Their
                // verdicts are looked up but not asked for, so jumps elsewhere in the file use up
                // no budget. One already checked without being verified stays out of the joint
                // fix; one not checked yet may go in, as the joint fix gets a check of its own.
                const Verdict *alone = checks_.verdict(*d, Checks::key(f));
                if ((!alone || alone->kind == Verdict::Verified) &&
                    moving_operand(r, f.edits).empty())
                    jumps.push_back(f);
                jump_here = jump_here || here;
            }
            if (!here || !wanted("quickfix")) continue;
            const Verdict *v = check(f);
            // A failed fix is not offered at all. One that is neither failed nor verified is
            // offered with a title that depends on its verdict, but it is not marked as preferred.
            if (!v || v->kind == Verdict::Failed) continue;
            out.push_back(CodeAction{verdict_title(f, *v),
                                     "quickfix",
                                     {diagnostic(diags[i], pos, d->uri)},
                                     f.preferred && v->kind == Verdict::Verified,
                                     {d->uri, edits_of(f.edits, pos)}});
        }
    }
    // Fix all in file: the jumps in one text, dropped from the last backwards
    // until korva's run of it is clean.
    if (wanted("source.fixAll") && jump_here && jumps.size() >= 2) {
        // Starts with all the jumps and drops the last one after each verdict that is not clean.
        // With four jumps, if four together fail and three are verified, the first three are
        // offered. Without a verdict the loop stops, so the sizes are checked one after another
        // over several tries. It ends at two, since a single jump is offered as a quick fix.
        for (std::size_t k = jumps.size(); k >= 2; --k) {
            Fix all = fix_all(jumps, k);
            const Verdict *v = check(all);
            if (!v) break;
            if (v->kind != Verdict::Verified) continue;
            CodeAction a{verdict_title(all, *v),
                         "source.fixAll",
                         {},
                         false,
                         {d->uri, edits_of(all.edits, pos)}};
            // The stored indexes point into diags of this same call, which is why jumps is
            // collected anew on every try.
            for (std::size_t j = 0; j < k; ++j)
                a.diagnostics.push_back(diagnostic(diags[jumps[j].diagnostic], pos, d->uri));
            out.push_back(std::move(a));
            break;
        }
    }
    // Nothing partial is sent: out is thrown away and built again on the next try, when more
    // verdicts are known.
    if (waiting) {
        std::vector<std::string> done;
        checks_.tick(docs_, done); // the first check starts now
        return false;
    }
    endpoint_.answer(p.id, out);
    return true;
}

// Goes through the parked requests again after a change, a close or a tick. Erasing moves the next
// request into place k, so the index advances only past those that stay; stepping on after an
// erase would skip one.
void Server::resume_actions() {
    for (std::size_t k = 0; k < pending_.size();) {
        if (answer_actions(pending_[k]))
            pending_.erase(pending_.begin() + static_cast<long>(k));
        else
            ++k;
    }
}

// Answers null in any case that is not an error; the text itself travels in a message of its own,
// as a file for the client to show or as a plain message.
json Server::label_blocks(const ExecuteCommandParams &p) {
    if (p.command != "korva.labelBlocks")
        throw ProtocolError(kInvalidParams, "Invalid params: no command " + p.command);
    if (p.arguments.empty() || !p.arguments[0].is_string())
        throw ProtocolError(kInvalidParams,
                            "Invalid params: korva.labelBlocks takes a document's uri");
    Document *d = docs_.find(p.arguments[0].get<std::string>());
    if (!d) throw ProtocolError(kInvalidParams, "Invalid params: the document is not open");
    std::string text = label_blocks_text(docs_.snapshot(*d));
    // No text means that there is no assembled result to describe, so the user gets a sentence
    // instead of an empty window.
    if (text.empty()) text = "korva has not assembled " + d->name + ".asm yet";
    const std::string path = d->dir.empty() ? "" : d->dir + "/" + d->name + "-blocks.txt";
    // The file is written only for a client that can show it. If there is no directory or the
    // write fails, the text goes out as a message, so that it is not lost.
    if (show_document_ && !path.empty() && process::write_read_only(path, text)) {
        endpoint_.ask_client("window/showDocument", ShowDocument{file_uri(path), true});
    } else {
        // The 3 is the protocol's information level; the notice about a missing korva in feed uses
        // 1, its error level.
        endpoint_.notify("window/showMessage", ShowMessage{3, text});
    }
    return nullptr;
}

// The bytes may hold a part of a frame or several frames, so the loop handles as many as are
// complete. The exit state is tested before each one, which leaves messages behind an exit
// unhandled.
void Server::feed(const char *data, std::size_t n) {
    frames_.feed(data, n);
    FrameReader::Frame f;
    while (!endpoint_.exited() && frames_.next(f)) {
        if (f.error)
            endpoint_.framing_error(f.text);
        else
            endpoint_.handle(f.text);
        if (announce_missing_korva_) {
            // Cleared before sending, so the notice appears once for each initialize that finds no
            // korva.
            announce_missing_korva_ = false;
            std::string where;
            for (const std::string &l : run_settings_.korva.looked)
                where += (where.empty() ? "" : ", ") + l;
            endpoint_.notify("window/showMessage",
                             ShowMessage{1, "korva-lsp: korva not found; looked in " + where});
        }
    }
}

// The runs go first, so that new results are with their documents before the checks and the
// waiting requests look at them. Waiting requests are tried on every tick, not just after a check,
// because what they wait for may be a run or a reading.
void Server::tick() {
    std::vector<RunNews> news;
    runs_.tick(news);
    show(news);
    std::vector<std::string> checked;
    checks_.tick(docs_, checked);
    if (!checked.empty() || !pending_.empty()) resume_actions();
}

// Completes and shows the runs that are due; it does not advance the checks or the waiting code
// actions, which is the work of tick.
void Server::settle() {
    std::vector<RunNews> news;
    runs_.settle(news);
    show(news);
}

// show sets the flag when there is news, and serve_stdio calls this after an idle moment. Clearing
// it means that memory is given back once per batch of results and not on every idle wait.
void Server::give_back_memory() {
    if (!memory_due_) return;
    memory_due_ = false;
    process::give_back_memory();
}

// Turns the news of the runs into published diagnostics. A completed entry relies on d->last being
// set, which holds because Runs::due_publications skips documents without a completed run.
void Server::show(std::vector<RunNews> &news) {
    if (!news.empty()) memory_due_ = true;
    for (RunNews &n : news) {
        Document *d = docs_.find(n.uri);
        if (!d) continue;
        if (!n.completed) {
            // A problem replaces the document's whole set, so the findings of the last completed
            // run leave the client's display until a run completes again.
            publish(*d, {n.problem});
            continue;
        }
        std::vector<DiagnosticInfo> diags = run_diagnostics(*d->last, switches());
        // A reading that could not be made leaves its reason in problem; it is shown on the first
        // line, since the warnings that need the reading would otherwise be missing without a
        // word.
        if (d->last->index && !d->last->index->problem.empty())
            diags.push_back(first_line_diagnostic(d->text, DiagnosticInfo::Warning, "notRead",
                                                  d->last->index->problem));
        refresh_tokens(*d);
        bool warned = false; // what the reading gives: a detail, a warning, a hint
        for (const DiagnosticInfo &x : diags)
            warned = warned || x.read;
        // An entry with warnings set follows diagnostics that went out before the reading was
        // there. If the reading adds nothing, sending them again would repeat the same set.
        if (n.warnings && !warned) continue; // what went out already is all there is
        // Runs::finish looks at this after the next run: true lets the diagnostics wait up to 500
        // ms for the reading, false sends them without that wait.
        d->warned = warned;
        publish(*d, std::move(diags));
    }
}

void Server::publish(Document &d, std::vector<DiagnosticInfo> diags) {
    Positions pos(d.text, encoding());
    // The version tells the client which state of its text the ranges are about.
    PublishDiagnostics p{d.uri, d.version, {}};
    p.diagnostics.reserve(diags.size());
    for (const DiagnosticInfo &x : diags)
        p.diagnostics.push_back(diagnostic(x, pos, d.uri));
    send(json{{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", p}},
         d.uri);
}

// Frames a message and puts it at the end of the queue; nothing is written to the client here.
// diagnostics_of names the document when the message is a set of diagnostics and is empty for
// anything else.
void Server::send(const json &msg, const std::string &diagnostics_of) {
    // The text of a document can hold bytes that are not valid UTF-8, on which dump would throw by
    // default; the replace handler puts the replacement character there.
    std::string bytes = frame(msg.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!diagnostics_of.empty()) {
        // A document's diagnostics not yet sent give way to its newer ones,
        // so that a client that stops reading holds one set per document.
        for (std::size_t k = 0; k < out_.size(); ++k)
            if (out_[k].diagnostics_of == diagnostics_of && !(k == 0 && front_sent_ > 0)) {
                // The newer set takes over the older one's place in the queue. A front message of
                // which some bytes are out already is left alone: swapping it would continue one
                // frame with the bytes of another, and the client could no longer find where
                // messages begin.
                out_[k].bytes = std::move(bytes);
                return;
            }
    }
    out_.push_back({std::move(bytes), diagnostics_of});
}

// n must be what the channel took of the front message, so the queue cannot be empty. A message of
// 500 bytes written as 300 and then 200 stays at the front after the first call, with front_sent_
// at 300, and leaves after the second.
void Server::written(std::size_t n) {
    front_sent_ += n;
    if (front_sent_ >= out_.front().bytes.size()) {
        out_.pop_front();
        front_sent_ = 0;
    }
}

// --- semantic tokens, folding, selection ranges and the call hierarchy ---------

namespace {

// The tokens in the protocol's form: five numbers each (line and start
// relative to the token before, length, type, modifiers). A token that runs
// over a line break of the protocol's (a lone CR, which korva keeps inside
// its line) is cut there.
SemanticTokens encode(const std::vector<SemanticToken> &tokens, const Positions &pos) {
    SemanticTokens out;
    out.data.reserve(tokens.size() * 5);
    std::size_t line = 0, character = 0;
    auto put = [&](const Position &at, std::size_t length, const SemanticToken &tok) {
        if (length == 0) return;
        out.data.insert(out.data.end(),
                        {at.line - line, at.line == line ? at.character - character : at.character,
                         length, static_cast<std::size_t>(tok.type), tok.modifiers});
        line = at.line;
        character = at.character;
    };
    for (const SemanticToken &tok : tokens) {
        Position a = pos.at(tok.span.begin), b = pos.at(tok.span.end);
        while (a.line < b.line) {
            // korva's lines end at LF: the break is a lone CR, one byte
            std::size_t end = pos.offset({a.line + 1, 0}) - 1;
            put(a, pos.at(end).character - a.character, tok);
            a = {a.line + 1, 0};
        }
        put(a, b.character - a.character, tok);
    }
    return out;
}

// The name, the routine flag and the line come back from the client in the params of incomingCalls
// and outgoingCalls, where they identify the routine again.
CallHierarchyItem call_item(const CallItem &c, const std::string &uri, const Positions &pos) {
    return {uri, c.name, c.detail, c.routine, c.line, pos.range(c.range), pos.range(c.selection)};
}

// Serves both directions; incoming is passed on to each entry and does not change how the groups
// are gone through.
json calls(const std::vector<CallGroup> &groups, bool incoming, const std::string &uri,
           const Positions &pos) {
    std::vector<CallHierarchyCall> out;
    for (const CallGroup &g : groups) {
        CallHierarchyCall c{incoming, call_item(g.item, uri, pos), {}};
        for (const Span &f : g.from)
            c.from.push_back(pos.range(f));
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

void Server::register_structure_methods() {
    // encode sends a token's type as a plain number that the client looks up in this list, so the
    // order of token_types() must agree with the values of SemanticToken's type.
    json legend = {{"tokenTypes", token_types()}, {"tokenModifiers", token_modifiers()}};
    const json tokens_cap = {
        {"semanticTokensProvider", {{"legend", legend}, {"full", true}, {"range", true}}}};
    on_document<DocumentParams>(
        "textDocument/semanticTokens/full", tokens_cap, nullptr,
        [this](Document &d, const Positions &pos, const DocumentParams &) -> json {
            return encode(semantic_tokens(docs_.snapshot(d), {0, d.text.bytes().size()}), pos);
        });
    on_document<RangeParams>(
        "textDocument/semanticTokens/range", tokens_cap, nullptr,
        [this](Document &d, const Positions &pos, const RangeParams &p) -> json {
            Span r = pos.span(p.range);
            if (r.end < r.begin) std::swap(r.begin, r.end);
            return encode(semantic_tokens(docs_.snapshot(d), r), pos);
        });
    on_document<DocumentParams>(
        "textDocument/foldingRange", {{"foldingRangeProvider", true}}, nullptr,
        [this](Document &d, const Positions &, const DocumentParams &) -> json {
            std::vector<FoldingRange> out;
            // Folds are in korva's lines and the protocol wants its own. A lone CR starts a new
            // line for the protocol but not for korva, so the numbers can differ and go through
            // the offsets.
            for (const Fold &f : folding_ranges(docs_.snapshot(d)))
                out.push_back({d.text.proto_line(d.text.korva_start(f.first)),
                               d.text.proto_line(d.text.korva_end(f.last)), f.comment});
            return out;
        });
    on_document<SelectionRangeParams>(
        "textDocument/selectionRange", {{"selectionRangeProvider", true}}, nullptr,
        [this](Document &d, const Positions &pos, const SelectionRangeParams &p) -> json {
            Snapshot s = docs_.snapshot(d);
            std::vector<SelectionRange> out;
            // Each position gets an entry, even one with an empty chain, because the client
            // matches the answers to its positions by their order.
            for (const Position &at : p.positions) {
                SelectionRange r;
                for (const Span &sp : selection_ranges(s, pos.offset(at)))
                    r.chain.push_back(pos.range(sp));
                out.push_back(std::move(r));
            }
            return out;
        });
    const json calls_cap = {{"callHierarchyProvider", true}};
    on_document<PositionParams>(
        "textDocument/prepareCallHierarchy", calls_cap, nullptr,
        [this](Document &d, const Positions &pos, const PositionParams &p) -> json {
            auto c = call_item_at(docs_.snapshot(d), pos.offset(p.position));
            if (!c) return nullptr;
            return json::array({call_item(*c, d.uri, pos)});
        });
    on_document<CallsParams>(
        "callHierarchy/incomingCalls", calls_cap, nullptr,
        [this](Document &d, const Positions &pos, const CallsParams &p) -> json {
            if (!p.item.routine) return json::array(); // nothing is known of its target
            return calls(incoming_calls(docs_.snapshot(d), p.item.name, p.item.line), true, d.uri,
                         pos);
        });
    on_document<CallsParams>(
        "callHierarchy/outgoingCalls", calls_cap, nullptr,
        [this](Document &d, const Positions &pos, const CallsParams &p) -> json {
            // As with the incoming calls, an item that is not a routine has nothing to look up.
            if (!p.item.routine) return json::array();
            return calls(outgoing_calls(docs_.snapshot(d), p.item.name, p.item.line), false, d.uri,
                         pos);
        });
}

// Tokens asked for right after an edit are coloured by the undefined names of the run before. When
// a new run changes that list, the client is asked to fetch them again; an equal list sends
// nothing, which spares a request after every run.
void Server::refresh_tokens(Document &d) {
    if (!d.last || !d.last->index) return; // the reading of the run's text follows
    std::vector<std::string> now = undefined_names(*d.last);
    if (now == d.undefined) return;
    // Stored even when the client cannot refresh, so that the next comparison is made against the
    // latest run.
    d.undefined = std::move(now);
    if (tokens_refresh_) endpoint_.ask_client("workspace/semanticTokens/refresh");
}

} // namespace korva::lsp
