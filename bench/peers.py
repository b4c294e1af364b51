#!/usr/bin/env python3
"""Translates the korva workloads W1, W2 10k and W2 100k into the syntax of four
other assemblers, for an optional comparison (bench/run.sh with PEERS=1).

    peers.py WORKDIR OUTSUBDIR

Each translated file keeps the source line for line: the same EQU names in the
same order with the same expressions (a quarter refer to an earlier name), the
same comment and blank lines, and one native instruction for each korva
instruction: a jump or call to the same label where korva jumps or calls, a
load of the immediate where korva has one, a store to the memory operand where
korva has one, otherwise a NOP. The code differs in detail, the symbol work
(definitions and look-ups) is the same.
"""

import os
import re
import sys

SPECIAL = {"PORTGD": 0xB2, "PORTGC": 0xB3, "PORTGP": 0xB4, "WKEN": 0xB1, "WKPND": 0xB0,
           "WKEDG": 0xAF, "HBC": 0xA0, "PSELRD": 0xA1, "BPSEL": 0xA4, "DAT0": 0xA9,
           "T1RALO": 0xAA, "T1RAHI": 0xAB, "TMR1LO": 0xAC, "TMR1HI": 0xAD, "T1CNTRL": 0xAE,
           "WDSVR": 0xB5, "T0CNTRL": 0xB6, "HALT": 0xB7, "LBD": 0xBD, "XHI": 0xBE,
           "XLO": 0xBF, "PMC": 0xC0, "SP": 0xCE, "STATUS": 0xCF}

PEERS = {
    "gpasm": dict(head=["\tprocessor 16f877a", "\tradix dec"], code=["\torg 0"],
                  equ="{n} EQU {e}", label="{n}:", label_instr="{n}:\t{i}",
                  load="movlw {x}", store="movwf {x}", jump="goto {l}", call="call {l}",
                  nop="nop", end=["\tend"]),
    "avra": dict(head=[".device ATmega128"], code=[".cseg", ".org 0"],
                 equ=".equ {n} = {e}", label="{n}:", label_instr="{n}:\t{i}",
                 load="ldi r16, {x}", store="sts {x}, r16", jump="rjmp {l}", call="rcall {l}",
                 nop="nop", end=[]),
    "crasm": dict(head=["\tcpu 6502"], code=["\t* = $1000", "\tcode"],
                  equ="{n} = {e}", label="{n} = *", label_instr="{n}\t{i}",
                  load="lda #{x}", store="sta {x}", jump="jmp {l}", call="jsr {l}",
                  nop="nop", end=[]),
    "sdas8051": dict(head=["\t.module bench"], code=["\t.area CSEG (ABS,CODE)", "\t.org 0"],
                     equ="{n} = {e}", label="{n}:", label_instr="{n}:\t{i}",
                     load="mov a,#{x}", store="mov {x},a", jump="ljmp {l}",
                     call="lcall {l}", nop="nop", end=[], imm="<(%s)",
                     lowhigh=("<%s", ">%s")),
}

TOKEN = re.compile(r"\s*(\d[0-9A-Za-z]*|'.'|[A-Za-z_][A-Za-z0-9_]*|\$|.)")


def number(word):
    suffix = word[-1].upper()
    base = {"B": 2, "O": 8, "Q": 8, "D": 10, "H": 16}.get(suffix)
    return int(word[:-1], base) if base else int(word)


def expr(text, p=None):
    """A korva expression of the generated kind in C-like operators."""
    lowf, highf = (p or {}).get("lowhigh", ("((%s)&255)", "((%s)>>8)"))
    out, toks, k = [], [t for t in TOKEN.findall(text) if t.strip()], 0
    while k < len(toks):
        t = toks[k]
        up = t.upper()
        if t[0].isdigit():
            out.append(str(number(t)))
        elif t[0] == "'":
            out.append(str(ord(t[1])))
        elif up in ("LOW", "HIGH"):
            arg = toks[k + 1]
            out.append((lowf if up == "LOW" else highf) % arg)
            k += 1
        elif up == "XOR":
            out.append("^")
        elif up == "AND":
            out.append("&")
        elif up == "SHR":
            out.append(">>")
        elif up in SPECIAL:
            out.append(str(SPECIAL[up]))
        else:
            out.append(t)
        k += 1
    return "".join(out)


def instruction(p, mnem, ops):
    mnem = mnem.upper()
    parts = [s.strip() for s in ops.split(",")] if ops else []
    name = re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", ops or "")
    if mnem in ("JP", "JMP") and name:
        return p["jump"].format(l=ops)
    if mnem == "JSR" and name:
        return p["call"].format(l=ops)
    if "#" in ops and mnem not in ("JMP", "JSR"):
        imm = ops.split("#", 1)[1].split(",")[0].rstrip("]")
        return p["load"].format(x=p.get("imm", "(%s)&255") % expr(imm, p))
    mem = [s for s in parts if s.upper() not in ("A", "X", "[X]") and not s.startswith("[")]
    if mnem in ("SBIT", "RBIT", "IFBIT", "LDC", "STC"):
        mem = mem[1:]
    if mem and mnem not in ("JP", "JMP", "JSR"):
        return p["store"].format(x="(%s)&127" % expr(mem[-1]))
    return p["nop"]


def translate(p, lines):
    out = []
    for ln in lines:
        if ln == "" or ln.startswith(";"):
            out.append(ln)
            continue
        if ln.startswith(".DEVICE"):
            out += p["head"]
            continue
        code, _, cmt = ln.partition(";")
        cmt = "\t;" + cmt if cmt else ""
        m = re.match(r"(\S+)\s+EQU\s+(.*?)\s*$", code)
        if m:
            out.append(p["equ"].format(n=m.group(1), e=expr(m.group(2))) + cmt)
            continue
        label = None
        if not code[0].isspace():
            label, _, code = code.partition(" ") if " " in code.split("\t")[0] else \
                code.partition("\t")
            label = label.rstrip(":")
        words = code.split(None, 1)
        if not words:
            out.append(p["label"].format(n=label) + cmt)
            continue
        mnem, ops = words[0], (words[1].strip() if len(words) > 1 else "")
        if mnem.upper() == "END":
            out += p["end"]
            continue
        if mnem.upper() in ("DB", "DW"):
            ins = p["nop"]
        else:
            ins = instruction(p, mnem, ops)
        if label:
            out.append(p["label_instr"].format(n=label, i=ins) + cmt)
        else:
            out.append("\t" + ins + cmt)
    return out


def main():
    work, sub = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(work, sub), exist_ok=True)
    for w in ("w1", "w2_10k", "w2_100k"):
        with open(os.path.join(work, w + ".asm")) as f:
            lines = f.read().split("\n")[:-1]
        # the code section starts at W1's first EQU line; the native code
        # directives go right after the device line
        for name, p in PEERS.items():
            body = translate(p, lines)
            k = body.index(p["head"][-1]) + 1
            body[k:k] = p["code"]
            with open(os.path.join(work, sub, "%s.%s.asm" % (w, name)), "w") as f:
                f.write("\n".join(body) + "\n")
        print("peers: %s translated" % w)


main()
