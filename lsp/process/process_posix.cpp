// The POSIX side of process.h's runs of korva and of the channel to the
// client (the files, the private directory and the memory are
// files_posix.cpp's).
#include "process/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace korva::lsp::process {

namespace {

bool executable(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

RunEnd end_of(int st) {
    RunEnd e;
    if (WIFSIGNALED(st)) {
        e.exited = false;
        e.status = WTERMSIG(st);
    } else {
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
    }
    return e;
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

// --- time -----------------------------------------------------------------------

Clock::time_point Clock::now() {
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

// --- finding korva ----------------------------------------------------------------

KorvaSearch find_korva(const std::string &override_path) {
    KorvaSearch s;
    if (!override_path.empty()) {
        s.looked.push_back(override_path);
        if (executable(override_path)) {
            // Absolute: the run starts in the document's directory.
            char *abs = ::realpath(override_path.c_str(), nullptr);
            s.found = abs ? abs : override_path;
            std::free(abs);
        }
        return s;
    }
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string self(buf, static_cast<std::size_t>(n));
        std::string beside = self.substr(0, self.rfind('/') + 1) + "korva";
        s.looked.push_back(beside);
        if (executable(beside)) {
            s.found = beside;
            return s;
        }
    }
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "";
    std::size_t at = 0;
    while (at <= p.size()) {
        std::size_t colon = p.find(':', at);
        std::string dir = p.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (!dir.empty() && dir[0] == '/') {
            std::string cand = dir + "/korva";
            s.looked.push_back(cand);
            if (executable(cand)) {
                s.found = cand;
                return s;
            }
        }
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return s;
}

// --- runs -----------------------------------------------------------------------

RunId start_korva(const std::string &korva, const std::string &dir, const std::string &name) {
    // posix_spawn rather than fork: the child shares the server's memory until
    // it execs, so a server holding a large document does not copy its page
    // tables for every run.
    std::string out = dir + "/console.out";
    std::vector<char> arg(name.begin(), name.end());
    arg.push_back('\0');
    char *argv[] = {const_cast<char *>("korva"), arg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    if (::posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (::posix_spawnattr_init(&at) != 0) {
        ::posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    ::posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&dflt, sig);
    ::posix_spawnattr_setsigmask(&at, &none);
    ::posix_spawnattr_setsigdefault(&at, &dflt);
    ::posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, korva.c_str(), &fa, &at, argv, environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&at);
    return rc == 0 ? pid : -1;
}

RunState poll_run(RunId run, RunEnd &end) {
    int st = 0;
    pid_t p = ::waitpid(static_cast<pid_t>(run), &st, WNOHANG);
    if (p == static_cast<pid_t>(run)) {
        end = end_of(st);
        return RunState::Ended;
    }
    if (p < 0 && errno == ECHILD) return RunState::Lost;
    return RunState::Running;
}

void kill_run(RunId run) {
    if (run <= 0) return;
    ::kill(static_cast<pid_t>(run), SIGKILL);
    int st;
    while (::waitpid(static_cast<pid_t>(run), &st, 0) < 0 && errno == EINTR) {
    }
}

// --- the channel to the client ----------------------------------------------------

namespace {
int g_out_flags = -1;
}

Channel::Channel() {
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
    // Writes never block: a client that stops reading cannot hold the server.
    g_out_flags = ::fcntl(1, F_GETFL);
    if (g_out_flags >= 0) ::fcntl(1, F_SETFL, g_out_flags | O_NONBLOCK);
}

Channel::~Channel() {
    if (g_out_flags >= 0) ::fcntl(1, F_SETFL, g_out_flags);
}

Events Channel::wait(int timeout_ms, bool want_output) {
    Events ev;
    struct pollfd fds[3] = {{0, POLLIN, 0}, {g_sigpipe[0], POLLIN, 0}, {1, POLLOUT, 0}};
    int n = ::poll(fds, want_output ? 3 : 2, timeout_ms);
    if (n > 0) {
        ev.input = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (fds[1].revents & POLLIN) {
            char buf[256];
            while (::read(g_sigpipe[0], buf, sizeof buf) > 0) {
            }
            ev.woken = true;
        }
        ev.output = want_output && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    ev.term = g_term != 0;
    return ev;
}

long Channel::read(char *buf, std::size_t n) {
    ssize_t got = ::read(0, buf, n);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return static_cast<long>(got);
}

long Channel::write(const char *data, std::size_t n) {
    ssize_t w = ::write(1, data, n);
    if (w < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return static_cast<long>(w);
}

void wake() {
    if (g_sigpipe[1] >= 0) {
        char c = 0;
        ssize_t r = ::write(g_sigpipe[1], &c, 1);
        (void)r;
    }
}

bool Channel::terminated() const {
    return g_term != 0;
}

} // namespace korva::lsp::process
