#!/usr/bin/env python3
"""A soak of korva-lsp through a real client: headless Neovim (its built-in LSP client,
korva-lsp configured by editors/nvim/lua/korva.lua) opens the benchmark's W1 (bench/gen.py,
about 4,000 lines) and applies random changes in rounds (bench/soak.lua), with requests
between them, while this script samples the server from /proc: its resident memory, its
open file descriptors, its child processes (and theirs) and the files in its temporary
directory. The runs are counted by a korva stand-in given to the server as its korva: a C
program that logs a line for each run it is started for, then becomes korva (exec, so the
server's run is korva's process). After Neovim quits (as a user quits, :qa!), nothing of
the server may be left: no process, no temporary file.

    soak.py --server KORVA_LSP --korva KORVA [--changes N] [--min-runs N]
            [--results FILE] [--sanitized] [--seed N]

The full soak: --changes 200000 --min-runs 10000 --results bench/SOAK_RESULTS.md.
Exit status 0 when every bound holds and nothing is left, 1 otherwise, 77 when a tool it
needs (nvim, cc) is missing (tests/tools.py).
"""

import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
import gen  # noqa: E402
from tools import need  # noqa: E402

# The bounds. Beside what it holds at rest (standard input, output and error, the two ends
# of its wake pipe, and what the editor leaves open in it: Neovim 0.7 its LSP log), the
# server has a file open for a moment at most on each of its two threads: the loop writes
# NAME.asm or reads what a run left, the reader writes or reads read.asm while korva's
# pass 1 in it opens its korverr.tmp. At rest is the median of the samples: a leak of a
# descriptor per run, per request or per thousand runs takes the largest figure far above
# it. One document has at most one run at a time (korva is one process, the stand-in having
# become it), and a fix's check runs only once the document's diagnostics run is done. In
# the server's private directory: one directory for the one document, which holds NAME.asm
# and what a run leaves (NAME.prn, NAME.hex, console.out, korverr.tmp, korvfin.tmp); the
# reader's, with read.asm and the korverr.tmp of korva's pass 1; the checks', with the same
# six files as a document's while a fix is checked.
MAX_FDS_ABOVE_REST = 3
MAX_CHILDREN = 1
MAX_TMP_FILES = {"dN": 6, "reader": 2, "checks": 6, "": 0}  # by directory ("": the top)
MAX_DOCUMENT_DIRS = 1
# Resident memory: what the server holds once its document has been read and answered
# for a while (the largest figure of the soak's first quarter) may grow by this share and
# these MiB at most by its last quarter: a leak of a few dozen bytes per change or a
# hundred per run breaks it over the full soak. A sanitizer's allocator keeps what is freed
# (its quarantine), so a sanitized server's figures are shown, not bounded.
RSS_GROWTH = 0.20
RSS_SLACK_KB = 2 * 1024
MAX_RSS_KB = 512 * 1024

STAND_IN = r"""
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv) {
    char line[PATH_MAX + 32], dir[PATH_MAX];
    int fd = open("%(log)s", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    (void)argc;
    if (fd >= 0) {
        const char *base = getcwd(dir, sizeof dir) ? strrchr(dir, '/') + 1 : "?";
        int n = snprintf(line, sizeof line, "%%ld %%s\n", (long)getpid(), base);
        if (n > 0 && write(fd, line, (size_t)n) < 0) {}
        close(fd);
    }
    execv("%(korva)s", argv);
    return 127;
}
"""


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def proc_stat(pid):
    """(state, ppid, start time) of a process, or None when it is gone."""
    s = read_text("/proc/%d/stat" % pid)
    if not s:
        return None
    f = s[s.rindex(")") + 2:].split()
    return f[0], int(f[1]), int(f[19])


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = proc_stat(int(name))
            if st:
                kids.setdefault(st[1], []).append((int(name), st[0]))
    return kids


def descendants(pid, kids):
    out, todo = [], [pid]
    while todo:
        for child, state in kids.get(todo.pop(), []):
            out.append((child, state))
            todo.append(child)
    return out


def server_of(nvim_pid, server_exe):
    want = os.path.realpath(server_exe)
    for child, _ in descendants(nvim_pid, children_map()):
        try:
            if os.path.realpath("/proc/%d/exe" % child) == want:
                return child
        except OSError:
            pass
    return None


def tmp_files(tmp):
    """The files (not directories) in the server's private directories in tmp, named by
    their directory and name (the document's directory dN whatever its number), and the
    number of document directories."""
    files, docs = [], 0
    for entry in os.listdir(tmp):
        if not entry.startswith("korva-lsp."):
            continue
        top = os.path.join(tmp, entry)
        for d, dirs, names in os.walk(top):
            rel = os.path.relpath(d, top)
            if rel == ".":
                rel = ""
                docs += sum(1 for x in dirs if x[:1] == "d" and x[1:].isdigit())
            elif rel[:1] == "d" and rel[1:].isdigit():
                rel = "dN"
            files += [os.path.join(rel, n) for n in names]
    return files, docs


def by_directory(files):
    out = {}
    for f in files:
        d = os.path.dirname(f)
        out[d] = out.get(d, 0) + 1
    return out


class Sampler(threading.Thread):
    def __init__(self, nvim_pid, server_exe, tmp, every):
        super().__init__(daemon=True)
        self.nvim_pid, self.server_exe, self.tmp, self.every = nvim_pid, server_exe, tmp, every
        self.pid = None
        self.start_time = None
        self.samples = []  # (seconds, rss KiB, fds, children, tmp files)
        self.names = set()
        self.dir_max = {}  # the most files seen at once in each directory
        self.docs_max = 0
        self.zombies_max = 0
        self.crowds = []  # the child processes seen when there were too many
        self.under_max = 0  # children and theirs (a sanitized korva's leak check has one)
        self.stop = threading.Event()

    def run(self):
        t0 = time.monotonic()
        while not self.stop.is_set():
            if self.pid is None:
                self.pid = server_of(self.nvim_pid, self.server_exe)
                if self.pid:
                    self.start_time = proc_stat(self.pid)[2]
            if self.pid:
                self.sample(time.monotonic() - t0)
            self.stop.wait(self.every)

    def sample(self, t):
        status = read_text("/proc/%d/status" % self.pid)
        try:
            fds = len(os.listdir("/proc/%d/fd" % self.pid))
        except OSError:
            return  # the server has ended
        rss = [int(l.split()[1]) for l in (status or "").splitlines() if l.startswith("VmRSS:")]
        if not rss:
            return  # the server has ended (a zombie has no memory)
        rss = rss[0]
        kmap = children_map()
        kids = descendants(self.pid, kmap)
        self.under_max = max(self.under_max, len(kids))
        kids = kmap.get(self.pid, [])
        self.zombies_max = max(self.zombies_max, sum(1 for _, s in kids if s == "Z"))
        if len(kids) > MAX_CHILDREN and len(self.crowds) < 10:
            # which runs they are: the directory each works in, and its state
            def where(pid):
                try:
                    return os.path.basename(os.readlink("/proc/%d/cwd" % pid))
                except OSError:
                    return "?"
            self.crowds.append(["%s %s" % (where(k), st) for k, st in kids])
        files, docs = tmp_files(self.tmp)
        self.names.update(files)
        self.docs_max = max(self.docs_max, docs)
        for d, n in by_directory(files).items():
            self.dir_max[d] = max(self.dir_max.get(d, 0), n)
        self.samples.append((t, rss, fds, len(kids), len(files)))


def leftovers(tmp, sampler, run_pids):
    """What the server left after Neovim quit: its own process, runs of korva (processes
    started for it, or anything working in its temporary directory) and files."""
    left = []
    if sampler.pid:
        st = proc_stat(sampler.pid)
        if st and st[2] == sampler.start_time and st[0] != "Z":
            left.append("korva-lsp (pid %d, state %s)" % (sampler.pid, st[0]))
    runs = set(run_pids)
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                cwd = os.readlink("/proc/%s/cwd" % name)
            except OSError:
                continue
            if cwd.startswith(tmp + "/"):
                left.append("%s (pid %s in %s)" % ("a run of korva" if int(name) in runs
                                                   else "a process", name, cwd))
    for entry in sorted(os.listdir(tmp)):
        if entry.startswith("korva-lsp."):
            left.append(os.path.join(tmp, entry))
            for d, dirs, names in os.walk(os.path.join(tmp, entry)):
                left += [os.path.join(d, n) for n in dirs + names]
    return left


def mib(kb):
    return "%.1f MiB" % (kb / 1024.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--server", required=True)
    ap.add_argument("--korva", required=True)
    ap.add_argument("--changes", type=int, default=200000)
    ap.add_argument("--min-runs", type=int, default=10000,
                    help="fail when fewer runs of korva completed")
    ap.add_argument("--seed", type=int, default=25)
    ap.add_argument("--max-burst", type=int, default=24)
    ap.add_argument("--sample-ms", type=int, default=50)
    ap.add_argument("--debounce", type=int, default=-1,
                    help="debounceMs for the server (-1: its own pace)")
    ap.add_argument("--sanitized", action="store_true",
                    help="the server is built with AddressSanitizer: memory is shown, not bounded")
    ap.add_argument("--results", help="write the figures to this Markdown file")
    ap.add_argument("--timeout", type=int, default=7200, help="seconds Neovim may take")
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = ap.parse_args()

    nvim = need("nvim", "neovim")
    cc = need("cc", "gcc")
    server = os.path.abspath(args.server)
    korva = os.path.abspath(args.korva)
    work = tempfile.mkdtemp(prefix="korva-soak-")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    try:
        return soak(args, nvim, cc, server, korva, work, tmp)
    finally:
        if args.keep:
            print("scratch directory kept:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def w1_program(path):
    rng = random.Random(5602)  # the benchmark's own W1 (gen.py's default seed)
    w1 = gen.W1(rng)
    w1.make_equs()
    w1.make_code()
    lines = gen.header("W1: a full ZEV5602 program") + w1.code_section_lines() + ["", "\tEND"]
    gen.write(path, lines)
    return len(lines)


def soak(args, nvim, cc, server, korva, work, tmp):
    failures = []

    def check(cond, what, detail=""):
        print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": " + str(detail)[:2000]))
        if not cond:
            failures.append(what)

    program = os.path.join(work, "w1.asm")
    os.makedirs(os.path.join(work, "final"))
    lines = w1_program(program)
    run_log = os.path.join(work, "runs.log")
    with open(os.path.join(work, "korva-logged.c"), "w") as f:
        f.write(STAND_IN % {"log": run_log, "korva": korva})
    stand_in = os.path.join(work, "korva-logged")
    subprocess.run([cc, "-O2", "-o", stand_in, os.path.join(work, "korva-logged.c")], check=True)

    init = {}
    if args.debounce >= 0:
        init["debounceMs"] = args.debounce
    plan = {
        "file": program,
        "rtp": os.path.join(ROOT, "editors", "nvim"),
        "cmd": [server, "--korva", stand_in],
        "init_options": init or None,
        "changes": args.changes,
        "seed": args.seed,
        "max_burst": args.max_burst,
        "typing_share": 0.2,
        "max_gap_ms": 8,
        "wait_share": 0.9,
        "fix_share": 0.2,
        # Neovim gives a server 500 ms to end after exit, then ends it with SIGTERM; a
        # sanitized server checks its heap for leaks first, which takes longer
        "exit_timeout": 30000 if args.sanitized else None,
        "restore_share": 0.8,
        "reset_every": 500,
        "format_every": 400,
        "rename_every": 250,
        "out": os.path.join(work, "out.json"),
        "exit_out": os.path.join(work, "exit.json"),
        "final_text": os.path.join(work, "final", "w1.asm"),
        "progress": os.path.join(work, "progress.log"),
    }
    plan = {k: v for k, v in plan.items() if v is not None}
    with open(os.path.join(work, "plan.json"), "w") as f:
        json.dump(plan, f)
    env = dict(os.environ, KORVA_SOAK_PLAN=os.path.join(work, "plan.json"), TMPDIR=tmp,
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))

    print("soak of %d changes in %s (its progress: progress.log there)" % (args.changes, work),
          flush=True)
    t0 = time.monotonic()
    p = subprocess.Popen([nvim, "--headless", "-u", "NONE", "-i", "NONE", "-n",
                          "-c", "luafile " + os.path.join(HERE, "soak.lua")],
                         cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL)
    sampler = Sampler(p.pid, server, tmp, args.sample_ms / 1000.0)
    sampler.start()
    try:
        output, _ = p.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        output, _ = p.communicate()
        check(False, "Neovim ends within %d s" % args.timeout)
    wall = time.monotonic() - t0
    sampler.stop.set()
    sampler.join()
    # The server's end, if Neovim quit before it (a process that has ended but that the
    # machine's first process has not reaped yet counts as ended).
    deadline = time.monotonic() + 2
    while sampler.pid and time.monotonic() < deadline:
        st = proc_stat(sampler.pid)
        if not st or st[2] != sampler.start_time or st[0] == "Z":
            break
        time.sleep(0.01)
    text = output.decode("utf-8", "replace").strip()
    if text:
        print(text[-3000:])

    try:
        with open(plan["out"]) as f:
            out = json.load(f)
    except (OSError, ValueError) as e:
        out = {"error": "no record from Neovim: %s" % e, "stats": {}}
    st = out.get("stats", {})
    # (pid, the run's directory): dN for a document's diagnostics, checks for a fix's check
    runs = [(int(l.split()[0]), l.split()[1]) for l in (read_text(run_log) or "").splitlines()]
    checks = sum(1 for _, d in runs if d == "checks")
    exits = [json.loads(l) for l in (read_text(plan["exit_out"]) or "").splitlines() if l]
    left = leftovers(tmp, sampler, [pid for pid, _ in runs])
    samples = sampler.samples

    check("error" not in out, "Neovim applied every change and asked every request",
          out.get("error"))
    check(p.returncode == 0, "Neovim exits with 0", p.returncode)
    check(sampler.pid is not None and len(samples) > 0, "the server was found and sampled")
    check(st.get("changes", 0) >= args.changes, "%d changes applied" % args.changes,
          st.get("changes"))
    completed = st.get("versions_published", 0)
    check(completed >= args.min_runs, "at least %d runs completed" % args.min_runs, completed)
    check(st.get("request_errors", 1) == 0, "every request answered without an error",
          st.get("errors"))
    check(not st.get("problems"), "no run failed to start or to finish", st.get("problems"))
    check("client_errors" in st and not st["client_errors"] and "Error" not in text,
          "the client found no fault with the server's messages",
          (st.get("client_errors"), text[-1500:]))
    # korva's own listing of the text the editor holds at the end, against the server's
    # listing of its last run (the listing with LF line ends, as the server gives it)
    final = os.path.join(work, "final")
    prn = None
    if os.path.exists(plan["final_text"]):
        subprocess.run([korva, "w1"], cwd=final, stdout=subprocess.DEVNULL, timeout=60)
        prn = (read_text(os.path.join(final, "w1.prn")) or "").replace("\r\n", "\n")
    check(bool(prn) and out.get("final_listing") == prn and out.get("final_stale") is False,
          "the server's last listing is korva's listing of the editor's text at the end",
          "stale %s, %s bytes against %s" % (out.get("final_stale"),
                                             len(out.get("final_listing") or ""), len(prn or "")))
    check(len(exits) == 1 and exits[0].get("code") == 0,
          "the server ends with 0 when Neovim quits", exits)
    check(not left, "nothing of the server is left after Neovim quit", left)

    rss = [s[1] for s in samples] or [0]
    fds = max((s[2] for s in samples), default=0)
    kids = max((s[3] for s in samples), default=0)
    files = max((s[4] for s in samples), default=0)
    fds_rest = int(statistics.median(s[2] for s in samples)) if samples else 0
    check(fds <= fds_rest + MAX_FDS_ABOVE_REST, "open file descriptors at most %d above those "
          "at rest (%d)" % (MAX_FDS_ABOVE_REST, fds_rest), fds)
    check(kids <= MAX_CHILDREN, "child processes at most %d" % MAX_CHILDREN,
          (kids, sampler.crowds))
    for d in sorted(set(sampler.dir_max) | set(MAX_TMP_FILES)):
        n, bound = sampler.dir_max.get(d, 0), MAX_TMP_FILES.get(d, 0)
        check(n <= bound, "temporary files in %s at most %d" % (d or "the top directory", bound),
              (n, sorted(x for x in sampler.names if os.path.dirname(x) == d)))
    check(sampler.docs_max <= MAX_DOCUMENT_DIRS, "document directories at most %d"
          % MAX_DOCUMENT_DIRS, sampler.docs_max)
    quarter = max(1, len(rss) // 4)
    early, late = max(rss[:quarter]), max(rss[-quarter:])
    rss_bound = int(early * (1 + RSS_GROWTH)) + RSS_SLACK_KB
    if args.sanitized:
        print("     (sanitized server: resident memory shown, not bounded)")
    else:
        check(max(rss) <= MAX_RSS_KB, "resident memory at most %s" % mib(MAX_RSS_KB), mib(max(rss)))
        check(late <= rss_bound, "resident memory of the last quarter at most %s (the first "
              "quarter's %s, +%d%% +%s)" % (mib(rss_bound), mib(early), RSS_GROWTH * 100,
                                             mib(RSS_SLACK_KB)), mib(late))

    fig = {
        "changes": st.get("changes", 0), "rounds": st.get("rounds", 0),
        "waits": st.get("waits", 0), "runs_started": len(runs), "runs_completed": completed,
        "checks_started": checks,
        "publications": st.get("publications", 0),
        "requests_sent": st.get("requests_sent", 0),
        "requests_answered": st.get("requests_answered", 0),
        "request_errors": st.get("request_errors", 0),
        "by_method": st.get("by_method", {}),
        "formatting_edits": st.get("formatting_edits", 0), "renames": st.get("renames", 0),
        "resets": st.get("resets", 0),
        "rss_first": rss[0], "rss_last": rss[-1], "rss_min": min(rss), "rss_max": max(rss),
        "rss_early_max": early, "rss_late_max": late,
        "rss_median": int(statistics.median(rss)),
        "fds_max": fds, "fds_rest": fds_rest,
        "fds_min": min((s[2] for s in samples), default=0),
        "children_max": kids, "zombies_max": sampler.zombies_max,
        "under_max": sampler.under_max, "tmp_files_max": files,
        "tmp_names": sorted(sampler.names), "tmp_by_dir": sampler.dir_max,
        "docs_max": sampler.docs_max, "samples": len(samples),
        "left": left, "exits": exits, "seconds": out.get("seconds", 0), "wall": wall,
        "lines": lines, "lines_at_end": out.get("lines_at_end"),
        "nvim": out.get("version"), "served": out.get("served", []),
    }
    print(json.dumps({k: v for k, v in fig.items() if k not in ("by_method", "tmp_names")}))
    if args.results:
        with open(args.results, "w") as f:
            f.write(report(args, fig, samples, failures))
    print("soak %s: %d changes, %d runs started, at least %d completed, %d requests answered, "
          "%.0f s" % ("FAILED" if failures else "passed", fig["changes"], len(runs), completed,
                      fig["requests_answered"], fig["wall"]))
    return 1 if failures else 0


def report(args, fig, samples, failures):
    n = fig["nvim"] or {}
    server_version = subprocess.run([args.server, "--version"], stdout=subprocess.PIPE,
                                    universal_newlines=True).stdout.strip()
    try:
        commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                                stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    except OSError:
        commit = "?"
    cmd = "python3 bench/soak.py --server %s --korva %s --changes %d --min-runs %d --seed %d" % (
        os.path.relpath(args.server, ROOT), os.path.relpath(args.korva, ROOT), args.changes,
        args.min_runs, args.seed)
    if args.debounce >= 0:
        cmd += " --debounce %d" % args.debounce
    cmd += " --results " + os.path.relpath(args.results, ROOT)
    w = []
    w.append("# korva-lsp soak through Neovim\n")
    w.append("Written by `bench/soak.py` (the editor's side: `bench/soak.lua`). %s.\n"
             % ("Every bound held and nothing was left" if not failures
                else "**FAILED: " + "; ".join(failures) + "**"))
    w.append("```\n%s\n```\n" % cmd)
    w.append("- commit: %s" % commit)
    w.append("- %s; Neovim %s.%s.%s (its built-in LSP client, the server configured by "
             "editors/nvim/lua/korva.lua, the client's own wait before sending a change set "
             "to 0); %s, %d cores" % (server_version, n.get("major"), n.get("minor"),
                                      n.get("patch"), platform.platform(), os.cpu_count()))
    w.append("- the program: the benchmark's W1 (bench/gen.py), %d lines; %d at the end"
             % (fig["lines"], fig["lines_at_end"] or 0))
    w.append("- the server's pace: %s\n" % ("debounceMs %d" % args.debounce if args.debounce >= 0
                                           else "its own (no debounceMs)"))
    w.append("## What was done\n")
    w.append("| | |\n|---|---|")
    rows = [
        ("changes applied (each one didChange)", fig["changes"]),
        ("rounds (1 to %d changes each, a fifth typed with pauses of 1 to 8 ms)" % args.max_burst,
         fig["rounds"]),
        ("rounds that waited for the diagnostics of the text as it stood", fig["waits"]),
        ("korva runs started (the stand-in's log)", fig["runs_started"]),
        ("of which checks of a fix (in `checks/`)", fig["checks_started"]),
        ("korva runs completed (distinct versions whose diagnostics came; each is the end of "
         "a run of that text, a lower bound)", fig["runs_completed"]),
        ("publishDiagnostics received", fig["publications"]),
        ("requests sent", fig["requests_sent"]),
        ("requests answered", fig["requests_answered"]),
        ("error answers", fig["request_errors"]),
        ("edits of formatting applied", fig["formatting_edits"]),
        ("renames applied", fig["renames"]),
        ("whole text put back", fig["resets"]),
        ("duration (Neovim's loop of rounds)", "%.1f s" % fig["seconds"]),
        ("duration (Neovim's start to its end)", "%.1f s" % fig["wall"]),
    ]
    for k, v in rows:
        w.append("| %s | %s |" % (k, "{:,}".format(v) if isinstance(v, int) else v))
    w.append("\nRequests by method (sent / answered):\n")
    w.append("| method | sent | answered |\n|---|---|---|")
    for m, c in sorted(fig["by_method"].items()):
        w.append("| %s | %d | %d |" % (m, c["sent"], c["answered"]))
    w.append("\n## The server, sampled every %d ms from /proc (%d samples)\n"
             % (args.sample_ms, fig["samples"]))
    w.append("| | measured | bound |\n|---|---|---|")
    bound = "not bounded (sanitized)" if args.sanitized else None
    w.append("| RSS first / last | %s / %s | |" % (mib(fig["rss_first"]), mib(fig["rss_last"])))
    w.append("| RSS min / median / max | %s / %s / %s | %s |" % (
        mib(fig["rss_min"]), mib(fig["rss_median"]), mib(fig["rss_max"]),
        bound or "max %s" % mib(MAX_RSS_KB)))
    w.append("| RSS max of the first / last quarter | %s / %s | %s |" % (
        mib(fig["rss_early_max"]), mib(fig["rss_late_max"]),
        bound or "last at most first +%d%% +%s" % (RSS_GROWTH * 100, mib(RSS_SLACK_KB))))
    w.append("| open file descriptors min / at rest (median) / max | %d / %d / %d | max: at rest "
             "+ %d |" % (fig["fds_min"], fig["fds_rest"], fig["fds_max"], MAX_FDS_ABOVE_REST))
    w.append("| child processes max (zombies among them) | %d (%d) | max %d |"
             % (fig["children_max"], fig["zombies_max"], MAX_CHILDREN))
    w.append("| processes under the server max (children and theirs) | %d | |" % fig["under_max"])
    w.append("| temporary files max (all directories at once) | %d | |" % fig["tmp_files_max"])
    for d in sorted(set(fig["tmp_by_dir"]) | set(MAX_TMP_FILES)):
        w.append("| temporary files max in %s | %d | max %d |" % (
            "`%s/`" % d if d else "the top directory", fig["tmp_by_dir"].get(d, 0),
            MAX_TMP_FILES.get(d, 0)))
    w.append("| document directories max | %d | max %d |" % (fig["docs_max"], MAX_DOCUMENT_DIRS))
    w.append("| left after Neovim quit | %s | none |" % (", ".join(fig["left"]) or "nothing"))
    w.append("| the server's exit | %s | status 0 |" % (
        ", ".join("status %d" % e["code"] for e in fig["exits"]) or "not seen"))
    w.append("\nTemporary files seen (dN: the document's directory): %s.\n"
             % ", ".join("`%s`" % x for x in fig["tmp_names"]))
    w.append("Resident memory over the soak (the sample nearest each tenth of the time):\n")
    w.append("| time | RSS | fds | children | tmp files |\n|---|---|---|---|---|")
    if samples:
        for k in range(11):
            s = samples[min(len(samples) - 1, k * (len(samples) - 1) // 10)]
            w.append("| %.1f s | %s | %d | %d | %d |" % (s[0], mib(s[1]), s[2], s[3], s[4]))
    return "\n".join(w) + "\n"


if __name__ == "__main__":
    sys.exit(main())
