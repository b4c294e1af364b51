#!/usr/bin/env python3
"""Writes bench/LSP_RESULTS.md (to stdout) from what bench/lsp.sh measured.

    lsp_report.py WORK KORVA
"""

import json
import os
import platform
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def sh(*cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, cwd=ROOT).stdout.strip()
    except OSError:
        return "?"


def load(path):
    with open(path) as f:
        return json.load(f)


def hf_median(path):
    r = load(path)["results"][0]
    return r["median"], len(r["times"]), r["user"] + r["system"]


def cpu():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def ms(x, digits=2):
    return "%.*f" % (digits, x)


def main(work, korva):
    lsp = load(os.path.join(work, "lsp.json"))
    dflt = load(os.path.join(work, "lsp_default.json"))
    bursts = load(os.path.join(work, "lsp_bursts.json"))
    empty, empty_runs, _ = hf_median(os.path.join(work, "hf_empty.json"))
    dirty = " (with uncommitted changes)" if sh("git", "status", "--porcelain", "--untracked-files=no", "--",
                                                  ".", ":!bench/LSP_RESULTS.md") else ""
    out = []
    w = out.append
    w("# korva-lsp benchmark results")
    w("")
    w("Written by `bench/lsp.sh` (one command: it builds korva and korva-lsp in Release mode, "
      "generates W1 and W2 100k with `bench/gen.py`, times korva on each with hyperfine and drives "
      "korva-lsp over pipes with `bench/lsp_bench.py`, a Python client that frames and parses "
      "every message as an editor would).")
    w("")
    w("- Date: %s" % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    w("- Machine: %s cores (`nproc`), %s, Linux %s" % (os.cpu_count(), cpu(), platform.release()))
    w("- Commit: %s%s; %s" % (sh("git", "rev-parse", "--short", "HEAD"), dirty,
                                sh("c++", "--version").splitlines()[0] if sh("c++", "--version") else "?"))
    w("- Load average when the report was written: %s (1, 5, 15 min); the machine is shared, "
      "other work on it inflates and scatters the times" % " ".join(
          "%.1f" % x for x in os.getloadavg()))
    w("- Tools: %s; Python %s" % (sh("hyperfine", "--version"), platform.python_version()))
    w("")
    w("## korva's own run, and the target it sets")
    w("")
    w("Process start is the median of an empty C program (%d runs). The target for diagnostics "
      "is twice korva's own run plus process start." % empty_runs)
    w("")
    w("| File | Lines | korva median ms | Runs | Process start ms | Target ms |")
    w("|---|---|---|---|---|---|")
    target = {}
    for f in lsp["files"]:
        stem = os.path.splitext(f["file"])[0]
        med, runs, _ = hf_median(os.path.join(work, "hf_%s.json" % stem))
        target[f["file"]] = 2 * med + empty
        w("| %s | %d | %s | %d | %s | %s |" % (f["file"], f["lines"], ms(med * 1e3), runs,
                                              ms(empty * 1e3), ms(target[f["file"]] * 1e3)))
    w("")
    w("## Latency (debounceMs 0)")
    w("")
    w("didChange -> publishDiagnostics alternately turns one comment line into a line that "
      "raises L and back; every result is checked (one diagnostic, code L, on that line, then "
      "none). Hover is asked on mnemonics and on label operands, definition on label operands "
      "of jumps. \"Hover during a run\" is a hover sent right after a didChange, while the new "
      "run goes on. The round-trip floor is a request the server answers at once (an unknown "
      "method): what the pipes, the JSON and this client cost every request.")
    w("")
    w("| File | Measure | n | Median ms | p90 ms | Max ms | Target | Met |")
    w("|---|---|---|---|---|---|---|---|")
    for f in lsp["files"]:
        t = target[f["file"]] * 1e3
        w("| %s | didOpen -> publishDiagnostics | 1 | %s | | | %s ms | %s |" % (
            f["file"], ms(f["open_to_diagnostics_ms"]), ms(t),
            "yes" if f["open_to_diagnostics_ms"] <= t else "no"))
        rows = [("didChange -> publishDiagnostics", "change_to_diagnostics", t),
                ("hover", "hover", 1.0), ("definition", "definition", 1.0),
                ("hover during a run", "hover_during_run", None),
                ("round-trip floor", "round_trip_floor", None)]
        for label, key, tgt in rows:
            s = f[key]
            met = "" if tgt is None else ("yes" if s["median_ms"] <= tgt else "no")
            w("| %s | %s | %d | %s | %s | %s | %s | %s |" % (
                f["file"], label, s["n"], ms(s["median_ms"], 3), ms(s["p90_ms"], 3),
                ms(s["max_ms"], 3), "" if tgt is None else "%s ms (median)" % ms(tgt), met))
    w("")
    w("Checks: didChange results that were wrong: %s; hovers answered null: %s; definitions "
      "answered empty: %s." % tuple(", ".join("%s %d" % (f["file"], f[k]) for f in lsp["files"])
                                    for k in ("change_results_wrong", "hover_null", "definition_empty")))
    w("")
    for f in lsp["files"]:
        stem = os.path.splitext(f["file"])[0]
        med = hf_median(os.path.join(work, "hf_%s.json" % stem))[0] * 1e3
        c = f["change_to_diagnostics"]["median_ms"]
        w("- %s: didChange -> publishDiagnostics takes %.1f x korva's own run (%.2f ms of %.2f ms "
          "are not korva's run); a hover sent during a run takes %.1f x a hover from settled "
          "results." % (f["file"], c / med, c - med, c, f["hover_during_run"]["median_ms"]
                        / f["hover"]["median_ms"]))
    w("")
    w("## The server's defaults: typing, and bursts of edits")
    w("")
    w("Without debounceMs a run starts at once after a quiet moment and, while edits keep "
      "coming, no sooner than 25 ms after the previous run started. Typing: one character "
      "typed at the end of a comment line ten times a second, each keystroke timed from its "
      "didChange to the first publishDiagnostics of its version; the goal is 3 x korva's own "
      "run of the same text (hyperfine's median above), median. Bursts: 20 didChange "
      "notifications 5 ms apart after a quiet 200 ms, the runs each burst started counted by "
      "a korva stand-in (a C program that logs a line and runs korva) once the diagnostics of "
      "the burst's last edit are in; the goal is 5 runs at most.")
    w("")
    w("| File | Measure | n | Median ms | p90 ms | Max ms | Goal | Met |")
    w("|---|---|---|---|---|---|---|---|")
    for f in dflt["files"]:
        stem = os.path.splitext(f["file"])[0]
        med = hf_median(os.path.join(work, "hf_%s.json" % stem))[0] * 1e3
        t = f.get("typing")
        if t:
            w("| %s | keystroke -> publishDiagnostics | %d | %s | %s | %s | %s ms (3 x %s) | %s |"
              % (f["file"], t["n"], ms(t["median_ms"], 3), ms(t["p90_ms"], 3),
                 ms(t["max_ms"], 3), ms(3 * med), ms(med), "yes" if t["median_ms"] <= 3 * med
                 else "no"))
        c = f["change_to_diagnostics"]
        w("| %s | didChange -> publishDiagnostics, edits back to back | %d | %s | %s | %s | | |"
          % (f["file"], c["n"], ms(c["median_ms"], 3), ms(c["p90_ms"], 3), ms(c["max_ms"], 3)))
    w("")
    w("| File | Bursts | Runs per burst (each) | Most | Burst ms (median) | Goal | Met |")
    w("|---|---|---|---|---|---|---|")
    for f in bursts["files"]:
        b = f["bursts"]
        w("| %s | %d | %s | %d | %s | 5 runs at most | %s |" % (
            f["file"], len(b["runs"]), " ".join(str(n) for n in b["runs"]), max(b["runs"]),
            ms(sorted(b["burst_ms"])[len(b["burst_ms"]) // 2], 1),
            "yes" if max(b["runs"]) <= 5 else "no"))
    w("")
    w("Edits back to back (each sent once the last one's diagnostics are in) come faster than "
      "the 25 ms pace on W1, so there each waits for the pace; with debounceMs 0 above they "
      "start at once.")
    w("")
    prof = os.path.join(work, "profile.txt")
    if os.path.exists(prof):
        w("## Where the time goes")
        w("")
        w("korva-lsp run once more on each file under `perf record --call-graph dwarf` "
          "for thirty didChange -> publishDiagnostics rounds, twenty hovers, twenty definitions "
          "and twenty hovers during a run, "
          "korva's runs included (perf follows the server's children). Shares of all samples; "
          "a function's share includes what it calls.")
        w("")
        w("```")
        with open(prof) as f:
            for line in f:
                w(line.rstrip()[:160])
        w("```")
        w("")
    w("## Resident memory over edits of one document")
    w("")
    mem = [f for f in lsp["files"] if "memory_kb" in f]
    for f in mem:
        samples = f["memory_kb"]
        w("%s, %d didChange notifications (each edit rewrites one comment line), in bursts "
          "of ten, the diagnostics awaited after each burst; VmRSS from /proc/PID/status:" % (
              f["file"], samples[-1][0]))
        w("")
        w("| Edits | VmRSS kB |")
        w("|---|---|")
        for n, kb in samples:
            w("| %d | %d |" % (n, kb))
        kbs = [kb for _, kb in samples]
        half = kbs[len(kbs) // 2]
        w("")
        w("After opening: %d kB; at the end: %d kB; highest: %d kB; second half of the edits: "
          "%+d kB. Most korva processes alive at a sample: %d." % (
              kbs[0], kbs[-1], max(kbs), kbs[-1] - half, f["korva_alive_at_samples_max"]))
    w("")
    w("## Left behind")
    w("")
    w("| Run | File | Server exit status | korva processes left | Files left in the server's TMPDIR |")
    w("|---|---|---|---|---|")
    for name, run in (("debounceMs 0", lsp), ("defaults, typing", dflt),
                      ("defaults, bursts", bursts)):
        for f in run["files"]:
            w("| %s | %s | %s | %d | %d |" % (name, f["file"], f["server_exit_status"],
                                             len(f["korva_left"]), len(f["temporary_files_left"])))
    w("")
    w("korva processes are those whose /proc/PID/exe is this build's korva, looked for after "
      "the server's exit; each server runs with a TMPDIR of its own, which must be empty after "
      "its exit.")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.stdout.write(main(sys.argv[1], sys.argv[2]))
