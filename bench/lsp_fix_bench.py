#!/usr/bin/env python3
"""The time korva-lsp takes to answer a code action request whose fixes it checks.

    lsp_fix_bench.py --server KORVA_LSP --korva KORVA --file W1 [--rounds N]

The label references of the file's first eight jumps are misspelt (a letter added: each
then raises U, and its fixes are the names within two edits, the one it came from first).
In each round a comment line is edited, so that
no verdict is kept, the diagnostics of the run are awaited, and then one
textDocument/codeAction request over the eight lines is timed to its answer: the range holds
more candidates than one request checks, so the server runs korva on eight fixed texts, one
at a time, each judged against the document's run, and answers with what is verified. The same number of korva runs of the file,
started one after the other from here, are timed for comparison. Prints the medians.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_bench import Server  # noqa: E402

JUMP = re.compile(r"^(\s+)(JP|JMP|JSR)(\s+)([a-z][a-z0-9_]*)\s*$")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--korva", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    args.korva = os.path.abspath(args.korva)
    lines = open(args.file, encoding="latin-1").read().split("\n")
    jumps = [k for k, l in enumerate(lines) if JUMP.match(l.split(";")[0].rstrip())]
    chosen = jumps[:8]
    for k in chosen:
        m = JUMP.match(lines[k].split(";")[0].rstrip())
        lines[k] = m.group(1) + m.group(2) + m.group(3) + m.group(4) + "q"
    comment = next(k for k, l in enumerate(lines) if l.startswith(";"))
    text = "\n".join(lines)
    tmp = tempfile.mkdtemp(prefix="korva-fixbench-")
    s = Server(args.server, args.korva, tmp, 0)
    uri = "file:///bench/w1fix.asm"
    s.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "korva",
                                                       "version": 1, "text": text}})
    s.diagnostics(uri)
    times, held, bad = [], [], 0
    rng = {"start": {"line": chosen[0], "character": 0},
           "end": {"line": chosen[-1], "character": 0}}
    for r in range(args.rounds):
        s.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": r + 2},
            "contentChanges": [{"range": {"start": {"line": comment, "character": 0},
                                          "end": {"line": comment, "character": 1}},
                                "text": ";" if r % 2 else "; "}]})
        s.diagnostics(uri, r + 2)
        t, actions = s.timed("textDocument/codeAction", {
            "textDocument": {"uri": uri}, "range": rng, "context": {"diagnostics": []}})
        bad += not actions or any(not a["title"].startswith("change ") for a in actions)
        held.append(len(actions or []))
        times.append(t * 1000)
    s.close()
    work = tempfile.mkdtemp(prefix="korva-fixbench-run-")
    with open(os.path.join(work, "w1fix.asm"), "w", encoding="latin-1") as f:
        f.write(text)
    runs = []
    for _ in range(args.rounds):
        t0 = time.perf_counter()
        for _ in range(8):
            subprocess.run([args.korva, "w1fix"], cwd=work, stdout=subprocess.DEVNULL)
        runs.append((time.perf_counter() - t0) * 1000)
    print("%s: %d lines; code action request with 8 checks: median %.1f ms (min %.1f, max "
          "%.1f, %d rounds; %d to %d verified fixes in an answer, %d answers without one); "
          "8 runs of korva one after the other from a script: median %.1f ms"
          % (os.path.basename(args.file), len(lines), statistics.median(times), min(times),
             max(times), args.rounds, min(held), max(held), bad, statistics.median(runs)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
