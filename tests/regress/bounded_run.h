// Shared by test_hostile and test_regress (it lives beside the regression
// sources, which those two tests own). Runs the real korva binary with a wall-clock bound and keeps
// what a hardening test needs: the exit status or the signal, standard output, standard error
// (where a sanitizer writes its report), the time taken and the peak resident memory of the child.
#ifndef KORVA_TESTS_BOUNDED_RUN_H
#define KORVA_TESTS_BOUNDED_RUN_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace korvatest {

struct BoundedRun {
    int status = -1; // exit status, or -1 when a signal ended the process
    int signal = 0;  // the signal that ended it, or 0
    bool timed_out = false;
    double seconds = 0;
    long max_rss_kb = 0;
    std::string out, err;
    // Ended by itself, in time, with a status and without a sanitizer report.
    bool ended_cleanly() const { return !timed_out && signal == 0 && status >= 0 && err.empty(); }
};

// Runs KORVA_BINARY with args in cwd; the child is killed by SIGALRM after
// limit_seconds (the timer survives exec).
inline BoundedRun run_bounded(const std::string &cwd, const std::vector<std::string> &args,
                              unsigned limit_seconds) {
    BoundedRun r;
    std::string outpath = cwd + ".stdout", errpath = cwd + ".stderr";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KORVA_BINARY));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        signal(SIGALRM, SIG_DFL);
        alarm(limit_seconds);
        execv(KORVA_BINARY, argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = ru.ru_maxrss;
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
        r.timed_out = r.signal == SIGALRM;
    }
    r.out = file_bytes(outpath);
    r.err = file_bytes(errpath);
    unlink(outpath.c_str());
    unlink(errpath.c_str());
    return r;
}

} // namespace korvatest

#endif
