#!/usr/bin/env python3
"""korva's WebAssembly module gives, byte for byte, what the native korva gives,
and its readers read the same as the native ones.

    identity.py KORVA READERS_JSON KORVA_JS KORVA_RUN_JS SOURCE_DIR WORKDIR

Runs every examples/*.asm, every docs/examples/*.asm and the 1000 programs of
tests/gen/badsrc.py (seed 1), and a few sources that strain the module
(a 1 MB source, NUL bytes, overlong lines, no device, an empty file), through the native korva, each in a fresh
directory of its own, and through the module under node with
web/korva-run.js, all in one node process, one run after another, as the
page's worker runs them. Every output file (NAME.hex, NAME.prn, korverr.tmp,
korvfin.tmp: the same set of files), the exit status and the console output
must be the same. The node process then runs a share of the programs again,
in another order, and with the module compiled afresh for some: state that
leaked from one run into the next would show there. The node process's
working directory must stay empty: the module writes only in its in-memory
file system.

Every run's outputs are also read by the module's readers (web/korva-run.js's
openReaders, one instance for all the runs of the node process) and the native
run's by the same readers compiled natively (READERS_JSON): every table and
the text store must be the same.
"""

import base64
import collections
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import need  # noqa: E402  (tests/tools.py)
from native_readers import device_of, read_runs  # noqa: E402

OUTPUTS = ("{}.hex", "{}.prn", "korverr.tmp", "korvfin.tmp")


def hostile_sources():
    """Sources that strain the module where the native program has room:
    (name, bytes)."""
    dev = b".DEVICE ZEV5602\n\tORG 0800H\n"
    code = b"".join(b"l%04d:\tLD A,#%d\t; %d\n" % (i, i % 256, i) for i in range(600))
    words = b"".join(b"; comment line %05d, long enough to make the source about a megabyte\n" % i
                     for i in range(14000))
    body = code + words
    return [
        ("big", dev + body + b"\tEND\n"),                       # about 1 MB
        # Twenty thousand names: the memory of the module grows.
        ("symbols", dev + b"".join(b"name_%06d_of_a_long_symbol EQU %d\n" % (i, i) for i in range(20000))
         + b"\tJP name_019999_of_a_long_symbol\n\tEND\n"),
        ("nul", dev + b"\tNOP\x00\tNOP\n\x00\n\tDB 1,\x002\n\tEND\n"),
        ("longline", dev + b"\tNOP\t;" + b"x" * 5000 + b"\n\tLD A,#1" + b" " * 300 + b"junk\n\tEND\n"),
        ("nodevice", b"\tORG 0800H\n\tNOP\n\tEND\n"),
        ("empty", b""),
        ("crs", b"\r\r\n\r" * 100),
        ("high", dev + bytes(range(128, 256)) + b"\n\tDB '\xe9\xff'\n\tEND\n"),
        # Over the statement reader's bound (8 MiB): its statements are not read.
        ("huge", dev + b"; a comment, one of many that take the source past the statement reader's bound\n" * 110000
         + b"\tNOP\n\tEND\n"),
    ]


def run_native(korva, source, name, dir_):
    os.makedirs(dir_)
    shutil.copyfile(source, os.path.join(dir_, name + ".asm"))
    p = subprocess.run([korva, name], cwd=dir_, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    files = {}
    for f in sorted(os.listdir(dir_)):
        if f != name + ".asm":
            with open(os.path.join(dir_, f), "rb") as fh:
                files[f] = fh.read()
    # The console output beside the run's directory, for the native readers.
    with open(dir_ + ".console", "wb") as fh:
        fh.write(p.stdout)
    return {"status": p.returncode, "stdout": p.stdout, "stderr": p.stderr, "files": files}


def read_wasm(out_dir, id_):
    with open(os.path.join(out_dir, id_ + ".json")) as fh:
        r = json.load(fh)
    files = {}
    d = os.path.join(out_dir, id_)
    for f in sorted(os.listdir(d)):
        with open(os.path.join(d, f), "rb") as fh:
            files[f] = fh.read()
    return {"status": r["status"], "stdout": base64.b64decode(r["stdout"]),
            "stderr": r["stderr"].encode(), "files": files, "readers": r["readers"]}


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def differences(native, wasm):
    out = []
    if native["status"] != wasm["status"]:
        out.append("exit status %d, the module's %d" % (native["status"], wasm["status"]))
    for what in ("stdout", "stderr"):
        if native[what] != wasm[what]:
            out.append("%s differs from byte %d: %r / %r" % (
                what, first_difference(native[what], wasm[what]), native[what][:200], wasm[what][:200]))
    if sorted(native["files"]) != sorted(wasm["files"]):
        out.append("files %s, the module's %s" % (sorted(native["files"]), sorted(wasm["files"])))
    for f in sorted(set(native["files"]) & set(wasm["files"])):
        a, b = native["files"][f], wasm["files"][f]
        if a != b:
            out.append("%s differs from byte %d (%d / %d bytes)" % (f, first_difference(a, b), len(a), len(b)))
    return out


def reader_differences(native, wasm):
    """The reads (run, statements, source: the diagnostics with their detail,
    the room and the symbols) and the hovers and completions at the probes,
    table by table."""
    out = []
    reads = [(r, native[r], wasm[r]) for r in ("run", "statements", "source")]
    for kind in ("hovers", "completions"):
        if len(native[kind]) != len(wasm[kind]):
            out.append("%d %s, the module's %d" % (len(native[kind]), kind, len(wasm[kind])))
        reads += [("%s %d" % (kind, k), a, b) for k, (a, b) in enumerate(zip(native[kind], wasm[kind]))]
    for read, nat, mod in reads:
        for name, t in nat["tables"].items():
            w = mod["tables"].get(name)
            if w != t:
                out.append("the readers' %s table of the %s read differs: %s / the module's %s"
                           % (name, read, json.dumps(t)[:200], json.dumps(w)[:200]))
        if nat["text"] != mod["text"]:
            out.append("the readers' text store of the %s read differs" % read)
    return out


def main():
    korva, readers_json, korva_js, run_js, source_dir, work = (os.path.abspath(a) for a in sys.argv[1:7])
    node = need("node", "nodejs")
    for f in (korva, readers_json, korva_js, run_js):
        if not os.path.exists(f):
            print("FAILED: %s is missing" % f)
            return 1

    shutil.rmtree(work, ignore_errors=True)
    gen_dir = os.path.join(work, "gen")
    subprocess.run([sys.executable, os.path.join(source_dir, "tests", "gen", "badsrc.py"), gen_dir,
                    "--seed", "1", "--count", "1000"], check=True)

    # (set, name, source)
    programs = []
    for set_, pattern in (("examples", "examples/*.asm"), ("docs", "docs/examples/*.asm")):
        for src in sorted(glob.glob(os.path.join(source_dir, pattern))):
            programs.append((set_, os.path.basename(src)[:-4], src))
    generated = sorted(glob.glob(os.path.join(gen_dir, "*.asm")))
    if len(generated) != 1000:
        print("FAILED: badsrc.py wrote %d programs, not 1000" % len(generated))
        return 1
    for src in generated:
        programs.append(("gen", os.path.basename(src)[:-4], src))
    hostile_dir = os.path.join(work, "hostile")
    os.makedirs(hostile_dir)
    for name, text in hostile_sources():
        src = os.path.join(hostile_dir, name + ".asm")
        with open(src, "wb") as fh:
            fh.write(text)
        programs.append(("hostile", name, src))
    # Names the console output and the file names carry: a blank, a letter
    # outside ASCII (UTF-8 in argv on both sides).
    for name in ("two words", "pr\u00f6g"):
        programs.append(("hostile", name, os.path.join(source_dir, "docs", "examples", "err_u.asm")))

    # The node process: every program once, then, in the same process, a
    # share of them again in reverse order (a fatal run or one with errors
    # before a clean one, and the other way round), some compiled afresh.
    manifest = [{"id": "%s/%s" % (s, n), "name": n, "source": src} for s, n, src in programs]
    again = programs[::-1][::7]
    for i, (s, n, src) in enumerate(again):
        manifest.append({"id": "again/%s/%s" % (s, n), "name": n, "source": src, "compileOnce": i % 5 != 0})
    manifest_path = os.path.join(work, "manifest.json")
    with open(manifest_path, "w") as fh:
        json.dump(manifest, fh)
    wasm_out = os.path.join(work, "wasm")
    node_cwd = os.path.join(work, "node-cwd")
    os.makedirs(node_cwd)
    node_proc = subprocess.Popen([node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "wasm_batch.js"),
                                  korva_js, run_js, manifest_path, wasm_out], cwd=node_cwd)

    native_dir = os.path.join(work, "native")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = {(s, n): pool.submit(run_native, korva, src, n, os.path.join(native_dir, s, n))
                   for s, n, src in programs}
        native = {k: f.result() for k, f in futures.items()}

    # The native readers over every native run.
    reads = read_runs(readers_json, [(os.path.join(native_dir, s, n), n, native[(s, n)]["status"],
                                      os.path.join(native_dir, s, n) + ".console") for s, n, src in programs],
                      os.path.join(work, "readers"))
    native_read = {(s, n): reads.runs[k] for k, (s, n, src) in enumerate(programs)}

    if node_proc.wait(timeout=300) != 0:
        print("FAILED: the node process ended with status %d" % node_proc.returncode)
        return 1

    failures = 0
    with open(os.path.join(wasm_out, "constants.json")) as fh:
        if json.load(fh)["constants"] != reads.constants.json:
            print("MISMATCH: the readers' constants (the devices, the listing's columns)")
            failures += 1
    counts = collections.Counter()
    for s, n, src in programs:
        nat = native[(s, n)]
        status = nat["status"]
        kind = "clean" if status == 0 else "fatal" if status == 255 else "errors"
        counts[(s, kind)] += 1
        dev = device_of(reads, native_read[(s, n)])
        counts[("device", dev["name"] if dev else "none", kind)] += 1
    read = {k: r["statements"].one("source")["read"] for k, r in native_read.items()}
    unread = sorted("%s/%s" % k for k, v in read.items() if v != 1)
    if unread != ["hostile/huge"]:
        print("FAILED: the statements of %s were not read (only hostile/huge, over the bound, should be)" % unread)
        failures += 1
    for e in manifest:
        s, n = e["id"].split("/")[-2:]
        wasm = read_wasm(wasm_out, e["id"])
        diffs = differences(native[(s, n)], wasm)
        nat_read = {k: [r.json for r in v] if isinstance(v, list) else v.json for k, v in native_read[(s, n)].items()}
        diffs += reader_differences(nat_read, wasm["readers"])
        if diffs:
            failures += 1
            if failures <= 10:
                print("MISMATCH %s:\n  %s" % (e["id"], "\n  ".join(diffs)))
    left = os.listdir(node_cwd)
    if left:
        print("FAILED: the module wrote %s in node's working directory" % left)
        failures += 1

    print("%d runs compared (%d programs, %d run again in the same process)" % (
        len(manifest), len(programs), len(again)))
    for s in ("examples", "docs", "gen", "hostile"):
        print("  %-8s clean %4d  with errors %4d  fatal %4d" % (
            s, counts[(s, "clean")], counts[(s, "errors")], counts[(s, "fatal")]))
    for dev in sorted({k[1] for k in counts if k[0] == "device"}):
        print("  device %-7s clean %4d  with errors %4d  fatal %4d" % (
            dev, counts[("device", dev, "clean")], counts[("device", dev, "errors")],
            counts[("device", dev, "fatal")]))
    if failures:
        print("FAILED: %d runs differ" % failures)
        return 1
    print("OK: the module's outputs, exit status and console output are the native korva's,"
          " and its readers read them as the native readers do")
    return 0


if __name__ == "__main__":
    sys.exit(main())
