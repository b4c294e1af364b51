#!/usr/bin/env python3
"""Records runs of the real korva for the in-process fuzzing of korva-lsp.

    record.py --korva KORVA --root SOURCE_DIR --out FILE

Each program is written as prog.asm in a directory of its own and assembled by
"korva prog" there as the server runs it (standard input and error /dev/null,
standard output the console); FILE receives, for each, its text, how the run
ended, the console, the listing and the object file (replay.h reads them, and
replays them for the server's runs). The programs: the examples, the manual's
examples, the assembler's fuzzing seeds and regression sources, the generated
programs of tests/gen/badsrc.py and tests/lsp/gen_mutated.py (which take their
instruction forms from bench/gen.py), and a few made here for what the server
shows on its own: its warnings, more errors than it publishes, no END, CR LF,
an empty text. The output depends only on the sources and on korva.

FILE's format: the line "korva-runs 1", then six fields a run: text, exited
(1 or 0), status, console, listing, hex; each field its length in decimal and
LF, then its bytes; -1 for a file korva did not write."""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

MAX_BYTES = 64 * 1024  # the fuzzer's texts stay small, so that an execution stays quick

MADE_HERE = [
    # the server's warnings: string bytes, a mnemonic in column 1, DB over code
    b'.DEVICE ZEV5602\n\tDB "a\x01b\xc3\xa9"\nNOP\nRET ; done\nL1:\tNOP\n\tORG 0800H\n\tDB 1,2\n\tEND\n',
    # more errors than the server publishes
    b".DEVICE ZEV5602\n" + b"\tLD A,#300\n" * 2100 + b"\tEND\n",
    # no END, CR LF, tabs in strings, a lone CR
    b".DEVICE ZEV5501\r\nX\tEQU 5\r\n\tLD A,#X\r\n\tDB '\t'\rNOP\r\n",
    b"",
    b"\tEND\n",
    b".DEVICE ZEV9999\n\tNOP\n\tEND\n",
]


def programs(root):
    for pat in ["examples/*.asm", "docs/examples/*.asm", "fuzz/corpus/*.asm",
                "tests/regress/*.asm"]:
        for path in sorted(glob.glob(os.path.join(root, pat))):
            with open(path, "rb") as f:
                yield f.read()
    sys.path.insert(0, os.path.join(root, "tests", "gen"))
    sys.path.insert(0, os.path.join(root, "tests", "lsp"))
    sys.path.insert(0, os.path.join(root, "bench"))
    import badsrc  # noqa: E402
    import gen_mutated  # noqa: E402
    for _, data in badsrc.programs(1, 40):
        yield data
    for _, data in gen_mutated.programs(2, 12):
        yield data
    yield from MADE_HERE


def record(korva, text):
    with tempfile.TemporaryDirectory(prefix="korva-lsp-record.") as d:
        with open(os.path.join(d, "prog.asm"), "wb") as f:
            f.write(text)
        with open(os.path.join(d, "console.out"), "wb") as out:
            p = subprocess.run([korva, "prog"], cwd=d, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.DEVNULL, timeout=60)
        with open(os.path.join(d, "console.out"), "rb") as f:
            console = f.read()

        def output(name):
            path = os.path.join(d, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        exited = p.returncode >= 0
        status = p.returncode if exited else -p.returncode
        return [text, b"1" if exited else b"0", str(status).encode(), console,
                output("prog.prn"), output("prog.hex")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--korva", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    korva = os.path.abspath(args.korva)
    done = set()
    out = [b"korva-runs 1\n"]
    for text in programs(args.root):
        if len(text) > MAX_BYTES or text in done:
            continue
        done.add(text)
        for field in record(korva, text):
            if field is None:
                out.append(b"-1\n")
            else:
                out.append(b"%d\n" % len(field) + field)
    tmp = args.out + ".part"
    with open(tmp, "wb") as f:
        f.write(b"".join(out))
    os.replace(tmp, args.out)
    print("%s: %d recorded runs" % (args.out, len(done)))


if __name__ == "__main__":
    main()
