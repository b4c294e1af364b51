#!/usr/bin/env python3
"""Formatting never changes what a program assembles to.

    test_format_identity.py --korva KORVA (--server KORVA_LSP | --tool FORMAT_FILE)

Formats every examples/*.asm, every docs/examples/*.asm, the 1000 programs of
tests/gen/badsrc.py (seed 1), 300 more of them (seed 2) with quotes,
semicolons, control bytes, lone CRs and the like put in at random (formatted
with the fields one blank apart), and three large sources of the benchmark's
generator (bench/gen.py). It runs korva on each source before and after and
compares the exit status, the console output (its ERROR lines' letters and
line numbers, a fatal message), the object file, korvfin.tmp, korverr.tmp and
the listing without its source text: every row's error letter, cycles, address
and bytes, the number of rows, the totals and the symbol list. Most of the
generated programs must change (they are badly spaced on purpose), and a
formatted source formatted again must not change any more.

With --server the sources go through the language server over pipes, as an
editor sends them: didOpen, textDocument/formatting, the edits applied as a
client applies them, didChange, formatting again, didClose; and a
rangeFormatting of a few lines at random must give the document formatting's
edits on those lines and no others. With --tool they go through
lsp_format_file, which calls the formatter directly.
"""

import argparse
import bisect
import concurrent.futures
import glob
import json
import os
import queue
import random
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "gen"))
import badsrc  # noqa: E402

WORKERS = 6
REQUEST_TIMEOUT = 60  # seconds


# --- the language server over pipes -----------------------------------------


class Server:
    """One korva-lsp process, spoken to as an editor would. A thread of its own
    reads everything the server writes, as an editor does, so that neither
    side ever waits on a full pipe while the other writes (diagnostics of a
    large source can be far larger than a pipe holds)."""

    def __init__(self, path, korva, columns):
        self.proc = subprocess.Popen(
            [path, "--korva", korva],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.next_id = 0
        self.write_lock = threading.Lock()
        self.answers = queue.Queue()
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()
        self.request("initialize", {
            "processId": os.getpid(),
            "rootUri": None,
            "capabilities": {},
            "initializationOptions": {
                "korvaPath": korva,
                "format": dict(zip(("mnemonicColumn", "operandColumn", "commentColumn"), columns)),
            },
        })
        self.notify("initialized", {})

    def send(self, msg):
        body = json.dumps(msg).encode("utf-8")
        with self.write_lock:
            self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            self.proc.stdin.flush()

    def receive(self):
        length = None
        while True:
            line = self.proc.stdout.readline()
            if not line:
                return None
            line = line.strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if length is None:
            raise RuntimeError("a message without Content-Length")
        return json.loads(self.proc.stdout.read(length).decode("utf-8"))

    def read_all(self):
        """Answers go to the queue; notifications are read and dropped; a
        request of the server's gets a null result."""
        try:
            while True:
                msg = self.receive()
                if msg is None:
                    break
                if "method" not in msg:
                    self.answers.put(msg)
                elif "id" in msg:
                    self.send({"jsonrpc": "2.0", "id": msg["id"], "result": None})
        except Exception as e:  # noqa: BLE001 - handed to the waiting request
            self.answers.put({"error": "reading the server's output: %s" % e})
        self.answers.put(None)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        self.next_id += 1
        rid = self.next_id
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            try:
                msg = self.answers.get(timeout=REQUEST_TIMEOUT)
            except queue.Empty:
                raise RuntimeError("%s: no answer in %d s" % (method, REQUEST_TIMEOUT))
            if msg is None:
                self.answers.put(None)
                raise RuntimeError("%s: the server closed its output" % method)
            if msg.get("id") == rid or "id" not in msg:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result")

    def close(self):
        try:
            self.request("shutdown", None)
            self.notify("exit", None)
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


def offset(text, starts, pos):
    """The index in text of a protocol position (UTF-16 code units; the text
    is latin-1 decoded, one unit per character)."""
    line = pos["line"]
    if line >= len(starts):
        return len(text)
    return min(starts[line] + pos["character"], len(text))


def line_starts(text):
    """Where the protocol's lines start: after an LF, a CR LF or a lone CR (korva
    ends a line at LF only; the server converts)."""
    return [0] + [i + 1 for i, c in enumerate(text)
                  if c == "\n" or (c == "\r" and text[i + 1:i + 2] != "\n")]


def position(starts, off):
    """The protocol position of an index (the inverse of offset)."""
    line = bisect.bisect_right(starts, off) - 1
    return {"line": line, "character": off - starts[line]}


def spans_of(text, edits):
    starts = line_starts(text)
    return sorted((offset(text, starts, e["range"]["start"]), offset(text, starts, e["range"]["end"]),
                   e["newText"]) for e in edits or [])


def apply_edits(text, edits):
    starts = line_starts(text)
    spans = []
    for e in edits or []:
        a, b = offset(text, starts, e["range"]["start"]), offset(text, starts, e["range"]["end"])
        spans.append((a, b, e["newText"]))
    spans.sort(key=lambda s: (s[0], s[1]))
    for (a1, b1, _), (a2, _, _) in zip(spans, spans[1:]):
        if a2 < b1:
            raise RuntimeError("overlapping edits")
    for a, b, new in reversed(spans):
        text = text[:a] + new + text[b:]
    return text


class ServerFormatter:
    def __init__(self, path, korva):
        self.path, self.korva = path, korva
        self.local = threading.local()
        self.servers = []
        self.lock = threading.Lock()

    def server(self, columns):
        """This thread's server for these columns."""
        if not hasattr(self.local, "servers"):
            self.local.servers = {}
        s = self.local.servers.get(columns)
        if s is None:
            s = self.local.servers[columns] = Server(self.path, self.korva, columns)
            with self.lock:
                self.servers.append(s)
        return s

    def format(self, name, data, columns):
        """The formatted bytes and what went wrong in formatting them."""
        s = self.server(columns)
        uri = "file:///identity/%s.asm" % name
        text = data.decode("latin-1")
        s.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "korva", "version": 1, "text": text}})
        opts = {"tabSize": 8, "insertSpaces": True}
        edits = s.request("textDocument/formatting", {"textDocument": {"uri": uri}, "options": opts})
        out = apply_edits(text, edits)
        problems = self.check_range(s, uri, name, text, spans_of(text, edits), opts)
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2},
                                            "contentChanges": [{"text": out}]})
        again = apply_edits(out, s.request("textDocument/formatting",
                                           {"textDocument": {"uri": uri}, "options": opts}))
        s.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
        if again != out:
            problems.append("formatting the formatted source changed it again")
        return out.encode("latin-1"), problems

    @staticmethod
    def check_range(s, uri, name, text, full, opts):
        """rangeFormatting of korva's lines a to b (a range from the start of
        line a to the start of line b + 1, as editors send a selection of whole
        lines) gives exactly the document formatting's edits on those lines."""
        korva_starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]
        r = random.Random("range/" + name)
        a = r.randrange(len(korva_starts))
        b = min(len(korva_starts) - 1, a + r.randint(0, 12))
        lo = korva_starts[a]
        hi = korva_starts[b + 1] if b + 1 < len(korva_starts) else len(text)
        starts = line_starts(text)
        got = spans_of(text, s.request("textDocument/rangeFormatting", {
            "textDocument": {"uri": uri}, "options": opts,
            "range": {"start": position(starts, lo), "end": position(starts, hi)}}))
        want = [e for e in full if lo <= e[0] < hi]
        if got != want:
            return ["rangeFormatting of lines %d to %d: %.300r, not %.300r" % (a + 1, b + 1, got, want)]
        return []

    def close(self):
        for s in self.servers:
            s.close()


class ToolFormatter:
    def __init__(self, tool, work):
        self.tool, self.work = tool, work

    def run(self, src, dst, columns):
        p = subprocess.run([self.tool, src, dst] + [str(c) for c in columns],
                           capture_output=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("lsp_format_file: %s" % p.stderr.decode(errors="replace"))
        with open(dst, "rb") as f:
            return f.read()

    def format(self, name, data, columns):
        d = tempfile.mkdtemp(dir=self.work)
        src, one, two = (os.path.join(d, n) for n in ("in.asm", "one.asm", "two.asm"))
        with open(src, "wb") as f:
            f.write(data)
        out = self.run(src, one, columns)
        if self.run(one, two, columns) != out:
            return out, ["formatting the formatted source changed it again"]
        return out, []

    def close(self):
        pass


# --- what korva makes of a source -------------------------------------------


def listing_key(prn):
    """The listing without the source text: columns 1 to 28 of every row up to
    the totals, then every row as it is."""
    key, tail = [], False
    for row in prn.split(b"\n"):
        if row.startswith(b"TOTAL BYTES"):
            tail = True
        key.append(row if tail else row[:28])
    return key


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def assemble(korva, work, name, data):
    d = tempfile.mkdtemp(dir=work)
    with open(os.path.join(d, name + ".asm"), "wb") as f:
        f.write(data)
    p = subprocess.run([korva, name], cwd=d, capture_output=True, timeout=60)
    prn = read(os.path.join(d, name + ".prn"))
    return {
        "exit status": p.returncode,
        "console": p.stdout,
        "object file": read(os.path.join(d, name + ".hex")),
        "listing": None if prn is None else listing_key(prn),
        "korvfin.tmp": read(os.path.join(d, "korvfin.tmp")),
        "korverr.tmp": read(os.path.join(d, "korverr.tmp")),
    }


def first_difference(a, b):
    for k in a:
        if a[k] != b[k]:
            if k == "listing" and a[k] is not None and b[k] is not None:
                for n, (x, y) in enumerate(zip(a[k], b[k])):
                    if x != y:
                        return "listing row %d: %r became %r" % (n + 1, x, y)
                return "listing: %d rows became %d" % (len(a[k]), len(b[k]))
            return "%s: %.300r became %.300r" % (k, a[k], b[k])
    return None


def check(args, fmt, work, kind, name, data):
    out, problems = fmt.format(name, data, COLUMNS.get(kind, HOUSE))
    diff = first_difference(assemble(args.korva, work, name, data),
                            assemble(args.korva, work, name, out))
    if diff:
        problems.append(diff)
    return kind, name, out != data, problems, out


# The columns of the mnemonic, the operands and the comment: the house layout,
# and for the mutated sources one blank between the fields, where a field that
# loses its last blank would run into the one before.
HOUSE = (8, 16, 32)
COLUMNS = {"mutated": (1, 1, 1)}

# Bytes and words that make korva read a line differently, for the mutated
# sources: quotes, semicolons, blanks, control bytes korva skips, a lone CR,
# bytes 0x80 and above, letters that are signs, END.
MUTATIONS = [b"'", b'"', b";", b"\t", b" ", b"  ", b"\x0c", b"\x00", b"\r", b"\xe9", b"\x7f",
             b":", b",", b"#", b".", b"@", b"[", b"END", b"'a;b'", b'"x\ty"']


def mutated(seed, count):
    """Generated programs with bytes inserted, deleted or put in column 1 at
    random on up to sixty lines each."""
    for name, data in badsrc.programs(seed, count):
        r = random.Random("mutated/%s/%s" % (seed, name))
        lines = data.split(b"\n")
        for _ in range(r.randint(5, 60)):
            k = r.randrange(len(lines))
            line, p, op = lines[k], r.randint(0, len(lines[k])), r.random()
            if op < 0.7:
                line = line[:p] + r.choice(MUTATIONS) + line[p:]
            elif op < 0.85:
                line = line[:p] + line[p + 1:]
            else:
                line = r.choice(MUTATIONS) + line
            lines[k] = line
        yield "m" + name[1:], b"\n".join(lines)


def large():
    """The benchmark's W1 (about 4,000 lines), W2 10k and W3 (10,000 lines that
    each raise one error): sources far longer than korva's read buffer, whose
    lines move across its ends when they are formatted."""
    gen = badsrc.gen
    w1 = gen.W1(random.Random(5602))
    w1.make_equs()
    w1.make_code()
    body = w1.code_section_lines()
    yield "w1", gen.header("W1: a full ZEV5602 program") + body + ["", "\tEND"]
    yield "w2_10k", gen.w2_lines(random.Random("5602/w2/10k"), body, 10000, False)
    yield "w3", gen.w3_lines(random.Random("5602/w3"))


def sources():
    for name, lines in large():
        yield "large", name, ("\n".join(lines) + "\n").encode("latin-1")
    for pattern, kind in (("examples/*.asm", "example"), ("docs/examples/*.asm", "manual")):
        for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
            with open(path, "rb") as f:
                yield kind, os.path.splitext(os.path.basename(path))[0], f.read()
    for name, data in badsrc.programs(1, 1000):
        yield "generated", name, data
    for name, data in mutated(2, 300):
        yield "mutated", name, data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korva", required=True)
    ap.add_argument("--server")
    ap.add_argument("--tool")
    ap.add_argument("--keep", help="write the formatted sources that failed into this directory")
    args = ap.parse_args()
    if bool(args.server) == bool(args.tool):
        ap.error("give one of --server and --tool")
    for a in ("korva", "server", "tool"):
        if getattr(args, a):
            setattr(args, a, os.path.abspath(getattr(args, a)))

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="korva-fmt-") as work:
        fmt = ServerFormatter(args.server, args.korva) if args.server else ToolFormatter(args.tool, work)
        counts, failures = {}, []
        try:
            with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                jobs = [pool.submit(check, args, fmt, work, *s) for s in sources()]
                for job in jobs:
                    kind, name, changed, problems, out = job.result()
                    total, nchanged = counts.get(kind, (0, 0))
                    counts[kind] = (total + 1, nchanged + changed)
                    if problems:
                        failures.append((kind, name, problems))
                        if args.keep:
                            os.makedirs(args.keep, exist_ok=True)
                            with open(os.path.join(args.keep, name + ".asm"), "wb") as f:
                                f.write(out)
        finally:
            fmt.close()

    via = "korva-lsp over pipes" if args.server else "the formatter directly"
    for kind in ("large", "example", "manual", "generated", "mutated"):
        total, nchanged = counts.get(kind, (0, 0))
        print("%-9s %4d sources, %4d changed by formatting" % (kind, total, nchanged))
    print("formatted through %s in %.1f s" % (via, time.monotonic() - started))
    ok = True
    for kind, name, problems in failures:
        ok = False
        for p in problems:
            print("FAILED %s %s: %s" % (kind, name, p))
    total, nchanged = counts.get("generated", (0, 0))
    if total != 1000:
        print("FAILED: %d generated programs, not 1000" % total)
        ok = False
    elif nchanged * 10 <= total * 9:
        print("FAILED: only %d of %d generated programs changed" % (nchanged, total))
        ok = False
    if not counts.get("example") or not counts.get("manual"):
        print("FAILED: the examples were not found under %s" % ROOT)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
