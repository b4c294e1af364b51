#!/usr/bin/env python3
"""The playground page (build/web/korva-playground.html) in headless Chromium,
opened from file://, against the native korva on the same text, its outputs
read by the page's own readers compiled natively (READERS_JSON).

    playground.py KORVA READERS_JSON PAGE SOURCE-DIR WORK-DIR

Types a program with errors and checks the listing's rows, the console's lines,
the error marks, the map's cells, the bytes outside program memory, the bytes
used and the cycles of a selection against what the native korva writes for
that text; downloads the .hex and the .prn and compares them byte for byte;
pastes generated programs and compares the listing, the console, the status,
the files, the map (against the native object file) and the fatal error's line;
the map of bytes a second device statement writes, of data whose mnemonic holds
a dropped byte, of a device an undotted DEVICE selects; a run that leaves no
verdict of korva's, shown as a failure;
opens a share link; reloads; feeds the page bad input (a megabyte paste, NUL
bytes, an over-long line, fatal errors, no device, a run over the time limit);
walks the map with the keyboard; narrows the window; opens the page from a
static web server on 127.0.0.1 as well. Every request the browser
makes is logged (the page's DevTools network events and Chromium's net log,
which also sees the worker): nothing may leave the machine. Screenshots go to
WORK-DIR.
"""

import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import need, need_selenium  # noqa: E402
from native_readers import (device_of, error_lines, expected_map, label_at, listing_rows,  # noqa: E402
                            read_runs)
from native_readers import console_lines as stdout_lines  # noqa: E402

KORVA, READERS, PAGE, SRCDIR, WORK = (os.path.abspath(a) for a in sys.argv[1:6])
PAGE_URL = "file://" + PAGE
os.makedirs(WORK, exist_ok=True)

chromium = need("chromium", "chromium")
chromedriver = need("chromedriver", "chromium-driver")
need_selenium()
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

if not os.path.exists(PAGE):
    print("FAILED: the page %s was not built" % PAGE)
    sys.exit(1)

failures = []


def check(ok, what):
    if ok:
        print("ok: " + what)
    else:
        print("FAILED: " + what)
        failures.append(what)
    return ok


def equal(got, want, what):
    if got == want:
        return check(True, what)
    g, w = repr(got), repr(want)
    return check(False, "%s\n  got:  %s\n  want: %s" % (what, g[:600], w[:600]))


# ---------------------------------------------------------------- native korva

def native(name, text):
    """The native korva's outputs for text (a str, written as UTF-8, as the page
    does), and what the native readers read of them (read: run, statements)."""
    d = tempfile.mkdtemp(prefix="native-", dir=WORK)
    with open(os.path.join(d, name + ".asm"), "wb") as f:
        f.write(text.encode("utf-8"))
    p = subprocess.run([KORVA, name], cwd=d, capture_output=True, timeout=120)

    def read(fn):
        path = os.path.join(d, fn)
        return open(path, "rb").read() if os.path.exists(path) else b""

    with open(os.path.join(d, "console"), "wb") as f:
        f.write(p.stdout)
    reads = read_runs(READERS, [(d, name, p.returncode, os.path.join(d, "console"))], os.path.join(d, "scratch"))
    out = {"status": p.returncode, "stdout": p.stdout.decode("utf-8", "replace"), "stdout_bytes": p.stdout,
           "prn": read(name + ".prn"), "hex": read(name + ".hex"), "reads": reads, "read": reads.runs[0]}
    out["rows"] = listing_rows(out["read"]["run"], out["prn"])
    out["errors"] = error_lines(out["read"]["run"], p.stdout)
    out["device"] = device_of(reads, out["read"]) or reads.devices()[0]
    shutil.rmtree(d)
    return out


def native_map(nat):
    return expected_map(nat["reads"], nat["read"], nat["device"])


# ---------------------------------------------------------------- the browser

PROFILE = tempfile.mkdtemp(prefix="chromium-", dir=WORK)
DOWNLOADS = os.path.join(WORK, "downloads")
NETLOG = os.path.join(WORK, "netlog.json")
shutil.rmtree(DOWNLOADS, ignore_errors=True)
os.makedirs(DOWNLOADS)
if os.path.exists(NETLOG):
    os.remove(NETLOG)

opts = webdriver.ChromeOptions()
opts.binary_location = chromium
for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + PROFILE, "--window-size=1400,1200", "--log-net-log=" + NETLOG]:
    opts.add_argument(a)
if os.geteuid() == 0:
    opts.add_argument("--no-sandbox")
opts.add_experimental_option("prefs", {"download.default_directory": DOWNLOADS,
                                       "download.prompt_for_download": False})
opts.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
driver = webdriver.Chrome(service=Service(chromedriver), options=opts)
driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": DOWNLOADS})
# The test (never the page) writes the clipboard that its pastes read.
driver.execute_cdp_cmd("Browser.grantPermissions", {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
perf_log = []


def drain_perf():
    perf_log.extend(driver.get_log("performance"))


drain_perf()
perf_log.clear()  # what the browser did before the page was opened is not the page's


def js(script, *args):
    return driver.execute_script(script, *args)


def wait(cond, what, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    check(False, "timed out waiting for " + what)
    return None


def settled(text=None):
    """Waits until the page shows the outcome of a run of the editor's text."""
    def done():
        return js("""const k = window.korvaPlayground; if (!k || !k.settled()) return false;
                     const l = k.last(); const s = document.getElementById('app').dataset.state;
                     return s === 'abandoned' || (l && l.text === k.getText());""")
    ok = wait(done, "the run to finish", 30)
    if ok and text is not None:
        equal(js("return korvaPlayground.getText()"), text, "the editor holds the text exactly")
    return ok


def console_lines():
    return js("return [...document.querySelectorAll('#errors .cline, #errors .eitem')]"
              ".sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map(e => e.textContent)")


def dom_rows():
    return js("return [...document.querySelectorAll('#listing .lrow')]"
              ".sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map(e => e.textContent)")


def editor():
    return driver.find_element(By.CSS_SELECTOR, "#editor .cm-content")


def set_text(text):
    js("korvaPlayground.setText(arguments[0])", text)


def ctrl_key(k, code, vk, commands):
    """Ctrl and a key, as DevTools sends a key press, with the browser's editing
    commands the press carries (what Ctrl-A and Ctrl-V do in a real window)."""
    ev = {"key": k, "code": code, "windowsVirtualKeyCode": vk, "modifiers": 2}
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(ev, type="rawKeyDown", commands=commands))
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(ev, type="keyUp"))


def paste(text, what):
    """Pastes text over the editor's whole text as a user does: the text goes to
    the clipboard, then Ctrl-A and Ctrl-V in the editor, which gets a real paste
    event (trusted, its clipboard data the text)."""
    js("document.querySelector('#editor .cm-content').focus()")
    wrote = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "navigator.clipboard.writeText(arguments[0]).then(() => done(true), e => done(String(e)))", text)
    js("""window.__want = arguments[0]; window.__pasted = [];
          document.addEventListener('paste', e => window.__pasted.push(e.isTrusted &&
            e.clipboardData.getData('text/plain') === window.__want), {capture: true, once: true});""", text)
    ctrl_key("a", "KeyA", 65, ["selectAll"])
    ctrl_key("v", "KeyV", 86, ["paste"])
    equal([wrote, js("return window.__pasted")], [True, [True]],
          what + ": the editor got a real paste event of the whole text")


def compare_run(name, text, what):
    """The page's outcome of text against the native korva's."""
    nat = native(name, text)
    settled(text)
    equal(js("return korvaPlayground.stdout()"), nat["stdout"], what + ": the page has korva's console output")
    shown = console_lines()
    equal(shown, [t for at, t in native_console(nat)][:len(shown)], what + ": the console pane shows it")
    check(len(shown) > 0, what + ": the console pane is not empty")
    equal(js("return document.getElementById('app').dataset.status"), str(nat["status"]),
          what + ": exit status %d" % nat["status"])
    fatal = nat["read"]["run"].one("run")
    if fatal["fatal"]:
        equal(js("return [...document.querySelectorAll('#errors .eitem.fatal')].map(e => [e.textContent, Number(e.dataset.line)])"),
              [[t, fatal["fatal_line"]] for at, t in native_console(nat) if at == fatal["fatal_at"]],
              what + ": the fatal error is shown, a button to line %d" % fatal["fatal_line"])
    return nat


def native_console(nat):
    return stdout_lines(nat["stdout_bytes"])


def editor_lines():
    """The lines the editor draws (it draws those in view): [(number, marked)],
    each line's number from the line-number gutter beside it."""
    return js("""const at = e => Math.round(e.getBoundingClientRect().top);
                 const numbers = new Map([...document.querySelectorAll('.cm-lineNumbers .cm-gutterElement')]
                                         .map(g => [at(g), Number(g.textContent)]));
                 return [...document.querySelectorAll('.cm-line')]
                        .map(l => [numbers.get(at(l)), l.classList.contains('cm-korva-error')]);""")


def check_marks(nat, what):
    """The lines the editor marks: those of korva's ERROR lines and of its fatal error."""
    run = nat["read"]["run"].one("run")
    want = {n for n, t in nat["errors"]} | ({run["fatal_line"]} if run["fatal"] else set())
    drawn = editor_lines()
    equal([n for n, marked in drawn if marked], [n for n, marked in drawn if n in want],
          what + ": the editor marks the erroneous lines (%d drawn)" % len(drawn))


def pick_sample(name):
    Select(driver.find_element(By.ID, "sample")).select_by_value(name)


def map_cells():
    return js("return [...document.querySelectorAll('#map .cell')].map(c => c.className.replace('cell ', ''))")


def check_map(nat, what):
    """The map's device and cells, the bytes outside and the bytes used,
    against the native object file and statements."""
    dev = nat["device"]
    start, size = dev["start"], dev["size"]
    cells, outside = native_map(nat)
    check(js("return document.getElementById('map-title').textContent").endswith("(%s, %d bytes)" % (dev["name"], size)),
          "%s: the map is the %s's" % (what, dev["name"]))
    classes = map_cells()
    equal(len(classes), size, "%s: the map has %d cells" % (what, size))
    want = [cells[start + i]["state"] if start + i in cells else "free" for i in range(size)]
    equal(classes, want, "%s: each cell is free, code, data or written more than once as the object file says" % what)
    got_out = js("return [...document.querySelectorAll('#outside .orow')].sort((a, b) => parseFloat(a.style.top)"
                 " - parseFloat(b.style.top)).map(e => [...e.children].map(c => c.textContent))")
    equal([(int(a[:-1], 16), int(b[:-1], 16), int(n)) for a, b, n, label in got_out], outside[:len(got_out)],
          "%s: the bytes outside program memory are listed with their lines" % what)
    check(bool(got_out) == bool(outside), "%s: the table of bytes outside program memory is there when there are any" % what)
    # The heading: used, free and the largest free range, as the server's lens
    # gives them, against the native object file's addresses.
    used = len(cells)
    gap, at, run_start = (0, 0), 0, None
    for a in range(start, start + size + 1):
        if a < start + size and a not in cells:
            run_start = a if run_start is None else run_start
        elif run_start is not None:
            if a - run_start > gap[1]:
                gap = (run_start, a - run_start)
            run_start = None
    want = "{:,} of {:,} bytes used, {:,} free".format(used, size, size - used)
    if gap[1]:
        want += "; largest gap %04XH-%04XH, {:,} byte{}".format(gap[1], "" if gap[1] == 1 else "s") % (gap[0], gap[0] + gap[1] - 1)
    heading = js("return document.getElementById('used').textContent")
    check(heading.startswith(want), "%s: the map's heading says %r: %r" % (what, want, heading))
    painted = sum(1 for c in map_cells() if c != "free")
    equal(painted, used, "%s: the cells painted are the bytes the heading counts" % what)
    return cells, outside


def native_gutters(nat, nlines):
    """What the gutters must show of each of the editor's lines (address,
    bytes, cycles), from the native listing as the native readers read it."""
    run = nat["read"]["run"]
    values = [b["value"] for b in run.rows("bytes")]
    want = [["", "", ""] for _ in range(nlines)]
    for ln in run.rows("lines"):
        n = ln["line"]
        if not 1 <= n <= nlines:
            continue
        f = want[n - 1]
        if ln["address"] >= 0 and (ln["nbytes"] or ln["cycles"] >= 0):
            f[0] = "%04X" % ln["address"]
        f[1] = " ".join("%02X" % v for v in values[ln["first_byte"]:ln["first_byte"] + ln["nbytes"]])
        f[2] = str(ln["cycles"]) if ln["cycles"] >= 0 else ""
    return want


def check_gutters(nat, what):
    """The gutters of every line against the native listing, and the drawn
    ones as the page draws them (a count for more than three bytes)."""
    got = js("const k = korvaPlayground, n = k.getText().split('\\n').length;"
             " return Array.from({length: n}, (_, i) => { const f = k.lineFacts(i + 1); return [f.address, f.bytes, f.cycles]; })")
    want = native_gutters(nat, len(got))
    equal(got, want, what + ": the gutters of its %d lines are the native listing's address, bytes and cycles" % len(got))
    drawn = js("""const at = e => Math.round(e.getBoundingClientRect().top);
                  const shown = c => [...document.querySelectorAll(c + ' .cm-gutterElement')]
                                     .filter(g => g.textContent && g.style.visibility !== 'hidden');
                  const col = c => new Map(shown('.cm-korva-' + c).map(g => [at(g), g.textContent]));
                  const a = col('address'), b = col('bytes'), y = col('cycles');
                  return shown('.cm-lineNumbers')
                         .map(g => [Number(g.textContent), a.get(at(g)) || '', b.get(at(g)) || '', y.get(at(g)) || '']);""")

    def shown(f):
        n = len(f[1].split())
        return f[1] if n <= 3 else "%d bytes" % n
    equal(drawn, [[n, want[n - 1][0], shown(want[n - 1]), want[n - 1][2]] for n, *_ in drawn],
          what + ": the gutters drawn (%d lines)" % len(drawn))


def source_diagnostics(nat):
    """The diagnostics the native readers give the run (the language server's,
    korva's messages with their detail): (line, col, end line, end col, code, message)."""
    src = nat["read"]["source"]
    return [[d["from_line"], d["from_col"], d["to_line"], d["to_col"],
             src.string(d["code"], d["code_len"]).decode("utf-8", "replace"),
             src.string(d["message"], d["message_len"]).decode("utf-8", "replace")] for d in src.rows("diagnostics")]


def check_diagnostics(nat, what):
    got = js("return korvaPlayground.last().diagnostics.map(d => [d.fromLine, d.fromCol, d.toLine, d.toCol, d.code, d.message])")
    equal(got, source_diagnostics(nat), what + ": the diagnostics are the native ones, with their detail")
    # On the lines: the first message of each line at its end, and the lint layer's marks.
    first = {}
    for d in got:
        first.setdefault(d[0], (d[4] + " " if d[4] and len(d[4]) == 1 else "") + d[5])
    drawn = js("""const at = e => Math.round(e.getBoundingClientRect().top);
                  const numbers = new Map([...document.querySelectorAll('.cm-lineNumbers .cm-gutterElement')]
                                          .filter(g => g.style.visibility !== 'hidden').map(g => [at(g), Number(g.textContent)]));
                  return [...document.querySelectorAll('.cm-line')].map(l => [numbers.get(at(l)),
                          (l.querySelector('.cm-korva-message') || {}).textContent || null]);""")
    equal([m for n, m in drawn if m], [first[n] for n, m in drawn if n in first],
          what + ": each drawn line with a diagnostic shows its first message")
    equal(js("return korvaPlayground.lintCount()"), len(got), what + ": the lint layer holds every diagnostic")


def native_symbols(nat):
    src = nat["read"]["source"]
    return [[src.string(s["name"], s["name_len"]).decode(), s["value"], s["line"], s["references"]] for s in src.rows("symbols")]


try:
    js_errors = []
    driver.get(PAGE_URL)
    js("localStorage.clear()")
    driver.refresh()
    t0 = time.time()
    settled()
    print("first listing after %.2f s" % (time.time() - t0))

    # ------------------------------------------------------------ a typed program
    TYPED = ("; typed - the browser test's program\n"
             ".DEVICE ZEV5602\n"
             "COUNT\tEQU\t20H\n"
             "START:  LD      A,#1\n"
             "        JMP     NOWHERE         ; undefined: U\n"
             "TABLE:  DB      1,2,3,4,5,6\n"
             "        ORG     0800H\n"
             "        DB      0AAH            ; data over code raises nothing\n"
             "        INC     A               ; code over data: M\n"
             "        ORG     0FFEH\n"
             "        DW      1234H,5678H     ; the last two bytes lie outside\n"
             "        END\n")
    name = driver.find_element(By.ID, "name")
    name.clear()
    name.send_keys("typed")
    ed = editor()
    ed.click()
    ed.send_keys(Keys.CONTROL, "a")
    ed.send_keys(Keys.DELETE)
    ed.send_keys(TYPED)
    nat = compare_run("typed", TYPED, "typed program")
    equal(dom_rows(), nat["rows"], "the listing's rows are the native listing's")
    letters = js("return [...document.querySelectorAll('#listing .lrow.err .letter')].map(e => e.textContent)")
    lines = nat["read"]["run"].rows("lines")
    equal(letters, [chr(ln["error"]) for ln in lines if ln["error"] != 32 for _ in range(ln["rows"])],
          "the error letters are marked")
    errors = nat["errors"]
    check(len(errors) >= 2, "the typed program has errors (%d)" % len(errors))
    equal(js("return [...document.querySelectorAll('#errors .eitem')].map(e => [e.textContent, Number(e.dataset.line)])"),
          [[t, n] for n, t in errors], "each ERROR line is a button to its line")
    check_marks(nat, "typed program")
    check(len(editor_lines()) == TYPED.count("\n") + 1, "the editor draws every line of the typed program")
    check_gutters(nat, "typed program")
    check_diagnostics(nat, "typed program")
    equal(js("return korvaPlayground.last().symbols.map(s => [s.name, s.value, s.line, s.references])"),
          native_symbols(nat), "typed program: the symbols are the native ones")
    equal(js("return [...document.querySelectorAll('#symbols .srow')].map(r => [...r.children].map(c => c.textContent))"),
          [[n, "%04XH" % v if v >= 0 else "\u2014", str(line), str(refs)] for n, v, line, refs in native_symbols(nat)],
          "typed program: the symbol table shows name, value, line and uses")
    equal(js("return document.getElementById('dl-hex').textContent"), "Download .hex (with errors)",
          "after a run with errors the .hex download says so")
    for k, (n, t) in enumerate(errors):
        driver.find_elements(By.CSS_SELECTOR, "#errors .eitem")[k].click()
        equal(js("return korvaPlayground.cursorLine()"), n, "the console's error goes to line %d" % n)

    # The map against the native object file.
    cells, outside = check_map(nat, "typed program")
    check({"code", "data", "multi"} <= {c["state"] for c in cells.values()},
          "the program has code, data and a byte written twice")

    # Hover on a cell: its address, byte, line and label.
    a = 0x0803
    cell = driver.find_elements(By.CSS_SELECTOR, "#map .cell")[a - 0x0800]
    webdriver.ActionChains(driver).move_to_element(cell).perform()
    info = js("return document.getElementById('cell-info').textContent")
    c = cells[a]
    equal(label_at(nat["read"], c["lines"][0]), "START", "0803H is written under the label START")
    check(info.startswith("%04XH %02XH code, line %d" % (a, c["byte"], c["lines"][0])) and info.endswith("label START"),
          "hovering 0803H shows its address, byte, line and label: " + info)
    cell.click()
    equal(js("return korvaPlayground.cursorLine()"), c["lines"][0], "a click on a cell goes to its line")

    # The cycles of the selected lines (4 to 9) and the bytes they write.
    want_cycles = sum(ln["cycles"] for ln in lines if 4 <= ln["line"] <= 9 and ln["cycles"] >= 0)
    want_bytes = len({b["address"] for b in nat["read"]["run"].rows("program") if 4 <= b["line"] <= 9})
    js("""const v = korvaPlayground; v.gotoLine(4);""")
    ed.send_keys(Keys.HOME)
    for _ in range(6):
        ed.send_keys(Keys.SHIFT, Keys.DOWN)
    equal(js("return document.getElementById('cycles').textContent"),
          "Selection (lines 4–9): %d cycles, %d bytes" % (want_cycles, want_bytes), "cycles and bytes of lines 4 to 9")
    driver.save_screenshot(os.path.join(WORK, "playground-errors.png"))

    # Downloads named after the program, byte for byte the native files.
    for ext, key in (("hex", "hex"), ("prn", "prn")):
        target = os.path.join(DOWNLOADS, "typed." + ext)
        driver.find_element(By.ID, "dl-" + ext).click()
        if wait(lambda: os.path.exists(target) and os.path.getsize(target) == len(nat[key]), "typed." + ext):
            equal(open(target, "rb").read(), nat[key], "the downloaded typed.%s is the native one" % ext)

    # ------------------------------------------------------------ korva's messages on their lines, with the detail
    DETAIL = (".DEVICE ZEV5602\n"
              "K\tEQU\t5\n"
              "START:\tLD\tA,#300\t; expect: V Illegal Value: 300 (012CH); an immediate byte is 0..255 (0FFH)\n"
              "\tJP\tFAR\t; expect: B Branch Target Out of Bounds: target is +1790, JP reaches -30..+32, 1758 bytes too far\n"
              "\tJMP\tNOWHERE\t; expect: U Undefined Label: NOWHERE\n"
              "K\tEQU\t6\t; expect: M Multiple Label Definition: K is defined on line 2 too\n"
              "\tORG\t0F00H\n"
              "FAR:\tNOP\n"
              "\tLD\tA,K\n"
              "\tEND\n")
    name = driver.find_element(By.ID, "name")
    name.clear()
    name.send_keys("detail")
    set_text(DETAIL)
    nat = compare_run("detail", DETAIL, "the detail fixture")
    check_diagnostics(nat, "the detail fixture")
    expected = {n + 1: l.split("; expect: ")[1] for n, l in enumerate(DETAIL.split("\n")) if "; expect: " in l}
    shown = dict(js("""return korvaPlayground.last().diagnostics.map(d => [d.fromLine, d.label])"""))
    equal({n: shown.get(n) for n in expected}, expected, "each line's message is korva's letter and words with the detail")
    equal(js("return [...document.querySelectorAll('.cm-lintRange-error')].length"), len(expected),
          "the lint layer marks each erroneous statement")
    # The undefined name's mark is the name alone.
    equal(js("return [...document.querySelectorAll('.cm-lintRange-error')].map(e => e.textContent)").count("NOWHERE"), 1,
          "the mark of an undefined name is the name")
    # The lint tooltip on the mark.
    mark = js("return [...document.querySelectorAll('.cm-lintRange-error')].find(e => e.textContent === 'NOWHERE')")
    webdriver.ActionChains(driver).move_to_element(mark).perform()
    tip = wait(lambda: js("const t = document.querySelector('.cm-tooltip-lint'); return t && t.textContent"), "the lint tooltip")
    check(tip and "U Undefined Label: NOWHERE" in tip, "the lint tooltip holds the message: %r" % tip)

    # ------------------------------------------------------------ hover and completion from the module
    gut = native_gutters(nat, DETAIL.count("\n") + 1)
    # The manual's tables of forms: form, bytes, cycles.
    forms, in_forms = {}, False
    for line in open(os.path.join(SRCDIR, "docs", "manual.md"), encoding="utf-8"):
        if line.startswith("<!-- forms -->"):
            in_forms = True
        elif in_forms and not line.startswith("|"):
            in_forms = line.strip() == ""
        elif in_forms and line.startswith("| `"):
            c = [x.strip().strip("`") for x in line.strip().strip("|").split("|")]
            forms.setdefault(c[0].split()[0], []).append([c[0], c[1], "%s cycle%s" % (c[2], "" if c[2] == "1" else "s")])
    webdriver.ActionChains(driver).move_by_offset(0, 0).perform()
    ld = js("""return [...document.querySelectorAll('.cm-line')][2].querySelector('.kv-mnemonic')""")
    webdriver.ActionChains(driver).move_to_element(ld).perform()
    hover = wait(lambda: js("const t = document.querySelector('.cm-korva-hover'); return t && t.querySelector('pre').textContent"), "the hover")
    lines3 = (hover or "").split("\n")
    equal(lines3[0], "%s  %s  %s cycles  (error V)" % tuple(gut[2]), "the hover of LD gives the statement's address, bytes and cycles")
    # The forms, then what a † among their notes means.
    equal([l.strip().split("    ")[:3] for l in lines3[2:] if not l.startswith("\u2020")], forms["LD"],
          "the hover of LD gives its forms, bytes and cycles as the manual's table")
    href = js("return document.querySelector('.cm-korva-hover a').getAttribute('href')")
    equal(href, "korva-manual.html#data-transfer", "the hover links to the manual's section of LD")
    manual_html = open(os.path.join(os.path.dirname(PAGE), "korva-manual.html"), encoding="utf-8").read()
    check('id="data-transfer"' in manual_html and 'id="10-errors"' in manual_html,
          "the manual beside the page (%d bytes) has the section the hover links to" % len(manual_html.encode()))
    # By keyboard: Ctrl-K at the cursor, with the line's message.
    webdriver.ActionChains(driver).move_to_element(driver.find_element(By.ID, "status")).perform()
    js("korvaPlayground.gotoLine(5, 6)")
    webdriver.ActionChains(driver).key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
    tip = wait(lambda: js("const t = document.querySelector('.cm-korva-keytip'); return t && t.textContent"), "Ctrl-K's hover")
    check(tip and tip.startswith("U Undefined Label: NOWHERE") and "NOWHERE: not defined" in tip,
          "Ctrl-K shows the line's message and what the cursor is on: %r" % tip)
    webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    # The messages by keyboard: F8 goes to the next one, Ctrl-Shift-M lists them.
    js("korvaPlayground.gotoLine(1, 0)")
    webdriver.ActionChains(driver).send_keys(Keys.F8).perform()
    equal(js("return korvaPlayground.cursorLine()"), min(expected), "F8 goes to the first message's line")
    webdriver.ActionChains(driver).send_keys(Keys.F8).perform()
    equal(js("return korvaPlayground.cursorLine()"), sorted(expected)[1], "and F8 again to the next")
    webdriver.ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("m").key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
    listed = wait(lambda: js("return [...document.querySelectorAll('.cm-panel-lint li')].map(e => e.textContent)"), "the panel of messages")
    equal(len(listed or []), len(expected), "Ctrl-Shift-M lists every message in a panel")
    webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    # Completion: a mnemonic begun in its field, then operands by Ctrl-Space.
    js("korvaPlayground.gotoLine(9); const v = korvaPlayground.view; v.dispatch({selection: {anchor: v.state.doc.line(9).to}})")
    webdriver.ActionChains(driver).send_keys(Keys.END, Keys.ENTER, Keys.TAB, "J").perform()
    labels = wait(lambda: js("return [...document.querySelectorAll('.cm-korva-completions li .label')].map(e => e.textContent)"), "the completions")
    equal(labels, sorted(m for m in forms if m.startswith("J")), "typing J in the mnemonic field offers the J mnemonics, as the manual's tables")
    webdriver.ActionChains(driver).send_keys(Keys.ARROW_DOWN, Keys.ENTER).perform()
    equal(js("const d = korvaPlayground.view.state.doc; return d.line(10).text"), "\t" + labels[1], "Enter takes the word chosen")
    webdriver.ActionChains(driver).send_keys(Keys.TAB).key_down(Keys.CONTROL).send_keys(Keys.SPACE).key_up(Keys.CONTROL).perform()
    ops = wait(lambda: js("return [...document.querySelectorAll('.cm-korva-completions li .label')].map(e => e.textContent)"), "the operand completions")
    check(ops and "START" in ops and "FAR" in ops and "A" in ops, "Ctrl-Space in the operands offers the symbols and registers: %r" % (ops or [])[:12])
    webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    set_text(DETAIL)
    settled(DETAIL)
    # The symbol table by keyboard: its row selects the name.
    js("document.getElementById('symbols').focus()")
    webdriver.ActionChains(driver).send_keys(Keys.ARROW_DOWN, Keys.ENTER).perform()
    syms = native_symbols(nat)
    equal(js("const v = korvaPlayground.view, s = v.state.selection.main; return v.state.sliceDoc(s.from, s.to)"), syms[1][0],
          "Enter on the symbol table's second row selects its name, %s" % syms[1][0])
    equal(js("return korvaPlayground.cursorLine()"), syms[1][2], "on its line")
    driver.save_screenshot(os.path.join(WORK, "playground-detail.png"))

    # ------------------------------------------------------------ nothing stale
    # The program "first" assembles LD A,#1; renamed to a name korva cannot be
    # given and changed to LD A,#2, nothing of the old run may be saved.
    FIRST = ".DEVICE ZEV5602\n\tLD\tA,#1\n\tEND\n"
    name.clear()
    name.send_keys("first")
    set_text(FIRST)
    nat1 = compare_run("first", FIRST, "the program first")
    equal(nat1["hex"].split(b"\r\n")[0], b":020800005101A4", "first assembles to :020800005101A4")
    name.send_keys(" x")
    js("const v = korvaPlayground.view; v.dispatch({changes: {from: v.state.doc.line(2).to - 1, to: v.state.doc.line(2).to, insert: '2'}})")
    wait(lambda: "program name may hold" in js("return document.getElementById('status').textContent"), "the refusal of the name")
    time.sleep(0.4)
    equal(js("return [document.getElementById('dl-hex').disabled, document.getElementById('dl-prn').disabled]"), [True, True],
          "after an invalid name and a change, the old run's files cannot be downloaded")
    check(js("return getComputedStyle(document.getElementById('stale-note')).display") != "none", "the page says its outputs are the last run's")
    equal(js("return korvaPlayground.lineFacts(2)").get("address"), "", "the changed line's gutters are empty")
    name.clear()
    name.send_keys("first")
    FIRST2 = FIRST.replace("#1", "#2")
    nat2 = compare_run("first", FIRST2, "the program first, changed")
    target = os.path.join(DOWNLOADS, "first.hex")
    driver.find_element(By.ID, "dl-hex").click()
    if wait(lambda: os.path.exists(target) and os.path.getsize(target) == len(nat2["hex"]), "first.hex"):
        equal(open(target, "rb").read().split(b"\r\n")[0], b":020800005102A3", "the .hex downloaded is the changed text's")
    # A run of a text changed since it started paints only the lines no change touched.
    OLD = ".DEVICE ZEV5602\n\tLD\tA,#1\n\tLD\tA,#2\n\tLD\tA,#3\n\tEND\n"
    set_text(OLD)
    nat = compare_run("first", OLD, "three loads")
    got = driver.execute_async_script("""
        const done = arguments[arguments.length - 1], k = korvaPlayground, v = k.view;
        const before = k.runId();
        k.showOutputs({status: arguments[0], stdout: new TextEncoder().encode(arguments[1]),
                       hex: new TextEncoder().encode(arguments[2]), prn: new TextEncoder().encode(arguments[3])});
        // Line 3 changes while that run is under way.
        v.dispatch({changes: {from: v.state.doc.line(3).from, insert: '; was: '}});
        const poll = () => k.last() && k.runId() > before && k.last().text !== k.getText() && k.settled() === false
          ? done([2, 3, 4].map(n => k.lineFacts(n).address)) : setTimeout(poll, 2);
        poll();""", nat["status"], nat["stdout"], nat["hex"].decode(), nat["prn"].decode())
    equal(got, ["0800", "", "0804"], "the result of the text before a change paints the lines it did not touch, never the changed one")
    name.clear()
    name.send_keys("typed")
    set_text(TYPED)
    settled(TYPED)

    # ------------------------------------------------------------ the map as the object file programs it
    # Each fixture with the cells it writes: address -> (state, line).
    MAP_FIXTURES = [
        # A second device statement moves the listing's address back, not the object file's.
        ("a second device statement", ".DEVICE ZEV5602\n\tNOP\n\tNOP\n\tDEVICE ZEV5602\n\tRET\n\tEND\n", "ZEV5602",
         {0x0800: ("code", 2), 0x0801: ("code", 3), 0x0802: ("code", 5)}),
        # korva drops a control byte and bytes above 7FH inside a word: both are DB.
        ("DB with a control byte and one above 7FH in it", ".DEVICE ZEV5602\n\tD\x01B\t1,2\n\tD\u00e9B\t3\n\tEND\n",
         "ZEV5602", {0x0800: ("data", 2), 0x0801: ("data", 2), 0x0802: ("data", 3)}),
        # An undotted DEVICE after a dotted statement selects the device.
        ("an undotted DEVICE after a dotted ORG", "; first a dotted ORG\n.ORG 0C10H\n\tDEVICE ZEV5501\n\tNOP\n\tEND\n",
         "ZEV5501", {0x0C10: ("code", 4)}),
    ]
    for what, text, device, want in MAP_FIXTURES:
        set_text(text)
        nat = compare_run("typed", text, what)
        check_map(nat, what)
        dev = nat["device"]
        equal(dev["name"], device, what + ": the statements select the " + device)
        cells = map_cells()
        labels = js("return [...document.querySelectorAll('#map .cell')].map(c => c.getAttribute('aria-label'))")
        equal({dev["start"] + i: (c, labels[i].split(", line ")[1]) for i, c in enumerate(cells) if c != "free"},
              {a: (st, str(line)) for a, (st, line) in want.items()}, what + ": the cells written and their lines")

    # ------------------------------------------------------------ generated programs against the native korva
    gen_dir = os.path.join(WORK, "gen")
    shutil.rmtree(gen_dir, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(SRCDIR, "tests", "gen", "badsrc.py"), gen_dir,
                    "--seed", "7", "--count", "60"], check=True)
    # Every fourth also with its device statement given again, undotted, half
    # way: that moves the listing's address back but not the object file's.
    programs = []
    for k, f in enumerate(sorted(os.listdir(gen_dir))):
        text = open(os.path.join(gen_dir, f), "rb").read().decode("latin-1")
        programs.append(("generated " + f, text))
        if k % 4 == 0:
            n = native("typed", text)
            dev = device_of(n["reads"], n["read"])
            if dev:
                lines = text.split("\n")
                lines.insert(len(lines) // 2, "\tDEVICE " + dev["name"])
                programs.append(("generated " + f + " with a second device statement", "\n".join(lines)))
    kinds = {"clean": 0, "errors": 0, "fatal": 0, "moved": 0}
    for what, text in programs:
        set_text(text)
        nat = compare_run("typed", text, what)
        kinds["clean" if nat["status"] == 0 else "fatal" if nat["status"] == 255 else "errors"] += 1
        shown = dom_rows()
        equal(shown, nat["rows"][:len(shown)], what + ": the listing's rows")
        equal(js("return korvaPlayground.last().listing.rows.n"), len(nat["rows"]), what + ": the listing's row count")
        check_marks(nat, what)
        files = js("const f = korvaPlayground.last().files; const b = a => btoa(String.fromCharCode(...a));"
                   " return [b(f.hex), b(f.prn)]")
        equal([base64.b64decode(x) for x in files], [nat["hex"], nat["prn"]], what + ": the .hex and the .prn")
        check_map(nat, what)
        check_gutters(nat, what)
        check_diagnostics(nat, what)
        equal(js("return korvaPlayground.last().symbols.map(s => [s.name, s.value, s.line, s.references])"),
              native_symbols(nat), what + ": the symbols")
        listed = [ln["address"] + k for ln in nat["read"]["run"].rows("lines") for k in range(ln["nbytes"])]
        kinds["moved"] += [b["address"] for b in nat["read"]["run"].rows("program")] != listed
    print("generated programs: %r" % kinds)
    check(kinds["errors"] and kinds["fatal"] and kinds["clean"] and kinds["moved"],
          "the generated programs are clean, with errors, fatal, and with bytes the listing shows elsewhere")

    # ------------------------------------------------------------ a run without korva's verdict
    set_text(TYPED)
    settled(TYPED)
    clean = native("typed", "; clean\n.DEVICE ZEV5602\n\tNOP\n\tEND\n")
    equal(clean["status"], 0, "a clean run to cut the verdict from")
    cut = clean["stdout_bytes"][:clean["stdout_bytes"].rindex(b"\n", 0, -1) + 1]  # its last line, the verdict, gone
    for status, sentence in ((255, "korva stopped: exit status 255, no message (disk full?)"),
                             (3, "korva stopped: exit status 3, but it reported no error line"),
                             (0, "korva stopped: exit status 0, but its console output is incomplete")):
        what = "a run that exits %d without its verdict" % status
        js("korvaPlayground.showOutputs({status: arguments[0], stdout: new TextEncoder().encode(arguments[1]),"
           " hex: new Uint8Array(0), prn: new Uint8Array(0)})", status, cut.decode())
        settled(TYPED)
        equal(js("return document.getElementById('app').dataset.state"), "failed", what + ": the page says it failed")
        line = js("return [document.getElementById('status').className, document.getElementById('status').textContent]")
        check(line[0] == "bad" and line[1].startswith(sentence + " · exit status %d" % status),
              what + ": the status line says so: %r" % line)
        equal(console_lines()[0], sentence, what + ": the console says so first")
        equal(js("return [document.getElementById('dl-hex').disabled, document.getElementById('dl-prn').disabled]"),
              [True, True], what + ": nothing to download")
    set_text(TYPED)
    settled(TYPED)

    # ------------------------------------------------------------ share link, reload
    driver.find_element(By.ID, "share").click()
    link = wait(lambda: js("const e = document.getElementById('share-url'); return !e.hidden && e.value"), "the link")
    check(link.startswith(PAGE_URL + "#"), "the share link is the page with a fragment")
    OTHER = "; something else\n"
    set_text(OTHER)
    settled(OTHER)
    check(js("return document.getElementById('share-url').hidden"), "a change of the text hides the old link")
    js("localStorage.clear()")
    driver.get("about:blank")
    driver.get(link)
    settled(TYPED)
    equal(js("return document.getElementById('name').value"), "typed", "the share link carries the name")
    equal(dom_rows(), native("typed", TYPED)["rows"], "the shared program's listing")
    equal(driver.current_url, PAGE_URL, "once opened, the link's fragment leaves the address")
    banner = js("const b = document.getElementById('banner'); return !b.hidden && b.textContent")
    check(banner and banner.strip().startswith("Opened from a link (made with korva ") and "for the ZEV5602" in banner
          and "Your own text is kept under “Restore my text”" in banner, "an opened link says so in a banner: %r" % banner)
    check(not js("return document.getElementById('share-frame').value") or js("return document.getElementById('share-frame').hidden"),
          "a page opened from a file gives no frame snippet")
    ed = editor()
    ed.click()
    ed.send_keys(Keys.CONTROL, Keys.END)
    ed.send_keys("; edited")
    settled(TYPED + "; edited")
    driver.refresh()
    settled(TYPED + "; edited")
    set_text(TYPED)
    settled(TYPED)

    # The text survives a reload, and the one a link replaced comes back.
    KEPT = "; kept across a reload\n.DEVICE ZEV5501\n        NOP\n        END\n"
    set_text(KEPT)
    settled(KEPT)
    driver.get(PAGE_URL)
    settled(KEPT)
    driver.get(link)
    settled(TYPED)
    driver.find_element(By.ID, "restore").click()
    settled(KEPT)

    # ------------------------------------------------------------ hostile links
    def stored():
        return js("return localStorage.getItem('korva-playground')")
    KEEP = "; my own text\n.DEVICE ZEV5501\n\tNOP\n\tEND\n"
    driver.get(PAGE_URL)
    set_text(KEEP)
    settled(KEEP)
    time.sleep(0.5)
    mine = stored()
    check(mine and json.loads(mine)["text"] == KEEP, "the page keeps its text in the browser's storage")
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    bomb = b"".join(deflater.compress(b"\0" * (1 << 20)) for _ in range(200)) + deflater.flush()
    b64 = lambda b: base64.urlsafe_b64encode(b).decode().rstrip("=")
    old_text = "; a link of the page before links had a format\n.DEVICE ZEV5602\n\tNOP\n\tEND\n"
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    old_link = "#n=old&z=" + b64(raw.compress(old_text.encode()) + raw.flush())
    good_z = old_link.split("z=")[1]
    HOSTILE = [
        ("a link that expands to 200 MB, opened in a tab that shows the page", "#f=2&n=bomb&z=" + b64(bomb), "expands to more than 2 MiB", True),
        ("a link cut short", "#n=cut&z=" + good_z[:len(good_z) // 2], "does not expand", False),
        ("a link with characters no link has", "#n=odd&z=" + good_z[:8] + "*$!" + good_z[8:], "holds characters a link of this page never has", False),
        ("a link whose text is not UTF-8", "#f=2&n=bytes&s=" + b64(b"\x41\xc3\x28\xff"), "is not UTF-8", False),
        ("a link of a newer page", "#f=7&n=new&s=" + b64(b"NOP"), "made by a newer playground", False),
    ]
    for what, frag, words, in_place in HOSTILE:
        if in_place:
            # A tab that already shows the page gets the link as a change of its fragment.
            js("window.__lag = 0; window.__t = performance.now(); window.__tick = setInterval(() => {"
               " const t = performance.now(); window.__lag = Math.max(window.__lag, t - window.__t - 20); window.__t = t; }, 20);"
               "location.hash = arguments[0]", frag)
        else:
            driver.get(PAGE_URL + frag)
        status = wait(lambda: words in js("return document.getElementById('status').textContent")
                      and js("return document.getElementById('status').textContent"), what + ": the page to say why")
        check(status and "Your own text stays as it was." in status, what + ": says why in plain words: %r" % status)
        check("A link was not opened" in js("return document.getElementById('banner').textContent"), what + ": the banner says so")
        settled(KEEP)
        time.sleep(0.4)
        equal(stored(), mine, what + ": the stored text is untouched")
        if in_place:
            lag, heap = js("clearInterval(window.__tick); return [window.__lag, performance.memory.usedJSHeapSize]")
            check(lag < 500, what + ": the tab stays responsive (the longest pause %.0f ms)" % lag)
            check(heap < 200 << 20, what + ": the page's heap stays small (%d MB)" % (heap >> 20))
    driver.get(PAGE_URL + old_link)
    settled(old_text)
    equal(js("return document.getElementById('name').value"), "old", "a link of the page before links had a format still opens")
    driver.find_element(By.ID, "restore").click()
    settled(KEEP)

    # A text too large for a link: no link, the .asm download instead.
    name_now = js("return document.getElementById('name').value")
    HUGE = ".DEVICE ZEV5602\n" + "\tNOP\t; a line of a source too large to share\n" * 100000
    set_text(HUGE)
    driver.find_element(By.ID, "share").click()
    # Said beside the .asm download, where the run the change starts does not replace it.
    said = wait(lambda: "No share link" in js("return document.getElementById('share-note').textContent")
                and js("return document.getElementById('share-note').textContent"), "the refusal of the link")
    check(said and "over the 2 MiB a link carries" in said and "Download the .asm" in said, "a 4 MB source makes no link, and says why: %r" % said)
    equal(js("return [document.getElementById('share-url').hidden, document.getElementById('share-note').hidden]"), [True, False],
          "no link field; the .asm download is offered")
    target = os.path.join(DOWNLOADS, name_now + ".asm")
    driver.find_element(By.ID, "share-asm").click()
    if wait(lambda: os.path.exists(target) and os.path.getsize(target) == len(HUGE.encode()), name_now + ".asm"):
        check(open(target, "rb").read() == HUGE.encode(), "the offered download is the source")
    # A link past 65,535 characters is made, with a warning.
    rnd = __import__("random").Random(5)
    LONG = ".DEVICE ZEV5602\n" + "".join("\tDB\t%s\n" % ",".join("%03XH" % rnd.randrange(256) for _ in range(8)) for _ in range(4400)) + "\tEND\n"
    wire = len(base64.urlsafe_b64encode(zlib.compress(LONG.encode(), 6)[2:-4]))
    check(70000 < wire < 95000, "the long text's link is between the warning and the limit (about %d characters)" % wire)
    set_text(LONG)
    settled(LONG)
    driver.find_element(By.ID, "share").click()
    said = wait(lambda: "share link carries" in js("return document.getElementById('status').textContent")
                and js("return document.getElementById('status').textContent"), "the long link")
    check(said and "It is over 65535 characters" in said and not js("return document.getElementById('share-url').hidden"),
          "a link past 65,535 characters is made, with a warning: %r" % (said or "")[:160])
    set_text(KEEP)
    settled(KEEP)

    # Embedded: read-only, nothing written to the storage, the fragment kept.
    EMB = "; an embedded program\n.DEVICE ZEV5602\nLOOP:\tJP\tLOOP\n\tEND\n"
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    embed = "#f=2&v=1.0.0&d=ZEV5602&n=emb&e=1&z=" + b64(raw.compress(EMB.encode()) + raw.flush())
    time.sleep(0.4)
    mine = stored()
    driver.get("about:blank")
    driver.get(PAGE_URL + embed)
    settled(EMB)
    editor().click()
    webdriver.ActionChains(driver).send_keys("typed into an embedded page").perform()
    time.sleep(0.5)
    equal(js("return korvaPlayground.getText()"), EMB, "an embedded page is read-only")
    equal([stored(), driver.current_url, js("return document.getElementById('name').readOnly")], [mine, PAGE_URL + embed, True],
          "an embedded page writes nothing to the storage and keeps its fragment")
    check("read-only" in js("return document.getElementById('banner').textContent"), "an embedded page says it is read-only")
    driver.get("about:blank")
    driver.get(PAGE_URL)
    settled(KEEP)

    # ------------------------------------------------------------ bad input
    name = driver.find_element(By.ID, "name")
    name.clear()
    name.send_keys("../bad name")
    wait(lambda: "program name may hold" in js("return document.getElementById('status').textContent"),
         "the page to refuse a program name that is no plain file name")
    name.clear()
    name.send_keys("bad")
    settled()
    megabyte = ".DEVICE ZEV5602\n" + "        NOP\n" * ((1 << 20) // 12) + "        END\n"
    cases = [
        ("a megabyte paste", megabyte),
        ("NUL bytes, CR LF and a lone CR", ".DEVICE ZEV5602\r\n\x00\x00        NOP\x00\n        LD\x00 A,#1\r\n"
         "        INC\rA\n        END\r\n"),
        ("a line over the length limit", ".DEVICE ZEV5602\n        DB      " + ",".join(["7"] * 150) + "\n"
         "        NOP  ; " + "x" * 400 + "\n        END\n"),
        ("a fatal error", ".DEVICE ZEV5602\n        NOP\n.DEVICE ZEV5501\n        NOP\n        END\n"),
        ("no device", "; no device statement\nSTART:  NOP\n        END\n"),
        ("no device and no end", "; only a comment\n"),
    ]
    for what, text in cases:
        # The page's longest task while it takes the text and shows the run.
        js("""window.__longest = 0; window.__obs = new PerformanceObserver(l => { for (const e of l.getEntries())
               window.__longest = Math.max(window.__longest, e.duration); });
               window.__obs.observe({type: 'longtask'});""")
        paste(text, what)
        nat = compare_run("bad", text, what)
        longest = js("window.__obs.disconnect(); return window.__longest")
        print("%s: korva ran %.0f ms in the page; the page's longest task %.0f ms"
              % (what, js("return korvaPlayground.last().ms"), longest))
        check(longest < 1000, "%s: no task of the page blocks it for a second (longest %.0f ms)" % (what, longest))
        shown = dom_rows()
        equal(shown, nat["rows"][:len(shown)], what + ": the listing's rows")
        equal(js("return korvaPlayground.last().listing.rows.n"), len(nat["rows"]), what + ": the listing's row count")
        check_marks(nat, what)
        if what == "a line over the length limit":
            check(js("""const inner = document.querySelector('#listing .vl-inner');
                        return [...inner.querySelectorAll('.lrow')].every(r => r.scrollWidth <= inner.offsetWidth)"""),
                  what + ": the listing scrolls sideways to its widest row, no row is cut")
        if what == "a fatal error":
            check_map(nat, what)
            # The second device statement raises it: the fatal error stands there.
            equal(nat["read"]["run"].one("run")["fatal_line"], 3, what + ": korva's fatal error is line 3's")
        driver.refresh()
        settled()
        equal(js("return korvaPlayground.getText()"), text, what + ": the text survives a reload")

    # A run over the time limit is abandoned; the tab stays responsive.
    slow = ".DEVICE ZEV5602\n" + "".join("L%06d: NOP\n" % i for i in range(80000)) + "        END\n"
    set_text(slow)
    t0 = time.time()
    lag = []
    while time.time() - t0 < 1.5:
        t = time.time()
        js("return korvaPlayground.getText().length")
        lag.append(time.time() - t)
        time.sleep(0.1)
    check(max(lag) < 0.5, "the page answers within 0.5 s while korva runs (worst %.3f s)" % max(lag))
    wait(lambda: js("return document.getElementById('app').dataset.state") == "abandoned", "the run to be abandoned", 10)
    status = js("return document.getElementById('status').textContent")
    check("longer than 2 s" in status, "the abandoned run says so: " + status)
    equal(js("return korvaPlayground.getText()"), slow, "the editor keeps the slow source")
    ed = editor()
    ed.click()
    js("korvaPlayground.gotoLine(1)")
    ed.send_keys(Keys.HOME, "; typed during the run")
    check(js("return korvaPlayground.getText().startsWith('; typed during the run')"), "typing works after the abandoned run")
    set_text(KEPT)
    compare_run("bad", KEPT, "the run after an abandoned one")

    # ------------------------------------------------------------ the map by keyboard
    set_text(TYPED)
    settled(TYPED)
    driver.find_element(By.ID, "share").click()
    focused = None
    passed_editor = False
    for _ in range(60):
        if js("return document.activeElement.classList.contains('cm-content')"):
            # Tab types a tab in the editor; Escape, then Tab, leaves it.
            passed_editor = True
            webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        webdriver.ActionChains(driver).send_keys(Keys.TAB).perform()
        if js("return document.activeElement.classList.contains('cell')"):
            focused = js("return Number(document.activeElement.dataset.i)")
            break
    check(focused is not None and passed_editor, "Tab reaches the map, past the editor by Escape and Tab")
    equal(js("return korvaPlayground.getText()"), TYPED, "leaving the editor by keyboard typed nothing into it")
    equal(js("return document.querySelectorAll('#map .cell[tabindex=\"0\"]').length"), 1,
          "one cell of the map is in the tab order")
    for key, di in ((Keys.ARROW_RIGHT, 1), (Keys.ARROW_DOWN, 64), (Keys.ARROW_LEFT, -1), (Keys.ARROW_UP, -64)):
        before = js("return Number(document.activeElement.dataset.i)")
        webdriver.ActionChains(driver).send_keys(key).perform()
        after = js("return Number(document.activeElement.dataset.i)")
        equal(after - before, di, "arrow key moves the focus by %d" % di)
    outline = js("return getComputedStyle(document.activeElement).outlineStyle")
    check(outline not in ("", "none"), "the focused cell shows its focus (outline %s)" % outline)
    for _ in range(5):
        webdriver.ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
    i = js("return Number(document.activeElement.dataset.i)")
    info = js("return document.getElementById('cell-info').textContent")
    check(info.startswith("%04XH" % (0x0800 + i)), "the focused cell's address is shown: " + info)
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    want_line = native_map(native("typed", TYPED))[0][0x0800 + i]["lines"][-1]
    equal(js("return korvaPlayground.cursorLine()"), want_line, "Enter on a cell goes to its line")

    svg = js("return korvaPlayground.mapSvg()")
    check(svg.startswith("<svg") and svg.count("<rect") > 4 and len(svg) < 20000, "the map's SVG (%d bytes)" % len(svg))
    driver.find_element(By.ID, "dl-svg").click()
    svg_name = js("return document.getElementById('name').value") + "-map.svg"
    target = os.path.join(DOWNLOADS, svg_name)
    if wait(lambda: os.path.exists(target) and os.path.getsize(target) == len(svg.encode()), svg_name):
        equal(open(target, encoding="utf-8").read(), svg, "the map exports as " + svg_name)

    # ------------------------------------------------------------ the listing and the console by keyboard
    name_now = js("return document.getElementById('name').value")
    MANY = ".DEVICE ZEV5602\n" + "".join("        JMP     NOWHERE%d\n" % i for i in range(40)) + "        END\n"
    set_text(MANY)
    nat = compare_run(name_now, MANY, "forty errors")
    rows = nat["rows"]
    active_line = "const a = document.getElementById(document.getElementById('listing').getAttribute('aria-activedescendant')); return a && Number(a.dataset.line)"
    # From a line the editor has selected (as a click on an error selects it),
    # Escape and Tab leave the editor without typing; in a page fresh from a
    # reload, whose editor has seen no key yet.
    driver.refresh()
    settled(MANY)
    driver.find_element(By.CSS_SELECTOR, "#errors .eitem").click()
    check(js("return document.activeElement.classList.contains('cm-content') && korvaPlayground.selection().anchor !== korvaPlayground.selection().head"),
          "the editor has the focus and a selection")
    js("korvaPlayground.gotoLine(3)")
    webdriver.ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    webdriver.ActionChains(driver).send_keys(Keys.TAB).perform()
    equal(js("return document.activeElement.id"), "listing", "Escape and Tab from the editor reach the listing")
    equal(js("return korvaPlayground.getText()"), MANY, "leaving the editor typed nothing")
    equal(js(active_line), 3, "the listing's active row is the editor's line")
    webdriver.ActionChains(driver).send_keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN).perform()
    equal(js(active_line), 5, "the arrow keys move the listing's active row")
    webdriver.ActionChains(driver).send_keys(Keys.END).perform()
    equal(js(active_line), len(rows), "End makes the last row active, line %d" % len(rows))
    check(js("""const a = document.getElementById('listing-active'), b = document.getElementById('listing');
                if (!a) return false; const r = a.getBoundingClientRect(), q = b.getBoundingClientRect();
                return r.top >= q.top && r.bottom <= q.bottom"""), "the active row is scrolled into view")
    check(js("return getComputedStyle(document.getElementById('listing-active')).outlineStyle") not in ("", "none"),
          "the active row shows the focus")
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    equal(js("return korvaPlayground.cursorLine()"), len(rows), "Enter on a listing row goes to its line")
    equal(js("return korvaPlayground.getText()"), MANY, "Enter in the listing typed nothing")
    # The console is one stop of Tab; the arrow keys walk its lines, Enter
    # goes to an error's line; the next Tab leaves it for the symbols, then the map.
    js("document.getElementById('listing').focus()")
    webdriver.ActionChains(driver).send_keys(Keys.TAB).perform()
    equal(js("return document.activeElement.id"), "errors", "Tab from the listing reaches the console")
    webdriver.ActionChains(driver).send_keys(Keys.HOME).perform()
    active = "const a = document.getElementById(document.getElementById('errors').getAttribute('aria-activedescendant')); return a && a.textContent"
    walked = []
    for _ in range(len(native_console(nat)) - 1):
        webdriver.ActionChains(driver).send_keys(Keys.ARROW_DOWN).perform()
        walked.append(js(active))
    equal(walked, [t for at, t in native_console(nat)][1:], "the arrow keys walk the console's lines, the 40 errors among them")
    webdriver.ActionChains(driver).send_keys(Keys.HOME).perform()
    for _ in range(len(native_console(nat))):
        if js(active) == nat["errors"][0][1]:
            break
        webdriver.ActionChains(driver).send_keys(Keys.ARROW_DOWN).perform()
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    equal(js("return korvaPlayground.cursorLine()"), nat["errors"][0][0], "Enter on an error goes to its line")
    js("document.getElementById('errors').focus()")
    webdriver.ActionChains(driver).send_keys(Keys.TAB).perform()
    equal(js("return document.activeElement.id"), "symbols", "the next Tab reaches the symbol table")
    webdriver.ActionChains(driver).send_keys(Keys.TAB).perform()
    check(js("return document.activeElement.classList.contains('cell')"), "and the next the map")

    # ------------------------------------------------------------ a narrow window
    driver.set_window_size(600, 1000)
    time.sleep(0.3)
    boxes = js("""const r = id => document.getElementById(id).getBoundingClientRect();
                  return [r('edit-pane').bottom, r('listing-pane').top, r('map-pane').top, r('edit-pane').left, r('listing-pane').left]""")
    check(boxes[1] >= boxes[0] and boxes[2] >= boxes[0] and abs(boxes[3] - boxes[4]) < 2,
          "in a narrow window the listing and the map stand under the editor")
    check(js("return document.documentElement.scrollWidth <= window.innerWidth + 1"), "nothing spills sideways")
    driver.set_window_size(1400, 1200)
    # A phone: 360 pixels, the page's own viewport.
    set_text(TYPED)
    settled(TYPED)
    phone = {"width": 360, "height": 740, "deviceScaleFactor": 1, "mobile": True}
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", phone)
    time.sleep(0.3)
    fit = js("""return [window.innerWidth, document.documentElement.scrollWidth,
                        document.getElementById('map').getBoundingClientRect().right]""")
    check(fit[0] == 360 and fit[1] <= 360 and fit[2] <= 360,
          "on a phone's 360 pixels the page and its map fit the width (viewport, page, map: %r)" % fit)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           dict(phone, height=js("return document.documentElement.scrollHeight")))
    time.sleep(0.3)
    driver.save_screenshot(os.path.join(WORK, "playground-narrow.png"))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # ------------------------------------------------------------ a clean program
    pick_sample("blink5602")
    sample = open(os.path.join(SRCDIR, "examples", "blink5602.asm"), encoding="utf-8").read()
    nat = compare_run("blink5602", sample, "the blink5602 sample")
    equal(nat["prn"], open(os.path.join(SRCDIR, "examples", "blink5602.prn"), "rb").read(), "the sample's listing is the shipped one")
    spans = js("return [...document.querySelectorAll('.cm-line span')].map(s => [s.textContent, s.className])")
    kinds = {}
    for t, c in spans:
        kinds.setdefault(t, c)
    for t, c in (("LD", "kv-mnemonic"), ("START:", "kv-label"), ("PORTGC", "kv-special"), ("SP", "kv-special"),
                 ("ZEV5602", "kv-device"), (".DEVICE", "kv-directive"), ("EQU", "kv-directive"),
                 ("20H", "kv-number"), ("0FFH", "kv-number"), ("#", "kv-immediate"),
                 ("; delay counter in data memory", "kv-comment")):
        equal(kinds.get(t), c, "the editor highlights %s as %s" % (t, c))
    driver.save_screenshot(os.path.join(WORK, "playground-clean.png"))

    # A ZEV5501 sample: its map of 1024 cells.
    pick_sample("checksum5501")
    sample = open(os.path.join(SRCDIR, "examples", "checksum5501.asm"), encoding="utf-8").read()
    nat = compare_run("checksum5501", sample, "the checksum5501 sample")
    equal(nat["device"]["name"], "ZEV5501", "the checksum5501 sample selects the ZEV5501")
    check_map(nat, "the checksum5501 sample")

    # ------------------------------------------------------------ accessibility, at both sizes, with and without errors
    AXE = open(os.path.join(SRCDIR, "web", "node_modules", "axe-core", "axe.min.js"), encoding="utf-8").read()

    def axe(what):
        js(AXE)
        found = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v =>"
            " [v.id, v.nodes.length, v.nodes[0].target.join(' '), v.nodes[0].failureSummary.slice(0, 160)])), e => done(String(e)))")
        equal(found, [], "axe-core finds no violation: " + what)

    for w, h in ((1400, 900), (390, 844)):
        for kind, text in (("errors", DETAIL), ("clean", sample)):
            if w == 390:
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": True})
            else:
                driver.set_window_size(w, h)
            set_text(text)
            settled(text)
            js("korvaPlayground.gotoLine(3, 0); document.activeElement.blur(); window.scrollTo(0, 0)")
            time.sleep(0.3)
            axe("%dx%d, %s" % (w, h, "a program with errors" if kind == "errors" else "a clean program"))
            driver.save_screenshot(os.path.join(WORK, "playground-%dx%d-%s.png" % (w, h, kind)))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    driver.set_window_size(1400, 1200)
    # One focus style for every control: the editor's is the other controls'.
    driver.execute_cdp_cmd("Emulation.setFocusEmulationEnabled", {"enabled": True})
    js("document.getElementById('name').focus()")
    button = js("const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineColor]")
    js("korvaPlayground.view.focus()")
    wait(lambda: js("return !!document.querySelector('#editor .cm-editor.cm-focused')"), "the editor to take the focus")
    ed_style = js("const s = getComputedStyle(document.querySelector('#editor .cm-editor')); return [s.outlineStyle, s.outlineWidth, s.outlineColor]")
    equal(ed_style, button, "the editor shows its focus as every control does (%r)" % (button,))

    for entry in driver.get_log("browser"):
        if entry["level"] == "SEVERE":
            js_errors.append(entry["message"])
    equal(js_errors, [], "no errors in the page's console")
    drain_perf()

    # The same page from a static web server on this machine.
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=os.path.dirname(PAGE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    served = "http://127.0.0.1:%d/%s" % (server.server_port, os.path.basename(PAGE))
    driver.get(served)
    settled()
    pick_sample("table5602")
    sample = open(os.path.join(SRCDIR, "examples", "table5602.asm"), encoding="utf-8").read()
    nat = compare_run("table5602", sample, "the page from a web server")
    equal(dom_rows(), nat["rows"], "the page from a web server: the listing's rows")
    driver.find_element(By.ID, "share").click()
    snippet = wait(lambda: js("const f = document.getElementById('share-frame'); return !f.hidden && f.value"), "the frame snippet")
    check(snippet and snippet.startswith('<iframe src="' + served + '#f=2&amp;v=') and "&amp;e=1&amp;" in snippet,
          "served over http, the page gives a frame snippet of its own address that embeds the program: %r" % (snippet or "")[:120])
    server.shutdown()

    # The check below sees a request when there is one: a page that fetches from its worker.
    probe = os.path.join(WORK, "probe.html")
    with open(probe, "w") as f:
        f.write("<!doctype html><script>new Worker(URL.createObjectURL(new Blob(["
                "\"fetch('http://127.0.0.1:9/korva-probe').catch(() => postMessage(1))\"])))"
                ".onmessage = () => document.title = 'probed';</script>")
    driver.get("file://" + probe)
    wait(lambda: driver.title == "probed", "the probe's request")
finally:
    try:
        drain_perf()
    except Exception:
        pass
    driver.quit()

# ---------------------------------------------------------------- requests
urls = []
for e in perf_log:
    m = json.loads(e["message"])["message"]
    if m["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
        urls.append(m["params"]["request"]["url"] if "request" in m["params"] else m["params"]["url"])
bad = [u for u in urls if not (u.startswith(PAGE_URL) or u.startswith(("data:", "blob:", "about:blank"))
                              or u == served or u == "file://" + os.path.join(WORK, "probe.html"))]
equal(bad, [], "the page requests nothing but itself, data: and blob: URLs (%d requests seen)" % len(urls))

netlog = json.load(open(NETLOG))
types = {v: k for k, v in netlog["constants"]["logEventTypes"].items()}
from_pages, from_served, navigations = [], [], []
origin = served[:served.index("/", len("http://"))]
for ev in netlog["events"]:
    p = ev.get("params", {})
    if types.get(ev["type"]) != "URL_REQUEST_START_JOB":
        continue
    # A file:// document, or its worker, has an opaque origin ("null"); the
    # browser's own requests (autofill and the like) have no origin.
    if "file://" in p.get("network_isolation_key", "") or p.get("initiator") == "null":
        from_pages.append(p["url"])
    elif p.get("initiator") == origin:
        from_served.append(p["url"])
    elif p.get("request_type") == "main frame" and p["url"].startswith(origin):
        navigations.append(p["url"])
equal(from_pages, ["http://127.0.0.1:9/korva-probe"],
      "Chromium's net log holds no request from a file:// page, its worker included, but the probe's")
equal(navigations, [served], "the net log holds the web server's page")
equal(from_served, [], "served from a web server, the page requests nothing more")

shutil.rmtree(PROFILE, ignore_errors=True)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
