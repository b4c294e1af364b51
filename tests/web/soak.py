#!/usr/bin/env python3
"""A soak of the playground page (build/web/korva-playground.html) in headless
Chromium: thousands of edits of a generated program, made through the
editor's view at random paces (in bursts, the moment a run starts so that the
edit supersedes it, after a pause, after the run has shown), with questions
to the module (hover, completion) between them, and runs abandoned over the
time limit with edits made while they ran. Between rounds of edits the page's
JavaScript heap (after a collection), its DOM nodes and listeners, the
renderer's memory and the browser's worker threads are sampled.

    soak.py KORVA PAGE SOURCE-DIR WORK-DIR [--edits N] [--rounds N]
            [--abandons N] [--seed N] [--out FILE]

Fails when the heap grows from the first half of the rounds to the second
(by more than a quarter and 8 MB) or passes 256 MB, when the DOM grows, when
a worker thread is left once the page has settled after an abandoned run (the
page has one worker; a stopped one must be gone within 10 s), when a question
to the module never gets an answer, or when the page's last result is not
native korva's for the text the edits left. --out writes the figures as a
Markdown table.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import need, need_selenium  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("korva")
ap.add_argument("page")
ap.add_argument("srcdir")
ap.add_argument("work")
ap.add_argument("--edits", type=int, default=200)
ap.add_argument("--rounds", type=int, default=8)
ap.add_argument("--abandons", type=int, default=1)
ap.add_argument("--seed", type=int, default=1)
ap.add_argument("--out")
A = ap.parse_args()
KORVA, PAGE, WORK = (os.path.abspath(p) for p in (A.korva, A.page, A.work))
os.makedirs(WORK, exist_ok=True)

chromium = need("chromium", "chromium")
chromedriver = need("chromedriver", "chromium-driver")
need_selenium()
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


# ---------------------------------------------------------------- the program
STATEMENTS = ["\tNOP", "\tLD\tA,#1", "\tLD\tA,#0FFH", "\tINC\tA", "\tCLR\tA", "\tDEC\tCOUNT", "\tIFEQ\tCOUNT,#0", "\tRET",
              "\tSBIT\t0,PORTGC", "\tRBIT\t0,PORTGD", "\tLD\tX,#BUF", "\tADD\tA,[X]", "\tDB\t1,2,3", "\tDW\t1234H",
              "\tJSR\tL%d", "\tJMP\tL%d", "\tJP\tL%d", "L%d:\tNOP", "; a comment", "",
              # and lines with errors
              "\tJMP\tNOWHERE", "\tLD\tA,#300", "\tFOO\tA", "\tJP\tFAR", "L1:\tNOP", "\tDB\t'open"]


def program(seed, lines):
    import random
    r = random.Random(seed)
    out = ["; a generated program for the soak", ".DEVICE ZEV5602", "COUNT\tEQU\t20H", "BUF\tEQU\t10H"]
    for i in range(lines):
        s = r.choice(STATEMENTS[:20])
        out.append(s % (i if s.startswith("L") else r.randrange(lines)) if "%d" in s else s)
    out += ["FAR:\tNOP", "\tEND", ""]
    return "\n".join(out)


TEXT = program(A.seed, 2000)
SLOW = ".DEVICE ZEV5602\n" + "".join("L%06d: NOP\n" % i for i in range(80000)) + "        END\n"

# ---------------------------------------------------------------- the browser
PROFILE = tempfile.mkdtemp(prefix="chromium-", dir=WORK)
opts = webdriver.ChromeOptions()
opts.binary_location = chromium
for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
          "--disable-sync", "--user-data-dir=" + PROFILE, "--window-size=1400,900"]:
    opts.add_argument(a)
if os.geteuid() == 0:
    opts.add_argument("--no-sandbox")
service = Service(chromedriver)
driver = webdriver.Chrome(service=service, options=opts)
driver.set_script_timeout(600)
js = driver.execute_script


def processes():
    """The browser's processes: [(pid, command line)], chromedriver's descendants."""
    kids = collections.defaultdict(list)
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                st = open("/proc/%s/stat" % p).read()
                kids[int(st[st.rindex(")") + 2:].split()[1])].append(int(p))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], list(kids[service.process.pid])
    while todo:
        p = todo.pop()
        try:
            out.append((p, open("/proc/%d/cmdline" % p, "rb").read().replace(b"\0", b" ").decode("latin-1")))
        except OSError:
            continue
        todo += kids[p]
    return out


def worker_threads():
    """Threads of the browser's processes that run a dedicated worker."""
    n = 0
    for p, _ in processes():
        try:
            for t in os.listdir("/proc/%d/task" % p):
                try:
                    n += open("/proc/%d/task/%s/comm" % (p, t)).read().startswith("DedicatedWorker")
                except OSError:
                    pass
        except OSError:
            pass
    return n


def renderer_rss():
    kb = 0
    for p, cmd in processes():
        if "--type=renderer" in cmd:
            try:
                kb += int(next(ln for ln in open("/proc/%d/status" % p) if ln.startswith("VmRSS:")).split()[1])
            except (OSError, StopIteration):
                pass
    return kb << 10


def settle(timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if js("""const k = window.korvaPlayground; if (!k || !k.settled()) return false;
                 const l = k.last(); return document.getElementById('app').dataset.state === 'abandoned' || (l && l.text === k.getText());"""):
            return True
        time.sleep(0.02)
    return False


def workers_gone(timeout=10):
    """Seconds until at most the page's one worker runs, or None."""
    t0 = time.time()
    while time.time() - t0 < timeout:
        if worker_threads() <= 1:
            return time.time() - t0
        time.sleep(0.05)
    return None


# The edits, made in the page by the test (the page's own code is untouched):
# each replaces, inserts or deletes a line, or types a character, through the
# editor's view as a keystroke does.
EDITS = r"""
const [n, seed, statements] = arguments, done = arguments[arguments.length - 1];
const k = korvaPlayground, v = k.view, app = document.getElementById('app');
let s = seed >>> 0;
const rand = () => { s = (s + 0x6d2b79f5) >>> 0; let t = s; t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
const below = (m) => Math.floor(rand() * m);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const running = (timeout) => new Promise((res) => {
  if (app.dataset.state === 'running') return res(true);
  const o = new MutationObserver(() => { if (app.dataset.state === 'running') { o.disconnect(); res(true); } });
  o.observe(app, {attributes: true, attributeFilter: ['data-state']});
  setTimeout(() => { o.disconnect(); res(false); }, timeout);
});
const settled = async (timeout) => { const end = performance.now() + timeout;
  while (performance.now() < end) { if (k.settled()) return true; await sleep(5); } return false; };
const st = {edits: 0, midRun: 0, asks: 0, unanswered: 0};
function edit() {
  const doc = v.state.doc, line = doc.line(1 + below(doc.lines)), what = below(4);
  let stmt = statements[below(statements.length)];
  if (stmt.includes('%d')) stmt = stmt.replace('%d', String(below(2000)));
  const change = what === 0 ? {from: line.from, to: line.to, insert: stmt}
    : what === 1 ? {from: line.to, insert: '\n' + stmt}
    : what === 2 && doc.lines > 10 ? {from: line.from, to: Math.min(doc.length, line.to + 1)}
    : {from: line.from + below(line.length + 1), insert: String.fromCharCode(32 + below(95))};
  v.dispatch({changes: change, userEvent: 'input.type'});
  st.edits++;
}
(async () => {
  for (let i = 0; i < n; i++) {
    edit();
    const pace = below(8);
    if (pace < 2) {
      // a burst: the next edit at once
    } else if (pace < 4) {
      // the moment the run starts, an edit supersedes it
      if (await running(1000)) { edit(); st.midRun++; }
    } else if (pace < 6) {
      await sleep(below(250));
    } else {
      await settled(10000);
    }
    if (below(16) === 0) {
      // A question to the module, answered or (after an abandoned run) null, never left open.
      st.asks++;
      const doc = v.state.doc, line = 1 + below(doc.lines);
      const answered = await Promise.race([k.ask({kind: below(2) ? 'hover' : 'complete', line, col: below(8)}).then(() => true), sleep(10000).then(() => false)]);
      if (!answered) st.unanswered++;
    }
  }
  done(st);
})();
"""

samples = []
totals = collections.Counter()
abandon_waits = []
t_start = time.time()
try:
    driver.get("file://" + PAGE)
    js("localStorage.clear()")
    driver.refresh()
    check(settle(), "the page shows its first run")
    js("korvaPlayground.setText(arguments[0])", TEXT)
    check(settle(), "the generated program (%d lines) runs" % TEXT.count("\n"))
    abandon_at = set(round((i + 1) * A.rounds / (A.abandons + 1)) for i in range(A.abandons)) if A.abandons else set()
    for r in range(A.rounds):
        st = driver.execute_async_script(EDITS, A.edits // A.rounds, A.seed * 1000 + r, STATEMENTS)
        totals.update(st)
        if r in abandon_at:
            # A run over the time limit, an edit while it runs (the run
            # after it is over the limit too), then the program again
            # while that one runs: two workers stopped, a third started.
            before = js("return korvaPlayground.runId()")
            text = js("return korvaPlayground.getText()")
            js("korvaPlayground.setText(arguments[0])", SLOW)
            time.sleep(0.5)
            js("const v = korvaPlayground.view; v.dispatch({changes: {from: 0, insert: '; edited while it ran\\n'}, userEvent: 'input.type'})")
            asked = js("window.__asked = null; korvaPlayground.ask({kind: 'hover', line: 3, col: 2}).then(a => window.__asked = a === null ? 'null' : 'answer'); return true")
            end = time.time() + 10
            while time.time() < end and js("return korvaPlayground.runId()") < before + 2:
                time.sleep(0.05)
            time.sleep(0.3)
            js("korvaPlayground.setText(arguments[0])", text)
            check(settle(30), "round %d: the page settles after two abandoned runs" % r)
            check(js("return korvaPlayground.runId()") >= before + 3, "round %d: the abandoned runs were followed by a run of the program" % r)
            got = None
            for _ in range(100):
                got = js("return window.__asked")
                if got:
                    break
                time.sleep(0.05)
            check(asked and got in ("null", "answer"), "round %d: a question put during an abandoned run is answered (%s)" % (r, got))
            totals["abandoned"] += 2
            gone = workers_gone()
            abandon_waits.append(gone)
            check(gone is not None, "round %d: the stopped workers are gone (%s s)" % (r, "%.2f" % gone if gone is not None else "not within 10"))
        settle(30)
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        heap = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})
        dom = driver.execute_cdp_cmd("Memory.getDOMCounters", {})
        samples.append({"round": r, "edits": totals["edits"], "heap": heap["usedSize"], "nodes": dom["nodes"],
                        "listeners": dom["jsEventListeners"], "rss": renderer_rss(), "workers": worker_threads(),
                        "runs": js("return korvaPlayground.runId()"), "t": time.time() - t_start})
        s = samples[-1]
        print("round %d: %d edits, %d runs, heap %.1f MB, %d nodes, %d listeners, renderer %.0f MB, %d worker thread(s), %.0f s"
              % (r, s["edits"], s["runs"], s["heap"] / 2**20, s["nodes"], s["listeners"], s["rss"] / 2**20, s["workers"], s["t"]))

    # ------------------------------------------------------------ the outcome
    check(settle(30), "the page settles after the last edit")
    final = js("return korvaPlayground.getText()")
    name = js("return document.getElementById('name').value")
    with tempfile.TemporaryDirectory(dir=WORK) as d:
        with open(os.path.join(d, name + ".asm"), "wb") as f:
            f.write(final.encode())
        nat = subprocess.run([KORVA, name], cwd=d, capture_output=True)
        native_hex = open(os.path.join(d, name + ".hex"), "rb").read() if os.path.exists(os.path.join(d, name + ".hex")) else b""
    check(js("return korvaPlayground.stdout()") == nat.stdout.decode("utf-8", "replace"), "the last result is native korva's console output for the text the edits left")
    check(js("return document.getElementById('app').dataset.status") == str(nat.returncode), "and its exit status %d" % nat.returncode)
    check(js("const f = korvaPlayground.last().files.hex; return btoa(String.fromCharCode(...f))") ==
          __import__("base64").b64encode(native_hex).decode(), "and its .hex")
    gone = workers_gone()
    check(gone is not None, "once settled, no worker but the page's one is left (%s)" % ("%.2f s" % gone if gone is not None else "not within 10 s"))
finally:
    driver.quit()
    shutil.rmtree(PROFILE, ignore_errors=True)

elapsed = time.time() - t_start
MB = 2**20
if samples:
    half = max(1, len(samples) // 2)
    first, second = samples[:half], samples[half:] or samples[-1:]
    h1, h2 = max(s["heap"] for s in first), max(s["heap"] for s in second)
    check(h2 <= h1 * 1.25 + 8 * MB, "the heap stays bounded: at most %.1f MB in the first half of the rounds, %.1f MB in the second" % (h1 / MB, h2 / MB))
    check(max(s["heap"] for s in samples) < 256 * MB, "the heap stays under 256 MB")
    n1, n2 = max(s["nodes"] for s in first), max(s["nodes"] for s in second)
    check(n2 <= n1 * 1.25 + 500, "the DOM stays bounded: at most %d nodes, then %d" % (n1, n2))
    l1, l2 = max(s["listeners"] for s in first), max(s["listeners"] for s in second)
    check(l2 <= l1 + 20, "the listeners stay bounded: at most %d, then %d" % (l1, l2))
check(totals["midRun"] > 0, "edits superseded runs mid-run (%d)" % totals["midRun"])
check(totals["unanswered"] == 0, "every question to the module was answered (%d of %d)" % (totals["asks"] - totals["unanswered"], totals["asks"]))
print("soak: %d edits (%d superseding a run mid-run), %d runs, %d abandoned, %d questions, in %.0f s"
      % (totals["edits"], totals["midRun"], samples[-1]["runs"] if samples else 0, totals["abandoned"], totals["asks"], elapsed))

if A.out and samples:
    with open(A.out, "w") as f:
        f.write("# The playground under a soak of edits\n\n")
        f.write("Written by `tests/web/soak.py` (`/usr/bin/python3 tests/web/soak.py build/korva build/web/korva-playground.html . WORK"
                " --edits %d --rounds %d --abandons %d --seed %d --out %s`).\n\n" % (A.edits, A.rounds, A.abandons, A.seed, os.path.relpath(A.out)))
        commit = subprocess.run(["git", "-C", A.srcdir, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
        f.write("- Date: %s UTC; commit %s; %s\n" % (time.strftime("%Y-%m-%d %H:%M", time.gmtime()), commit,
                subprocess.run([chromium, "--version"], capture_output=True, text=True).stdout.strip()))
        f.write("- Machine: %d cores, shared with other work; load average %.1f at the end\n" % (os.cpu_count(), os.getloadavg()[0]))
        f.write("- A generated program of %d lines; %d edits (%d of them the moment a run started, superseding it), %d runs, "
                "%d runs abandoned over the time limit (each pair with an edit while it ran), %d questions to the module (hover, completion), "
                "%d unanswered; %.0f s\n" % (TEXT.count("\n"), totals["edits"], totals["midRun"], samples[-1]["runs"], totals["abandoned"],
                                              totals["asks"], totals["unanswered"], elapsed))
        f.write("- After each abandoned pair the stopped workers were gone within: %s s\n" %
                ", ".join("%.2f" % g if g is not None else "never" for g in abandon_waits))
        f.write("- Result: %s\n\n" % ("passed" if not failures else "FAILED: " + "; ".join(failures)))
        f.write("| Round | Edits | Runs | JS heap after GC (MB) | DOM nodes | Listeners | Renderer RSS (MB) | Worker threads |\n")
        f.write("|---:|---:|---:|---:|---:|---:|---:|---:|\n")
        for s in samples:
            f.write("| %d | %d | %d | %.1f | %d | %d | %.0f | %d |\n" % (s["round"], s["edits"], s["runs"], s["heap"] / MB, s["nodes"],
                                                                   s["listeners"], s["rss"] / MB, s["workers"]))
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
