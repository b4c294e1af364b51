#!/usr/bin/env python3
"""korva-lsp in a real editor: headless Neovim with its built-in LSP client, configured by
editors/nvim/lua/korva.lua as the manual shows, opens sources with and without errors and
asks what a user would. Every answer is checked against what korva itself writes for the
same text (console, listing, hex), run here beside the editor.

usage: test_nvim.py KORVA_LSP KORVA"""

import atexit
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from tools import need  # noqa: E402

SERVER, KORVA = (os.path.abspath(a) for a in sys.argv[1:3])

GOOD = """\
; good.asm - a clean program
.DEVICE ZEV5602
LIMIT   EQU     10H
START:  LD      A,#LIMIT
LOOP:   DEC     A
        IFEQ    A,#0
        JP      DONE
        JP      LOOP
DONE:   JMP     START           ; back to START
TABLE:  DB      1,2,LIMIT
        END
"""

BAD = """\
; bad.asm - errors on three lines
.DEVICE ZEV5602
START:  JMP     NOWHERE
        LD      A,#300
        JP      START
        NOP     5
        END
"""

FATAL = """\
.DEVICE ZEV9999
        NOP
        END
"""

# Badly spaced, in CR LF, with tabs, a letter above 0x7F in a comment and one in a string
# (two bytes in UTF-8, one unit in UTF-16) before a symbol.
UGLY = ".DEVICE ZEV5602\r\nLIMIT EQU 10H\r\nSTART: LD A,#LIMIT ; caf\u00e9\r\n   NOP\r\n" \
       "LOOP:\tDEC A ;count\r\n\tJP LOOP\r\n\tDB \"\u00e9\",LIMIT\r\n  END\r\n"

# Accepted by korva without a word, but almost certainly mistakes: a mnemonic in column 1 (a
# label), a byte that korva drops from a string, data written over data. The last warning is
# switched off in the editor's initializationOptions.
WARN = '.DEVICE ZEV5602\nNOP\n        DB      "A\x7fB"\n        ORG     0800H\n        DB      5\n' \
       '        END\n'
WARNINGS = {"dataOverlap": False}

# Errors that each have a fix, taken one after the other through the editor's code actions.
FIX = """\
; fix.asm - a fix for each error
.DEVICE ZEV5602
COUNT   EQU     10H
START:  LD      A,#COUNT
LOOP:   DEC     A
        IFEQ    A,#0
        JP      DONE
        JP      LOOPP
        NOP     0
        JMP     START
        ORG     0900H
DONE:   JMP     START
"""
FIX_STEPS = [  # (the line's start, the title of the action taken)
    ("        JP      DONE", "use JMP (+2 bytes, +3 cycles)"),
    ("        JP      LOOPP", "change LOOPP to LOOP"),
    ("        NOP     0", "make '0' a comment"),
    ("DONE:", "append END"),
    ("        JMP     START", "use JP (saves 2 bytes and 3 cycles)"),
]

# Two jumps too far for JP: "fix all in file" makes both JMP.
FAR = """\
.DEVICE ZEV5501
START:  JP      AWAY
        JP      AWAY
        ORG     0E00H
AWAY:   JMP     START
        END
"""

# Formatting columns other than the defaults, to see the editor's initializationOptions
# reach the server.
FORMAT = {"mnemonicColumn": 10, "operandColumn": 18, "commentColumn": 34}

# Semantic tokens, folding, selection ranges and the call hierarchy: the fixture carries what
# the server must give in its comments (tests/lsp/structure.asm says how).
with open(os.path.join(HERE, "structure.asm"), encoding="utf-8") as _f:
    STRUCTURE = _f.read()

# The chapter "Editors" quotes what the server shows for its example source; each quote is
# asked for here at the word it is about, so the chapter cannot drift from the server.
CHAPTER = open(os.path.join(ROOT, "docs", "editors.md"), encoding="utf-8").read()
BLINK = re.search(r"```asm\n(.*?)```", CHAPTER, re.S).group(1)


def in_chapter(quote):
    """The quote stands in the chapter, whatever the line breaks there."""
    return re.sub(r"\s+", " ", quote) in re.sub(r"\s+", " ", CHAPTER)


HOVER_QUOTES = [  # (start of the line, the word, what the hover shows)
    ("        JP      DONE", "JP", "0805  E1  1 cycle"),
    ("LIMIT", "LIMIT", "LIMIT: EQU 0010H (16), defined on line 2"),
    ("START", "A", "A: register (accumulator)"),
    (".DEVICE", "ZEV5602", "ZEV5602: program memory 0800H to 0FFFH (2048 bytes)"),
    ("LIMIT", "10H", "10H: 0010H, 16, 10000B"),
    ("START", "LD", "LD A,#i    51 i    2 cycles"),
    ("START", "LD", "† the operand must begin with a number, a symbol or a special-register "
                    "name, not with (, -, $ or a string"),
]

failures = []
scratch = []  # directories removed at the end
atexit.register(lambda: [shutil.rmtree(d, ignore_errors=True) for d in scratch])


def scratch_dir():
    d = tempfile.mkdtemp(prefix="korva-nvim-")
    scratch.append(d)
    return d


def check(cond, what, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else "\n     " + str(detail)[:1500]))
    if not cond:
        failures.append(what)


# ---- What korva writes --------------------------------------------------------------

class Run:
    """korva run on a text in a directory of its own."""

    def __init__(self, text, name="prog"):
        self.dir = scratch_dir()
        with open(os.path.join(self.dir, name + ".asm"), "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        p = subprocess.run([KORVA, name], cwd=self.dir, stdout=subprocess.PIPE, timeout=60)
        self.status = p.returncode
        self.out = p.stdout.decode("latin-1")

        def read(ext):
            try:
                with open(os.path.join(self.dir, name + ext), "rb") as f:
                    return f.read().decode("latin-1")
            except OSError:
                return ""

        self.prn = read(".prn")
        self.hex = read(".hex")

    def errors(self):
        """(0-based line, letter, message) of each ERROR line, in console order."""
        return [(int(m.group(1)) - 1, m.group(2), m.group(3))
                for m in re.finditer(r"^ERROR .* - line +(\d+): (.), (.*?)\r?$", self.out, re.M)]

    def fatal(self):
        m = re.search(r"^Fatal Error -- (.*?)\r?$", self.out, re.M)
        return m.group(1) if m else None

    def rows(self):
        """The listing's rows up to the totals: (letter, cycles, address, bytes, text)."""
        rows = []
        for row in self.prn.replace("\r\n", "\n").split("\n"):
            if row.startswith("TOTAL BYTES") or row == "":
                break
            rows.append((row[0:4].strip(), row[4:9].strip(), row[9:13].strip(),
                         row[16:28].split(), row[28:]))
        return rows

    def symbols(self):
        tail = self.prn.replace("\r\n", "\n").split("\f")[1] if "\f" in self.prn else ""
        return re.findall(r"([0-9a-f]{4})   (\S+)", tail)

    def hex_addresses(self):
        addrs = set()
        for rec in self.hex.split():
            if rec.startswith(":") and rec[7:9] == "00":
                n, a = int(rec[1:3], 16), int(rec[3:7], 16)
                addrs.update(range(a, a + n))
        return addrs


def code_words(line):
    """(column, word) of the names on a line outside its comment and quoted strings."""
    code = re.sub(r"\"[^\"]*\"?|'[^']*'?", lambda m: " " * len(m.group(0)), line.split(";")[0])
    return [(m.start(), m.group(0)) for m in re.finditer(r"[A-Za-z_][A-Za-z0-9_]*", code)]


def occurrences(text, name):
    return sorted((i, c) for i, line in enumerate(text.split("\n"))
                  for c, w in code_words(line) if w == name)


def locations(result):
    if result is None:
        return []
    if isinstance(result, dict):
        result = [result]
    return sorted((l.get("range", l.get("targetSelectionRange"))["start"]["line"],
                   l.get("range", l.get("targetSelectionRange"))["start"]["character"])
                  for l in result)


def shows_row(text, addr, data, cycles):
    """A line of the hover gives the listing row's address, bytes and cycles."""
    return any(addr in l.upper() and " ".join(data) in l.upper()
               and re.search(r"\b%s\s*cycles?\b" % cycles, l) for l in text.split("\n"))


def listing_lines(listing):
    """A listing's lines, from its text or from the lines of a buffer, without the empty
    lines at its end."""
    if isinstance(listing, str):
        listing = listing.replace("\r\n", "\n").split("\n")
    listing = list(listing or [])
    while listing and listing[-1] == "":
        listing.pop()
    return listing


def hover_text(result):
    if not result:
        return ""
    c = result.get("contents")
    if isinstance(c, dict):
        return c.get("value", "")
    if isinstance(c, list):
        return "\n".join(x if isinstance(x, str) else x.get("value", "") for x in c)
    return c or ""


def labels(result):
    items = result.get("items", []) if isinstance(result, dict) else (result or [])
    return {i["label"].upper() for i in items}


def hints(diags):
    """The server's hints: (0-based line, code, message, tagged unnecessary)."""
    return [(d["line"], d.get("code"), d["message"]) for d in diags if d.get("severity") == 4]


def not_hints(diags):
    return [d for d in diags if d.get("severity") != 4]


def korva_diags(diags):
    return [(d["line"], d.get("code"), d["message"]) for d in diags if d.get("source") == "korva"
            and d.get("code") is not None]


def position_of(text, line, word, nth=0):
    cols = [c for c, w in code_words(text.split("\n")[line]) if w == word]
    return {"line": line, "character": cols[nth] + 1}


def line_of(text, prefix):
    return next(i for i, l in enumerate(text.split("\n")) if l.startswith(prefix))


# ---- The plan --------------------------------------------------------------------

def req(name, method, **params):
    return {"kind": "request", "name": name, "method": method, "params": params}


def chapter_steps():
    steps = []
    for i, (prefix, word, _) in enumerate(HOVER_QUOTES):
        line = line_of(BLINK, prefix)
        col = re.search(r"(?<![\w#])%s\b" % re.escape(word), BLINK.split("\n")[line]).start()
        steps.append(req("hover %d" % i, "textDocument/hover",
                         position={"line": line, "character": col}))
    lines = BLINK.split("\n")
    start, done = line_of(BLINK, "START"), line_of(BLINK, "DONE")
    jp_done = line_of(BLINK, "        JP      DONE")
    steps += [
        req("code lens", "textDocument/codeLens"),
        req("measure", "korva/measure",
            range={"start": {"line": start, "character": 0},
                   "end": {"line": done, "character": len(lines[done])}}),
        {"kind": "lens", "name": "lens run", "line": line_of(BLINK, ".DEVICE")},
        {"kind": "code_action", "name": "hint", "line": line_of(BLINK, "DONE")},
        {"kind": "edit", "name": "error", "first": jp_done, "last": jp_done + 1,
         "lines": ["        JP      DONEX"]},
    ]
    return steps


def check_chapter(doc):
    s = steps_of(doc)
    for i, (_, word, quote) in enumerate(HOVER_QUOTES):
        text = hover_text(s["hover %d" % i].get("result"))
        check(in_chapter(quote) and quote in text,
              "the chapter's hover on %s: %s" % (word, quote), text)
    titles = [(l.get("command") or {}).get("title", "") for l in s["code lens"].get("result") or []]
    m = re.search(r'"([\d,]+ of [\d,]+\s+bytes,[^"]*)"', CHAPTER)
    check(m and re.sub(r"\s+", " ", m.group(1)) in titles, "the chapter's code lens",
          (m and m.group(1), titles))
    m = s["measure"].get("result") or {}
    quoted = "%s bytes and %s cycles, %04X to %04X" % (
        m.get("bytes"), m.get("cycles"), m.get("firstAddress") or 0, m.get("lastAddress") or 0)
    check(in_chapter(quoted), "the chapter's meter", quoted)
    got = [(l + 1, c, msg) for l, c, msg in korva_diags(s["error"]["diagnostics"])]
    check(len(got) == 1 and in_chapter('on line %d `%s` "%s"' % got[0]),
          "the chapter's diagnostic", got)
    hint = [m for _, c, m in hints(s["open"]["diagnostics"] if "open" in s else
                                   s["hover 0"]["diagnostics"]) if c == "shortJump"]
    check(len(hint) == 1 and in_chapter(hint[0]), "the chapter's hint", hint)
    offered = s["hint"].get("offered") or []
    check(offered and all(in_chapter("**%s**" % t) for t in offered), "the chapter's fix", offered)
    rows = [l for l in s["lens run"].get("shown_lines", []) if re.search(r"bytes?\s+line \d+$", l)]
    check(rows and all(in_chapter(r) for r in rows) and in_chapter(s["lens run"]["shown_lines"][1]),
          "the chapter's label blocks", s["lens run"].get("shown_lines"))


# ---- Semantic tokens, folding, selection ranges, call hierarchy ------------------------

def comment_of(line):
    """Where the fixture line's comment starts (its strings hold no blank before a
    semicolon), or None."""
    m = re.search(r"(^|\s);", line)
    return m.end() - 1 if m else None


def expected(line):
    """What the fixture's line says: its tokens after the arrow, its fold markers, the names
    after in: and out:."""
    e = {"tokens": [], "in": [], "out": [], "folds": []}
    m = comment_of(line)
    if m is None:
        return e
    c = line[m + 1:]
    if "=>" in c:
        c, t = c.split("=>", 1)
        e["tokens"] = t.split()
    into = None
    for w in c.split():
        if w in ("in:", "out:"):
            into = e[w[:-1]]
        elif w in ("[label", "[comment", "]"):
            e["folds"].append(w)
            into = None
        elif into is not None and w != "-":
            into.append(w)
    return e


def decode_tokens(result, legend):
    """(line, character, length, 'type.modifier...') of a semanticTokens answer."""
    data, out, line, ch = (result or {}).get("data", []), [], 0, 0
    for i in range(0, len(data) - 4, 5):
        dl, ds, n, t, m = data[i:i + 5]
        line, ch = line + dl, ds if dl else ch + ds
        mods = [x for k, x in enumerate(legend["tokenModifiers"]) if m >> k & 1]
        out.append((line, ch, n, ".".join([legend["tokenTypes"][t]] + mods)))
    return out


def structure_steps():
    lines = STRUCTURE.split("\n")
    nope = line_of(STRUCTURE, "        LD      A,#LIMIT+NOPE")
    return [
        {"kind": "diagnostics", "name": "open"},
        req("tokens", "textDocument/semanticTokens/full"),
        req("tokens range", "textDocument/semanticTokens/range",
            range={"start": {"line": nope, "character": 3},
                   "end": {"line": nope + 1, "character": 1}}),
        req("folds", "textDocument/foldingRange"),
        req("selection", "textDocument/selectionRange",
            positions=[{"line": nope, "character": lines[nope].index("LIMIT") + 1}]),
        {"kind": "calls", "name": "incoming TWICE", "direction": "incoming",
         "position": {"line": line_of(STRUCTURE, "TWICE:"), "character": 1}},
        {"kind": "calls", "name": "incoming INIT", "direction": "incoming",
         "position": position_of(STRUCTURE, line_of(STRUCTURE, "        JSR     INIT"), "INIT")},
        {"kind": "calls", "name": "outgoing MAIN", "direction": "outgoing",
         "position": {"line": line_of(STRUCTURE, "MAIN:"), "character": 2}},
    ]


def check_structure(doc):
    s = steps_of(doc)
    lines = STRUCTURE.split("\n")
    run = Run(STRUCTURE)
    nope = line_of(STRUCTURE, "        LD      A,#LIMIT+NOPE")
    check([(l, c) for l, c, _ in korva_diags(s["open"]["diagnostics"])] == [(nope, "U")]
          and [(l, c) for l, c, _ in run.errors()] == [(nope, "U")],
          "structure.asm: korva's one error, U on the line with NOPE", s["open"]["diagnostics"])
    caps = doc.get("capabilities") or {}
    legend = (caps.get("semanticTokensProvider") or {}).get("legend")
    check(legend is not None and caps.get("foldingRangeProvider") is True
          and caps.get("selectionRangeProvider") is True
          and caps.get("callHierarchyProvider") is True,
          "the server offers semantic tokens, folding, selection ranges and call hierarchy", caps)
    if not legend:
        return
    tokens = decode_tokens(s["tokens"].get("result"), legend)
    wrong = []
    for n, line in enumerate(lines):
        got = [t for l, c, k, t in tokens if l == n and t != "comment"]
        comment = [line[c:c + k] for l, c, k, t in tokens if l == n and t == "comment"]
        want_comment = [line[comment_of(line):]] if comment_of(line) is not None else []
        if got != expected(line)["tokens"] or comment != want_comment:
            wrong.append((n + 1, got, comment))
    check(tokens and not wrong, "semantic tokens through Neovim: each line's as its comment says",
          wrong)
    part = decode_tokens(s["tokens range"].get("result"), legend)
    check(part == [t for t in tokens if nope <= t[0] <= nope + 1],
          "semantic tokens of a range: those of the lines it touches", part)

    folds, stack = [], []
    for n, line in enumerate(lines):
        for f in expected(line)["folds"]:
            if f == "]":
                first, kind = stack.pop()
                folds.append((first, n, kind))
            else:
                stack.append((n, "comment" if f == "[comment" else None))
    got = sorted((f["startLine"], f["endLine"], f.get("kind"))
                 for f in s["folds"].get("result") or [])
    check(got == sorted(folds), "folding ranges: the label blocks and the comment runs", got)

    def offset(p):  # the fixture is ASCII: characters are bytes
        return sum(len(l) + 1 for l in lines[:p["line"]]) + p["character"]

    chain, r = [], ((s["selection"].get("result") or [None])[0])
    while r:
        chain.append(STRUCTURE[offset(r["range"]["start"]):offset(r["range"]["end"])])
        r = r.get("parent")
    main, jmp = line_of(STRUCTURE, "MAIN:"), line_of(STRUCTURE, "        JMP     MAIN")
    want = ["LIMIT", "#LIMIT+NOPE", "LD      A,#LIMIT+NOPE", lines[nope],
            "\n".join(lines[main:jmp + 1])]
    check(chain == want, "selection ranges: word, operand, statement, line, label block", chain)

    def calls(step, label):
        items = s[step].get("result") or []
        want_names = expected(lines[line_of(STRUCTURE, label + ":")])[
            "in" if step.startswith("incoming") else "out"]
        sites = [(i["lnum"] - 1, i["col"] - 1) for i in items]
        check([i["text"] for i in items] == want_names
              and all(re.match(r"\s+JSR\s+\S", lines[l]) and c == len(re.match(
                  r"\s+JSR\s+", lines[l]).group(0)) for l, c in sites),
              "call hierarchy through Neovim's client, %s: %s at the JSR operands"
              % (step, " ".join(want_names)), items)

    calls("incoming TWICE", "TWICE")
    calls("incoming INIT", "INIT")
    calls("outgoing MAIN", "MAIN")


def structure_chapter_steps():
    """The chapter's semantic tokens, fold and selection on its example."""
    done = line_of(BLINK, "DONE")
    return [
        req("chapter tokens", "textDocument/semanticTokens/full"),
        req("chapter folds", "textDocument/foldingRange"),
        req("chapter selection", "textDocument/selectionRange",
            positions=[position_of(BLINK, done, "START")]),
    ]


def check_structure_chapter(doc, calls_doc):
    s = steps_of(doc)
    lines = BLINK.split("\n")
    legend = ((doc.get("capabilities") or {}).get("semanticTokensProvider") or {}).get("legend")
    start = line_of(BLINK, "START")
    m = re.search(r"`(START:[^`]*)` gives `([^`]*)`", CHAPTER)
    got = [t for l, _, _, t in decode_tokens(s["chapter tokens"].get("result"), legend or {
        "tokenTypes": [], "tokenModifiers": []}) if l == start and t != "comment"]
    check(m and lines[start].startswith(m.group(1)) and got == m.group(2).split(),
          "the chapter's semantic tokens", (m and m.group(0), got))
    folds = [(f["startLine"] + 1, f["endLine"] + 1) for f in s["chapter folds"].get("result") or []]
    m = re.search(r"block of `LOOP` folds lines (\d+) to (\d+)", CHAPTER)
    check(m and folds == [(int(m.group(1)), int(m.group(2)))], "the chapter's fold", folds)
    chain, r = [], ((s["chapter selection"].get("result") or [None])[0])
    while r:
        a, b = r["range"]["start"], r["range"]["end"]
        chain.append(lines[a["line"]][a["character"]:b["character"]] if a["line"] == b["line"]
                     else None)
        r = r.get("parent")
    done = lines[line_of(BLINK, "DONE")]
    m = re.search(r"first `(\w+)`, then `([^`]*)`, then the whole line", CHAPTER)
    check(m and chain == [m.group(1), m.group(2), done], "the chapter's selection", chain)
    items = steps_of(calls_doc)["incoming DELAY"].get("result") or []
    example = open(calls_doc["file"]).read().split("\n")
    check(in_chapter("the incoming calls of `DELAY` are the two `JSR DELAY` in the block of `LOOP`")
          and [i["text"] for i in items] == ["LOOP", "LOOP"]
          and all(re.match(r"\s+JSR\s+DELAY", example[i["lnum"] - 1]) for i in items),
          "the chapter's call hierarchy on examples/blink5602.asm", items)


def main():
    nvim = need("nvim", "neovim")
    work = scratch_dir()
    files = {}
    for name, text in [("good", GOOD), ("bad", BAD), ("fatal", FATAL), ("ugly", UGLY),
                       ("warn", WARN), ("blink", BLINK), ("fix", FIX), ("far", FAR),
                       ("structure", STRUCTURE),
                       ("blink5602", open(os.path.join(ROOT, "examples", "blink5602.asm")).read())]:
        files[name] = os.path.join(work, name + ".asm")
        with open(files[name], "wb") as f:
            f.write(text.encode("utf-8"))

    g = GOOD
    start_line, loop_line, done_line = line_of(g, "START"), line_of(g, "LOOP"), line_of(g, "DONE")
    table_line = line_of(g, "TABLE")
    jp_done = line_of(g, "        JP      DONE")
    jp_loop = line_of(g, "        JP      LOOP")
    good_steps = [
        {"kind": "diagnostics", "name": "open"},
        req("hover statement", "textDocument/hover",
            position={"line": jp_done, "character": 9}),
        req("hover symbol", "textDocument/hover", position=position_of(g, table_line, "LIMIT")),
        req("definition", "textDocument/definition", position=position_of(g, table_line, "LIMIT")),
        req("references", "textDocument/references", position=position_of(g, done_line, "START"),
            context={"includeDeclaration": True}),
        req("highlight", "textDocument/documentHighlight",
            position=position_of(g, jp_loop, "LOOP")),
        req("symbols", "textDocument/documentSymbol"),
        req("complete mnemonic", "textDocument/completion",
            position={"line": line_of(g, "        IFEQ"), "character": 9}),
        req("complete operand", "textDocument/completion",
            position={"line": jp_done, "character": 16}),
        req("complete device", "textDocument/completion",
            position={"line": 1, "character": len(".DEVICE ")}),
        req("signature", "textDocument/signatureHelp",
            position={"line": line_of(g, "        IFEQ"), "character": 17}),
        req("code lens", "textDocument/codeLens"),
        {"kind": "lens", "name": "lens run", "line": 1},
        req("measure", "korva/measure",
            range={"start": {"line": start_line, "character": 0},
                   "end": {"line": done_line, "character": len(g.split("\n")[done_line])}}),
        req("listing", "korva/listing"),
        {"kind": "listing", "name": "listing buffer"},
        {"kind": "edit", "name": "edit error", "first": jp_loop, "last": jp_loop + 1,
         "lines": ["        JP      NOWHERE"]},
        {"kind": "edit", "name": "edit back", "first": jp_loop, "last": jp_loop + 1,
         "lines": ["        JP      LOOP"]},
    ]
    for bad_name in ["LD", "1X", "START", "A"]:
        good_steps.append({"kind": "rename", "name": "rename to " + bad_name,
                           "params": {"position": position_of(g, jp_loop, "LOOP"),
                                      "newName": bad_name}})
    good_steps += [
        {"kind": "rename", "name": "rename", "params": {
            "position": position_of(g, jp_loop, "LOOP"), "newName": "AGAIN"}},
        {"kind": "format", "name": "format"},
        {"kind": "format", "name": "format again"},
    ]
    plan = {
        "rtp": os.path.join(ROOT, "editors", "nvim"),
        "out": os.path.join(work, "out.json"),
        "setup": {"cmd": [SERVER], "init_options": {"format": FORMAT, "warnings": WARNINGS}},
        "docs": [
            {"file": files["good"], "steps": good_steps},
            {"file": files["bad"], "steps": [{"kind": "diagnostics", "name": "open"}]},
            {"file": files["fatal"], "steps": [{"kind": "diagnostics", "name": "open"}]},
            {"file": files["ugly"], "steps": [
                req("hover statement", "textDocument/hover",
                    position={"line": 4, "character": 7}),
                req("definition after a wide letter", "textDocument/definition",
                    position={"line": 6, "character": UGLY.split("\r\n")[6].index("LIMIT")}),
                {"kind": "format", "name": "format"}]},
            {"file": files["warn"], "steps": [{"kind": "diagnostics", "name": "open"}]},
            {"file": files["blink"], "steps": structure_chapter_steps() + chapter_steps()},
            {"file": files["fix"], "steps": fix_steps()},
            {"file": files["far"], "steps": [
                {"kind": "code_action", "name": "offer", "line": 1},
                {"kind": "code_action", "name": "fix all", "line": 1,
                 "pick": "fix all in file"}]},
            {"file": files["structure"], "steps": structure_steps()},
            {"file": files["blink5602"], "steps": [
                {"kind": "calls", "name": "incoming DELAY", "direction": "incoming",
                 "position": {"line": line_of(open(files["blink5602"]).read(), "DELAY:"),
                              "character": 1}}]},
        ],
    }
    with open(os.path.join(work, "plan.json"), "w") as f:
        json.dump(plan, f)

    env = dict(os.environ, KORVA_NVIM_PLAN=os.path.join(work, "plan.json"),
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_STATE_HOME=os.path.join(work, "state"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    p = subprocess.run([nvim, "--headless", "-u", "NONE", "-i", "NONE", "-n",
                        "-c", "luafile " + os.path.join(HERE, "nvim_client.lua")],
                       cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=240)
    print(p.stdout.decode("utf-8", "replace")[-2000:])
    try:
        with open(plan["out"]) as f:
            out = json.load(f)
    except (OSError, ValueError) as e:
        check(False, "Neovim wrote its record", e)
        return
    check("error" not in out, "the editor ran every step", out.get("error"))
    check(p.returncode == 0, "Neovim exits 0", p.returncode)
    print("Neovim %(major)d.%(minor)d.%(patch)d" % out["version"])
    docs = {os.path.basename(d["file"]): d for d in out["docs"]}
    if "good.asm" in docs:
        check_good(docs["good.asm"])
    if "bad.asm" in docs:
        check_errors(docs["bad.asm"], BAD)
    if "fatal.asm" in docs:
        check_errors(docs["fatal.asm"], FATAL)
    if "ugly.asm" in docs:
        check_ugly(docs["ugly.asm"])
    if "warn.asm" in docs:
        check_warnings(docs["warn.asm"])
    if "blink.asm" in docs:
        check_chapter(docs["blink.asm"])
    if "fix.asm" in docs:
        check_fixes(docs["fix.asm"])
    if "far.asm" in docs:
        check_fix_all(docs["far.asm"])
    check("structure.asm" in docs and "blink5602.asm" in docs,
          "the editor opened structure.asm and blink5602.asm")
    if "structure.asm" in docs:
        check_structure(docs["structure.asm"])
    if "blink.asm" in docs and "blink5602.asm" in docs:
        check_structure_chapter(docs["blink.asm"], docs["blink5602.asm"])
    exits = out.get("exits", [])
    check(len(exits) == 1 and exits[0]["code"] == 0 and exits[0]["signal"] == 0,
          "the server ends with status 0 after shutdown and exit", exits)


class Steps(dict):
    """The records of a document's steps by name; a step the editor never reached reads as
    an empty record (its checks fail)."""

    def __missing__(self, name):
        return {"lines": [], "diagnostics": []}


def steps_of(doc):
    return Steps((s["name"], s) for s in doc["steps"])


def check_errors(doc, text):
    run = Run(text)
    s = steps_of(doc)["open"]
    got = korva_diags(s["diagnostics"])
    want = [(l, letter, msg) for l, letter, msg in run.errors()]
    name = os.path.basename(doc["file"])
    check([(l, c) for l, c, _ in got] == [(l, c) for l, c, _ in want],
          name + ": a diagnostic on each line korva reports, its letter as the code",
          (got, want, run.out))
    check(len(got) == len(want)
          and all(g[2] == w[2] or g[2].startswith(w[2] + ": ") for g, w in zip(got, want)),
          name + ": the diagnostics carry korva's messages, the detail after them", (got, want))
    check(all(d["severity"] == 1 for d in s["diagnostics"] if d["source"] == "korva"),
          name + ": korva's errors are errors")
    if run.fatal():
        fatal = [d for d in s["diagnostics"] if run.fatal() in d["message"]]
        check(len(fatal) == 1 and fatal[0]["source"] == "korva",
              name + ": the fatal error is a diagnostic with korva's message",
              (s["diagnostics"], run.out))


def check_good(doc):
    g = GOOD
    s = steps_of(doc)
    run = Run(g)
    rows = run.rows()
    lines = g.split("\n")
    check(doc["filetype"] == "korva", "good.asm: *.asm gets the filetype korva")
    check(doc["offset_encoding"] in ("utf-16", "utf-8"), "an offset encoding both sides know",
          doc["offset_encoding"])
    # The mapping used below: one listing row for each source line of this text.
    check([r[4] for r in rows] == lines[:len(rows)], "good.asm: one listing row per line")
    check(not_hints(s["open"]["diagnostics"]) == [] and run.errors() == [],
          "good.asm: no errors or warnings for a clean run", s["open"]["diagnostics"])
    check(hints(s["open"]["diagnostics"]) == [
        (line_of(g, "DONE"), "shortJump", "START is -%d bytes away as JP would see it, within "
         "JP's reach (-30..+32): JP saves 2 bytes and 3 cycles" % (
             int(rows[line_of(g, "DONE")][2], 16) - int(rows[line_of(g, "START")][2], 16))),
        (line_of(g, "TABLE"), "unusedLabel", "TABLE is not referenced in this source")],
          "good.asm: the hints, a JMP that JP reaches and a label nothing references",
          s["open"]["diagnostics"])
    check_unused(g, s["open"]["diagnostics"], run)

    # Hover on a statement: its address, bytes and cycles from the listing.
    jp_done = line_of(g, "        JP      DONE")
    _, cycles, addr, data, _ = rows[jp_done]
    text = hover_text(s["hover statement"].get("result"))
    check(shows_row(text, addr, data, cycles),
          "hover on a statement shows its address %s, bytes %s and %s cycles"
          % (addr, " ".join(data), cycles), text)

    # Hover on a symbol: its value in hex and decimal.
    value = dict((n, v) for v, n in run.symbols())["LIMIT"]
    text = hover_text(s["hover symbol"].get("result"))
    check(re.search(r"\b(0*%sH|0x0*%s|\$0*%s)\b" % ((value.lstrip("0").upper(),) * 3), text, re.I)
          and re.search(r"\b%d\b" % int(value, 16), text),
          "hover on LIMIT shows its value %s (%d)" % (value, int(value, 16)), text)

    # Definition, references, highlight.
    limit_line = line_of(g, "LIMIT")
    check(locations(s["definition"].get("result")) == [(limit_line, 0)],
          "definition of LIMIT is its EQU line", s["definition"])
    check(locations(s["references"].get("result")) == occurrences(g, "START"),
          "references of START: every use outside the comment, and the label",
          (s["references"], occurrences(g, "START")))
    check(locations(s["highlight"].get("result")) == occurrences(g, "LOOP"),
          "highlight of LOOP", (s["highlight"], occurrences(g, "LOOP")))

    # Document symbols: the listing's symbol list.
    syms = s["symbols"].get("result") or []
    check(sorted(x["name"] for x in syms) == sorted(n for _, n in run.symbols()),
          "document symbols are the listing's symbols", (syms, run.symbols()))

    # Completion.
    check({"IFEQ", "LD", "JMP", "NOP", "DB", "EQU"} <= labels(s["complete mnemonic"].get("result")),
          "completion in the mnemonic field offers mnemonics and pseudo-operations",
          sorted(labels(s["complete mnemonic"].get("result")))[:60])
    check({n for _, n in run.symbols()} | {"A", "PORTGD"}
          <= labels(s["complete operand"].get("result")),
          "completion in the operand field offers the defined symbols, registers and reserved"
          " words",
          sorted(labels(s["complete operand"].get("result")))[:60])
    check({"ZEV5602", "ZEV5501"} <= labels(s["complete device"].get("result")),
          "completion after .DEVICE offers the devices",
          sorted(labels(s["complete device"].get("result"))))
    sig = s["signature"].get("result") or {}
    check(any("IFEQ" in x.get("label", "").upper() for x in sig.get("signatures", [])),
          "signature help shows the forms of IFEQ", sig)

    # Code lens: the program memory used, as the distinct addresses of the .hex.
    used = len(run.hex_addresses())
    lenses = s["code lens"].get("result") or []
    titles = [(l.get("command") or {}).get("title", "") for l in lenses]
    check(any(t.startswith("%s of 2,048 bytes, %s free; " % (format(used, ","),
                                                          format(2048 - used, ",")))
              for t in titles),
          "code lens shows %d bytes used" % used, titles)
    check_blocks(s["lens run"], run)

    # The meter: distinct addresses and listed cycles of the lines START..DONE.
    start, done = line_of(g, "START"), line_of(g, "DONE")
    addrs, total = set(), 0
    for _, cyc, a, data, _ in rows[start:done + 1]:
        addrs.update(range(int(a, 16), int(a, 16) + len(data)))
        total += int(cyc) if cyc else 0
    m = s["measure"].get("result") or {}
    check((m.get("bytes"), m.get("cycles"), m.get("firstAddress"), m.get("lastAddress"))
          == (len(addrs), total, min(addrs), max(addrs)),
          "korva/measure: %d bytes, %d cycles" % (len(addrs), total), m)

    # The listing: what korva writes, CR LF turned to LF; the editor's listing buffer too.
    lst = s["listing"].get("result") or {}
    want = run.prn.replace("\r\n", "\n")
    check(lst.get("text") == want and lst.get("stale") is False,
          "korva/listing is korva's listing", (lst.get("text", "")[:300], want[:300]))
    check(listing_lines(s["listing buffer"].get("listing")) == listing_lines(want),
          ":KorvaListing shows the listing", s["listing buffer"].get("listing", [])[:5])

    # A change that makes an error, then one that takes it back.
    e = s["edit error"]
    after = Run("\n".join(e["lines"]) + "\n")
    check(listing_lines(e.get("listing")) == listing_lines(after.prn),
          ":KorvaListing follows the change by itself", e.get("listing", [])[:12])
    check(korva_diags(e["diagnostics"])
          and [(l, c) for l, c, _ in korva_diags(e["diagnostics"])]
          == [(l, c) for l, c, _ in after.errors()],
          "diagnostics after a change are korva's for the new text",
          (e["diagnostics"], after.out))
    check(not_hints(s["edit back"]["diagnostics"]) == [], "a clean run clears them",
          s["edit back"]["diagnostics"])

    # Rename: refused for a name that is no valid new symbol, and the buffer left alone.
    for bad in ["LD", "1X", "START", "A"]:
        r = s["rename to " + bad]
        check("error" in r and r["lines"] == lines[:-1],
              "rename to %s is refused with an error" % bad, r.get("error") or r.get("result"))
    r = s["rename"]
    renamed = "\n".join(r["lines"]) + "\n"
    want_text = "\n".join(
        "".join(_rename_line(l, "LOOP", "AGAIN")) for l in g.split("\n"))
    check(renamed == want_text, "rename's edits, applied by the editor, rename every use",
          renamed)
    after = Run(renamed)
    check(after.hex == run.hex and after.errors() == [],
          "the renamed program assembles to the same bytes")

    # Formatting, applied by the editor: columns from initializationOptions, the same program.
    f1, f2 = s["format"], s["format again"]
    formatted = "\n".join(f1["lines"]) + "\n"
    check(formatted != renamed, "formatting changed the text", formatted)
    after = Run(formatted)
    check(after.hex == run.hex and after.errors() == [],
          "the formatted program assembles to the same bytes", formatted)
    nop = [l for l in f1["lines"] if re.match(r"\s+JP\s", l)]
    check(nop and all(l.index("JP") == FORMAT["mnemonicColumn"] for l in nop),
          "mnemonics stand in the column set in initializationOptions", nop)
    check(f2["lines"] == f1["lines"], "formatting a formatted text changes nothing")


def _rename_line(line, old, new):
    out, last = [], 0
    for c, w in code_words(line):
        if w == old:
            out += [line[last:c], new]
            last = c + len(w)
    return out + [line[last:]]


def label_lines(text):
    """(0-based line, label) of the lines whose first column holds a label that is no EQU."""
    out = []
    for i, line in enumerate(text.split("\n")):
        m = re.match(r"([A-Za-z_][A-Za-z0-9_]*):?(\s|$)", line)
        if m and not re.match(r"\S+\s+EQU\b", line, re.I):
            out.append((i, m.group(1)))
    return out


def check_unused(text, diags, run):
    """Each label hinted as unreferenced goes without changing a byte korva writes; each
    other label, renamed where it is defined, leaves korva a name it does not know."""
    unused = {l for l, c, _ in hints(diags) if c == "unusedLabel"}
    lines = text.split("\n")
    for i, name in label_lines(text):
        if i in unused:
            without = lines[:i] + [" " * len(name) + lines[i][len(name):].lstrip(":")] + lines[i + 1:]
            after = Run("\n".join(without))
            check(after.hex == run.hex and after.errors() == run.errors(),
                  "the label %s the editor dims goes without a change korva sees" % name)
        else:
            renamed = lines[:i] + ["Q" + lines[i]] + lines[i + 1:]
            after = Run("\n".join(renamed))
            check(any(c == "U" for _, c, _ in after.errors()),
                  "the label %s, not dimmed, is used: renamed, korva misses it" % name,
                  after.out)


def check_blocks(step, run):
    """The code lens's command shows the label blocks in a read-only document of the
    server's, largest first, each block's bytes counted from korva's listing."""
    check(step.get("shown", "").endswith("-blocks.txt") and step.get("shown_readonly") is True,
          "the lens opens the label blocks read-only", (step.get("shown"), step.get("error")))
    rows, text = run.rows(), None
    labels = label_lines(GOOD)
    want = {}
    seen = set()
    for i, (_, _, addr, data, _) in enumerate(rows):
        if not data:
            continue
        owner = [n for l, n in labels if l <= i]
        key = owner[-1] if owner else ""
        for k in range(len(data)):
            a = int(addr, 16) + k
            if a not in seen:
                seen.add(a)
                want[key] = want.get(key, 0) + 1
    got = {}
    for line in step.get("shown_lines", []):
        m = re.match(r"(\S+)\s+([\d,]+) bytes?\s+line (\d+)$", line)
        if m:
            got[m.group(1)] = int(m.group(2).replace(",", ""))
    check(got == want, "the label blocks agree with korva's listing", (got, want))
    sizes = [n for n in (int(m.group(1).replace(",", "")) for m in
             (re.search(r"\s([\d,]+) bytes?\s+line", l) for l in step.get("shown_lines", []))
             if m)]
    check(sizes == sorted(sizes, reverse=True), "the blocks come largest first", sizes)


def fix_steps():
    steps = [{"kind": "diagnostics", "name": "open"}]
    for k, (prefix, title) in enumerate(FIX_STEPS):
        steps.append({"kind": "code_action", "name": "fix %d" % k, "prefix": prefix,
                      "line": line_of(FIX, prefix), "pick": title})
    return steps


def check_fixes(doc):
    """Each action the editor takes mends its error, as korva's run of the new text says,
    and leaves no error korva did not report before."""
    s = steps_of(doc)
    text = FIX
    errors = Run(text).errors()
    check(len(errors) == 4, "fix.asm: four errors to mend", errors)
    for k, (prefix, title) in enumerate(FIX_STEPS):
        r = s["fix %d" % k]
        offered = r.get("offered") or []
        check(any(t.startswith(title) for t in offered),
              "fix.asm: the editor offers '%s'" % title, (offered, r.get("error")))
        new = "\n".join(r["lines"]) + "\n"
        after = Run(new)
        check(len(after.errors()) == max(len(errors) - 1, 0) and after.fatal() is None,
              "fix.asm: '%s' mends one error and makes none" % title, (errors, after.out, new))
        check(set(m for _, _, m in after.errors()) <= set(m for _, _, m in errors),
              "fix.asm: after '%s' korva reports nothing it did not before" % title)
        text, errors = new, after.errors()
    final = Run(text)
    check(final.errors() == [] and final.status == 0, "fix.asm: every error mended", final.out)
    shorter = len(Run(re.sub(r"\bJP(\s+START)$", r"JMP\1", text, flags=re.M)).hex_addresses())
    check(len(final.hex_addresses()) == shorter - 2, "fix.asm: JP saved two bytes")


def check_fix_all(doc):
    s = steps_of(doc)
    offered = s["offer"].get("offered") or []
    check(any(t.startswith("use JMP") for t in offered)
          and any(t.startswith("fix all in file: use JMP for 2 jumps") for t in offered),
          "far.asm: one fix for the line, and fix all in file", offered)
    new = "\n".join(s["fix all"]["lines"]) + "\n"
    after = Run(new)
    check(after.errors() == [] and len(re.findall(r"\bJMP\s+AWAY$", new, re.M)) == 2,
          "far.asm: fix all in file makes both jumps JMP, and korva is content", (new, after.out))


def check_warnings(doc):
    run = Run(WARN)
    diags = steps_of(doc)["open"]["diagnostics"]
    own = sorted((d["line"], d.get("code")) for d in diags if d.get("source") == "korva-lsp")
    check(run.errors() == [] and run.fatal() is None
          and not [d for d in diags if d.get("source") == "korva"],
          "warn.asm: korva is silent, and so are korva's diagnostics", (diags, run.out))
    check(own == [(1, "mnemonicInColumn1"), (2, "stringBytes")]
          and all(d["severity"] == 2 for d in diags if d.get("source") == "korva-lsp"),
          "the server's own warnings, marked korva-lsp, one switched off by the editor", diags)
    byte = [d for d in diags if d.get("code") == "stringBytes"]
    col = WARN.split("\n")[2].index("\x7f")
    check(byte and (byte[0]["col"], byte[0]["end_col"]) == (col, col + 1),
          "the dropped byte's warning covers that byte", byte)


def check_ugly(doc):
    s = steps_of(doc)
    run = Run(UGLY.encode("utf-8"))
    _, cycles, addr, data, _ = run.rows()[4]
    text = hover_text(s["hover statement"].get("result"))
    check(shows_row(text, addr, data, cycles),
          "ugly.asm (CR LF, tab): hover on a statement after a tab shows %s %s"
          % (addr, " ".join(data)), text)
    check(locations(s["definition after a wide letter"].get("result")) == [(1, 0)],
          "ugly.asm: definition of LIMIT after a letter above 0x7F in a string",
          s["definition after a wide letter"])
    # Neovim keeps byte columns; the server's UTF-16 range of the dropped letter becomes its
    # two UTF-8 bytes.
    line = UGLY.split("\r\n")[6]
    start = len(line[:line.index("\u00e9")].encode("utf-8"))
    dropped = [(d["line"], d["col"], d["end_col"]) for d in s["hover statement"]["diagnostics"]
               if d.get("code") == "stringBytes"]
    check(dropped == [(6, start, start + 2)],
          "ugly.asm: the warning covers the letter korva drops from the string", dropped)
    f = s["format"]
    check(f["lines"] != UGLY.replace("\r\n", "\n").split("\n")[:-1],
          "ugly.asm: formatting changed the text", f["lines"])
    formatted = "\r\n".join(f["lines"]) + "\r\n"
    after = Run(formatted.encode("utf-8"))
    check(after.hex == run.hex and after.errors() == run.errors(),
          "ugly.asm: the formatted program assembles to the same bytes", formatted)
    check(any("caf\u00e9" in l for l in f["lines"]), "the comment's bytes above 0x7F stay")


main()
print("%d check(s) failed" % len(failures) if failures else "every check passed")
sys.exit(1 if failures else 0)
