#include "lsp_client.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KORVA_LSP_BINARY
#error KORVA_LSP_BINARY names the server under test
#endif

#ifdef KORVA_LSP_WINE
#include <gtest/gtest.h>
#endif

namespace lsptest {

namespace {

#ifdef KORVA_LSP_WINE
// Without Wine no server starts: every test skips, or fails where every tool
// is required.
struct NeedWine : ::testing::Environment {
    void SetUp() override { KORVA_NEED_TOOL("wine", "wine"); }
};
::testing::Environment *const kNeedWine = ::testing::AddGlobalTestEnvironment(new NeedWine);
#endif

// The command that starts the server, before its arguments.
#ifdef KORVA_LSP_WINE
const std::vector<std::string> kServer = {KORVA_PYTHON3, KORVA_WINE_PY, KORVA_WINE_PREFIX,
                                          KORVA_LSP_BINARY};
#else
const std::vector<std::string> kServer = {KORVA_LSP_BINARY};
#endif

// /proc/PID/NAME, or "" when the process is not there. read(2), not a
// stream: a process that ends meanwhile makes the read fail, which a file
// stream reports by throwing.
std::string proc_file(pid_t p, const char *name) {
    std::string s;
    int fd = ::open(("/proc/" + std::to_string(p) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char b[4096];
    for (ssize_t got; (got = ::read(fd, b, sizeof b)) > 0;)
        s.append(b, static_cast<std::size_t>(got));
    ::close(fd);
    return s;
}

// The fields of /proc/PID/stat after the name: the state first; "" when the
// process is not there.
std::string stat_rest(pid_t p, std::string *comm = nullptr) {
    std::string s = proc_file(p, "stat");
    std::size_t l = s.find('('), r = s.rfind(')');
    if (l == std::string::npos || r == std::string::npos || r + 2 > s.size()) return "";
    if (comm) *comm = s.substr(l + 1, r - l - 1);
    return s.substr(r + 2);
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d) return out;
    while (struct dirent *e = ::readdir(d)) {
        pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p > 0) out.push_back(p);
    }
    ::closedir(d);
    return out;
}

} // namespace

korvatest::Shell server_shell(const std::string &args) {
    std::string cmd;
    for (const std::string &w : kServer)
        cmd += "'" + w + "' ";
    return korvatest::shell(cmd + args);
}

Client::Client(std::vector<std::string> args, std::vector<std::string> env) {
    static int clients = 0;
    mark_ = "KORVA_LSP_TEST_CLIENT=" + std::to_string(::getpid()) + "." + std::to_string(++clients);
    env.push_back(mark_);
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_s = kServer;
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(to[0], 0);
        ::dup2(from[1], 1);
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        for (std::string &a : argv_s)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
    ::signal(SIGPIPE, SIG_IGN);
}

Client::~Client() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && status_ == -2) {
        if (wait_exit(5000) == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

void Client::raw(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void Client::send(const json &msg) {
    std::string body = msg.dump();
    raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void Client::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool Client::read_some(int timeout_ms) {
    struct pollfd p = {out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char b[65536];
    ssize_t n = ::read(out_, b, sizeof b);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
}

json Client::next(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t h = buf_.find("\r\n\r\n");
        if (h != std::string::npos) {
            std::size_t cl = buf_.find("Content-Length: ");
            std::size_t len = std::stoul(buf_.substr(cl + 16, h - cl - 16));
            if (buf_.size() >= h + 4 + len) {
                json j = json::parse(buf_.substr(h + 4, len));
                buf_.erase(0, h + 4 + len);
                return j;
            }
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || !read_some(left)) return json(json::value_t::discarded);
    }
}

json Client::request(const std::string &method, const json &params, int timeout_ms) {
    int id = ++next_id_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    for (;;) {
        json m = next(timeout_ms);
        if (m.is_discarded()) return m;
        if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
        kept_.push_back(m);
    }
}

void Client::notify(const std::string &method, const json &params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

json Client::notification(const std::string &method, int timeout_ms) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->value("method", "") == method) {
            json m = *it;
            kept_.erase(it);
            return m;
        }
    for (;;) {
        json m = next(timeout_ms);
        if (m.is_discarded() || m.value("method", "") == method) return m;
        kept_.push_back(m);
    }
}

json Client::start(const json &init_options, bool utf8) {
    json caps = json::object();
    if (utf8) caps["general"] = {{"positionEncodings", {"utf-8", "utf-16"}}};
    json r = request("initialize", {{"processId", nullptr},
                                    {"rootUri", nullptr},
                                    {"capabilities", caps},
                                    {"initializationOptions", init_options}});
    notify("initialized", json::object());
    return r;
}

void Client::open(const std::string &uri, const std::string &text, int version) {
    notify("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "korva"}, {"version", version}, {"text", text}}}});
}

int Client::wait_exit(int timeout_ms) {
    if (status_ != -2) return status_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        ::usleep(2000);
    }
    return -1;
}

std::vector<pid_t> children_named(pid_t parent, const std::string &name) {
    std::vector<pid_t> out;
    for (pid_t p : all_processes()) {
        std::string comm;
        std::istringstream rest(stat_rest(p, &comm));
        std::string state;
        pid_t pp = 0;
        rest >> state >> pp;
        if (pp == parent && comm == name) out.push_back(p);
    }
    return out;
}

std::vector<pid_t> runs_of(const Client &c) {
#ifdef KORVA_LSP_WINE
    std::vector<pid_t> out;
    for (pid_t p : all_processes()) {
        std::string comm;
        std::string rest = stat_rest(p, &comm);
        if ((comm != "korva" && comm != "korva.exe") || rest.empty() || rest[0] == 'Z') continue;
        const std::string nul(1, '\0');
        std::string env = nul + proc_file(p, "environ");
        if (env.find(nul + c.mark() + nul) != std::string::npos) out.push_back(p);
    }
    return out;
#else
    return children_named(c.pid(), "korva");
#endif
}

std::vector<pid_t> wait_for_run(const Client &c) {
    std::vector<pid_t> running;
    for (int i = 0; i < 500 && running.empty(); ++i) {
        ::usleep(10000);
        running = runs_of(c);
    }
    return running;
}

bool alive(pid_t p) {
#ifdef KORVA_LSP_WINE
    std::string rest = stat_rest(p);
    return !rest.empty() && rest[0] != 'Z';
#else
    return ::kill(p, 0) == 0;
#endif
}

static void walk(const std::string &root, const std::string &rel, std::vector<std::string> &out) {
    DIR *d = ::opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        out.push_back(r);
        struct stat st {};
        if (::lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(root, r, out);
    }
    ::closedir(d);
}

std::vector<std::string> tree(const std::string &dir) {
    std::vector<std::string> out;
    walk(dir, "", out);
    return out;
}

// --- where the servers keep their files -------------------------------------------

namespace {

#ifdef KORVA_LSP_WINE
// Windows' temporary directory in the prefix: C:\users\NAME\Temp.
std::string wine_temp() {
    std::string users = std::string(KORVA_WINE_PREFIX) + "/drive_c/users";
    for (const std::string &u : tree(users))
        if (u.find('/') == std::string::npos && u != "Public") {
            struct stat st {};
            if (::stat((users + "/" + u + "/Temp").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return users + "/" + u + "/Temp";
        }
    return users + "/unknown/Temp";
}

// What a reading under way holds when its server ends: the file it reads,
// the directories above it and the directory's lock.
bool only_a_reading(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
        std::size_t slash = p.find('/');
        std::string rest = slash == std::string::npos ? "" : p.substr(slash + 1);
        if (!rest.empty() && rest != "korva-lsp.lock" && rest != "reader" &&
            rest != "reader/read.asm")
            return false;
    }
    return true;
}
#endif

} // namespace

ServerTemp::ServerTemp() {
#ifdef KORVA_LSP_WINE
    dir_ = wine_temp();
    for (const std::string &p : tree(dir_))
        if (p.find('/') == std::string::npos) before_.push_back(p);
#else
    dir_ = own_.path;
#endif
}

std::vector<std::string> ServerTemp::env() const {
#ifdef KORVA_LSP_WINE
    return {};
#else
    return {"TMPDIR=" + own_.path};
#endif
}

std::vector<std::string> ServerTemp::made() const {
    std::vector<std::string> out;
    for (const std::string &p : tree(dir_)) {
        std::string top = p.substr(0, p.find('/'));
#ifdef KORVA_LSP_WINE
        if (top.compare(0, 10, "korva-lsp.") != 0) continue; // another program's
#endif
        bool old = false;
        for (const std::string &b : before_)
            old = old || b == top;
        if (!old) out.push_back(p);
    }
    return out;
}

std::vector<std::string> ServerTemp::left() const {
    std::vector<std::string> l = made();
#ifdef KORVA_LSP_WINE
    if (!l.empty() && only_a_reading(l)) {
        server_shell("< /dev/null > /dev/null");
        l = made();
    }
#endif
    return l;
}

} // namespace lsptest
