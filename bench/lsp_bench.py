#!/usr/bin/env python3
"""Latency and memory of korva-lsp, driven over pipes as an editor drives it.

    lsp_bench.py --server KORVA_LSP --korva KORVA --file W1 [--file W2 ...]
                 [--edits N] [--requests N] [--memory-edits N] [--debounce MS]
                 [--typing N] [--bursts N --korva-path WRAPPER --run-log LOG]
                 [--json OUT]

For each file, with a fresh server (debounceMs 0 unless --debounce is given;
-1 leaves the server's default):
  - didOpen, then the time to the first publishDiagnostics;
  - didChange -> publishDiagnostics, alternately turning one comment line into
    a line that raises L and back (so that each run's result is checked: one
    diagnostic, code L, on that line, then none);
  - hover on mnemonics and on label operands, definition on label operands
    (JP, JMP, JSR ... to a label), each request timed to its answer;
  - hover sent right after a didChange, while the new run is still going;
  - the round trip of a request the server answers at once (an unknown
    method, -32601): what the pipes and the JSON cost this driver.
With --typing N: after a pause, N keystrokes at 10 a second, each one
character typed at the end of a comment line (a didChange of one character), each timed from its
didChange to the first publishDiagnostics of its version.
With --bursts N: N bursts of 20 didChange notifications 5 ms apart (a burst
takes about 100 ms), each after a quiet 200 ms, the server started with
korvaPath WRAPPER, a program that appends one line to LOG for each run it is
started for and then runs korva: the runs each burst started, counted in LOG
once the diagnostics of its last edit are in.
Then, for the first file, resident memory (VmRSS from /proc/PID/status) over
--memory-edits didChange notifications of one document, in bursts of ten,
waiting for the diagnostics after each burst. After every server's exit: no
korva process of this build is alive and the server's TMPDIR is empty.
Prints a JSON object (and writes it to --json).
"""

import argparse
import json
import os
import random
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time


class Server:
    def __init__(self, path, korva, tmpdir, debounce, korva_path=None):
        env = dict(os.environ, TMPDIR=tmpdir)
        self.proc = subprocess.Popen([path, "--korva", korva], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.fd = self.proc.stdout.fileno()
        self.buf = b""
        self.next_id = 0
        self.pending = []  # notifications read while waiting for something else
        opts = {"korvaPath": korva_path or korva}
        if debounce >= 0:  # else the server's default
            opts["debounceMs"] = debounce
        self.caps = self.request("initialize", {"processId": os.getpid(), "rootUri": None,
                                                "capabilities": {}, "initializationOptions": opts})
        self.notify("initialized", {})

    def send(self, msg):
        body = json.dumps(msg).encode("utf-8")
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def _fill(self, deadline):
        left = deadline - time.perf_counter()
        if left <= 0 or not select.select([self.fd], [], [], left)[0]:
            raise TimeoutError("no answer from the server")
        chunk = os.read(self.fd, 1 << 20)
        if not chunk:
            raise RuntimeError("the server closed its output")
        self.buf += chunk

    def receive(self, timeout=120.0):
        deadline = time.perf_counter() + timeout
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                m = re.search(rb"(?i)content-length:\s*(\d+)", self.buf[:end])
                if not m:
                    raise RuntimeError("a message without Content-Length")
                n = int(m.group(1))
                if len(self.buf) >= end + 4 + n:
                    body = self.buf[end + 4:end + 4 + n]
                    self.buf = self.buf[end + 4 + n:]
                    return json.loads(body), time.perf_counter()
            self._fill(deadline)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params, timeout=120.0):
        self.next_id += 1
        rid = self.next_id
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            msg, _ = self.receive(timeout)
            if "method" in msg:
                if "id" in msg:  # a request of the server's: answered with null
                    self.send({"jsonrpc": "2.0", "id": msg["id"], "result": None})
                else:
                    self.pending.append(msg)
                continue
            if msg.get("id") == rid:
                return msg.get("result", msg.get("error"))

    def timed(self, method, params):
        t0 = time.perf_counter()
        r = self.request(method, params)
        return time.perf_counter() - t0, r

    def diagnostics(self, uri, version=None, timeout=120.0):
        """The next publishDiagnostics for uri (for version or a later one,
        when the server gives versions) and the time it arrived (None when it
        had arrived during an earlier wait)."""
        def wanted(msg):
            if msg.get("method") != "textDocument/publishDiagnostics":
                return False
            p = msg["params"]
            return p["uri"] == uri and (version is None or p.get("version") is None
                                        or p["version"] >= version)
        for k, msg in enumerate(self.pending):
            if wanted(msg):
                del self.pending[k:]
                return msg["params"], None
        self.pending.clear()
        while True:
            msg, t = self.receive(timeout)
            if wanted(msg):
                return msg["params"], t
            if "id" in msg and "method" in msg:
                self.send({"jsonrpc": "2.0", "id": msg["id"], "result": None})

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return None

    def close(self):
        self.request("shutdown", None, timeout=30)
        self.notify("exit", None)
        self.proc.stdin.close()
        return self.proc.wait(timeout=30)


def korva_processes(korva):
    """Processes running this build's korva binary."""
    found = []
    real = os.path.realpath(korva)
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.path.realpath("/proc/%s/exe" % pid) == real:
                    found.append(int(pid))
            except OSError:
                pass
    return found


def leftovers(tmpdir):
    out = []
    for base, dirs, files in os.walk(tmpdir):
        out += [os.path.join(base, n) for n in dirs + files]
    return out


def run_log_lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def stats(xs):
    xs = sorted(xs)
    if not xs:
        return None
    p90 = xs[min(len(xs) - 1, int(round(0.9 * (len(xs) - 1))))]
    return {"n": len(xs), "median_ms": statistics.median(xs) * 1e3, "p90_ms": p90 * 1e3,
            "max_ms": xs[-1] * 1e3}


def targets(lines):
    """Mnemonic positions, and label operands of jumps, as (line, character)."""
    mnem, labels = [], []
    for n, raw in enumerate(lines):
        code = raw.split(";", 1)[0]
        if not code.strip() or code[0] in ".;" or "'" in code or '"' in code:
            continue
        m = re.match(r"^([A-Za-z_][\w:]*)?([ \t]+)([A-Za-z]+)(?:([ \t]+)(\S+))?", code)
        if not m:
            continue
        col = m.start(3)
        if m.group(3).upper() in ("EQU", "END", "DB", "DW", "ORG"):
            continue
        mnem.append((n, col + 1))
        if m.group(3).upper() in ("JP", "JMP", "JSR", "JMPL", "JSRL") and m.group(5) \
                and re.match(r"^[A-Za-z_]\w*$", m.group(5)):
            labels.append((n, m.start(5) + 1))
    return mnem, labels


def edit_line(lines):
    """A comment line below the device statement: turned into an error L and back."""
    for n, raw in enumerate(lines):
        if n > 3 and raw.startswith(";"):
            return n
    raise RuntimeError("no comment line to edit")


def change(server, uri, version, line, old_len, new_text, incremental):
    if incremental:
        ch = {"range": {"start": {"line": line, "character": 0},
                        "end": {"line": line, "character": old_len}}, "text": new_text}
    else:
        raise RuntimeError("full sync is not driven here")
    server.notify("textDocument/didChange",
                  {"textDocument": {"uri": uri, "version": version}, "contentChanges": [ch]})


def bench_file(args, path, memory):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    lines = text.split("\n")
    res = {"file": name, "lines": len(lines) - (1 if text.endswith("\n") else 0),
           "bytes": len(text)}
    tmpdir = tempfile.mkdtemp(prefix="korva-lsp-bench-")
    server = Server(args.server, args.korva, tmpdir, args.debounce,
                    args.korva_path if args.bursts else None)
    sync = server.caps.get("capabilities", {}).get("textDocumentSync")
    kind = sync.get("change") if isinstance(sync, dict) else sync
    incremental = kind == 2
    res["sync"] = {1: "full", 2: "incremental"}.get(kind, str(kind))
    if not incremental:
        raise RuntimeError("the server does not take incremental changes")
    uri = "file:///bench/%s" % name
    t0 = time.perf_counter()
    server.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "korva", "version": 1, "text": text}})
    diag, t = server.diagnostics(uri)
    res["open_to_diagnostics_ms"] = ((t or time.perf_counter()) - t0) * 1e3
    res["diagnostics_at_open"] = len(diag["diagnostics"])
    base = len(diag["diagnostics"])

    # didChange -> publishDiagnostics, every result checked.
    k = edit_line(lines)
    good, bad = lines[k], "#bench"
    cur, version, lat, wrong = good, 1, [], 0
    for i in range(args.edits):
        new = bad if cur == good else good
        version += 1
        t0 = time.perf_counter()
        change(server, uri, version, k, len(cur), new, incremental)
        cur = new
        diag, t = server.diagnostics(uri, version)
        lat.append((t or time.perf_counter()) - t0)
        ds = diag["diagnostics"]
        want = base + (1 if cur == bad else 0)
        if len(ds) != want or (cur == bad and not any(
                d["range"]["start"]["line"] == k and d.get("code") == "L" for d in ds)):
            wrong += 1
    if cur != good:
        version += 1
        change(server, uri, version, k, len(cur), good, incremental)
        cur = good
        server.diagnostics(uri, version)
    res["change_to_diagnostics"] = stats(lat)
    res["change_results_wrong"] = wrong

    # hover and definition from the last results
    rng = random.Random(1)
    mnem, labels = targets(lines)
    hov, hov_null = [], 0
    for n, c in (rng.choice(mnem + labels) for _ in range(args.requests)):
        dt, r = server.timed("textDocument/hover", {"textDocument": {"uri": uri},
                                                    "position": {"line": n, "character": c}})
        hov.append(dt)
        hov_null += r is None
    res["hover"] = stats(hov)
    res["hover_null"] = hov_null
    dfn, dfn_null = [], 0
    for n, c in (rng.choice(labels) for _ in range(args.requests)):
        dt, r = server.timed("textDocument/definition", {"textDocument": {"uri": uri},
                                                         "position": {"line": n, "character": c}})
        dfn.append(dt)
        dfn_null += not r
    res["definition"] = stats(dfn)
    res["definition_empty"] = dfn_null

    # hover while a run is in flight
    inflight = []
    for i in range(min(args.edits, 20)):
        new = bad if cur == good else good
        version += 1
        change(server, uri, version, k, len(cur), new, incremental)
        cur = new
        n, c = rng.choice(mnem)
        dt, _ = server.timed("textDocument/hover", {"textDocument": {"uri": uri},
                                                    "position": {"line": n, "character": c}})
        inflight.append(dt)
        server.diagnostics(uri, version)
    res["hover_during_run"] = stats(inflight)

    if args.typing:
        # one character at a time at the end of the comment line, ten a second
        typed, lat = "", []
        sample = " typed at ten keystrokes a second"
        time.sleep(0.2)  # typing starts after a pause
        for i in range(args.typing):
            t0 = time.perf_counter()
            ch = sample[i % len(sample)]
            version += 1
            col = len(cur) + len(typed)
            server.notify("textDocument/didChange", {
                "textDocument": {"uri": uri, "version": version},
                "contentChanges": [{"range": {"start": {"line": k, "character": col},
                                              "end": {"line": k, "character": col}},
                                    "text": ch}]})
            typed += ch
            _, t = server.diagnostics(uri, version)
            lat.append((t or time.perf_counter()) - t0)
            time.sleep(max(0.0, t0 + 0.1 - time.perf_counter()))
        cur += typed
        res["typing"] = stats(lat)

    if args.bursts:
        counts, spans = [], []
        for _ in range(args.bursts):
            time.sleep(0.2)
            before = run_log_lines(args.run_log)
            t0 = time.perf_counter()
            for i in range(20):
                new = bad if cur == good else good
                version += 1
                change(server, uri, version, k, len(cur), new, incremental)
                cur = new
                time.sleep(0.005)
            spans.append((time.perf_counter() - t0) * 1e3)
            server.diagnostics(uri, version)
            counts.append(run_log_lines(args.run_log) - before)
        res["bursts"] = {"runs": counts, "burst_ms": spans}

    floor = []
    for _ in range(args.requests):
        dt, _ = server.timed("korva/benchNoSuchMethod", {})
        floor.append(dt)
    res["round_trip_floor"] = stats(floor)

    if memory:
        samples = [(0, server.rss_kb())]
        most_korva = 0
        for i in range(1, args.memory_edits + 1):
            new = lines[k] + (" %d" % i)  # a comment that grows and shrinks
            version += 1
            change(server, uri, version, k, len(cur), new, incremental)
            cur = new
            if i % 10 == 0:
                server.diagnostics(uri, version)
            if i % 500 == 0:
                samples.append((i, server.rss_kb()))
                most_korva = max(most_korva, len(korva_processes(args.korva)))
        res["memory_kb"] = samples
        res["korva_alive_at_samples_max"] = most_korva

    status = server.close()
    time.sleep(0.2)
    res["server_exit_status"] = status
    res["korva_left"] = korva_processes(args.korva)
    res["temporary_files_left"] = leftovers(tmpdir)
    os.rmdir(tmpdir) if not res["temporary_files_left"] else None
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--korva", required=True)
    ap.add_argument("--file", action="append", required=True)
    ap.add_argument("--edits", type=int, default=40)
    ap.add_argument("--requests", type=int, default=300)
    ap.add_argument("--memory-edits", type=int, default=10000)
    ap.add_argument("--debounce", type=int, default=0, help="-1: the server's default")
    ap.add_argument("--typing", type=int, default=0)
    ap.add_argument("--bursts", type=int, default=0)
    ap.add_argument("--korva-path", help="the korvaPath of the bursts' server (the wrapper)")
    ap.add_argument("--run-log", help="the file the wrapper appends a line to for each run")
    ap.add_argument("--json")
    args = ap.parse_args()
    args.server, args.korva = os.path.abspath(args.server), os.path.abspath(args.korva)
    if args.bursts and not (args.korva_path and args.run_log):
        ap.error("--bursts needs --korva-path and --run-log")
    out = {"debounce_ms": args.debounce, "files": []}
    for i, path in enumerate(args.file):
        out["files"].append(bench_file(args, path, memory=(i == 0 and args.memory_edits > 0)))
    text = json.dumps(out, indent=1)
    if args.json:
        with open(args.json, "w") as f:
            f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    sys.exit(main())
