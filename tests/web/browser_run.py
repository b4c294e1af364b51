#!/usr/bin/python3
"""web/korva-run.js in headless Chromium, as a page's <script> and in a Web
Worker through importScripts, gives what the native korva gives.

    browser_run.py KORVA KORVA_JS KORVA_RUN_JS SOURCE_DIR WORKDIR

Serves korva.js, korva-run.js and a small test page from WORKDIR on a local
port, and has the page run a clean program, one with errors and one that ends
in a fatal error, each twice in a row, in the page itself and in a worker.
Every run's exit status, console output and files must be the native korva's.
"""

import base64
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import SKIP_STATUS, need  # noqa: E402  (tests/tools.py)

PAGE = """<!doctype html><meta charset="utf-8"><title>korva-run</title>
<script src="korva.js"></script>
<script src="korva-run.js"></script>
<script>
function b64(bytes) {
  var s = "";
  for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
  return btoa(s);
}
function plain(r) {
  var files = {};
  for (var f in r.files) files[f] = b64(r.files[f]);
  return {status: r.status, stdout: b64(r.stdoutBytes), stdoutText: r.stdout, files: files};
}
function fetchBytes(url) {
  return fetch(url).then(function (r) { return r.arrayBuffer(); }).then(function (b) { return new Uint8Array(b); });
}
// In the page: runKorva from the <script>s above.
window.inPage = function (name) {
  return fetchBytes(name + ".asm").then(function (src) {
    return runKorva(createKorva, name, src).then(function (a) {
      return runKorva(createKorva, name, src).then(function (b) { return [plain(a), plain(b)]; });
    });
  });
};
// In a worker that loads both scripts with importScripts.
window.inWorker = function (name) {
  return new Promise(function (resolve, reject) {
    var w = new Worker("worker.js");
    w.onmessage = function (e) { w.terminate(); e.data.error ? reject(new Error(e.data.error)) : resolve(e.data.map(plain)); };
    w.onerror = function (e) { reject(new Error(e.message)); };
    w.postMessage(name);
  });
};
</script>
"""

WORKER = """importScripts("korva.js", "korva-run.js");
onmessage = function (e) {
  var name = e.data;
  fetch(name + ".asm").then(function (r) { return r.arrayBuffer(); }).then(function (buf) {
    var src = new Uint8Array(buf);
    return runKorva(createKorva, name, src).then(function (a) {
      return runKorva(createKorva, name, src).then(function (b) {
        postMessage([a, b]);
      });
    });
  }).catch(function (err) { postMessage({error: String(err && err.stack || err)}); });
};
"""

PROGRAMS = [
    ("examples", "blink5501"),      # clean
    ("docs/examples", "err_u"),     # errors
    ("docs/examples", "err_x"),     # fatal
]


def native(korva, src, name):
    d = tempfile.mkdtemp(prefix="korva-native-")
    try:
        shutil.copyfile(src, os.path.join(d, name + ".asm"))
        p = subprocess.run([korva, name], cwd=d, stdout=subprocess.PIPE, timeout=60)
        files = {}
        for f in os.listdir(d):
            if f != name + ".asm":
                with open(os.path.join(d, f), "rb") as fh:
                    files[f] = fh.read()
        return p.returncode, p.stdout, files
    finally:
        shutil.rmtree(d)


def from_page(r):
    return {"status": r["status"], "stdout": base64.b64decode(r["stdout"]), "stdoutText": r["stdoutText"],
            "files": {f: base64.b64decode(b) for f, b in r["files"].items()}}


def main():
    korva, korva_js, run_js, source_dir, work = (os.path.abspath(a) for a in sys.argv[1:6])
    need("chromium", "chromium")
    need("chromedriver", "chromium-driver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        if os.environ.get("KORVA_REQUIRE_TOOLS") == "1":
            print("FAILED: selenium is missing (install the Debian package python3-selenium)")
            return 1
        print("SKIPPED: selenium is missing (install the Debian package python3-selenium)")
        return SKIP_STATUS

    shutil.rmtree(work, ignore_errors=True)
    site = os.path.join(work, "site")
    os.makedirs(site)
    shutil.copyfile(korva_js, os.path.join(site, "korva.js"))
    shutil.copyfile(run_js, os.path.join(site, "korva-run.js"))
    with open(os.path.join(site, "index.html"), "w") as fh:
        fh.write(PAGE)
    with open(os.path.join(site, "worker.js"), "w") as fh:
        fh.write(WORKER)
    for d, name in PROGRAMS:
        shutil.copyfile(os.path.join(source_dir, d, name + ".asm"), os.path.join(site, name + ".asm"))

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    profile = os.path.join(work, "profile")
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium")
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
    failures = []
    try:
        driver.set_script_timeout(60)
        driver.get("http://127.0.0.1:%d/index.html" % server.server_address[1])
        for d, name in PROGRAMS:
            want_status, want_out, want_files = native(korva, os.path.join(source_dir, d, name + ".asm"), name)
            for where in ("inPage", "inWorker"):
                got = driver.execute_async_script(
                    "var done = arguments[arguments.length - 1];"
                    "window[arguments[0]](arguments[1]).then(done, function (e) { done({error: String(e)}); });",
                    where, name)
                if isinstance(got, dict) and "error" in got:
                    failures.append("%s %s: %s" % (where, name, got["error"]))
                    continue
                runs = [from_page(r) for r in got]
                for i, r in enumerate(runs):
                    what = "%s %s, run %d" % (where, name, i + 1)
                    if r["status"] != want_status:
                        failures.append("%s: exit status %d, native %d" % (what, r["status"], want_status))
                    if r["stdout"] != want_out:
                        failures.append("%s: console output %r, native %r" % (what, r["stdout"], want_out))
                    if r["stdoutText"] != want_out.decode("utf-8", "replace"):
                        failures.append("%s: console text %r" % (what, r["stdoutText"]))
                    if r["files"] != want_files:
                        failures.append("%s: files %s differ from the native %s" % (
                            what, sorted(r["files"]), sorted(want_files)))
                print("%-8s %-9s status %3d, %d files, two runs" % (where, name, want_status, len(want_files)))
    finally:
        driver.quit()
        server.shutdown()
    for f in failures:
        print("MISMATCH " + f)
    if failures:
        return 1
    print("OK: runKorva in a page and in a worker gives the native korva's results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
