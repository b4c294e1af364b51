"""The playground's readers (web/wasm/readers.cpp) compiled natively, as
tests/web/readers_json prints them, over native runs of korva: what the web
tests hold the module's readings and the page's panes against.

    reads = read_runs(READERS_JSON, [(dir, name, status, console_path), ...], scratch_dir)
    reads.constants                  the devices and the listing's columns
    reads.runs[k]["run"]             what read_run made of run k
    reads.runs[k]["statements"]      what the statement reader made of its source
    reads.runs[k]["source"]          what the run's source reads as: the diagnostics with
                                     their detail, the room, the symbols
    reads.runs[k]["hovers"], ["completions"]   the hover and completion at the probes
Each is a Read: read.rows("program") -> [{"address": .., "value": .., "line": ..}, ...],
read.one("run") -> the table's one row, read.string(at, length) -> bytes of the text store.
"""

import json
import os
import subprocess


class Read:
    def __init__(self, j):
        self.json = j
        self.tables = j["tables"]
        self.text = bytes.fromhex(j["text"])

    def rows(self, table):
        t = self.tables[table]
        return [dict(zip(t["fields"], r)) for r in t["rows"]]

    def one(self, table):
        rows = self.rows(table)
        assert len(rows) == 1, "%s has %d rows" % (table, len(rows))
        return rows[0]

    def string(self, at, length):
        return b"" if at < 0 else self.text[at:at + length]


class Reads:
    def __init__(self, constants, runs):
        self.constants = constants
        self.runs = runs

    def devices(self):
        return [dict(d, name=self.constants.string(d["name"], d["name_len"]).decode())
                for d in self.constants.rows("devices")]


def read_runs(tool, runs, scratch):
    """runs: (directory, name, exit status, file of the console output) each."""
    os.makedirs(scratch, exist_ok=True)
    lines = "".join("%s\t%s\t%d\t%s\n" % r for r in runs)
    p = subprocess.run([tool, os.path.join(scratch, "")], input=lines.encode(), stdout=subprocess.PIPE,
                       check=True, timeout=600)
    out = [json.loads(line) for line in p.stdout.decode().splitlines()]
    return Reads(Read(out[0]["constants"]),
                 [{"run": Read(o["run"]), "statements": Read(o["statements"]), "source": Read(o["source"]),
                   "hovers": [Read(h) for h in o["hovers"]], "completions": [Read(c) for c in o["completions"]]}
                  for o in out[1:]])


def listing_rows(run, prn):
    """The listing's rows as the native reader finds them, as text."""
    return [prn[r["start"]:r["start"] + r["len"]].decode("utf-8", "replace") for r in run.rows("rows")]


def console_lines(stdout):
    """korva's console output cut at its line ends: (start offset, text)."""
    out, at = [], 0
    while at < len(stdout):
        lf = stdout.find(b"\n", at)
        end = len(stdout) if lf < 0 else lf + 1
        out.append((at, stdout[at:end].rstrip(b"\n").decode("utf-8", "replace")))
        at = end
    return out


def error_lines(run, stdout):
    """The console's ERROR lines as the native reader finds them: (line, text)."""
    text = dict(console_lines(stdout))
    return [(e["line"], text[e["at"]]) for e in run.rows("errors")]


def expected_map(reads, read, dev):
    """What the map must show: per program-memory address written its state
    (code, data, multi), the last byte and the lines that wrote it, from the
    object file's bytes and the statements as the native readers find them;
    the bytes outside program memory: (address, byte, line)."""
    facts = read["statements"].rows("statements")
    cells, outside = {}, []
    for b in read["run"].rows("program"):
        a, line = b["address"], b["line"]
        if not dev["start"] <= a <= dev["end"]:
            outside.append((a, b["value"], line))
            continue
        data = 1 <= line <= len(facts) and facts[line - 1]["data"] == 1
        c = cells.setdefault(a, {"state": "data" if data else "code", "lines": []})
        if c["lines"]:
            c["state"] = "multi"
        c["lines"].append(line)
        c["byte"] = b["value"]
    return cells, outside


def label_at(read, line):
    facts = read["statements"].rows("statements")
    if not 1 <= line <= len(facts):
        return ""
    f = facts[line - 1]
    return read["statements"].string(f["label"], f["label_len"]).decode()


def device_of(reads, read):
    """The device the statements select, or None."""
    k = read["statements"].one("source")["device"]
    return reads.devices()[k] if k >= 0 else None
