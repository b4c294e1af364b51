#!/usr/bin/env python3
"""Seeded generator of badly spaced korva sources.

    badsrc.py OUTDIR [--seed N] [--count N]

writes OUTDIR/p0000.asm ... : small programs for both devices, laid out with
random blanks and tabs between the fields, some with errors, some that end in
a fatal error, some without END or with lines after it, some with CR LF line
ends, tabs inside strings and bytes 0x80 and above in comments. The instruction
forms come from the benchmark's generator (bench/gen.py), so every program is
one that korva reads the way a real one would be read.

Imported, programs(seed, count) yields (name, bytes) without touching the disk.
The output depends only on the seed and the count.
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import gen  # noqa: E402  (bench/gen.py)

DEVICES = [("ZEV5602", 0x800, 0x700), ("ZEV5501", 0xC00, 0x300)]  # name, start, code budget

# Lines that each raise one error in a program that has selected its device.
ERROR_LINES = [
    lambda r: "LD A,R%d" % r.choice([0, 1, 2, 3]),       # S
    lambda r: "LD A,#%d" % r.randint(256, 999),          # V
    lambda r: "INC nowhere_%d" % r.randint(0, 99),       # U
    lambda r: "LD A,#1%sB" % r.choice("AC29"),           # D
    lambda r: "JP far_away_%d" % r.randint(0, 9),        # U
    lambda r: "FOO A",                                   # O
    lambda r: "LD A,#1 junk",                            # T
    lambda r: "DB 'unterminated",                        # quote
    lambda r: "LD A,#(1+2",                              # paren
]
COLUMN1_ERRORS = ["1abc: NOP", "A: NOP", "#x LD A,#1"]  # L, L, L

# Ways for a run to end fatally.
FATAL = [
    lambda dev: ["\tNOP", "." + "DEVICE " + dev],         # an instruction before the device
    lambda dev: ["." + "DEVICE " + dev, "\tNOP", ".DEVICE " + dev],  # a second device statement
]

BLANKS = [" ", "  ", "\t", "\t\t", " \t", "\t ", "   ", "        "]


def gap(r, at_least_one=True):
    n = r.randint(1 if at_least_one else 0, 3)
    return "".join(r.choice(BLANKS) for _ in range(n))


def comment(r):
    text = gen.sentence(r, 1, 6)
    if r.random() < 0.05:
        text += " \xe9t\xe9 \xff"  # bytes 0x80 and above, kept in the listing
    return ";" + r.choice(["", " ", "\t"]) + text


def statement(r, label, mnem, ops, with_comment):
    """One line with random blanks between its fields; a label stays in column 1."""
    line = label if label else gap(r)
    if label:
        line += gap(r)
    line += mnem if r.random() < 0.85 else mnem.lower()
    if ops:
        line += gap(r) + ops
    if with_comment:
        line += gap(r, at_least_one=r.random() < 0.7) + comment(r)
    elif r.random() < 0.1:
        line += gap(r)  # trailing blanks
    return line


def program(r):
    dev, start, budget = r.choice(DEVICES)
    rate = r.uniform(0.1, 0.4)
    while True:  # a draw too small for the generator's own choices is drawn again
        w = gen.W1(r)
        try:
            w.make_equs(count=r.choice([25, 40, 60]))
            w.make_code(code_bytes=r.randint(16, min(budget, 160)), label_rate=rate)
            break
        except (ValueError, IndexError):
            rate = min(1.0, rate * 2)
    if start != 0x800:
        for it in w.items:  # near jumps keep their distances; the targets are labels
            it["addr"] += start - 0x800
    lines = ["; " + gen.sentence(r, 2, 6)]
    fatal = r.random() < 0.08
    if fatal:
        lines += r.choice(FATAL)(dev)
    else:
        lines.append(".DEVICE " + (dev if r.random() < 0.8 else dev.lower()))
    errors = r.random() < 0.4
    for ln in w.equ_lines:
        name, rest = ln.split(None, 1)
        expr = rest.split("\t;")[0].split(None, 1)[1]
        lines.append(statement(r, name, "EQU", expr, r.random() < 0.4))
    for it in w.items:
        if r.random() < 0.1:
            lines.append("" if r.random() < 0.5 else gap(r, False) + comment(r))
        label = it["label"]
        if label and r.random() < 0.85:
            label += ":"
        if label and it["own"]:
            lines.append(label + (gap(r) if r.random() < 0.2 else ""))
            label = None
        lines.append(statement(r, label, it["mnem"], it["ops"], r.random() < 0.5))
        if errors and r.random() < 0.08:
            if r.random() < 0.2:
                lines.append(r.choice(COLUMN1_ERRORS))
            else:
                lines.append(statement(r, None, *r.choice(ERROR_LINES)(r).split(" ", 1), False))
    for name, op, ops, _ in w.data:
        if r.random() < 0.3:
            ops = ops.replace(" ", "\t", 1)  # a tab inside a string stays a tab
        lines.append(statement(r, name + ":", op, ops, r.random() < 0.3))
    ending = r.random()
    if ending < 0.85:
        lines.append(statement(r, None, "END", "", r.random() < 0.2))
        if ending > 0.75:
            lines.append("\tNOP\t; after END: never read")
    eol = "\r\n" if r.random() < 0.15 else "\n"
    text = eol.join(lines) + eol
    return text.encode("latin-1")


def programs(seed=1, count=1000):
    for k in range(count):
        r = random.Random("%d/%d" % (seed, k))
        yield "p%04d" % k, program(r)


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__.strip())
        sys.exit(0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2)
    outdir = argv[1]
    seed = int(argv[argv.index("--seed") + 1]) if "--seed" in argv else 1
    count = int(argv[argv.index("--count") + 1]) if "--count" in argv else 1000
    os.makedirs(outdir, exist_ok=True)
    for name, data in programs(seed, count):
        with open(os.path.join(outdir, name + ".asm"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv)
