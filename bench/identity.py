#!/usr/bin/env python3
"""Side-by-side identity check of two builds of korva and korva-dis.

    bench/identity.py OLD_DIR NEW_DIR

OLD_DIR and NEW_DIR each hold a korva and a korva-dis executable. Both
assemble, each in a directory of its own, the fuzz corpus, every source in
examples/, docs/examples/ and tests/regress/, 1000 sources of
tests/gen/badsrc.py (seed 1) and the workloads W1, W2 10k and W3 of
bench/gen.py (generated into bench/work/ first when missing); stdout, stderr,
the exit status and every file each run leaves must be the same. Every .hex
written is then disassembled by both korva-dis builds, as written and in four
damaged forms (cut in half, a record twice, a start code lost, a bad digit),
for both devices and with -o, and the usage errors of both programs are run
too. Prints the counts; exits 1 when anything differs.
"""
import os, subprocess, sys, tempfile, shutil, glob
if len(sys.argv) != 3:
    sys.exit(__doc__.strip())
base, new = (os.path.abspath(d) for d in sys.argv[1:3])
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")
if not all(os.path.exists(os.path.join(WORK, w + ".asm")) for w in ("w1", "w2_10k", "w3")):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen.py"), WORK], check=True,
                   stdout=subprocess.DEVNULL)
sys.path.insert(0, os.path.join(ROOT, "tests/gen"))
import badsrc

sources = []  # (name, bytes)
for pat in ["fuzz/corpus/*.asm", "examples/*.asm", "docs/examples/*.asm", "tests/regress/*.asm"]:
    for p in sorted(glob.glob(os.path.join(ROOT, pat))):
        sources.append((os.path.splitext(os.path.basename(p))[0], open(p, "rb").read()))
for name, data in badsrc.programs(1, 1000):
    sources.append((os.path.splitext(name)[0] if name.endswith(".asm") else name, data))
for w in ["w1", "w2_10k", "w3"]:
    sources.append((w, open(os.path.join(WORK, w + ".asm"), "rb").read()))

def run(exe, args, cwd):
    r = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    files = {}
    for f in sorted(os.listdir(cwd)):
        files[f] = open(os.path.join(cwd, f), "rb").read()
    return r.returncode, r.stdout, r.stderr, files

tmp = tempfile.mkdtemp(prefix="korva-identity.")
diff = 0; n_asm = 0; n_dis = 0
try:
    for name, data in sources:
        outs = []
        for which in (base, new):
            d = os.path.join(tmp, "old_b" if which is base else "new_n")
            shutil.rmtree(d, ignore_errors=True); os.makedirs(d)
            open(os.path.join(d, name + ".asm"), "wb").write(data)
            outs.append((d, run(os.path.join(which, "korva"), [name], d)))
        n_asm += 1
        if outs[0][1] != outs[1][1]:
            diff += 1; print("DIFF korva", name)
            continue
        hexf = name + ".hex"
        if hexf in outs[0][1][3]:
            text = outs[0][1][3][hexf]
            lines = text.split(b"\n")
            no_start = lines[:1] + [b";" + lines[1][1:]] + lines[2:] if len(lines) > 1 else lines
            variants = {"h0.hex": text,                                   # as written
                        "h1.hex": b"\n".join(lines[:len(lines) // 2]),    # cut in half
                        "h2.hex": b"\n".join(lines[:1] + lines),          # a record twice
                        "h3.hex": b"\n".join(no_start),                   # a start code lost
                        "h4.hex": text[:-3] + b"x" + text[-2:]}           # a bad digit
            res = []
            for d, _ in outs:
                which = base if d.endswith("_b") else new
                for vn, vt in variants.items():
                    open(os.path.join(d, vn), "wb").write(vt)
                    for args in (["--device", "ZEV5602", vn], ["--device=zev5501", vn],
                                 ["-o", "out.asm", vn]):
                        r = subprocess.run([os.path.join(which, "korva-dis")] + args,
                                           cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        out = open(os.path.join(d, "out.asm"), "rb").read() if os.path.exists(os.path.join(d, "out.asm")) else None
                        if os.path.exists(os.path.join(d, "out.asm")): os.remove(os.path.join(d, "out.asm"))
                        res.append((r.returncode, r.stdout, r.stderr, out))
            n_dis += 1
            half = len(res) // 2
            if res[:half] != res[half:]:
                diff += 1; print("DIFF korva-dis", name)
    usage = {"korva-dis": (["--version"], ["--help"], [], ["-x"], ["--device"],
                           ["--device", "Q", "a.hex"], ["-o"], ["-o", "a", "-o", "b", "c"],
                           ["a", "b"], ["--", "-a"], ["missing.hex"]),
             "korva": ([], ["a", "b"], ["missing"])}
    for program, arglists in usage.items():
        for args in arglists:
            rs = [subprocess.run([os.path.join(w, program)] + args, cwd=tmp, capture_output=True)
                  for w in (base, new)]
            outs = [(r.returncode, r.stdout, r.stderr) for r in rs]
            if outs[0] != outs[1]:
                diff += 1; print("DIFF", program, args)
            if program == "korva":
                n_asm += 1
            else:
                n_dis += 1
finally:
    shutil.rmtree(tmp)
print(f"korva runs compared {n_asm}, korva-dis cases compared {n_dis} (each hex: 5 variants x 3 invocations), differences {diff}")
sys.exit(1 if diff else 0)
