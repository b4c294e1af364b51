#!/usr/bin/env python3
"""Deterministic generator of the korva benchmark sources.

    gen.py OUTDIR [--seed N]

writes into OUTDIR:
  w1.asm            a full ZEV5602 program: ~1000 instructions of every form,
                    ~260 labels with forward and backward JP/JMP/JSR references,
                    ~100 EQU, comments and blank lines (~4000 lines, ~100 KB,
                    ~1.8 KB of code)
  w2_10k.asm, w2_100k.asm, w2_1m.asm
                    the W1 code section plus EQU definitions with unique names
                    in random order (a quarter referring to an earlier one),
                    30 % comment lines and 20 % blank lines overall
  w2s_10k.asm, w2s_100k.asm, w2s_1m.asm
                    the same names created in sorted (byte) order
  w3.asm            10 000 lines that each raise exactly one error

Every file assembles on ZEV5602; w1 and the w2 files with "No Errors".
The output depends only on the seed (Python's random.Random is stable).
"""

import os
import random
import sys

LOWER = "abcdefghijklmnopqrstuvwxyz"
ALNUM = LOWER + "0123456789"

WORDS = ["loop", "wait", "next", "done", "skip", "chk", "init", "send", "recv", "tick",
         "poll", "fill", "copy", "scan", "tmr", "isr", "led", "key", "adc", "uart",
         "crc", "sum", "shift", "mask", "step", "load", "save", "test", "idle", "exit"]

TEXT = ("the value in the accumulator is checked against the limit then the "
        "counter is stepped and the port bit is set or cleared before the next "
        "pass of the loop reads the timer again while the index walks the "
        "table of data bytes in memory").split()

SPECIAL_REGS = ["PORTGD", "PORTGC", "PORTGP", "WKEN", "WKPND", "WKEDG", "HBC", "PSELRD",
                "BPSEL", "DAT0", "T1RALO", "T1RAHI", "TMR1LO", "TMR1HI", "T1CNTRL",
                "WDSVR", "T0CNTRL", "HALT", "LBD", "XHI", "XLO", "PMC", "SP", "STATUS"]

INHERENT = ["IFC", "IFNC", "RC", "SC", "INTR", "INVC", "NOP", "RET", "RETI"]
ARITH = ["ADC", "ADD", "AND", "OR", "SUBC", "XOR", "IFEQ", "IFGT", "IFNE"]


def sentence(rng, lo, hi):
    n = rng.randint(lo, hi)
    start = rng.randrange(len(TEXT))
    return " ".join(TEXT[(start + k) % len(TEXT)] for k in range(n))


class W1:
    """The W1 program, built as a list of lines with known sizes."""

    def __init__(self, rng):
        self.rng = rng
        self.ram, self.bits, self.consts, self.wide = [], [], [], []  # (name, value)
        self.equ_lines = []

    # --- the EQU block ----------------------------------------------------
    def make_equs(self, count=100):
        rng = self.rng
        groups = [("ram", self.ram, 40), ("bit", self.bits, 16), ("k", self.consts, 28),
                  ("w", self.wide, 16)]
        idx = 0
        lines = []
        for prefix, store, n in groups:
            for _ in range(n * count // 100):
                name = "%s_%s%d" % (prefix, rng.choice(WORDS), idx)
                idx += 1
                derived = store and rng.random() < 0.25
                if prefix == "ram":
                    if derived:
                        base, bv = rng.choice([s for s in store if s[1] < 0x68])
                        off = rng.randint(1, 7)
                        expr, val = "%s+%d" % (base, off), bv + off
                    else:
                        val = rng.randint(0x00, 0x6F)
                        expr = hexnum(val) if rng.random() < 0.7 else str(val)
                elif prefix == "bit":
                    if derived:
                        base, bv = rng.choice(store)
                        expr, val = "%s XOR 1" % base, bv ^ 1
                    else:
                        val = rng.randint(0, 7)
                        expr = str(val)
                elif prefix == "k":
                    if derived:
                        base, bv = rng.choice(store)
                        expr, val = "%s AND 0FH" % base, bv & 0x0F
                    else:
                        val = rng.randint(0, 255)
                        expr = rng.choice([hexnum(val), str(val), "%sB" % format(val, "b")])
                else:
                    if derived:
                        base, bv = rng.choice(store)
                        expr, val = "%s SHR 1" % base, bv >> 1
                    else:
                        val = rng.randint(0, 0xFFF)
                        expr = hexnum(val)
                store.append((name, val))
                cmt = "\t; " + sentence(rng, 2, 6) if rng.random() < 0.7 else ""
                lines.append("%-15s EQU\t%s%s" % (name, expr, cmt))
        self.equ_lines = lines

    # --- operands -----------------------------------------------------------
    def m(self):
        rng = self.rng
        r = rng.random()
        if r < 0.5:
            return rng.choice(self.ram)[0]
        if r < 0.65:
            name, v = rng.choice([s for s in self.ram if s[1] < 0x78])
            return "%s+%d" % (name, rng.randint(1, 7))
        if r < 0.85:
            return rng.choice(SPECIAL_REGS)
        return hexnum(rng.randint(0, 0x7F))

    def imm(self):
        rng = self.rng
        r = rng.random()
        if r < 0.35:
            return rng.choice(self.consts)[0]
        if r < 0.55:
            return hexnum(rng.randint(0, 255))
        if r < 0.65:
            return str(rng.randint(0, 255))
        if r < 0.70:
            return format(rng.randint(0, 255), "b") + "B"
        if r < 0.75:
            return "%oQ" % rng.randint(0, 255)
        if r < 0.80:
            return "'%s'" % rng.choice("ABCXYZ09")
        if r < 0.90:
            return "LOW %s" % self.label_ref()
        return "HIGH %s" % self.label_ref()

    def imm12(self):
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            return rng.choice(self.wide)[0]
        if r < 0.7:
            return self.label_ref()
        return hexnum(rng.randint(0, 0xFFF))

    def disp(self):
        rng = self.rng
        return rng.choice(self.consts)[0] if rng.random() < 0.5 else hexnum(rng.randint(0, 255))

    def bit(self):
        rng = self.rng
        return rng.choice(self.bits)[0] if rng.random() < 0.5 else str(rng.randint(0, 7))

    def label_ref(self):
        # filled in once the addresses are known; a placeholder for now
        return "\x00ANY\x00"

    # --- the instruction forms, as (weight, size, builder) -------------------
    def forms(self):
        c = self.rng.choice
        return [
            # one byte
            (3, 1, lambda: ("LD", "A,[X]")),
            (2, 1, lambda: ("ST", "A,[X]")),
            (5, 1, lambda: (c(ARITH), "A,[X]")),
            (2, 1, lambda: (c(["RLC", "RRC", "INC", "DEC", "CLR"]), "A")),
            (2, 1, lambda: (c(["INC", "DEC", "CLR"]), "X")),
            (12, 1, lambda: ("JP", "\x00JP\x00")),
            (1, 1, lambda: ("IFBIT", self.bit() + ",A")),
            (2, 1, lambda: (c(["SBIT", "RBIT"]), self.bit() + ",[X]")),
            (6, 1, lambda: (c(INHERENT), "")),
            # two bytes
            (6, 2, lambda: ("LD", "A,#" + self.imm())),
            (5, 2, lambda: ("LD", "A," + self.m())),
            (2, 2, lambda: ("LD", "A,[#%s,X]" % self.disp())),
            (4, 2, lambda: ("ST", "A," + self.m())),
            (2, 2, lambda: ("ST", "A,[#%s,X]" % self.disp())),
            (6, 2, lambda: (c(ARITH), "A,#" + self.imm())),
            (5, 2, lambda: (c(ARITH), "A," + self.m())),
            (2, 2, lambda: (c(["IFEQ", "IFGT", "IFNE"]), "A,[#%s,X]" % self.disp())),
            (4, 2, lambda: (c(["RLC", "RRC", "INC", "DEC", "CLR"]), self.m())),
            (1, 2, lambda: (c(["JMP", "JSR"]), "[#%s,X]" % self.disp())),
            (5, 2, lambda: (c(["SBIT", "RBIT", "IFBIT", "LDC", "STC"]),
                            self.bit() + "," + self.m())),
            # three bytes
            (2, 3, lambda: ("LD", "%s,#%s" % (self.m(), self.imm()))),
            (2, 3, lambda: ("LD", "%s,%s" % (self.m(), self.m()))),
            (2, 3, lambda: ("LD", "X,#" + self.imm12())),
            (1, 3, lambda: ("IFEQ", "%s,#%s" % (self.m(), self.imm()))),
            (2, 3, lambda: (c(["IFEQ", "IFGT", "IFLT"]), "X,#" + self.imm12())),
            (3, 3, lambda: ("JMP", "\x00ANY\x00")),
            (3, 3, lambda: ("JSR", "\x00ANY\x00")),
        ]

    def make_code(self, code_bytes=1800, label_rate=0.26):
        rng = self.rng
        forms = self.forms()
        weights = [f[0] for f in forms]
        items = []  # dicts: label, own_line, mnem, ops, size, addr, comment
        pc = 0x800
        nlabel = 0
        while pc < 0x800 + code_bytes:
            _, size, build = rng.choices(forms, weights)[0]
            mnem, ops = build()
            label = None
            if rng.random() < label_rate or not items:
                label = "%s_%03d" % (rng.choice(WORDS), nlabel)
                nlabel += 1
            items.append(dict(label=label, own=rng.random() < 0.25, mnem=mnem, ops=ops,
                              size=size, addr=pc))
            pc += size
        self.labels = [(it["label"], it["addr"]) for it in items if it["label"]]
        # a small data table after the code: DB strings and bytes, DW words
        data = []
        for k in range(4):
            text = " ".join(rng.sample(["ZEV", "TEST", "OK", "ERR", "RUN", "IDLE"], 2))
            data.append(("msg_%d" % k, "DB", '"%s",0DH,0AH,0' % text, len(text) + 3))
        data.append(("vec_tbl", "DW", ",".join(l for l, _ in rng.sample(self.labels, 4)), 8))
        for name, op, ops, size in data:
            self.labels.append((name, pc))
            pc += size
        self.data = data
        self.code_end = pc
        # resolve the jump targets now that every address is known
        for it in items:
            if "\x00JP\x00" in it["ops"]:
                near = [l for l, a in self.labels if -30 <= a - it["addr"] <= 32]
                it["ops"] = rng.choice(near) if near else "$+%d" % rng.randint(-30, 32)
            while "\x00ANY\x00" in it["ops"]:
                it["ops"] = it["ops"].replace("\x00ANY\x00", rng.choice(self.labels)[0], 1)
        self.items = items

    def code_section_lines(self):
        """The program body after the device line, W1's own EQUs included."""
        rng = self.rng
        out = ["", "; ---- constants and data-memory layout ----", ""]
        for ln in self.equ_lines:
            out.append(ln)
            if rng.random() < 0.3:
                out.append("; " + sentence(rng, 4, 10))
            if rng.random() < 0.15:
                out.append("")
        out += ["", "; ---- program ----", ""]
        for k, it in enumerate(self.items):
            if it["label"] and rng.random() < 0.6:
                out.append("")
                for _ in range(rng.randint(2, 5)):
                    out.append("; " + sentence(rng, 4, 9))
            else:
                for _ in range(rng.choices([0, 1, 2], [0.08, 0.52, 0.4])[0]):
                    out.append(";\t" + sentence(rng, 3, 7))
            if rng.random() < 0.88:
                out.append("")
            mnem = it["mnem"] if rng.random() < 0.9 else it["mnem"].lower()
            stmt = mnem + ("\t" + it["ops"] if it["ops"] else "")
            if it["ops"] and rng.random() < 0.08:
                stmt = mnem + "  " + it["ops"].replace(",", ", ", 1)
            cmt = "\t; " + sentence(rng, 3, 8) if rng.random() < 0.85 else ""
            lab = it["label"]
            if lab:
                colon = ":" if rng.random() < 0.85 else ""
                if it["own"]:
                    out.append(lab + colon)
                    out.append("\t" + stmt + cmt)
                else:
                    out.append("%-15s %s%s" % (lab + colon, stmt, cmt))
            else:
                out.append("\t" + stmt + cmt)
        out += ["", "; ---- data tables ----"]
        for name, op, ops, _ in self.data:
            out.append("%-15s %s\t%s" % (name + ":", op, ops))
        return out


def hexnum(v):
    s = "%XH" % v
    return "0" + s if s[0] in "ABCDEF" else s


def header(title):
    return ["; " + title, "; generated by bench/gen.py; do not edit", ".DEVICE ZEV5602"]


def write(path, lines):
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines))
        f.write("\n")


def w2_lines(rng, body, nlines, sorted_names):
    """The W1 code section plus EQU definitions, nlines lines in all."""
    n_blank_body = sum(1 for ln in body if ln == "")
    n_cmt_body = sum(1 for ln in body if ln.startswith(";"))
    fixed = len(header("")) + 1 + 1  # header, the END line, and one blank
    n_cmt = max(0, int(nlines * 0.30) - n_cmt_body - 2)
    n_blank = max(0, int(nlines * 0.20) - n_blank_body - 1)
    n_equ = nlines - len(body) - fixed - n_cmt - n_blank
    names = set()
    while len(names) < n_equ:
        n = rng.randint(8, 14)
        names.add("q" + rng.choice(LOWER) + "_" + "".join(rng.choice(ALNUM) for _ in range(n)))
    names = sorted(names)
    if not sorted_names:
        rng.shuffle(names)
    kinds = ["e"] * n_equ + ["c"] * n_cmt + ["b"] * n_blank
    rng.shuffle(kinds)
    out = header("W2: %d lines, %s names" % (nlines, "sorted" if sorted_names else "random"))
    out.append("")
    k = 0
    for kind in kinds:
        if kind == "b":
            out.append("")
        elif kind == "c":
            out.append("; " + sentence(rng, 4, 7))
        else:
            name = names[k]
            if k > 0 and rng.random() < 0.25:
                expr = "%s+%d" % (names[rng.randrange(k)], rng.randint(1, 99))
            else:
                expr = hexnum(rng.randint(0, 0xFFFF))
            cmt = "\t; " + sentence(rng, 1, 3) if rng.random() < 0.2 else ""
            out.append("%-14s EQU\t%s%s" % (name, expr, cmt))
            k += 1
    out += body
    out.append("\tEND")
    assert len(out) == nlines, (len(out), nlines)
    return out


def w3_lines(rng, nerr=10000):
    """nerr lines that each raise exactly one error in each pass."""
    # clang-format off
    zero_byte = [
        lambda: rng.choice(["A", "X", "SP", "PORTGD", "R0", "AND", "HIGH", "STATUS"]) + ":",  # L
        lambda: "\tEQU\t\t; a definition without a name",                                       # L
    ]
    with_bytes = [  # (size, builder); about 1.6 KB in all
        (1, lambda: "\tLD\tA,R%d" % rng.choice([0, 1, 2, 3])),        # S
        (1, lambda: "\tJMP\t%XH" % rng.randint(0x1000, 0x9FFF)),      # B
        (2, lambda: "\tLD\tA,#%d" % rng.randint(256, 999)),           # V
        (2, lambda: "\tINC\tnowhere_%d" % rng.randint(0, 999)),       # U
        (2, lambda: "\tLD\tA,#1%sB" % rng.choice("AC29")),            # D
    ]
    out = header("W3: %d lines that each raise one error" % nerr)
    n_code = 1000
    kinds = ["z"] * (nerr - n_code) + ["c"] * n_code
    rng.shuffle(kinds)
    for kind in kinds:
        if kind == "z":
            out.append(rng.choice(zero_byte)())
        else:
            out.append(rng.choice(with_bytes)[1]())
    out.append("\tEND")
    return out


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__.strip())
        sys.exit(0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2)
    outdir = argv[1]
    seed = 5602
    if "--seed" in argv:
        seed = int(argv[argv.index("--seed") + 1])
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(seed)
    w1 = W1(rng)
    w1.make_equs()
    w1.make_code()
    body = w1.code_section_lines()
    hdr = header("W1: a full ZEV5602 program")
    w1_all = hdr + body + ["", "\tEND"]
    write(os.path.join(outdir, "w1.asm"), w1_all)
    for tag, n in (("10k", 10000), ("100k", 100000), ("1m", 1000000)):
        for sorted_names, prefix in ((False, "w2"), (True, "w2s")):
            lines = w2_lines(random.Random("%d/%s/%s" % (seed, prefix, tag)), body, n,
                             sorted_names)
            write(os.path.join(outdir, "%s_%s.asm" % (prefix, tag)), lines)
    write(os.path.join(outdir, "w3.asm"), w3_lines(random.Random("%d/w3" % seed)))
    ninstr = len(w1.items)
    print("w1: %d lines, %d instructions, %d labels, %d EQU, code 0x800..0x%X (%d bytes)"
          % (len(w1_all), ninstr, len(w1.labels), len(w1.equ_lines), w1.code_end - 1,
             w1.code_end - 0x800))


if __name__ == "__main__":
    main(sys.argv)
