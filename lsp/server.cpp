#include "server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "facts.h"
#ifdef KORVA_LSP_HAVE_FORMAT
#include "format.h"
#endif

namespace korva::lsp {

namespace {

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr std::size_t kMaxHeader = 64u * 1024;

// JSON-RPC and protocol error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

struct ParamError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct RequestFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json &member(const json &o, const char *key) {
    if (!o.is_object()) throw ParamError(std::string("expected an object holding '") + key + "'");
    auto it = o.find(key);
    if (it == o.end()) throw ParamError(std::string("missing '") + key + "'");
    return *it;
}

std::string str_member(const json &o, const char *key) {
    const json &v = member(o, key);
    if (!v.is_string()) throw ParamError(std::string("'") + key + "' must be a string");
    return v.get<std::string>();
}

std::size_t uint_member(const json &o, const char *key) {
    const json &v = member(o, key);
    if (!v.is_number_integer() ||
        (v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0))
        throw ParamError(std::string("'") + key + "' must be a non-negative integer");
    return static_cast<std::size_t>(v.get<unsigned long long>());
}

std::string uri_of(const json &params) {
    return str_member(member(params, "textDocument"), "uri");
}

std::string hex4(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// 0805H style, with a leading 0 when the first digit is a letter.
std::string hexh(unsigned v) {
    std::string h = hex4(v);
    if (h[0] >= 'A') h = "0" + h;
    return h + "H";
}

// 0B2H style: the fewest digits, a leading 0 before a letter.
std::string hexmin(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v & 0xFFFF);
    std::string h = b;
    if (h[0] >= 'A') h = "0" + h;
    return h + "H";
}

std::string binary(unsigned v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + (v & 1)));
        v >>= 1;
    } while (v);
    return s + "B";
}

std::string value_text(unsigned v) {
    return hexh(v) + ", " + std::to_string(v) + ", " + binary(v);
}

volatile sig_atomic_t g_term = 0;
int g_sigpipe[2] = {-1, -1};

void on_signal(int sig) {
    int e = errno;
    if (sig != SIGCHLD) g_term = sig;
    if (g_sigpipe[1] >= 0) {
        char c = 0;
        ssize_t r = ::write(g_sigpipe[1], &c, 1);
        (void)r;
    }
    errno = e;
}

} // namespace

const char *Server::warning_names[] = {"stringBytes", "mnemonicInColumn1", "dataOverlap", nullptr};

Server::Server(Options opt) : opt_(std::move(opt)) {}

Server::~Server() {
    stop_all_runs();
}

// ---------------------------------------------------------------------------
// Framing

void Server::feed(const char *data, std::size_t n) {
    in_.append(data, n);
    parse_frames();
}

void Server::parse_frames() {
    while (!exited_) {
        if (skipping_) {
            // After a bad header: drop bytes up to the next header.
            std::size_t at = in_.find("Content-Length:");
            if (at == std::string::npos) {
                if (in_.size() > 16) in_.erase(0, in_.size() - 16);
                return;
            }
            in_.erase(0, at);
            skipping_ = false;
        }
        std::size_t hend = in_.find("\r\n\r\n");
        std::size_t sep = 4;
        std::size_t lf = in_.find("\n\n");
        if (lf != std::string::npos && (hend == std::string::npos || lf < hend)) {
            hend = lf;
            sep = 2;
        }
        if (hend == std::string::npos) {
            if (in_.size() > kMaxHeader) {
                respond_error(nullptr, kParseError, "header too long");
                in_.clear();
                skipping_ = true;
            }
            return;
        }
        std::string header = in_.substr(0, hend);
        std::string problem;
        bool have_length = false;
        std::size_t length = 0;
        std::size_t at = 0;
        while (at <= header.size()) {
            std::size_t e = header.find('\n', at);
            std::string l = header.substr(at, e == std::string::npos ? std::string::npos : e - at);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            std::size_t colon = l.find(':');
            if (colon != std::string::npos) {
                std::string name = upper(l.substr(0, colon));
                std::string v = l.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                    v.erase(v.begin());
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                    v.pop_back();
                if (name == "CONTENT-LENGTH") {
                    have_length = true;
                    if (!v.empty() && v[0] == '-')
                        problem = "negative Content-Length";
                    else if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                        problem = "Content-Length is not a number";
                    else if (v.size() > 9 || std::stoul(v) > kMaxBody)
                        problem = "Content-Length over 64 MiB";
                    else
                        length = std::stoul(v);
                }
            }
            if (e == std::string::npos) break;
            at = e + 1;
        }
        if (!have_length) problem = "header without Content-Length";
        if (!problem.empty()) {
            respond_error(nullptr, kParseError, problem);
            in_.erase(0, hend + sep);
            skipping_ = true;
            continue;
        }
        if (in_.size() < hend + sep + length) return;
        std::string body = in_.substr(hend + sep, length);
        in_.erase(0, hend + sep + length);
        dispatch(body);
    }
}

namespace {

// How deep arrays and objects nest in a JSON text (outside strings).
std::size_t nesting(const std::string &body) {
    std::size_t depth = 0, most = 0;
    bool in_string = false, escaped = false;
    for (char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return most;
}

constexpr std::size_t kMaxNesting = 256;

} // namespace

void Server::dispatch(const std::string &body) {
    // No message of the protocol nests deeply; a value nested thousands of
    // levels deep would cost a deep recursion to copy or compare.
    if (nesting(body) > kMaxNesting) {
        respond_error(nullptr, kInvalidRequest,
                      "Invalid Request: arrays and objects nest deeper than " +
                          std::to_string(kMaxNesting) + " levels");
        return;
    }
    json msg = json::parse(body, nullptr, false);
    if (msg.is_discarded()) {
        respond_error(nullptr, kParseError, "Parse error: the body is not JSON");
        return;
    }
    if (!msg.is_object()) {
        respond_error(nullptr, kInvalidRequest, "Invalid Request: a message is a JSON object");
        return;
    }
    handle(msg);
}

void Server::send(const json &msg) {
    std::string body = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(out_fd_, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // the client is gone
        }
        done += static_cast<std::size_t>(n);
    }
}

void Server::respond(const json &id, const json &result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void Server::respond_error(const json &id, int code, const std::string &message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::notify(const std::string &method, const json &params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// ---------------------------------------------------------------------------
// Dispatch

void Server::handle(const json &msg) {
    auto mit = msg.find("method");
    auto iit = msg.find("id");
    bool has_id = iit != msg.end();
    if (has_id && !iit->is_string() && !iit->is_number_integer()) {
        respond_error(nullptr, kInvalidRequest,
                      "Invalid Request: the id must be a number or a string");
        return;
    }
    json id = has_id ? *iit : json();
    if (mit == msg.end()) {
        if (has_id && (msg.contains("result") || msg.contains("error")))
            return; // an answer to a request of the server's
        respond_error(id, kInvalidRequest, "Invalid Request: no method");
        return;
    }
    if (!mit->is_string()) {
        respond_error(id, kInvalidRequest, "Invalid Request: the method must be a string");
        return;
    }
    std::string method = mit->get<std::string>();
    static const json no_params = json::object();
    auto pit = msg.find("params");
    const json &params = pit != msg.end() ? *pit : no_params;
    if (method == "exit") {
        exited_ = true;
        return;
    }
    if (!has_id) {
        if (!initialized_) return;
        try {
            if (method == "textDocument/didOpen")
                did_open(params);
            else if (method == "textDocument/didChange")
                did_change(params);
            else if (method == "textDocument/didClose")
                did_close(params);
            // initialized, didSave, $/cancelRequest and unknown notifications: nothing to do
        } catch (const std::exception &) {
            // a notification gets no answer; a malformed one is dropped
        }
        return;
    }
    if (method != "initialize" && !initialized_) {
        respond_error(id, kNotInitialized, "Server not initialized");
        return;
    }
    if (shutdown_ && method != "shutdown") {
        respond_error(id, kInvalidRequest, "Invalid Request: the server is shutting down");
        return;
    }
    bool is_error = false;
    json error;
    json result;
    try {
        result = call(method, params, is_error, error);
    } catch (const ParamError &e) {
        respond_error(id, kInvalidParams, std::string("Invalid params: ") + e.what());
        return;
    } catch (const RequestFailed &e) {
        respond_error(id, kRequestFailed, e.what());
        return;
    } catch (const json::exception &e) {
        respond_error(id, kInvalidParams, std::string("Invalid params: ") + e.what());
        return;
    } catch (const std::exception &e) {
        respond_error(id, kInternalError, std::string("Internal error: ") + e.what());
        return;
    }
    if (is_error) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", error}});
        return;
    }
    respond(id, result);
    if (method == "initialize" && korva_.found.empty() && opt_.runs) {
        std::string where;
        for (const std::string &l : korva_.looked)
            where += (where.empty() ? "" : ", ") + l;
        notify("window/showMessage",
               {{"type", 1}, {"message", "korva-lsp: korva not found; looked in " + where}});
    }
}

json Server::call(const std::string &method, const json &params, bool &is_error, json &error) {
    // Positions and ranges are checked whether or not the document is open.
    if (params.is_object()) {
        if (params.contains("position")) offset_of(Text(), params["position"]);
        if (params.contains("range")) {
            offset_of(Text(), member(params["range"], "start"));
            offset_of(Text(), member(params["range"], "end"));
        }
    } else if (!params.is_null() && !params.is_array()) {
        throw ParamError("params must be an object");
    }
    if (method == "initialize") {
        if (initialized_) {
            is_error = true;
            error = {{"code", kInvalidRequest},
                     {"message", "Invalid Request: initialize was sent before"}};
            return nullptr;
        }
        return initialize(params);
    }
    if (method == "shutdown") {
        shutdown_ = true;
        stop_all_runs();
        return nullptr;
    }
    if (method == "textDocument/hover") return hover(params);
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/references") return references(params, false);
    if (method == "textDocument/documentHighlight") return references(params, true);
    if (method == "textDocument/prepareRename") return prepare_rename(params);
    if (method == "textDocument/rename") return rename(params);
    if (method == "textDocument/documentSymbol") return document_symbols(params);
    if (method == "workspace/symbol") return workspace_symbols(params);
    if (method == "textDocument/completion") return completion(params);
    if (method == "textDocument/signatureHelp") return signature_help(params);
    if (method == "textDocument/codeLens") return code_lens(params);
    if (method == "textDocument/inlayHint") return inlay_hints(params);
    if (method == "korva/measure") return measure(params);
    if (method == "korva/listing") return listing(params);
#ifdef KORVA_LSP_HAVE_FORMAT
    if (method == "textDocument/formatting") return formatting(params, false);
    if (method == "textDocument/rangeFormatting") return formatting(params, true);
#endif
    is_error = true;
    error = {{"code", kMethodNotFound}, {"message", "Method not found: " + method}};
    return nullptr;
}

json Server::initialize(const json &params) {
    if (!params.is_object()) throw ParamError("initialize takes an object");
    auto caps = params.find("capabilities");
    if (caps != params.end() && caps->is_object()) {
        auto gen = caps->find("general");
        if (gen != caps->end() && gen->is_object()) {
            auto enc = gen->find("positionEncodings");
            if (enc != gen->end() && enc->is_array())
                for (const json &e : *enc)
                    if (e.is_string() && e.get<std::string>() == "utf-8") utf8_ = true;
        }
    }
    auto io = params.find("initializationOptions");
    if (io != params.end() && io->is_object()) {
        if (io->contains("korvaPath")) opt_.korva_init = str_member(*io, "korvaPath");
        if (io->contains("debounceMs"))
            opt_.debounce_ms =
                static_cast<int>(std::min<std::size_t>(uint_member(*io, "debounceMs"), 60000));
        if (io->contains("runTimeoutMs"))
            opt_.run_timeout_ms = static_cast<int>(std::max<std::size_t>(
                100, std::min<std::size_t>(uint_member(*io, "runTimeoutMs"), 3600000)));
        if (io->contains("format")) {
            const json &f = member(*io, "format");
            if (!f.is_object()) throw ParamError("'format' must be an object");
            if (f.contains("mnemonicColumn"))
                opt_.mnemonic_column =
                    static_cast<int>(std::min<std::size_t>(uint_member(f, "mnemonicColumn"), 200));
            if (f.contains("operandColumn"))
                opt_.operand_column =
                    static_cast<int>(std::min<std::size_t>(uint_member(f, "operandColumn"), 200));
            if (f.contains("commentColumn"))
                opt_.comment_column =
                    static_cast<int>(std::min<std::size_t>(uint_member(f, "commentColumn"), 200));
        }
        if (io->contains("warnings")) {
            const json &w = member(*io, "warnings");
            if (!w.is_object()) throw ParamError("'warnings' must be an object");
            for (auto it = w.begin(); it != w.end(); ++it) {
                if (!it.value().is_boolean())
                    throw ParamError("warnings." + it.key() + " must be true or false");
                opt_.warnings[it.key()] = it.value().get<bool>();
            }
        }
    } else if (io != params.end() && !io->is_null()) {
        throw ParamError("'initializationOptions' must be an object");
    }
    korva_ = find_korva(opt_.korva_init.empty() ? opt_.korva_cli : opt_.korva_init);
    initialized_ = true;
    json caps_out = {
        {"positionEncoding", utf8_ ? "utf-8" : "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"documentHighlightProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"documentSymbolProvider", true},
        {"workspaceSymbolProvider", true},
        {"completionProvider", {{"triggerCharacters", {".", " ", ",", "#"}}}},
        {"signatureHelpProvider", {{"triggerCharacters", {" ", ","}}}},
        {"codeLensProvider", {{"resolveProvider", false}}},
        {"inlayHintProvider", true},
    };
#ifdef KORVA_LSP_HAVE_FORMAT
    caps_out["documentFormattingProvider"] = true;
    caps_out["documentRangeFormattingProvider"] = true;
#endif
    return {{"capabilities", caps_out},
            {"serverInfo", {{"name", "korva-lsp"}, {"version", "1.0.0"}}}};
}

// ---------------------------------------------------------------------------
// Documents and runs

Document *Server::doc(const json &params) {
    std::string uri = uri_of(params);
    auto it = docs_.find(uri);
    return it == docs_.end() ? nullptr : &it->second;
}

void Server::did_open(const json &params) {
    const json &td = member(params, "textDocument");
    std::string uri = str_member(td, "uri");
    std::string text = str_member(td, "text");
    long version =
        td.contains("version") && td["version"].is_number_integer() ? td["version"].get<long>() : 0;
    auto it = docs_.find(uri);
    if (it != docs_.end()) {
        kill_run(it->second.pid);
        it->second.pid = -1;
    } else {
        Document d;
        d.uri = uri;
        d.name = safe_name(uri);
        d.dir = ws_.new_dir();
        it = docs_.emplace(uri, std::move(d)).first;
    }
    Document &d = it->second;
    d.text.set(std::move(text));
    d.version = version;
    ++d.edits;
    schedule(d, 0);
}

void Server::did_change(const json &params) {
    Document *d = doc(params);
    if (!d) return;
    const json &td = member(params, "textDocument");
    const json &changes = member(params, "contentChanges");
    if (!changes.is_array()) throw ParamError("'contentChanges' must be an array");
    for (const json &c : changes) {
        std::string text = str_member(c, "text");
        if (c.contains("range")) {
            const json &r = member(c, "range");
            std::size_t from = offset_of(d->text, member(r, "start"));
            std::size_t to = offset_of(d->text, member(r, "end"));
            if (to < from) std::swap(from, to);
            d->text.replace(from, to, text);
        } else {
            d->text.set(std::move(text));
        }
    }
    if (td.contains("version") && td["version"].is_number_integer())
        d->version = td["version"].get<long>();
    ++d->edits;
    if (d->pid > 0) {
        // The run in flight assembles an older text: end it before the file
        // is written again.
        kill_run(d->pid);
        d->pid = -1;
    }
    schedule(*d, opt_.debounce_ms);
}

void Server::did_close(const json &params) {
    std::string uri = uri_of(params);
    auto it = docs_.find(uri);
    if (it == docs_.end()) return;
    kill_run(it->second.pid);
    ws_.remove_dir(it->second.dir);
    docs_.erase(it);
    notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
}

void Server::schedule(Document &d, int delay_ms) {
    d.run_due = true;
    d.due = Clock::now() + std::chrono::milliseconds(delay_ms);
}

void Server::start_run(Document &d) {
    d.run_due = false;
    if (!opt_.runs) return;
    auto diag_line1 = [&](const std::string &message) {
        json diag = {{"range", range_json(d.text, 0, d.text.korva_end(1))},
                     {"severity", 1},
                     {"source", "korva-lsp"},
                     {"message", message}};
        notify("textDocument/publishDiagnostics",
               {{"uri", d.uri}, {"version", d.version}, {"diagnostics", json::array({diag})}});
    };
    if (korva_.found.empty()) {
        std::string where;
        for (const std::string &l : korva_.looked)
            where += (where.empty() ? "" : ", ") + l;
        diag_line1("korva not found; looked in " + where);
        return;
    }
    if (d.dir.empty()) {
        diag_line1("korva-lsp could not create its temporary directory");
        return;
    }
    std::string base = d.dir + "/" + d.name;
    ::unlink((base + ".prn").c_str());
    ::unlink((base + ".hex").c_str());
    if (!write_file(base + ".asm", d.text.bytes())) {
        diag_line1("korva-lsp could not write " + base + ".asm");
        return;
    }
    d.pid = start_korva(korva_.found, d.dir, d.name);
    d.run_edits = d.edits;
    d.run_started = Clock::now();
    if (d.pid < 0) diag_line1("korva could not be started: " + korva_.found);
}

void Server::finish_run(Document &d, int status) {
    ::unlink((d.dir + "/korverr.tmp").c_str());
    ::unlink((d.dir + "/korvfin.tmp").c_str());
    if (WIFSIGNALED(status) || !WIFEXITED(status))
        return; // a run ended by a signal gives no results
    if (d.run_edits != d.edits) return;
    std::string base = d.dir + "/" + d.name;
    auto r = std::make_shared<RunResult>();
    r->version = d.edits;
    r->text = d.text;
    std::string out = read_file(d.dir + "/console.out");
    ::unlink((d.dir + "/console.out").c_str());
    if (WEXITSTATUS(status) == 127 && out.empty()) {
        json diag = {{"range", range_json(d.text, 0, 0)},
                     {"severity", 1},
                     {"source", "korva-lsp"},
                     {"message", "korva could not be started: " + korva_.found}};
        notify("textDocument/publishDiagnostics",
               {{"uri", d.uri}, {"version", d.version}, {"diagnostics", json::array({diag})}});
        return;
    }
    r->console = read_console(out);
    r->prn = read_file(base + ".prn");
    r->hex = read_hex(read_file(base + ".hex"));
    r->listing = read_listing(r->prn);
    for (const ConsoleError &e : r->console)
        if (e.fatal) r->fatal = true;
    // The previous results are freed later, when no message waits.
    if (d.last) retired_.push_back(std::move(d.last));
    d.last = r;
    publish(d);
}

const std::unordered_map<std::string, unsigned> &RunResult::symbols() const {
    if (!symbols_) {
        symbols_ = std::make_unique<std::unordered_map<std::string, unsigned>>();
        symbols_->reserve(listing.symbols.size());
        for (const ListedSymbol &s : listing.symbols)
            symbols_->emplace(s.name, s.value);
    }
    return *symbols_;
}

void Server::reap() {
    for (auto &kv : docs_) {
        Document &d = kv.second;
        if (d.pid <= 0) continue;
        int st = 0;
        pid_t p = ::waitpid(d.pid, &st, WNOHANG);
        if (p == d.pid) {
            d.pid = -1;
            finish_run(d, st);
        } else if (p < 0 && errno == ECHILD) {
            d.pid = -1;
        }
    }
}

void Server::tick() {
    auto now = Clock::now();
    for (auto &kv : docs_) {
        Document &d = kv.second;
        if (d.pid > 0 && now - d.run_started > std::chrono::milliseconds(opt_.run_timeout_ms)) {
            kill_run(d.pid);
            d.pid = -1;
            ::unlink((d.dir + "/korverr.tmp").c_str());
            ::unlink((d.dir + "/korvfin.tmp").c_str());
            json diag = {
                {"range", range_json(d.text, 0, d.text.korva_end(1))},
                {"severity", 2},
                {"source", "korva-lsp"},
                {"code", "timeLimit"},
                {"message", "korva did not finish within " + std::to_string(opt_.run_timeout_ms) +
                                " ms and was stopped; hover and the other answers come from the "
                                "last completed run"}};
            notify("textDocument/publishDiagnostics",
                   {{"uri", d.uri}, {"version", d.version}, {"diagnostics", json::array({diag})}});
        }
        if (d.run_due && d.pid <= 0 && now >= d.due) start_run(d);
    }
}

int Server::poll_timeout() const {
    auto now = Clock::now();
    long best = -1;
    for (const auto &kv : docs_) {
        const Document &d = kv.second;
        Clock::time_point t;
        if (d.pid > 0)
            t = d.run_started + std::chrono::milliseconds(opt_.run_timeout_ms + 1);
        else if (d.run_due)
            t = d.due;
        else
            continue;
        long ms = static_cast<long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) +
                  1;
        if (ms < 0) ms = 0;
        if (best < 0 || ms < best) best = ms;
    }
    return static_cast<int>(best);
}

void Server::settle() {
    for (auto &kv : docs_) {
        Document &d = kv.second;
        if (d.run_due && d.pid <= 0) start_run(d);
        if (d.pid > 0) {
            int st = 0;
            while (::waitpid(d.pid, &st, 0) < 0 && errno == EINTR) {
            }
            d.pid = -1;
            finish_run(d, st);
        }
    }
}

void Server::stop_all_runs() {
    for (auto &kv : docs_) {
        Document &d = kv.second;
        if (d.pid > 0) {
            kill_run(d.pid);
            d.pid = -1;
            ::unlink((d.dir + "/korverr.tmp").c_str());
            ::unlink((d.dir + "/korvfin.tmp").c_str());
        }
        d.run_due = false;
    }
}

const SourceIndex &Server::results_index(const RunResult &r) {
    if (!r.index) r.index = std::make_shared<SourceIndex>(index_source(r.text));
    return *r.index;
}

const SourceIndex &Server::index(Document &d) {
    if (d.last && d.last->version == d.edits) return results_index(*d.last);
    if (!d.index || d.index_edits != d.edits) {
        d.index = std::make_shared<SourceIndex>(index_source(d.text));
        d.index_edits = d.edits;
    }
    return *d.index;
}

bool Server::warning_on(const std::string &name) const {
    auto it = opt_.warnings.find(name);
    return it == opt_.warnings.end() || it->second;
}

void Server::publish(Document &d) {
    const RunResult &r = *d.last;
    const Text &t = r.text;
    json diags = json::array();
    for (const ConsoleError &e : r.console) {
        std::size_t from, to;
        std::size_t line = e.fatal ? (e.line > 0 ? static_cast<std::size_t>(e.line) : 1)
                                   : static_cast<std::size_t>(e.line);
        if (line >= 1 && line <= t.korva_lines()) {
            from = t.korva_start(line);
            to = t.korva_end(line);
            while (from < to && (t.bytes()[from] == ' ' || t.bytes()[from] == '\t'))
                ++from;
            if (from == to) from = t.korva_start(line);
        } else {
            // the END row korva adds to a source without END lies past the text
            from = to = t.bytes().size();
        }
        json diag = {{"range", range_json(t, from, to)}, {"severity", 1}, {"source", "korva"}};
        if (e.fatal) {
            diag["message"] = "Fatal Error -- " + e.message;
        } else {
            diag["code"] = std::string(1, e.letter);
            diag["message"] = e.message;
        }
        diags.push_back(diag);
    }
    for (json &w : warnings_for(r))
        diags.push_back(std::move(w));
    notify("textDocument/publishDiagnostics",
           {{"uri", d.uri}, {"version", d.version}, {"diagnostics", diags}});
}

std::vector<json> Server::warnings_for(const RunResult &r) {
    std::vector<json> out;
    if (r.fatal || !r.listing.complete) return out;
    const bool w_string = warning_on("stringBytes"), w_column1 = warning_on("mnemonicInColumn1"),
               w_overlap = warning_on("dataOverlap");
    if (!w_string && !w_column1 && !w_overlap) return out;
    const std::string &b = r.text.bytes();
    auto warn = [&](std::size_t from, std::size_t to, const char *code, const std::string &msg) {
        out.push_back({{"range", range_json(r.text, from, to)},
                       {"severity", 2},
                       {"source", "korva-lsp"},
                       {"code", code},
                       {"message", msg}});
    };
    // One pass over the listed lines in order; only the lines where korva
    // raised nothing are read again, each on its own.
    std::vector<int> written(0x10000, 0); // address -> korva line of its first byte
    SourceIndex one;
    for (const ListedLine &l : r.listing.lines) {
        const std::size_t k = static_cast<std::size_t>(l.line);
        // A line is read again only when it may warn: a quote on it, a data
        // line's bytes, or a mnemonic as the first word in column 1.
        bool maybe = false;
        if (l.error == ' ' && k <= r.text.korva_lines()) {
            std::size_t from = r.text.korva_start(k), to = r.text.korva_end(k);
            if (w_string && (std::memchr(b.data() + from, '\'', to - from) ||
                             std::memchr(b.data() + from, '"', to - from)))
                maybe = true;
            if (w_overlap && !l.bytes.empty() && l.cycles < 0) maybe = true;
            if (w_column1 && !maybe && from < to &&
                is_letter(static_cast<unsigned char>(b[from]))) {
                std::size_t e = from;
                // the scan stops one letter past the longest mnemonic
                const std::size_t most = longest_instruction();
                while (e < to && e - from <= most && is_word_char(static_cast<unsigned char>(b[e])))
                    ++e;
                maybe =
                    e - from <= most && is_instruction(std::string_view(b).substr(from, e - from));
            }
        }
        if (maybe) {
            one.tokens.clear();
            one.lines.clear();
            index_line(r.text, k, one);
            const LineInfo &li = one.lines[0];
            if (w_string) {
                for (const Token &tk : one.tokens) {
                    if (tk.kind != TokKind::String || !tk.closed) continue;
                    std::size_t i = tk.begin + 1, e = tk.end - 1;
                    while (i < e) {
                        if (!is_dropped(static_cast<unsigned char>(b[i]))) {
                            ++i;
                            continue;
                        }
                        std::size_t j = i;
                        std::string list;
                        while (j < e && is_dropped(static_cast<unsigned char>(b[j]))) {
                            list += (list.empty() ? "0x" : " 0x") +
                                    hex2(static_cast<unsigned char>(b[j]));
                            ++j;
                        }
                        warn(i, j, "stringBytes",
                             "korva drops the byte" + std::string(j - i > 1 ? "s " : " ") + list +
                                 " from this string without an error (control bytes, 0x7F and 0x80 "
                                 "to 0xFF are not assembled)");
                        i = j;
                    }
                }
            }
            // Only a line holding the word alone: "SC EQU 5" or "RC: NOP" name a symbol on purpose.
            if (w_column1 && li.label >= 0 && li.mnemonic < 0) {
                const Token &lt = one.tokens[li.label];
                if (!(lt.end < b.size() && b[lt.end] == ':') && !forms_of(lt.text).empty())
                    warn(
                        lt.begin, lt.end, "mnemonicInColumn1",
                        "'" + lt.text +
                            "' in column 1 defines a label, it assembles no instruction: indent it "
                            "to assemble " +
                            upper(lt.text));
            }
            if (w_overlap && !l.bytes.empty() && li.mnemonic >= 0) {
                std::string m = upper(one.tokens[li.mnemonic].text);
                if (m == "DB" || m == "DW") {
                    for (int a : l.byte_addr) {
                        if (written[static_cast<std::size_t>(a)] == 0) continue;
                        warn(one.tokens[li.mnemonic].begin, r.text.korva_end(k), "dataOverlap",
                             m + " writes over " + hexh(static_cast<unsigned>(a)) +
                                 ", already assembled on line " +
                                 std::to_string(written[static_cast<std::size_t>(a)]) +
                                 "; korva checks only instructions for overlaps");
                        break;
                    }
                }
            }
        }
        for (int a : l.byte_addr)
            if (written[static_cast<std::size_t>(a)] == 0)
                written[static_cast<std::size_t>(a)] = l.line;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Positions

json Server::pos_json(const Text &t, std::size_t off) const {
    Position p = t.position(off, utf8_);
    return {{"line", p.line}, {"character", p.character}};
}

json Server::range_json(const Text &t, std::size_t from, std::size_t to) const {
    return {{"start", pos_json(t, from)}, {"end", pos_json(t, to)}};
}

std::size_t Server::offset_of(const Text &t, const json &pos) const {
    Position p;
    p.line = uint_member(pos, "line");
    p.character = uint_member(pos, "character");
    return t.offset(p, utf8_);
}

// ---------------------------------------------------------------------------
// Features

namespace {

const char *kStale = "(from the last run of korva; the text has changed since)";

bool user_symbol(const Token &t) {
    return t.kind == TokKind::Label || t.kind == TokKind::Name;
}

std::string statement_text(const ListedLine &l) {
    std::string s = hex4(static_cast<unsigned>(l.address));
    if (!l.bytes.empty()) {
        s += " ";
        for (unsigned b : l.bytes)
            s += " " + hex2(b);
    }
    if (l.cycles >= 0)
        s += "  " + std::to_string(l.cycles) + (l.cycles == 1 ? " cycle" : " cycles");
    return s;
}

} // namespace

json Server::hover(const json &params) {
    Document *d = doc(params);
    if (!d) {
        offset_of(Text(), member(params, "position"));
        return nullptr;
    }
    std::size_t off = offset_of(d->text, member(params, "position"));
    std::size_t k = d->text.korva_line_of(off);
    const RunResult *r = d->last.get();
    bool stale = r && r->version != d->edits;
    // The symbols' facts come from the index of the last run's text (built
    // once per run), or of the current text where no run has completed; the
    // line under the cursor is read alone, so that a hover after an edit
    // does not read the whole new text again.
    const SourceIndex &facts = r ? results_index(*r) : index(*d);
    const Text &facts_text = r ? r->text : d->text;
    SourceIndex here;
    const LineInfo *li = nullptr;
    bool after_end = !facts.lines.empty() && k > facts.lines.size() &&
                     facts.lines.back().mnemonic >= 0 &&
                     upper(facts.tokens[facts.lines.back().mnemonic].text) == "END";
    if (!after_end) {
        index_line(d->text, k, here);
        li = &here.lines[0];
    }
    std::vector<std::string> parts;
    int ti = here.token_at(off);
    const Token *t = ti >= 0 ? &here.tokens[ti] : nullptr;
    // After an edit the listing's row k describes the cursor's line only if
    // that line still reads as it did.
    bool same_line =
        r &&
        (!stale || (k <= r->text.korva_lines() && r->text.korva_line(k) == d->text.korva_line(k)));
    if (r && li && same_line) {
        const ListedLine *l = r->listing.find(static_cast<int>(k));
        std::string m = li->mnemonic >= 0 ? upper(here.tokens[li->mnemonic].text) : "";
        if (l && l->address >= 0 && m != "EQU" && m != "DEVICE") {
            std::string s = statement_text(*l);
            if (l->error != ' ') s += "  (error " + std::string(1, l->error) + ")";
            parts.push_back(s);
        }
    }
    if (t) {
        switch (t->kind) {
        case TokKind::Mnemonic: {
            auto fs = forms_of(t->text);
            if (!fs.empty()) {
                std::string s = upper(t->text) + ":";
                for (const Form *f : fs) {
                    s += "\n  " + std::string(f->form) + "    " + f->bytes + "    " +
                         std::to_string(f->cycles) + (f->cycles == 1 ? " cycle" : " cycles");
                    if (!f->notes.empty()) s += "    " + f->notes;
                }
                parts.push_back(s);
            } else if (const char *h = pseudo_help(t->text)) {
                parts.push_back(h);
            }
            break;
        }
        case TokKind::Label:
        case TokKind::Name: {
            auto def = facts.defs.find(t->text);
            std::string kind = "label";
            std::string where;
            if (def != facts.defs.end()) {
                const Token &dt = facts.tokens[def->second];
                const LineInfo *dl = facts.line_info(dt.line);
                if (dl && dl->mnemonic >= 0 && upper(facts.tokens[dl->mnemonic].text) == "EQU")
                    kind = "EQU";
                where = ", defined on line " +
                        std::to_string(facts_text.position(dt.begin, utf8_).line + 1);
            }
            std::string s = t->text + ": " + kind;
            auto v = r ? r->symbols().find(t->text) : decltype(r->symbols().end())();
            if (r && v != r->symbols().end()) {
                s += " " + hexh(v->second) + " (" + std::to_string(v->second) + ")";
            } else if (def == facts.defs.end()) {
                s = t->text + ": not defined";
            } else {
                s += " (no value in the last run)";
            }
            parts.push_back(s + where);
            break;
        }
        case TokKind::Reserved: {
            const Reserved *rw = find_reserved(t->text);
            if (rw) {
                std::string s = upper(t->text) + ": " + rw->kind;
                if (rw->value >= 0)
                    s += ", " + hexmin(static_cast<unsigned>(rw->value)) + " (" +
                         std::to_string(rw->value) + ")";
                parts.push_back(s);
            }
            break;
        }
        case TokKind::Number: {
            auto v = number_value(t->text);
            parts.push_back(v ? t->text + ": " + value_text(*v)
                              : t->text + ": a digit does not fit the number's base");
            break;
        }
        case TokKind::String: {
            unsigned v = string_value(t->text);
            parts.push_back("string as a value: " + value_text(v));
            break;
        }
        case TokKind::Device: {
            const Device *dv = find_device(t->text);
            if (dv)
                parts.push_back(std::string(dv->name) + ": program memory " + hexh(dv->start) +
                                " to 0FFFH (" + std::to_string(dv->capacity) + " bytes)");
            break;
        }
        }
    }
    if (parts.empty()) return nullptr;
    std::string value;
    for (const std::string &p : parts)
        value += (value.empty() ? "" : "\n") + p;
    if (stale) value += std::string("\n") + kStale;
    json res = {{"contents", {{"kind", "plaintext"}, {"value", value}}}};
    if (t) res["range"] = range_json(d->text, t->begin, t->end);
    return res;
}

Server::SymbolAt Server::symbol_at(const json &params) {
    SymbolAt s;
    s.d = doc(params);
    if (!s.d) return s;
    std::size_t off = offset_of(s.d->text, member(params, "position"));
    s.ix = &index(*s.d);
    int ti = s.ix->token_at(off);
    if (ti >= 0 && user_symbol(s.ix->tokens[ti])) s.tok = &s.ix->tokens[ti];
    return s;
}

json Server::definition(const json &params) {
    SymbolAt s = symbol_at(params);
    if (!s.tok) return nullptr;
    auto def = s.ix->defs.find(s.tok->text);
    if (def == s.ix->defs.end()) return nullptr;
    const Token &dt = s.ix->tokens[def->second];
    return {{"uri", s.d->uri}, {"range", range_json(s.d->text, dt.begin, dt.end)}};
}

json Server::references(const json &params, bool highlight) {
    SymbolAt s = symbol_at(params);
    if (!s.d) return nullptr;
    bool decl = true;
    if (!highlight && params.contains("context")) {
        const json &c = params["context"];
        if (!c.is_object()) throw ParamError("'context' must be an object");
        if (c.contains("includeDeclaration")) {
            if (!c["includeDeclaration"].is_boolean())
                throw ParamError("'includeDeclaration' must be true or false");
            decl = c["includeDeclaration"].get<bool>();
        }
    }
    json out = json::array();
    if (!s.tok) return highlight ? out : json(nullptr);
    for (int u : s.ix->uses(s.tok->text)) {
        const Token &t = s.ix->tokens[u];
        bool is_def = t.kind == TokKind::Label;
        if (highlight)
            out.push_back(
                {{"range", range_json(s.d->text, t.begin, t.end)}, {"kind", is_def ? 3 : 2}});
        else if (decl || !is_def)
            out.push_back({{"uri", s.d->uri}, {"range", range_json(s.d->text, t.begin, t.end)}});
    }
    return out;
}

json Server::prepare_rename(const json &params) {
    SymbolAt s = symbol_at(params);
    if (!s.tok) return nullptr;
    const Token &t = *s.tok;
    bool known = s.ix->defs.count(t.text) || (s.d->last && s.d->last->symbols().count(t.text));
    if (!known) return nullptr;
    return {{"range", range_json(s.d->text, t.begin, t.end)}, {"placeholder", t.text}};
}

json Server::rename(const json &params) {
    bool open = doc(params) != nullptr; // before the new name is read
    std::string nn = str_member(params, "newName");
    if (!open) throw RequestFailed("the document is not open");
    SymbolAt s = symbol_at(params);
    Document *d = s.d;
    const SourceIndex &ix = *s.ix;
    if (!s.tok || !ix.defs.count(s.tok->text))
        throw RequestFailed("there is no symbol defined in this document at this position");
    std::string old = s.tok->text;
    if (nn.empty() || !is_letter(static_cast<unsigned char>(nn[0])))
        throw RequestFailed("'" + nn +
                            "' is not a valid symbol: a symbol starts with a letter (A to Z, a to "
                            "z, or one of ! $ % & : ? \\ ^ _ { | } ~ `)");
    for (char c : nn)
        if (!is_word_char(static_cast<unsigned char>(c)))
            throw RequestFailed("'" + nn +
                                "' is not a valid symbol: a symbol holds only letters and digits");
    if (nn.size() > 1 && nn.back() == ':')
        throw RequestFailed("'" + nn +
                            "' is not a valid symbol: a colon at the end of a label is dropped");
    if (nn.size() > 254)
        throw RequestFailed("'" + nn.substr(0, 20) +
                            "...' is not a valid symbol: only 254 characters of a name count");
    if (find_reserved(nn)) throw RequestFailed("'" + nn + "' is a reserved word");
    if (is_mnemonic(nn)) throw RequestFailed("'" + nn + "' is a mnemonic");
    if (nn != old && (ix.used(nn) || (d->last && d->last->symbols().count(nn))))
        throw RequestFailed("'" + nn + "' is taken: it is already a symbol of this program");
    json edits = json::array();
    for (int u : ix.uses(old)) {
        const Token &t = ix.tokens[u];
        edits.push_back({{"range", range_json(d->text, t.begin, t.end)}, {"newText", nn}});
    }
    return {{"changes", {{d->uri, edits}}}};
}

json Server::document_symbols(const json &params) {
    Document *d = doc(params);
    json out = json::array();
    if (!d) return out;
    const SourceIndex &ix = index(*d);
    const RunResult *r = d->last.get();
    std::vector<std::pair<int, std::string>> defs;
    for (const auto &kv : ix.defs)
        defs.push_back({kv.second, kv.first});
    std::sort(defs.begin(), defs.end());
    for (const auto &p : defs) {
        const Token &t = ix.tokens[p.first];
        const LineInfo *li = ix.line_info(t.line);
        bool equ = li && li->mnemonic >= 0 && upper(ix.tokens[li->mnemonic].text) == "EQU";
        std::string detail = equ ? "EQU" : "label";
        if (r) {
            auto v = r->symbols().find(p.second);
            if (v != r->symbols().end()) detail += " " + hexh(v->second);
        }
        out.push_back(
            {{"name", p.second},
             {"detail", detail},
             {"kind", equ ? 14 : 12},
             {"range", range_json(d->text, d->text.korva_start(t.line), d->text.korva_end(t.line))},
             {"selectionRange", range_json(d->text, t.begin, t.end)}});
    }
    return out;
}

json Server::workspace_symbols(const json &params) {
    std::string q = upper(str_member(params, "query"));
    json out = json::array();
    for (auto &kv : docs_) {
        Document &d = kv.second;
        const SourceIndex &ix = index(d);
        std::vector<std::pair<int, const std::string *>> defs; // in text order
        for (const auto &def : ix.defs)
            if (q.empty() || upper(def.first).find(q) != std::string::npos)
                defs.push_back({def.second, &def.first});
        std::sort(defs.begin(), defs.end());
        for (const auto &def : defs) {
            const Token &t = ix.tokens[def.first];
            const LineInfo *li = ix.line_info(t.line);
            bool equ = li && li->mnemonic >= 0 && upper(ix.tokens[li->mnemonic].text) == "EQU";
            out.push_back(
                {{"name", *def.second},
                 {"kind", equ ? 14 : 12},
                 {"location", {{"uri", d.uri}, {"range", range_json(d.text, t.begin, t.end)}}},
                 {"containerName", d.name}});
        }
    }
    return out;
}

json Server::completion(const json &params) {
    Document *d = doc(params);
    json items = json::array();
    if (!d) return items;
    std::size_t off = offset_of(d->text, member(params, "position"));
    const SourceIndex &ix = index(*d);
    std::size_t k = d->text.korva_line_of(off);
    const LineInfo *li = ix.line_info(k);
    if (!li) return items;
    std::size_t start = d->text.korva_start(k);
    if (off > li->comment || off == start) return items;
    int ti = ix.token_at(off);
    if (ti >= 0 && ix.tokens[ti].kind == TokKind::String && off > ix.tokens[ti].begin) return items;
    if (li->label >= 0 && off <= ix.tokens[li->label].end + 1 &&
        off <=
            ix.tokens[li->label].end + (d->text.bytes()[ix.tokens[li->label].end] == ':' ? 1 : 0))
        return items;
    bool in_mnemonic = li->mnemonic >= 0 ? off <= ix.tokens[li->mnemonic].end : true;
    if (li->dotted && in_mnemonic) {
        items.push_back({{"label", "DEVICE"}, {"kind", 14}, {"detail", pseudo_help("DEVICE")}});
        return items;
    }
    if (in_mnemonic) {
        for (const std::string &m : mnemonics()) {
            auto fs = forms_of(m);
            std::string detail;
            for (const Form *f : fs)
                detail += (detail.empty() ? "" : "; ") + std::string(f->form);
            items.push_back({{"label", m}, {"kind", 14}, {"detail", detail}});
        }
        for (const std::string &p : pseudo_ops())
            if (p != "DEVICE")
                items.push_back({{"label", p}, {"kind", 14}, {"detail", pseudo_help(p)}});
        return items;
    }
    std::string m = upper(ix.tokens[li->mnemonic].text);
    if (m == "DEVICE") {
        for (const Device &dv : devices())
            items.push_back({{"label", dv.name},
                             {"kind", 20},
                             {"detail", "program memory from " + hexh(dv.start)}});
        return items;
    }
    for (const Reserved &rw : reserved_words()) {
        if (std::string(rw.name) == "$") continue;
        std::string detail = rw.kind;
        if (rw.value >= 0) detail += " " + hexh(static_cast<unsigned>(rw.value));
        items.push_back(
            {{"label", rw.name}, {"kind", rw.value >= 0 ? 21 : 14}, {"detail", detail}});
    }
    std::set<std::string> names;
    for (const auto &kv : ix.defs)
        names.insert(kv.first);
    if (d->last)
        for (const auto &kv : d->last->symbols())
            names.insert(kv.first);
    for (const std::string &n : names) {
        json item = {{"label", n}, {"kind", 6}};
        if (d->last) {
            auto v = d->last->symbols().find(n);
            if (v != d->last->symbols().end()) item["detail"] = hexh(v->second);
        }
        items.push_back(item);
    }
    return items;
}

json Server::signature_help(const json &params) {
    Document *d = doc(params);
    if (!d) return nullptr;
    std::size_t off = offset_of(d->text, member(params, "position"));
    const SourceIndex &ix = index(*d);
    std::size_t k = d->text.korva_line_of(off);
    const LineInfo *li = ix.line_info(k);
    if (!li || li->mnemonic < 0 || off <= ix.tokens[li->mnemonic].end || off > li->comment)
        return nullptr;
    auto fs = forms_of(ix.tokens[li->mnemonic].text);
    if (fs.empty()) return nullptr;
    // The operand the cursor is in: commas outside brackets and strings.
    int active = 0, depth = 0;
    const std::string &b = d->text.bytes();
    char quote = 0;
    for (std::size_t i = li->operands; i < off && i < b.size(); ++i) {
        char c = b[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == ',' && depth <= 0) {
            ++active;
        }
    }
    json sigs = json::array();
    int active_sig = -1;
    for (std::size_t n = 0; n < fs.size(); ++n) {
        const Form *f = fs[n];
        std::string label = f->form;
        json ps = json::array();
        std::size_t sp = label.find(' ');
        int count = 0;
        if (sp != std::string::npos) {
            std::size_t at = sp + 1;
            int dep = 0;
            std::size_t from = at;
            for (std::size_t i = at; i <= label.size(); ++i) {
                char c = i < label.size() ? label[i] : ',';
                if (c == '[')
                    ++dep;
                else if (c == ']')
                    --dep;
                if (c == ',' && dep <= 0) {
                    ps.push_back({{"label", json::array({from, i})}});
                    ++count;
                    from = i + 1;
                }
            }
        }
        if (active_sig < 0 && count > active) active_sig = static_cast<int>(n);
        std::string doc = std::string(f->bytes) + ", " + std::to_string(f->cycles) +
                          (f->cycles == 1 ? " cycle" : " cycles") +
                          (!f->notes.empty() ? "; " + f->notes : "");
        sigs.push_back({{"label", label}, {"documentation", doc}, {"parameters", ps}});
    }
    return {{"signatures", sigs},
            {"activeSignature", active_sig < 0 ? 0 : active_sig},
            {"activeParameter", active}};
}

json Server::code_lens(const json &params) {
    Document *d = doc(params);
    json out = json::array();
    if (!d || !d->last) return out;
    const SourceIndex &ix = index(*d);
    for (const LineInfo &li : ix.lines) {
        if (li.mnemonic < 0 || upper(ix.tokens[li.mnemonic].text) != "DEVICE") continue;
        const Device *dv = nullptr;
        for (const Token &t : ix.tokens)
            if (t.line == li.line && t.kind == TokKind::Device) dv = find_device(t.text);
        if (!dv) continue;
        std::string title =
            std::to_string(d->last->hex.size()) + " of " + std::to_string(dv->capacity) + " bytes";
        if (d->last->version != d->edits) title += " (last run)";
        out.push_back({{"range", range_json(d->text, d->text.korva_start(li.line),
                                            d->text.korva_end(li.line))},
                       {"command", {{"title", title}, {"command", ""}}}});
        break;
    }
    return out;
}

json Server::inlay_hints(const json &params) {
    Document *d = doc(params);
    json out = json::array();
    if (!d || !d->last) return out;
    const json &r = member(params, "range");
    std::size_t from = offset_of(d->text, member(r, "start"));
    std::size_t to = offset_of(d->text, member(r, "end"));
    std::size_t k1 = d->text.korva_line_of(from), k2 = d->text.korva_line_of(to);
    const Listing &lst = d->last->listing;
    for (std::size_t k = k1; k <= k2 && k <= d->text.korva_lines(); ++k) {
        const ListedLine *l = lst.find(static_cast<int>(k));
        if (!l || l->bytes.empty() || l->address < 0) continue;
        out.push_back({{"position", pos_json(d->text, d->text.korva_start(k))},
                       {"label", hex4(static_cast<unsigned>(l->address))},
                       {"paddingRight", true}});
    }
    return out;
}

json Server::measure(const json &params) {
    Document *d = doc(params);
    const json &r = member(params, "range");
    if (!d) throw ParamError("the document is not open");
    std::size_t from = offset_of(d->text, member(r, "start"));
    std::size_t to = offset_of(d->text, member(r, "end"));
    if (to < from) std::swap(from, to);
    std::size_t k1 = d->text.korva_line_of(from), k2 = d->text.korva_line_of(to);
    if (k2 > k1 && to == d->text.korva_start(k2))
        --k2; // a range that ends at the start of a line leaves that line out
    std::set<int> addrs;
    long cycles = 0;
    if (d->last) {
        const Listing &lst = d->last->listing;
        for (std::size_t k = k1; k <= k2; ++k) {
            const ListedLine *l = lst.find(static_cast<int>(k));
            if (!l) continue;
            for (int a : l->byte_addr)
                addrs.insert(a);
            if (l->cycles >= 0) cycles += l->cycles;
        }
    }
    json res = {{"bytes", addrs.size()},
                {"cycles", cycles},
                {"firstAddress", nullptr},
                {"lastAddress", nullptr}};
    if (!addrs.empty()) {
        res["firstAddress"] = *addrs.begin();
        res["lastAddress"] = *addrs.rbegin();
    }
    return res;
}

json Server::listing(const json &params) {
    Document *d = doc(params);
    if (!d) throw ParamError("the document is not open");
    if (!d->last) return {{"text", ""}, {"stale", true}};
    std::string t;
    const std::string &p = d->last->prn;
    t.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n')) t += p[i];
    return {{"text", t}, {"stale", d->last->version != d->edits}};
}

json Server::formatting(const json &params, bool range) {
    Document *d = doc(params);
    if (!d) return nullptr;
#ifdef KORVA_LSP_HAVE_FORMAT
    std::size_t first = 0, last = d->text.korva_lines() - 1;
    if (range) {
        const json &r = member(params, "range");
        std::size_t from = offset_of(d->text, member(r, "start"));
        std::size_t to = offset_of(d->text, member(r, "end"));
        if (to < from) std::swap(from, to);
        first = d->text.korva_line_of(from) - 1;
        last = d->text.korva_line_of(to) - 1;
        if (last > first && to == d->text.korva_start(last + 1)) --last;
    }
    FormatOptions fo;
    fo.mnemonic_column = opt_.mnemonic_column;
    fo.operand_column = opt_.operand_column;
    fo.comment_column = opt_.comment_column;
    json edits = json::array();
    for (const LineEdit &e : format_lines(d->text.bytes(), fo, first, last)) {
        std::size_t k = e.line + 1;
        if (k > d->text.korva_lines()) continue;
        edits.push_back(
            {{"range", range_json(d->text, d->text.korva_start(k), d->text.korva_end(k))},
             {"newText", e.text}});
    }
    return edits;
#else
    (void)range;
    return json::array();
#endif
}

// ---------------------------------------------------------------------------
// The event loop

int Server::run_stdio() {
    if (::pipe(g_sigpipe) == 0) {
        for (int fd : g_sigpipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    char buf[65536];
    for (;;) {
        struct pollfd fds[2] = {{0, POLLIN, 0}, {g_sigpipe[0], POLLIN, 0}};
        // Replaced results are freed once nothing waits, and at once when a
        // few have piled up under a steady stream of messages.
        if (retired_.size() >= 4) retired_.clear();
        bool retire = !retired_.empty();
        int n = ::poll(fds, 2, retire ? 0 : poll_timeout());
        if (n < 0 && errno != EINTR) break;
        if (retire && n == 0) {
            retired_.clear();
            continue;
        }
        if (fds[1].revents & POLLIN)
            while (::read(g_sigpipe[0], buf, sizeof buf) > 0) {
            }
        if (g_term) break;
        reap();
        tick();
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = ::read(0, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break; // the client closed its end
            feed(buf, static_cast<std::size_t>(got));
            if (exited_) break;
            reap();
            tick();
        }
    }
    stop_all_runs();
    ws_.remove_all();
    if (g_term) return 1;
    return exit_status();
}

} // namespace korva::lsp
