#!/usr/bin/env python3
"""korva-lsp in a second real editor: Emacs with Debian's eglot (1.9), headless, driven by
tests/lsp/eglot_client.el. It takes the server's code actions as a user does (eglot asks
which one, then applies its edit) and runs the command of the room lens, which eglot gets
as a message (it cannot show a document the server names). Every fixed text is assembled
by korva here: each action mends its error and leaves no error korva did not report.

usage: test_eglot.py KORVA_LSP KORVA"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from tools import need  # noqa: E402

SERVER, KORVA = (os.path.abspath(a) for a in sys.argv[1:3])

# No device statement: korva stops at the first instruction.
NODEVICE = """\
; nodevice.asm - blinks nothing yet
        NOP
        END
"""

# One error of each kind that eglot is asked to mend, END missing too.
MIX = """\
.DEVICE ZEV5602
COUNT   EQU     20H
LOOP:   NOP
LD      A,#1
        INC     CONT
        RET     X
        JP      LOOP
"""
MIX_STEPS = [  # (the line, the title of the action taken)
    (3, "indent the line: LD is a mnemonic, not a label"),
    (4, "change CONT to COUNT"),
    (5, "remove 'X'"),
    (6, "append END"),
]

failures = []


def check(cond, what, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else "\n     " + str(detail)[:1500]))
    if not cond:
        failures.append(what)


def korva(text):
    """korva's ERROR lines (line, letter), its fatal message and its listing for text."""
    d = tempfile.mkdtemp(prefix="korva-eglot-run-")
    try:
        with open(os.path.join(d, "prog.asm"), "w") as f:
            f.write(text)
        p = subprocess.run([KORVA, "prog"], cwd=d, stdout=subprocess.PIPE, timeout=60)
        out = p.stdout.decode("latin-1")
        errors = [(int(m.group(1)), m.group(2))
                  for m in re.finditer(r"^ERROR .* - line +(\d+): (.),", out, re.M)]
        fatal = re.search(r"^Fatal Error -- (.*)$", out, re.M)
        with open(os.path.join(d, "prog.prn"), "rb") as f:
            prn = f.read().decode("latin-1").replace("\r\n", "\n")
        return errors, fatal and fatal.group(1), prn
    finally:
        shutil.rmtree(d, ignore_errors=True)


def steps_of(doc):
    return {s["name"]: s for s in doc["steps"]}


def check_nodevice(doc):
    s = steps_of(doc)
    offered = list(s["offer"]["offered"])
    check(offered == ["insert .DEVICE ZEV5602 before line 2", "insert .DEVICE ZEV5501 before line 2"],
          "nodevice.asm: the fatal error gets one fix per device", offered)
    errors, fatal, _ = korva(s["fix"]["text"])
    check(errors == [] and fatal is None and s["fix"]["text"].split("\n")[1] == ".DEVICE ZEV5501",
          "nodevice.asm: eglot applies the fix, and korva is content", s["fix"]["text"])


def check_mix(doc):
    s = steps_of(doc)
    text = MIX
    errors, _, _ = korva(text)
    check(len(errors) == 4, "mix.asm: four errors to mend", errors)
    for k, (line, title) in enumerate(MIX_STEPS):
        r = s["fix %d" % k]
        offered = list(r.get("offered", []))
        check(any(t.startswith(title) for t in offered), "mix.asm: eglot offers '%s'" % title,
              offered)
        after, fatal, _ = korva(r["text"])
        check(fatal is None and len(after) == len(errors) - 1 and set(after) <= set(errors),
              "mix.asm: '%s' mends one error and makes none" % title, (errors, after, r["text"]))
        shown = [d for d in r["diagnostics"] if d["severity"] == 1]
        check(len(shown) == len(after), "mix.asm: the diagnostics after '%s' are korva's" % title,
              (shown, after))
        errors = after
    # The command of the room lens: eglot shows the label blocks as a message.
    message = s["blocks"].get("message") or ""
    _, _, prn = korva(s["blocks"]["text"])
    total = sum(len(row[16:28].split()) for row in prn.split("\n")
                if re.match(r"^.{9}[0-9A-F]{4}", row) and row[16:28].strip())
    check(message.startswith("Label blocks of mix.asm")
          and re.search(r"\bLOOP\s+%d bytes\s+line 3$" % total, message, re.M),
          "mix.asm: the label blocks come as a message, LOOP's block holding every byte of "
          "korva's listing", message)


def main():
    emacs = need("emacs", "emacs-nox")
    found = sorted(glob.glob("/usr/share/emacs/site-lisp/elpa/eglot-*/eglot.el"))
    if not found:
        need("/usr/share/emacs/site-lisp/elpa/eglot/eglot.el", "elpa-eglot")
    eglot_dir = os.path.dirname(found[-1])
    work = tempfile.mkdtemp(prefix="korva-eglot-")
    try:
        files = {}
        for name, text in [("nodevice", NODEVICE), ("mix", MIX)]:
            files[name] = os.path.join(work, name + ".asm")
            with open(files[name], "w") as f:
                f.write(text)
        plan = {
            "eglot": eglot_dir,
            "server": [SERVER, "--korva", KORVA],
            "out": os.path.join(work, "out.json"),
            "docs": [
                {"file": files["nodevice"], "steps": [
                    {"kind": "code_action", "name": "offer", "line": 1},
                    {"kind": "code_action", "name": "fix", "line": 1,
                     "pick": "insert .DEVICE ZEV5501"}]},
                {"file": files["mix"], "steps": [
                    {"kind": "code_action", "name": "fix %d" % k, "line": line, "pick": title}
                    for k, (line, title) in enumerate(MIX_STEPS)] + [
                    {"kind": "command", "name": "blocks", "command": "korva.labelBlocks"}]},
            ],
        }
        with open(os.path.join(work, "plan.json"), "w") as f:
            json.dump(plan, f)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        env = dict(os.environ, KORVA_EGLOT_PLAN=os.path.join(work, "plan.json"), HOME=work,
                   TMPDIR=tmp)
        p = subprocess.run([emacs, "--batch", "-Q", "-l", os.path.join(HERE, "eglot_client.el")],
                           cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=240)
        print(p.stdout.decode("utf-8", "replace")[-3000:])
        try:
            with open(plan["out"]) as f:
                out = json.load(f)
        except (OSError, ValueError) as e:
            check(False, "Emacs wrote its record", e)
            return
        check("error" not in out, "eglot ran every step", out.get("error"))
        check(p.returncode == 0, "Emacs exits 0", p.returncode)
        # eglot kills the server right after exit: shutdown's answer came after its files went.
        check(os.listdir(tmp) == [], "the server leaves no file behind", os.listdir(tmp))
        docs = {os.path.basename(d["file"]): d for d in out.get("docs", [])}
        if "nodevice.asm" in docs:
            check_nodevice(docs["nodevice.asm"])
        if "mix.asm" in docs:
            check_mix(docs["mix.asm"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
print("%d check(s) failed" % len(failures) if failures else "every check passed")
sys.exit(1 if failures else 0)
