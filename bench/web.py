#!/usr/bin/python3
"""The web benchmark: korva's WebAssembly module in headless Chromium against
the native korva, and the playground page's load to its first listing.

    /usr/bin/python3 bench/web.py BUILD_DIR [--runs N] [--cold N] [--out FILE]

Measures, on w1.asm from bench/gen.py (the 4,000-line program):
  native   korva w1 with hyperfine (warm: warm-up runs, then the median);
  module   runKorva (web/korva-run.js) on build/web/korva.js in a page opened
           from file://, timed in the page with performance.now(): warm-up
           runs, then the median of N (a fresh instance of the compiled module
           per run, as the page's worker does; and, apart, compiling it afresh
           each time); both native and module also on an empty source, which
           shows what starting a run costs;
  page     the playground page build/web/korva-playground.html from file://,
           with w1 in its editor: the run its worker times with
           performance.now() (warm, the median of N edits), and the time from
           the edit to the listing shown, which includes the page's pause
           after typing;
  cold     the page opened from file:// in a fresh browser with a fresh
           profile, each of N times: from the start of navigation to the first
           listing row on the page, by performance.now() in the page (a
           MutationObserver installed before the page's own script runs).
Prints the figures and, with --out, writes them as Markdown.
Needs Debian's python3 with selenium, chromium and chromium-driver, hyperfine.
"""

import argparse
import datetime
import gzip
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1280,900",
              "--allow-file-access-from-files"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=opts)


def median_ms(values):
    return statistics.median(values)


def native(korva, work, name="w1"):
    out = os.path.join(work, "hyperfine.json")
    # An empty source is one error: its status is 1.
    ignore = ["-i"] if name == "empty" else []
    subprocess.run(["hyperfine", "-N"] + ignore + ["--warmup", "10", "--runs", "100", "--export-json", out,
                    korva + " " + name], cwd=work, check=True, stdout=subprocess.DEVNULL)
    with open(out) as fh:
        r = json.load(fh)["results"][0]
    return {"median": r["median"] * 1000, "mean": r["mean"] * 1000, "min": r["min"] * 1000}


MODULE_PAGE = """<!doctype html><meta charset="utf-8"><title>korva module benchmark</title>
<script>%s</script>
<script>%s</script>
<script>
window.bench = async function (text, warm, runs, compileOnce) {
  const src = new TextEncoder().encode(text);
  const name = text === "" ? "empty" : "w1";
  const times = [];
  let r;
  for (let i = 0; i < warm + runs; i++) {
    const t0 = performance.now();
    r = await runKorva(createKorva, name, src, {compileOnce: compileOnce});
    const t = performance.now() - t0;
    if (i >= warm) times.push(t);
  }
  return {times: times, status: r.status};
};
</script>
"""


def module_in_browser(build, work, w1_text, runs):
    with open(os.path.join(build, "web", "korva.js")) as fh:
        korva_js = fh.read()
    with open(os.path.join(ROOT, "web", "korva-run.js")) as fh:
        run_js = fh.read()
    page = os.path.join(work, "module.html")
    with open(page, "w") as fh:
        fh.write(MODULE_PAGE % (korva_js.replace("</script", "<\\/script"), run_js.replace("</script", "<\\/script")))
    profile = tempfile.mkdtemp(prefix="korva-bench-profile-")
    d = browser(profile)
    try:
        d.set_script_timeout(600)
        d.get("file://" + page)
        res = {}
        for key, text, once in (("instance", w1_text, True), ("compile", w1_text, False), ("empty", "", True)):
            r = d.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "window.bench(arguments[0], 5, arguments[1], arguments[2]).then(done, e => done({error: String(e)}));",
                text, runs, once)
            if "error" in r:
                raise RuntimeError(r["error"])
            res[key] = r
        return res
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)


WAIT_RUN = """
const done = arguments[arguments.length - 1];
const text = arguments[0], before = arguments[1];
const t0 = performance.now();
window.korvaPlayground.setText(text);
(function poll() {
  const p = window.korvaPlayground, l = p.last();
  if (p.runId() > before && p.settled() && l && l.text === text) {
    done({ms: l.ms, shown: performance.now() - t0, status: l.status, runId: p.runId()});
  } else if (performance.now() - t0 > 30000) {
    done({error: "no listing after 30 s"});
  } else setTimeout(poll, 1);
})();
"""


def page_warm(page, w1_text, runs):
    profile = tempfile.mkdtemp(prefix="korva-bench-profile-")
    d = browser(profile)
    try:
        d.set_script_timeout(120)
        d.get("file://" + page)
        wait_ready(d)
        run_ms, shown_ms = [], []
        status = None
        for i in range(3 + runs):
            # A different comment each time, so that every edit is a new run.
            text = w1_text + "; edit %d\n" % i
            r = d.execute_async_script(WAIT_RUN, text, d.execute_script("return window.korvaPlayground.runId()"))
            if "error" in r:
                raise RuntimeError(r["error"])
            status = r["status"]
            if i >= 3:
                run_ms.append(r["ms"])
                shown_ms.append(r["shown"])
        return {"run": run_ms, "shown": shown_ms, "status": status}
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)


def wait_ready(d):
    d.set_script_timeout(60)
    r = d.execute_async_script("""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
(function poll() {
  const p = window.korvaPlayground;
  if (p && p.settled() && p.last()) done(true);
  else if (performance.now() - t0 > 30000) done(false);
  else setTimeout(poll, 5);
})();""")
    if not r:
        raise RuntimeError("the page shows no listing after 30 s")


FIRST_ROW = """
window.__korvaFirstListing = null;
window.__korvaFirstPaint = null;
new MutationObserver(function (muts, obs) {
  var l = document.getElementById("listing");
  if (l && l.textContent.trim() !== "") {
    window.__korvaFirstListing = performance.now();
    obs.disconnect();
    // The frame with the rows drawn: the second animation frame from here.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { window.__korvaFirstPaint = performance.now(); });
    });
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
"""


def page_cold(page, n):
    times = []
    for _ in range(n):
        profile = tempfile.mkdtemp(prefix="korva-bench-profile-")
        d = browser(profile)
        try:
            d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FIRST_ROW})
            d.get("file://" + page)
            wait_ready(d)
            t = None
            for _ in range(200):
                t = d.execute_script("return [window.__korvaFirstListing, window.__korvaFirstPaint]")
                if t[1] is not None:
                    break
            if t[0] is None or t[1] is None:
                raise RuntimeError("the listing stayed empty")
            times.append(t)
        finally:
            d.quit()
            shutil.rmtree(profile, ignore_errors=True)
    return times


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE, text=True).stdout.strip()


def machine():
    model = ""
    with open("/proc/cpuinfo") as fh:
        for line in fh:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    chromium = subprocess.run(["chromium", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout.strip()
    node = subprocess.run(["node", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    em = subprocess.run(["em++", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        text=True).stdout.splitlines()[0]
    return {"cpu": model, "cores": os.cpu_count(), "kernel": platform.release(), "chromium": chromium,
            "node": node, "emscripten": em}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--cold", type=int, default=7)
    ap.add_argument("--out")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    korva = os.path.join(build, "korva")
    page = os.path.join(build, "web", "korva-playground.html")

    work = tempfile.mkdtemp(prefix="korva-web-bench-")
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), work], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "w1.asm"), "rb") as fh:
        w1 = fh.read()
    w1_text = w1.decode("latin-1")
    lines = w1.count(b"\n")

    res = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
           "commit": git("rev-parse", "--short", "HEAD"), "dirty": bool(git("status", "--porcelain", "--untracked-files=no")),
           "machine": machine(), "w1_lines": lines, "w1_bytes": len(w1),
           "korva_js_bytes": os.path.getsize(os.path.join(build, "web", "korva.js"))}
    if os.path.exists(page):
        with open(page, "rb") as fh:
            res["page_gzip_bytes"] = len(gzip.compress(fh.read(), 9))
        # GNU gzip's own deflate makes a slightly larger file than zlib's.
        if shutil.which("gzip"):
            res["page_gnu_gzip_bytes"] = len(subprocess.run(["gzip", "-9c", page], capture_output=True, check=True).stdout)
    load_start = os.getloadavg()[0]
    res["native"] = native(korva, work)
    open(os.path.join(work, "empty.asm"), "wb").close()
    res["native_empty"] = native(korva, work, "empty")
    print("native korva w1: median %.2f ms" % res["native"]["median"])
    m = module_in_browser(build, work, w1_text, a.runs)
    res["module"] = {k: {"median": median_ms(v["times"]), "min": min(v["times"]), "runs": len(v["times"]),
                         "status": v["status"]} for k, v in m.items()}
    print("module in Chromium: median %.2f ms (compiled once), %.2f ms (compiled every run)" % (
        res["module"]["instance"]["median"], res["module"]["compile"]["median"]))
    if os.path.exists(page):
        res["page_bytes"] = os.path.getsize(page)
        w = page_warm(page, w1_text, a.runs)
        res["page"] = {"run_median": median_ms(w["run"]), "run_min": min(w["run"]),
                       "shown_median": median_ms(w["shown"]), "runs": len(w["run"]), "status": w["status"]}
        print("page, warm: run median %.2f ms; edit to listing median %.1f ms" % (
            res["page"]["run_median"], res["page"]["shown_median"]))
        c = page_cold(page, a.cold)
        dom, painted = [t[0] for t in c], [t[1] for t in c]
        res["cold"] = {"median": median_ms(painted), "min": min(painted), "max": max(painted),
                       "dom_median": median_ms(dom), "loads": len(c)}
        print("page, cold from file://: first listing median %.0f ms (min %.0f, max %.0f)" % (
            res["cold"]["median"], res["cold"]["min"], res["cold"]["max"]))
    else:
        print("no page at %s: the page's figures are left out" % page)
    shutil.rmtree(work, ignore_errors=True)
    res["machine"]["load"] = [load_start, os.getloadavg()[0]]
    print(json.dumps(res, indent=1))
    if a.out:
        with open(a.out, "w") as fh:
            fh.write(markdown(res))
    return 0


def markdown(r):
    n = r["native"]["median"]
    m = r["machine"]
    out = ["# Web benchmark", "",
           "Written by `bench/web.py` (`/usr/bin/python3 bench/web.py build --out bench/WEB_RESULTS.md`).", "",
           "- Date: %s" % r["date"],
           "- Commit: %s%s" % (r["commit"], " (with uncommitted changes)" if r["dirty"] else ""),
           "- Machine: %s, %d cores, Linux %s (shared with other work while measuring%s)" % (
               m["cpu"], m["cores"], m["kernel"], "; load average %.1f at the start, %.1f at the end" % tuple(m["load"]) if "load" in m else ""),
           "- %s; node %s; %s" % (m["chromium"], m["node"], m["emscripten"]),
           "- Program: w1.asm from `bench/gen.py` (%d lines, %d bytes), ZEV5602" % (r["w1_lines"], r["w1_bytes"]),
           "- build/web/korva.js: %d bytes" % r["korva_js_bytes"]]
    if "page_bytes" in r:
        out.append("- build/web/korva-playground.html: %d bytes, %d gzipped (zlib, level 9)%s" % (
            r["page_bytes"], r.get("page_gzip_bytes", 0),
            ", %d by GNU gzip -9" % r["page_gnu_gzip_bytes"] if r.get("page_gnu_gzip_bytes") else ""))
    out += ["", "| What | Median | Against native |", "|---|---:|---:|",
            "| native `korva w1` (hyperfine, 100 runs after 10 warm-up) | %.2f ms | 1.0x |" % n]
    mi, mc = r["module"]["instance"], r["module"]["compile"]
    out.append("| module in Chromium, compiled once, instantiated per run (%d runs after 5 warm-up) | %.2f ms | %.1fx |" % (
        mi["runs"], mi["median"], mi["median"] / n))
    out.append("| module in Chromium, compiled afresh every run (V8 may reuse its own compilation of the same bytes) | %.2f ms | %.1fx |" % (
        mc["median"], mc["median"] / n))
    if "page" in r:
        p = r["page"]
        out.append("| page's worker, the run it times (%d edits after 3, warm) | %.2f ms | %.1fx |" % (
            p["runs"], p["run_median"], p["run_median"] / n))
        out.append("| page, edit to listing shown (includes the page's pause after typing) | %.1f ms | |" % p["shown_median"])
    if "cold" in r:
        c = r["cold"]
        out.append("| page from file://, cold (fresh browser and profile): navigation to the first listing rows in the page | %.0f ms | |" % (
            c["dom_median"]))
        out.append("| the same, to the frame that draws them (%d loads; min %.0f, max %.0f) | %.0f ms | |" % (
            c["loads"], c["min"], c["max"], c["median"]))
    out.append("| an empty source: native `korva empty` | %.2f ms | |" % r["native_empty"]["median"])
    out.append("| an empty source: the module in Chromium (the cost of a fresh instance and its file system) | %.2f ms | |" % (
        r["module"]["empty"]["median"]))
    out += ["", "Targets: the run within 5x native; the first listing under 400 ms (median) from file://;"
            " the page at most 650 KB, 220 KB gzipped."]
    if "page" in r and "cold" in r:
        ratio = r["page"]["run_median"] / n
        first = r["cold"]["median"]
        out.append("Measured: the page's run %.1fx native (%s); the first listing drawn %.0f ms after navigation (%s)." % (
            ratio, "met" if ratio <= 5 else "NOT met", first, "met" if first < 400 else "NOT met"))
    out.append("")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.exit(main())
