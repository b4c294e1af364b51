#include "runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace korva::lsp {

namespace {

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

} // namespace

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

Workspace::Workspace() {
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

Workspace::~Workspace() {
    remove_all();
}

void Workspace::remove_all() {
    if (!root_.empty()) rm_tree(root_);
    root_.clear();
}

std::string Workspace::new_dir() {
    if (root_.empty()) return "";
    std::string d = root_ + "/d" + std::to_string(++next_);
    if (::mkdir(d.c_str(), 0700) != 0) return "";
    return d;
}

void Workspace::remove_dir(const std::string &dir) {
    if (!dir.empty() && !root_.empty() && dir.compare(0, root_.size() + 1, root_ + "/") == 0)
        rm_tree(dir);
}

pid_t start_korva(const std::string &korva, const std::string &dir, const std::string &name) {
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

void kill_run(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

bool write_file(const std::string &path, const std::string &bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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

std::string read_file(const std::string &path, bool *ok) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ok) *ok = fd >= 0;
    if (fd < 0) return s;
    // One read of the whole file where its size is known.
    struct stat st {};
    std::size_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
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

std::string safe_name(const std::string &uri) {
    std::string path = uri;
    std::size_t q = path.find_first_of("?#");
    if (q != std::string::npos) path.resize(q);
    std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.find('.');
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

} // namespace korva::lsp
