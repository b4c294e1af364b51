#!/usr/bin/env python3
"""No verified fix ever leaves a program with a new error.

    test_fix_property.py --korva KORVA --server KORVA_LSP [--count N]

Takes generated programs (tests/gen/badsrc.py, seed 22) and puts into each, at random,
errors that korva-lsp has fixes for: a label reference misspelt (U), a JP to a far label
(B), text after an instruction without operands (T), an instruction moved to column 1 (O,
or a mnemonic alone taken for a label), a JMP to a near label (the server's hint), END
removed (*), and the device statement removed, undotted, repeated or misnamed (the fatal
device selection error, L). Each program goes to the server over pipes as an editor sends
it; the whole document's code actions are asked for again and again until no new one
comes (each request checks at most eight fixes, the server keeps the verdicts), and every
action offered as verified (its title does not say "not checked") is applied as a client
applies it. korva, run here on the fixed text, must then find: no fatal error; no error on
a line the action mends; no error on a line that had none before (lines that a fatal
error kept korva from reaching excepted). The share of programs with a fix, and of the
kinds of fixes seen, must stay above a floor, so that the test cannot pass by offering
nothing.
"""

import argparse
import os
import random
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_format_identity as fi  # noqa: E402  (the server over pipes, edits, badsrc)


def korva_run(korva, work, text):
    """korva's verdict on text: {line: letter}, the fatal message or None, and the last
    line the listing reached."""
    out = fi.assemble(korva, work, "prog", text.encode("utf-8"))
    console = out["console"].decode("latin-1")
    errors = {int(m.group(1)): m.group(2)
              for m in re.finditer(r"^ERROR .* - line +(\d+): (.),", console, re.M)}
    fatal = re.search(r"^Fatal Error -- (.*?)\r?$", console, re.M)
    listed = len(out["listing"] or [])
    return errors, fatal and fatal.group(1), listed


# ---- Errors put into generated programs --------------------------------------------------

LABEL = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*):?(?=\s|$)")
JUMP = re.compile(r"^(\s+)(JP|JMP|JSR|jp|jmp|jsr)(\s+)([A-Za-z_][A-Za-z0-9_]*)(\s*(;.*)?)$")
INHERENT = re.compile(r"^(\s+)(NOP|RET|RC|SC|nop|ret|rc|sc)(\s*)$")
COLUMN1 = re.compile(r"^\s+((LD|INC|DEC|CLR|ADD|ld|inc|dec|clr|add)\s+\S.*)$")


def misspell(r, name):
    k = r.randrange(len(name))
    kind = r.choice(["drop", "swap", "case", "add"])
    if kind == "drop" and len(name) > 3:
        return name[:k] + name[k + 1:]
    if kind == "swap" and k + 1 < len(name):
        return name[:k] + name[k + 1] + name[k] + name[k + 2:]
    if kind == "case":
        return name.swapcase()
    return name[:k] + r.choice("AEIOUX") + name[k:]


def mutate(r, text):
    eol = "\r\n" if "\r\n" in text else "\n"
    lines = text.split(eol)
    labels = [m.group(1) for m in (LABEL.match(l) for l in lines) if m
              and not re.match(r"\S+\s+(EQU|equ)\b", lines[lines.index(m.string)])]
    for _ in range(r.randint(1, 4)):
        what = r.choice(["U", "B", "T", "O", "short", "end", "device"])
        ks = list(range(len(lines)))
        r.shuffle(ks)
        if what == "U":
            for k in ks:
                m = JUMP.match(lines[k])
                if m and m.group(4) in labels:
                    lines[k] = m.group(1) + m.group(2) + m.group(3) + misspell(r, m.group(4)) + \
                        m.group(5)
                    break
        elif what == "B" and labels:
            at = next((k for k in reversed(range(len(lines)))
                       if re.match(r"\s+(END|end)\b", lines[k])), len(lines) - 1)
            lines.insert(at, "\tJP\t" + labels[0])
        elif what == "T":
            for k in ks:
                m = INHERENT.match(lines[k])
                if m:
                    lines[k] = lines[k].rstrip() + r.choice([" 5", " X", ",1", " junk"])
                    break
        elif what == "O":
            for k in ks:
                m = COLUMN1.match(lines[k]) or INHERENT.match(lines[k])
                if m:
                    lines[k] = lines[k].lstrip()
                    break
        elif what == "short" and len(labels) > 1:
            for k in ks:
                m = LABEL.match(lines[k])
                if m and m.group(1) in labels and k > 2:
                    lines.insert(k, "\tJMP\t" + m.group(1))
                    break
        elif what == "end":
            lines = [l for l in lines if not re.match(r"\s+(END|end)\b", l)]
        elif what == "device":
            for k, l in enumerate(lines):
                if l[:7].upper() == ".DEVICE":
                    lines[k] = r.choice([l[1:], "\t" + l[1:], "; " + l, l + "\n" + l,
                                         ".DEVICE ZEV5603"])
                    lines[k:k + 1] = lines[k].split("\n")
                    break
    return eol.join(lines)


# ---- The property ---------------------------------------------------------------------

def line_map(text, edits):
    """korva's line of each line of text (by number, from 1) once the edits are made."""
    starts = fi.line_starts(text)
    spans = sorted((fi.offset(text, starts, e["range"]["start"]),
                    fi.offset(text, starts, e["range"]["end"]), e["newText"]) for e in edits)
    lf = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]  # korva's line starts

    def new_of(old):
        start = lf[old - 1] if old - 1 < len(lf) else len(text) + 1
        shift = sum(new.count("\n") - text[a:b].count("\n") for a, b, new in spans if b <= start)
        return old + shift
    return new_of


def edits_of(action, uri):
    return (action.get("edit") or {}).get("changes", {}).get(uri, [])


def check_action(args, work, uri, text, before, action):
    """What is wrong with the text an action makes, or None."""
    edits = edits_of(action, uri)
    fixed = fi.apply_edits(text, edits)
    errors, fatal, _ = korva_run(args.korva, work, fixed)
    b_errors, b_fatal, b_listed = before
    if fatal:
        return "korva stops at a fatal error: " + fatal
    new_of = line_map(text, edits)
    horizon = b_listed + 1 if b_fatal else None
    old_of = {new_of(k): k for k in range(1, text.count("\n") + 3)}
    starts = fi.line_starts(text)
    mended = set()
    for d in action.get("diagnostics", []):
        off = fi.offset(text, starts, d["range"]["start"])
        mended.add(new_of(text.count("\n", 0, off) + 1))
    for line, letter in sorted(errors.items()):
        if letter == "*" and any(d.get("code") == "*" for d in action.get("diagnostics", [])):
            return "END is still missing"
        if line in mended:
            return "line %d, which the action mends, raises %s" % (line, letter)
        old = old_of.get(line)
        if old is None:
            return "line %d, which the action wrote, raises %s" % (line, letter)
        if horizon is not None and old > horizon:
            continue
        if old not in b_errors:
            return "line %d (line %d before) raises %s and raised nothing" % (line, old, letter)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korva", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--count", type=int, default=200)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="korva-fixprop-")
    server = fi.Server(args.server, args.korva, (8, 16, 32))
    failures, programs_fixed, applied, kinds = [], 0, 0, set()
    try:
        for n, (name, data) in enumerate(fi.badsrc.programs(22, args.count)):
            r = random.Random("fixprop/%d" % n)
            text = mutate(r, data.decode("latin-1"))
            uri = "file:///fixprop/%s.asm" % name
            server.notify("textDocument/didOpen", {"textDocument": {
                "uri": uri, "languageId": "korva", "version": 1, "text": text}})
            whole = {"start": {"line": 0, "character": 0},
                     "end": {"line": len(fi.line_starts(text)), "character": 0}}
            actions, seen = [], set()
            for _ in range(40):  # at most eight checks a request; the verdicts stay
                got = server.request("textDocument/codeAction", {
                    "textDocument": {"uri": uri}, "range": whole,
                    "context": {"diagnostics": []}}) or []
                fresh = [a for a in got if a["title"] + repr(edits_of(a, uri)) not in seen]
                if not fresh:
                    break
                for a in fresh:
                    seen.add(a["title"] + repr(edits_of(a, uri)))
                    actions.append(a)
            before = korva_run(args.korva, work, text)
            verified = [a for a in actions if "(not checked" not in a["title"]]
            programs_fixed += bool(verified)
            for a in verified:
                applied += 1
                kinds.add(re.sub(r"[ (].*", "", a["title"]) + " " + a.get("kind", ""))
                problem = check_action(args, work, uri, text, before, a)
                if problem:
                    failures.append("%s: '%s': %s" % (name, a["title"], problem))
            server.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    finally:
        server.close()
    print("%d programs, %d with a verified fix, %d fixes applied; kinds: %s"
          % (args.count, programs_fixed, applied, ", ".join(sorted(kinds))))
    for f in failures:
        print("FAILED", f)
    wanted = {"use quickfix", "change quickfix", "make quickfix", "remove quickfix",
              "indent quickfix", "append quickfix", "insert quickfix", "select quickfix",
              "add quickfix", "fix source.fixAll"}
    if not wanted <= kinds:
        print("FAILED: no verified fix of the kinds %s" % sorted(wanted - kinds))
        failures.append("kinds")
    if programs_fixed * 2 < args.count:
        print("FAILED: only %d of %d programs got a verified fix" % (programs_fixed, args.count))
        failures.append("share")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
