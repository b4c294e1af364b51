#!/usr/bin/env python3
"""Generated korva programs with bytes that korva reads in its own way put in at random.

    gen_mutated.py OUTDIR [--seed N] [--count N]

writes OUTDIR/mNNNN.asm: the programs of tests/gen/badsrc.py (the seed, COUNT of them),
then W1 and the error-heavy W3 of the benchmark's generator (bench/gen.py, cut to a few
hundred lines each), every one of them with, at random places on some of their lines:
control bytes (which korva drops wherever they stand, so that they join the two halves of
a word), bytes 0x80 and above and UTF-8 letters (dropped the same way), tabs, lone CRs
and a CR before the LF. No LF is added or removed, so each line stays korva's line.

Imported, programs(seed, count) yields (name, bytes). The output depends only on the seed
and the count.
"""

import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "gen"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import badsrc  # noqa: E402
import gen  # noqa: E402

INSERTS = [b"\x01", b"\x0b", b"\x0c", b"\x00", b"\x1f", b"\x7f", b"\x80", b"\xff",
           "\u00e9".encode(), "\u00c4".encode(), "\U0001f600".encode(), b"\t", b"\r"]


def mutate(r, data):
    lines = data.split(b"\n")
    out = []
    for line in lines:
        if r.random() < 0.3 and line:
            b = bytearray(line)
            for _ in range(r.randint(1, 3)):
                at = r.randint(0, len(b))
                b[at:at] = r.choice(INSERTS)
            line = bytes(b)
        if r.random() < 0.05:
            line += b"\r"  # a CR before the LF
        out.append(line)
    return b"\n".join(out)


def bench_programs(seed):
    for attempt in range(100):  # a draw too small for the generator's own choices: again
        w1 = gen.W1(random.Random("w/%d/%d" % (seed, attempt)))
        try:
            w1.make_equs()
            w1.make_code()
            break
        except (ValueError, IndexError):
            pass
    body = w1.code_section_lines()
    yield gen.header("W1") + body[:400] + ["", "\tEND"]
    yield gen.w3_lines(random.Random("w3/%d" % seed), nerr=300)


def programs(seed=1, count=200):
    r = random.Random("mutated/%d" % seed)
    k = 0
    for _, data in badsrc.programs(seed, count):
        yield "m%04d" % k, mutate(r, data)
        k += 1
    for lines in bench_programs(seed):
        yield "m%04d" % k, mutate(r, ("\n".join(lines) + "\n").encode("latin-1"))
        k += 1


def main():
    ap = argparse.ArgumentParser(description="generated korva programs with bytes korva "
                                             "reads in its own way put in at random")
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200)
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for name, data in programs(args.seed, args.count):
        with open(os.path.join(args.outdir, name + ".asm"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
