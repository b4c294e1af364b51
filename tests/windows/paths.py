#!/usr/bin/env python3
"""The file names of korva.exe under Wine: the Windows path rule.

usage: paths.py KORVA WINDOWS_DIR PREFIX

korva.exe takes the drive (a letter and a colon) and the directory part up to the last
backslash or '/' of its argument for its summary files, so they lie beside the source;
a name in any script works; a directory given as the source does not open. Each case runs
in a fresh tree, whose drive/ is drive K: (a link in the prefix's dosdevices), from a
batch file; the outputs must be where the rule puts them, with the bytes that the native
korva writes for the same source (the source's name as typed in the console lines and the
error log). The programs themselves: linked statically (they import only the system's
KERNEL32 and msvcrt) and with the manifest that makes UTF-8 their code page."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import wine
from wine import read, tree

GOOD = b".DEVICE ZEV5602\n        NOP\n        END\n"
BAD = b".DEVICE ZEV5602\n        NOP\n        JMP     NOWHERE\n        END\n"

# (the source's place in the tree, the batch file's lines before the run, the argument,
#  the directory where all four outputs must lie, whether the source has an error)
CASES = [
    ("work/sub/prog.asm", [], "sub\\prog", "work/sub", True),
    ("drive/dir1/prog.asm", [], "K:\\dir1\\prog", "drive/dir1", True),
    ("sub2/prog.asm", [], "..\\sub2\\prog", "sub2", False),
    ("work/sub/deep/prog.asm", [], "sub/deep\\prog", "work/sub/deep", True),
    ("work/sub/deep/prog.asm", [], "sub\\deep/prog", "work/sub/deep", False),
    # "K:prog" is prog in drive K's own current directory, which is not the current one:
    # the summary files go there too ("K:korverr.tmp"), not into the current directory
    # nor into the root of K.
    ("drive/dir1/prog.asm", ["cd K:\\dir1", "cd /d {work}"], "K:prog", "drive/dir1", True),
    ("work/проба.asm", [], "проба", "work", True),
    ("work/sub/проба/prog.asm", [], "sub\\проба\\prog", "work/sub/проба", False),
]




def check_programs(windir, failures):
    dump = shutil.which("x86_64-w64-mingw32-objdump")
    for exe in ("korva.exe", "korva-dis.exe"):
        path = os.path.join(windir, exe)
        if dump:
            out = subprocess.run([dump, "-p", path], stdout=subprocess.PIPE, text=True).stdout
            dlls = sorted(set(re.findall(r"DLL Name: (\S+)", out)))
            if dlls != ["KERNEL32.dll", "msvcrt.dll"]:
                failures.append("%s imports %s" % (exe, dlls))
        else:
            failures.append("x86_64-w64-mingw32-objdump is missing (binutils-mingw-w64-x86-64)")
        data = read(path)
        for setting in (b">UTF-8</activeCodePage>", b">true</longPathAware>",
                        b'level="asInvoker"'):
            if setting not in data:
                failures.append("%s has no %s in its manifest" % (exe, setting.decode()))


def main():
    korva, windir, prefix = sys.argv[1:4]
    wine.need("wine", "wine")
    failures = []
    check_programs(windir, failures)
    top = tempfile.mkdtemp(prefix="paths-", dir=os.getcwd())
    link = os.path.join(prefix, "dosdevices", "k:")
    exe = wine.dos(os.path.join(windir, "korva.exe"))
    try:
        if os.path.lexists(link):
            os.remove(link)
        cases = []
        for k, (place, before, arg, where, bad) in enumerate(CASES):
            case = os.path.join(top, "case%d" % k)
            src = os.path.join(case, place)
            os.makedirs(os.path.dirname(src))
            os.makedirs(os.path.join(case, "work"), exist_ok=True)
            os.makedirs(os.path.join(case, "drive"), exist_ok=True)
            with open(src, "wb") as f:
                f.write(BAD if bad else GOOD)
            cases.append((case, place, arg, where, bad))
        run_cases(prefix, top, link, cases, exe, failures)
        # A directory as the source does not open on Windows.
        d = os.path.join(top, "dir")
        os.makedirs(os.path.join(d, "prog.asm"))
        wine.batch(prefix, os.path.join(top, "dir.bat"),
                       ["cd /d " + wine.dos(d), '"%s" prog > out.txt' % exe,
                        "echo %ERRORLEVEL% > status.txt"])
        out = read(os.path.join(d, "out.txt"))
        if not out.endswith(b"\r\nprog.asm\r\n\r\nFatal Error -- Source File Did Not Open\r\n"):
            failures.append("a directory as the source: %r" % out)
        if read(os.path.join(d, "status.txt")).split() != [b"255"]:
            failures.append("a directory as the source: status %r" % read(os.path.join(d, "status.txt")))
        if read(os.path.join(d, "korvfin.tmp")) != b"Fatal Error -- Source File Did Not Open\r\n":
            failures.append("a directory as the source: korvfin.tmp %r" % read(os.path.join(d, "korvfin.tmp")))
        for f in ("prog.hex", "prog.prn"):
            if read(os.path.join(d, f)) != b"":
                failures.append("a directory as the source: %s is not empty" % f)
    finally:
        if os.path.lexists(link):
            os.remove(link)
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("%d failure(s); the runs are in %s" % (len(failures), top))
        return 1
    print("%d path cases and a directory as the source: as the Windows rule says" % len(CASES))
    shutil.rmtree(top)
    return 0


def run_cases(prefix, top, link, cases, exe, failures):
    """Each case in a batch file of its own, drive K: linked to its drive/ first."""
    for k, (case, place, arg, where, bad) in enumerate(cases):
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(case, "drive"), link)
        work = wine.dos(os.path.join(case, "work"))
        before = [b.format(work=work) for b in CASES[k][1]]
        cap = os.path.join(top, "case%d" % k)
        # The argument comes through the environment, as a name beyond ASCII must.
        wine.batch(prefix, cap + ".bat", ["cd /d " + work] + before +
                   ['"%s" %%KORVA_ARG%% > "%s.out" 2> "%s.err"' % (exe, wine.dos(cap), wine.dos(cap)),
                    'echo %%ERRORLEVEL%% > "%s.status"' % wine.dos(cap)],
                   extra_env={"KORVA_ARG": arg})
        check_case(case, place, arg, where, bad, cap, failures)


def check_case(case, place, arg, where, bad, cap, failures):
    what = "korva %s" % arg
    name = os.path.basename(place)[:-4]
    ref = tempfile.mkdtemp(dir=case)
    with open(os.path.join(ref, name + ".asm"), "wb") as f:
        f.write(BAD if bad else GOOD)
    r = subprocess.run([sys.argv[1], name], cwd=ref, stdout=subprocess.PIPE, timeout=60)
    typed = (arg + ".asm").encode("utf-8")
    own = (name + ".asm").encode("utf-8")
    expected = {os.path.join(where, n): b.replace(own, typed) for n, b in tree(ref).items()}
    expected[place] = BAD if bad else GOOD
    shutil.rmtree(ref)
    got = tree(case)
    if sorted(got) != sorted(expected):
        failures.append("%s: files %s, expected %s" % (what, sorted(got), sorted(expected)))
    for f in sorted(set(got) & set(expected)):
        if got[f] != expected[f]:
            failures.append("%s: %s is %r, expected %r" % (what, f, got[f][:200], expected[f][:200]))
    try:
        out, err, status = read(cap + ".out"), read(cap + ".err"), int(read(cap + ".status").split()[0])
    except (OSError, ValueError, IndexError) as e:
        failures.append("%s: no result (%s)" % (what, e))
        return
    if out != r.stdout.replace(own, typed).replace(b"\n", b"\r\n"):
        failures.append("%s: standard output %r" % (what, out))
    if err != b"" or status != r.returncode:
        failures.append("%s: status %d (natively %d), standard error %r" % (what, status, r.returncode, err))


if __name__ == "__main__":
    sys.exit(main())
