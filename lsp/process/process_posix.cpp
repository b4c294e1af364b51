// The POSIX side of process.h.
#include "process/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds the korva executable, runs it as child processes and waits for the client, signals and
// ended runs in one place, next to the file and directory work. The id from start_korva goes to
// poll_run, wait_run or kill_run; whichever collects the child makes the id invalid, as the system
// may give it out again. Signal handlers and wake() write to one pipe, g_sigpipe, which Channel's
// constructor creates and Channel::wait polls and empties. A child that ends between two waits
// therefore still ends the next one, provided the Channel was made first.
extern char **environ;

namespace korva::lsp::process {

namespace {

// The regular-file test is needed because a directory can pass X_OK as well. stat follows links,
// so a link to a program counts.
bool executable(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

void rm_tree(const std::string &path) {
    DIR *d = ::opendir(path.c_str());
    if (d) {
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st {};
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                rm_tree(p);
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// Turns a waitpid status into a RunEnd: a child that exits with 2 gives exited true and status 2,
// one ended by SIGKILL gives exited false and status 9.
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

// The last ending signal's number. It is not reset, so once set each later wait reports term.
volatile sig_atomic_t g_term = 0;
int g_sigpipe[2] = {-1, -1};

// Runs between any two instructions of the server, so it only sets a flag and calls write, which
// is allowed in a handler. errno is put back because the interrupted code may be about to read it.
void on_signal(int sig) {
    int e = errno;
    if (sig != SIGCHLD) g_term = sig;
    if (g_sigpipe[1] >= 0) {
        char c = 0;
        // The result can be ignored: when the pipe is full, the bytes already in it will end the
        // wait.
        ssize_t r = ::write(g_sigpipe[1], &c, 1);
        (void)r;
    }
    errno = e;
}

} // namespace

// --- files ----------------------------------------------------------------------

namespace {

bool write_fd(int fd, const std::string &bytes) {
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

} // namespace

bool write_file(const std::string &path, const std::string &bytes) {
    return write_fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600), bytes);
}

bool write_read_only(const std::string &path, const std::string &bytes) {
    ::unlink(path.c_str());
    return write_fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0400), bytes);
}

std::string read_output(const std::string &path) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return s;
    // One read of the whole file where its size is known.
    struct stat st {};
    std::size_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // The spare 4096 bytes leave room for the read that returns 0, and give a file of unknown size
    // a buffer to start with. A 100-byte file gets 4196, reads 100, then 0, and is cut to 100.
    s.resize(size + 4096);
    std::size_t have = 0;
    for (;;) {
        if (have == s.size()) s.resize(s.size() * 2);
        ssize_t n = ::read(fd, &s[have], s.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    s.resize(have);
    ::close(fd);
    return s;
}

void remove_file(const std::string &path) {
    ::unlink(path.c_str());
}

// --- the private directory ------------------------------------------------------

PrivateDir::PrivateDir() {
    const char *t = std::getenv("TMPDIR");
    std::string base = t && t[0] == '/' ? t : "/tmp";
    std::string tmpl = base + "/korva-lsp.XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    if (::mkdtemp(b.data())) {
        root_ = b.data();
        ::chmod(root_.c_str(), 0700);
    }
}

PrivateDir::~PrivateDir() {
    remove_all();
}

void PrivateDir::remove_all() {
    if (root_.empty()) return;
    rm_tree(root_);
    struct stat st {};
    if (::lstat(root_.c_str(), &st) == 0) rm_tree(root_); // a file made while it went
    root_.clear();
}

std::string PrivateDir::new_dir(const std::string &name) {
    if (root_.empty()) return "";
    // Unnamed directories count from d1. mkdir fails on a name that exists, so a directory already
    // in use is not handed out twice.
    std::string d = root_ + "/" + (name.empty() ? "d" + std::to_string(++next_) : name);
    if (::mkdir(d.c_str(), 0700) != 0) return "";
    return d;
}

void PrivateDir::remove_dir(const std::string &dir) {
    if (!dir.empty() && !root_.empty() && dir.compare(0, root_.size() + 1, root_ + "/") == 0)
        rm_tree(dir);
}

// --- finding korva ----------------------------------------------------------------

KorvaSearch find_korva(const std::string &override_path) {
    KorvaSearch s;
    // A given path is the sole candidate: when it is not executable, found stays empty and no
    // other place is tried.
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
    // readlink adds no terminating null, so the string is built from the count. Where the link
    // cannot be read, the search goes on to PATH.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string self(buf, static_cast<std::size_t>(n));
        // The slash is kept: "/opt/k/server" gives "/opt/k/" and so "/opt/k/korva".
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
        // Empty and relative entries are skipped, as their meaning depends on the current
        // directory.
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
    // The child carries out these actions in the order they are added, before korva starts.
    // Descriptors 0, 1 and 2 are opened without O_CLOEXEC so that they survive the exec.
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
    // An ignored signal stays ignored across exec, and Channel ignores SIGPIPE; korva gets the
    // default actions and an empty mask instead.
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
    // posix_spawn returns an error number rather than setting errno, so anything but 0 means there
    // is no child.
    return rc == 0 ? pid : -1;
}

RunState poll_run(RunId run, RunEnd &end) {
    int st = 0;
    // With WNOHANG, 0 means still running. Getting the id back also reaps the child, so polling
    // the same id again normally gives Lost.
    pid_t p = ::waitpid(static_cast<pid_t>(run), &st, WNOHANG);
    if (p == static_cast<pid_t>(run)) {
        end = end_of(st);
        return RunState::Ended;
    }
    if (p < 0 && errno == ECHILD) return RunState::Lost;
    return RunState::Running;
}

RunEnd wait_run(RunId run) {
    int st = 0;
    while (::waitpid(static_cast<pid_t>(run), &st, 0) < 0)
        if (errno != EINTR) return RunEnd{};
    return end_of(st);
}

void kill_run(RunId run) {
    // kill treats 0 and -1 as groups of processes, and -1 is the value for no run, so neither may
    // reach it.
    if (run <= 0) return;
    ::kill(static_cast<pid_t>(run), SIGKILL);
    int st;
    while (::waitpid(static_cast<pid_t>(run), &st, 0) < 0 && errno == EINTR) {
    }
}

// --- memory ---------------------------------------------------------------------

void one_heap() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void give_back_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// --- the channel to the client ----------------------------------------------------

namespace {
int g_out_flags = -1;
}

Channel::Channel() {
    // Both ends are non-blocking: a handler's write cannot hang on a full pipe, and the emptying
    // loop in wait stops once nothing is left. Close-on-exec keeps the pipe out of the runs.
    if (::pipe(g_sigpipe) == 0) {
        for (int fd : g_sigpipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_NOCLDSTOP limits SIGCHLD to children that end, not ones merely stopped. SA_RESTART
    // resumes interrupted reads and writes, though poll still returns early.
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
    // The flags belong to the open file, which other processes may share, so the non-blocking mode
    // is taken back.
    if (g_out_flags >= 0) ::fcntl(1, F_SETFL, g_out_flags);
}

Events Channel::wait(int timeout_ms, bool want_output) {
    Events ev;
    // Standard output stands last so that a count of 2 leaves it out; otherwise a writable output
    // would end each wait at once.
    struct pollfd fds[3] = {{0, POLLIN, 0}, {g_sigpipe[0], POLLIN, 0}, {1, POLLOUT, 0}};
    int n = ::poll(fds, want_output ? 3 : 2, timeout_ms);
    if (n > 0) {
        // A hang-up or error counts as input, so that the caller's next read finds the end.
        ev.input = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (fds[1].revents & POLLIN) {
            char buf[256];
            // Several wake-ups merge into one woken, so it does not tell how many runs ended.
            while (::read(g_sigpipe[0], buf, sizeof buf) > 0) {
            }
            ev.woken = true;
        }
        ev.output = want_output && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    // Set outside the branch above, since a signal can interrupt poll and make it return -1.
    ev.term = g_term != 0;
    return ev;
}

long Channel::read(char *buf, std::size_t n) {
    ssize_t got = ::read(0, buf, n);
    // Errors other than a passing one are reported as the end of input.
    if (got < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return static_cast<long>(got);
}

long Channel::write(const char *data, std::size_t n) {
    ssize_t w = ::write(1, data, n);
    // Here 0 means nothing was taken and the same bytes must be offered again. With SIGPIPE
    // ignored, a closed pipe arrives as an error and gives -1.
    if (w < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return static_cast<long>(w);
}

void wake() {
    // Before a Channel exists the write end is -1 and the call does nothing.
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
