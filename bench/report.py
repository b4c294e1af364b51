#!/usr/bin/env python3
"""Writes bench/RESULTS.md (to standard output) from what bench/run.sh measured.

    report.py WORKDIR
"""

import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

WORK = sys.argv[1]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WORKLOADS = [
    ("w1", "W1: full ZEV5602 program"),
    ("w2_10k", "W2 10k"),
    ("w2_100k", "W2 100k"),
    ("w2_1m", "W2 1M"),
    ("w2s_10k", "W2s 10k (sorted names)"),
    ("w2s_100k", "W2s 100k (sorted names)"),
    ("w2s_1m", "W2s 1M (sorted names)"),
    ("w3", "W3: 10 000 error lines"),
]


def timing(name):
    path = os.path.join(WORK, "json", name + ".json")
    if not os.path.exists(path):
        return None
    try:
        with open(path) as f:
            r = json.load(f)["results"][0]
    except (ValueError, KeyError, IndexError):  # a run that did not finish
        return None
    return dict(median=r["median"], runs=len(r["times"]), min=r["min"], max=r["max"],
                user=r.get("user"), system=r.get("system"))


def rss_kb(name):
    path = os.path.join(WORK, "rss", name + ".txt")
    if not os.path.exists(path):
        return None
    vals = [int(x) for x in open(path).read().split() if x.strip().isdigit()]
    return statistics.median(vals) if vals else None


def file_stats(name):
    path = os.path.join(WORK, name + ".asm")
    if not os.path.exists(path):
        return None, None
    with open(path, "rb") as f:
        data = f.read()
    return data.count(b"\n"), len(data)


def sh(*cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, cwd=ROOT).stdout.strip()
    except OSError:
        return ""


def cpu_model():
    try:
        for ln in open("/proc/cpuinfo"):
            if ln.startswith("model name"):
                return ln.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def fmt_s(t):
    return "%.4f" % t if t < 0.1 else "%.3f" % t


def fmt_rate(x):
    if x >= 1e6:
        return "%.2f M" % (x / 1e6)
    if x >= 1e3:
        return "%.1f k" % (x / 1e3)
    return "%.0f" % x


def main():
    out = []
    revfile = os.path.join(WORK, "build-rev")
    if os.path.exists(revfile):
        rev, dirty = open(revfile).read().strip(), ""
    else:
        rev = sh("git", "rev-parse", "--short", "HEAD")
        dirty = sh("git", "status", "--porcelain", "--", "src")
    out.append("# korva benchmark results")
    out.append("")
    out.append("Written by `bench/run.sh` (one command: it builds korva in Release mode, generates "
               "the workloads with `bench/gen.py`, checks the W1 outputs against "
               "`bench/w1.sha256` and times everything with hyperfine). Medians of the "
               "number of runs shown; every timed run starts without a korverr.tmp.")
    out.append("")
    out.append("- Date: %s" % datetime.datetime.now(datetime.timezone.utc)
               .strftime("%Y-%m-%d %H:%M UTC"))
    out.append("- Machine: %d cores (`nproc`), %s, Linux %s" % (os.cpu_count() or 0, cpu_model(),
                                                               platform.release()))
    out.append("- korva: commit %s%s; %s; `-O3` Release build" % (
        rev or "?", " with uncommitted changes in src/" if dirty else "",
        sh("c++", "--version").splitlines()[0] if sh("c++", "--version") else "c++"))
    load = os.getloadavg()
    out.append("- Load average when the report was written: %.1f %.1f %.1f (1, 5, 15 min); "
               "other work on the machine inflates and scatters the times" % load)
    fs = sh("df", "-T", WORK).splitlines()
    out.append("- Work directory file system: %s" % (fs[-1].split()[1] if len(fs) > 1 else "?"))
    out.append("- Tools: %s; peak RSS from `/usr/bin/time -v` (`%%M`, median of 3 runs)" %
               sh("hyperfine", "--version"))
    out.append("")

    empty = timing("empty")
    out.append("## Floors")
    out.append("")
    out.append("| Floor | Median s | Runs | user + sys s |")
    out.append("|---|---|---|---|")
    if empty:
        out.append("| empty C program (process start), `./empty` | %s | %d | %s |" %
                   (fmt_s(empty["median"]), empty["runs"],
                    fmt_s((empty["user"] or 0) + (empty["system"] or 0))))
    out.append("")
    out.append("The \"user + sys\" column is hyperfine's mean CPU time of a run; on a loaded "
               "machine the median wall time also holds the time the process waited for a core.")
    out.append("")
    out.append("The empty program and W1, whose ratio is a target, are timed in turns: ten rounds "
               "of a tenth of the runs each, so that other work on the machine weighs on both "
               "alike.")
    out.append("")
    out.append("`cat FILE > /dev/null` and `wc -l FILE` are measured on each workload's own "
               "source; they are in the table below.")
    out.append("")

    out.append("## korva")
    out.append("")
    out.append("| Workload | Lines | MB | Median s | Runs | user + sys s | MB/s | lines/s "
               "| Peak RSS MB | x process start | cat s | wc -l s |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    res = {}
    for name, title in WORKLOADS:
        t = timing(name)
        lines, size = file_stats(name)
        if not t or lines is None:
            continue
        rss = rss_kb(name)
        cat, wc = timing("cat_" + name), timing("wc_" + name)
        res[name] = dict(t=t["median"], rss=rss)
        cpu = (t["user"] or 0) + (t["system"] or 0)
        out.append("| %s | %d | %.2f | %s | %d | %s | %.1f | %s | %s | %s | %s | %s |" % (
            title, lines, size / 1e6, fmt_s(t["median"]), t["runs"], fmt_s(cpu),
            size / 1e6 / t["median"], fmt_rate(lines / t["median"]),
            "%.1f" % (rss / 1024) if rss else "-",
            "%.1f" % (t["median"] / empty["median"]) if empty else "-",
            fmt_s(cat["median"]) if cat else "-", fmt_s(wc["median"]) if wc else "-"))
    out.append("")

    out.append("## Targets")
    out.append("")
    out.append("| Target | Measured | Met |")
    out.append("|---|---|---|")

    def row(text, value, ok):
        out.append("| %s | %s | %s |" % (text, value, "yes" if ok else "**no**"))

    if "w1" in res and empty:
        ratio = res["w1"]["t"] / empty["median"]
        row("W1 <= 2.5 x the empty program's process start",
            "%.2f x (%s s / %s s)" % (ratio, fmt_s(res["w1"]["t"]), fmt_s(empty["median"])),
            ratio <= 2.5)
    for name, label, tmax, mmax in (("w2_100k", "W2 100k", 0.08, 12), ("w2_1m", "W2 1M", 1.5, 48)):
        if name in res:
            r = res[name]
            row("%s <= %.2f s" % (label, tmax), "%s s" % fmt_s(r["t"]), r["t"] <= tmax)
            if r["rss"]:
                row("%s <= %d MB peak RSS" % (label, mmax), "%.1f MB" % (r["rss"] / 1024),
                    r["rss"] / 1024 <= mmax)
    if "w3" in res:
        row("W3 <= 0.2 s", "%s s" % fmt_s(res["w3"]["t"]), res["w3"]["t"] <= 0.2)
    out.append("")
    shm = timing("w1_tmpfs")
    if shm and empty:
        out.append("W1 in a tmpfs directory, in the same run: %s s median of %d runs, %.2f x the "
                   "process start. The difference to the work directory is what its file "
                   "system costs for the outputs." % (fmt_s(shm["median"]), shm["runs"],
                                                      shm["median"] / empty["median"]))
        out.append("")

    peers = []
    for p in ("gpasm", "avra", "crasm", "sdas8051"):
        for w in ("w1", "w2_10k", "w2_100k"):
            t = timing("peer_%s_%s" % (p, w))
            if t:
                peers.append((p, w, t, rss_kb("peer_%s_%s" % (p, w))))
    if peers:
        out.append("## Other assemblers on equivalent sources (optional, `PEERS=1`)")
        out.append("")
        out.append("Sources written by `bench/peers.py` in each assembler's own syntax: the same "
                   "EQU names and values, comment and blank lines as the W2 file, and a code "
                   "section of the same number of instructions and labels with forward and "
                   "backward jumps (W1). Each assembler writes its object file and listing.")
        out.append("")
        out.append("| Assembler | Workload | Median s | Runs | Peak RSS MB | korva s |")
        out.append("|---|---|---|---|---|---|")
        for p, w, t, rss in peers:
            out.append("| %s | %s | %s | %d | %s | %s |" % (
                p, w, fmt_s(t["median"]), t["runs"], "%.1f" % (rss / 1024) if rss else "-",
                fmt_s(res[w]["t"]) if w in res else "-"))
        out.append("")

    out.append("## Sorted names (W2s)")
    out.append("")
    if "w2s_100k" in res and "w2_100k" in res:
        r, s = res["w2_100k"], res["w2s_100k"]
        out.append("The symbol table is the plain unbalanced tree: names created in sorted "
                   "order make it one chain, and every search walks the chain up to the name. "
                   "W2s 100k takes %s s against %s s for the same names in random order "
                   "(%.0f x)." % (fmt_s(s["t"]), fmt_s(r["t"]), s["t"] / r["t"]))
        if "w2s_10k" in res:
            q = res["w2s_100k"]["t"] / res["w2s_10k"]["t"]
            out.append("From 10k to 100k lines (about ten times the names) the time grows "
                       "%.0f-fold: quadratic, as a chain is." % q)
        if "w2s_1m" in res:
            out.append("W2s 1M, run once: %s s." % fmt_s(res["w2s_1m"]["t"]))
        else:
            est = s["t"] * 100
            out.append("W2s 1M is not run by default (`W2S_1M=1` runs it once): by the same "
                       "quadratic growth it takes about %.0f s (%.0f minutes)." %
                       (est, est / 60))
        out.append("The memory follows the number of symbols, not their order (%.1f MB "
                   "against %.1f MB at 100k)." % ((s["rss"] or 0) / 1024, (r["rss"] or 0) / 1024))
    out.append("")
    out.append("Where the time goes and what to change: `bench/PROFILE.md`.")
    out.append("")
    print("\n".join(out))


main()
