// The POSIX side of process.h's files, private directory and memory: what
// every build of the server shares, the fuzzing build too, whose runs and
// channel are its own (fuzz/lsp/replay.cpp).
#include "process/process.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::lsp::process {

namespace {

// Writes, reads and deletes files by direct system calls, and reports failure as false or an empty
// string. The two writers differ only in how they open the path; write_fd then owns the
// descriptor. PrivateDir rests on one string, root_: its other methods do nothing while it is
// empty, and remove_all, which the destructor also runs, deletes the tree and empties it. rm_tree
// empties a directory before its rmdir, which fails on a full one, and uses lstat so that a
// symbolic link is unlinked, not entered.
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

// --- files ----------------------------------------------------------------------

namespace {

// Takes over fd and closes it on each way out. A negative fd is accepted so that callers can pass
// the result of open unchecked.
bool write_fd(int fd, const std::string &bytes) {
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked: if 4 of 10 go, the next call starts at offset 4
        // and asks for 6.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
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
    s.resize(size + 4096);
    std::size_t have = 0;
    for (;;) {
        // A full buffer would make read ask for 0 bytes, and its 0 would pass for the end of the
        // file.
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
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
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
    std::string d = root_ + "/" + (name.empty() ? "d" + std::to_string(++next_) : name);
    if (::mkdir(d.c_str(), 0700) != 0) return "";
    return d;
}

void PrivateDir::remove_dir(const std::string &dir) {
    // The slash is part of the comparison, so neither the root itself nor a sibling whose name
    // merely starts the same way matches.
    if (!dir.empty() && !root_.empty() && dir.compare(0, root_.size() + 1, root_ + "/") == 0)
        rm_tree(dir);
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

} // namespace korva::lsp::process
