#!/usr/bin/env python3
"""korva.exe and korva-dis.exe under Wine give what this build's korva and korva-dis give.

usage: identical.py KORVA KORVA_DIS WINDOWS_DIR PREFIX PART COUNT

The programs: the examples, the manual's examples, the benchmark's generated programs
(bench/gen.py: a full program, 10,000 EQU lines, 10,000 lines with an error each) and
the seeded generator's badly spaced programs for both devices (tests/gen/badsrc.py, with
errors, fatal errors, CR LF sources, bytes above 0x7F); every COUNT-th of them from the
PART-th on. Some run several sources one after the other under the same name, so that
korva writes over its own older, longer files and appends to its error log.

Each program runs in a directory of its own, natively and, through one batch file for
the whole part, as korva.exe under Wine. Compared, for every run: standard output (the
Windows program writes each LF as CR LF, so its output must be the native one with every
LF so written), standard error and the exit status; and at the end every file of the two
directories, byte for byte (the listing, the object file, both summary files, the
sources, korva-dis's output). korva-dis.exe reads each object file the same way, to
standard output and, for the examples, with -o onto a new file, onto that file again
(refused) and with --force."""

import os
import random
import shutil
import subprocess
import sys
import tempfile

import wine
from wine import read, tree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "gen"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import badsrc  # noqa: E402
import gen  # noqa: E402

BADSRC_COUNT = 240



def programs():
    """(name, [source, ...], korva-dis runs); every source is assembled as prog.asm in turn."""
    items = []
    for d in ("examples", "docs/examples"):
        for f in sorted(os.listdir(os.path.join(ROOT, d))):
            if f.endswith(".asm"):
                src = read(os.path.join(ROOT, d, f))
                dev = ["--device", "ZEV5501"] if b"ZEV5501" in src.upper() else []
                dis = [dev, dev + ["-o", "prog-dis.asm"], dev + ["-o", "prog-dis.asm"],
                       dev + ["--force", "-o", "prog-dis.asm"]]
                items.append(("%s-%s" % (d.replace("/", "-"), f[:-4]), [src], dis))
    rng = random.Random(5602)
    w1 = gen.W1(rng)
    w1.make_equs()
    w1.make_code()
    body = w1.code_section_lines()
    text = lambda lines: ("\n".join(lines) + "\n").encode("latin-1")
    w1_src = text(gen.header("W1") + body + ["", "\tEND"])
    w2_src = text(gen.w2_lines(random.Random("5602/w2/10k"), body, 10000, False))
    w3_src = text(gen.w3_lines(random.Random("5602/w3")))
    items += [("bench-w1", [w1_src], [[]]),
              ("bench-w2", [w2_src], [[]]),
              # 10,000 errors, then a clean program over its longer listing and hex
              ("bench-w3-then-w1", [w3_src, w1_src], [[]]),
              ("bench-w1-twice", [w1_src, w1_src], [[]])]
    second = dict(badsrc.programs(seed=2, count=BADSRC_COUNT))
    for k, (name, src) in enumerate(badsrc.programs(seed=1, count=BADSRC_COUNT)):
        dis = [["--device", "ZEV5501"]] if k % 2 else [[]]
        runs = [src]
        if k % 10 == 3:  # a second program under the same name
            runs.append(second[name])
        items.append(("badsrc-" + name, runs, dis))
    return items


def native(exe, args, cwd):
    r = subprocess.run([exe] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return r.stdout, r.stderr, r.returncode



def main():
    korva, dis, windir, prefix, part, count = sys.argv[1:7]
    part, count = int(part), int(count)
    wine.need("wine", "wine")
    exe = {"korva": os.path.join(windir, "korva.exe"), "korva-dis": os.path.join(windir, "korva-dis.exe")}
    items = programs()[part::count]
    work = tempfile.mkdtemp(prefix="identical-%d-" % part, dir=os.getcwd())
    nat, win, cap = (os.path.join(work, d) for d in ("native", "windows", "captured"))
    os.makedirs(cap)
    lines = []
    expected = []  # (capture name, stdout, stderr, status)
    for name, runs, dis_runs in items:
        for side in (nat, win):
            os.makedirs(os.path.join(side, name))
            for k, src in enumerate(runs):
                with open(os.path.join(side, name, "src%d.asm" % k), "wb") as f:
                    f.write(src)
        d = os.path.join(nat, name)
        lines.append("cd /d " + wine.dos(os.path.join(win, name)))
        steps = [("korva", ["prog"], k) for k in range(len(runs))]
        steps += [("korva-dis", a + ["prog.hex"], None) for a in dis_runs]
        for i, (program, args, k) in enumerate(steps):
            if k is not None:
                shutil.copyfile(os.path.join(d, "src%d.asm" % k), os.path.join(d, "prog.asm"))
                lines.append("copy /y src%d.asm prog.asm > nul" % k)
            out, err, status = native(korva if program == "korva" else dis, args, d)
            c = wine.dos(os.path.join(cap, "%s.%d" % (name, i)))
            command = '"%s" %s > "%s.out" 2> "%s.err"' % (wine.dos(exe[program]), " ".join(args), c, c)
            lines.append(command)
            # On a busy machine Wine's cmd now and then fails to start a program (9009, "Can't
            # recognize"); no status of korva's is 9009, so that one is tried once more.
            lines.append("if %ERRORLEVEL% EQU 9009 " + command)
            lines.append('echo %%ERRORLEVEL%% > "%s.status"' % c)
            expected.append(("%s.%d" % (name, i), "%s %s in %s" % (program, " ".join(args), name),
                             out, err, status))
    run = wine.batch(prefix, os.path.join(work, "run.bat"), lines, timeout=1200)
    failures = []
    for c, what, out, err, status in expected:
        base = os.path.join(cap, c)
        try:
            got = (read(base + ".out"), read(base + ".err"), int(read(base + ".status").split()[0]))
        except (OSError, ValueError, IndexError) as e:
            failures.append("%s: no result under Wine (%s)" % (what, e))
            continue
        if got[0] != out.replace(b"\n", b"\r\n"):
            failures.append("%s: standard output differs:\n%r\n%r" % (what, got[0][:300], out[:300]))
        if got[1] != err.replace(b"\n", b"\r\n"):
            failures.append("%s: standard error differs: %r, %r" % (what, got[1][:300], err[:300]))
        if got[2] != status:
            failures.append("%s: exit status %d, natively %d" % (what, got[2], status))
    for name, _, _ in items:
        a, b = tree(os.path.join(win, name)), tree(os.path.join(nat, name))
        if sorted(a) != sorted(b):
            failures.append("%s: files %s under Wine, %s natively" % (name, sorted(a), sorted(b)))
        for f in sorted(set(a) & set(b)):
            if a[f] != b[f]:
                failures.append("%s: %s differs" % (name, f))
    runs = sum(1 for _ in expected)
    if run.returncode != 0:
        failures.append("the batch file ended with %d: %r" % (run.returncode, run.stdout[-500:]))
    for f in failures[:40]:
        print("FAIL:", f)
    if failures:
        print("%d difference(s); the runs are in %s" % (len(failures), work))
        return 1
    print("%d programs, %d runs of korva.exe and korva-dis.exe: every output identical"
          % (len(items), runs))
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
