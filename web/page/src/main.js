// The korva playground: an editor, korva run in a worker on every change, the
// listing, the errors, the program-memory map, downloads and share links.
import { EditorState, StateEffect, StateField, RangeSetBuilder } from "@codemirror/state";
import {
  EditorView,
  Decoration,
  keymap,
  lineNumbers,
  highlightActiveLine,
  highlightActiveLineGutter,
  drawSelection,
  highlightSpecialChars,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, insertNewline, insertTab, simplifySelection } from "@codemirror/commands";
import { workerSource, samples, patterns, tokenNames } from "korva:assets";
import { korvaLanguage } from "./korva-mode.js";
import { DEVICES, unpackRow } from "./analyze.js";

const RUN_LIMIT_MS = 2000; // a run that takes longer is abandoned
const DEBOUNCE_MS = 200;
const STORE_KEY = "korva-playground";
const STORE_PREVIOUS = "korva-playground-previous";
const NAME_RE = /^[A-Za-z0-9_-]{1,32}$/;

const $ = (id) => document.getElementById(id);
const el = (tag, props, ...kids) => {
  const e = document.createElement(tag);
  if (props) for (const [k, v] of Object.entries(props)) if (v !== undefined && v !== null) e[k] = v;
  for (const k of kids) e.append(k);
  return e;
};
const hex4 = (n) => n.toString(16).toUpperCase().padStart(4, "0");
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, "0");

// ---------------------------------------------------------------- editor

const setErrorLines = StateEffect.define();
const errorLines = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) if (e.is(setErrorLines)) deco = e.value;
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});
const errorLineDeco = Decoration.line({ class: "cm-korva-error" });

let view;
function makeEditor(text) {
  view = new EditorView({
    parent: $("editor"),
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        highlightActiveLine(),
        EditorState.tabSize.of(8),
        // Lines end at LF only: a CR stays a character of the text, as korva
        // reads it (CR LF ends a line there too), so a pasted text is assembled
        // byte for byte as it came.
        EditorState.lineSeparator.of("\n"),
        korvaLanguage(patterns, tokenNames),
        errorLines,
        // Tab types a tab (sources use them); Escape then Tab leaves the editor,
        // also when a selection is up (the line a click on an error or a map
        // cell selects): Escape both drops the selection to a cursor and lets
        // the next Tab move the focus.
        // Enter starts the new line in column 1, where a label goes.
        keymap.of([
          { key: "Tab", run: insertTab },
          { key: "Enter", run: insertNewline },
          {
            key: "Escape",
            run: (v) => {
              simplifySelection(v);
              v.setTabFocusMode(2000);
              return true;
            },
          },
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        EditorView.contentAttributes.of({ "aria-label": "Assembly source" }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onTextChanged();
          if (u.selectionSet || u.docChanged) showSelection();
        }),
      ],
    }),
  });
}

function getText() {
  return view.state.doc.toString();
}

function setText(text, userEvent) {
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    selection: { anchor: 0 },
    userEvent: userEvent || "input.paste",
    scrollIntoView: true,
  });
}

function gotoLine(n) {
  const doc = view.state.doc;
  const line = doc.line(Math.max(1, Math.min(n, doc.lines)));
  view.dispatch({ selection: { anchor: line.from, head: line.to }, scrollIntoView: true });
  view.focus();
}

// ---------------------------------------------------------------- storage

let storeTimer = null;
function keepText() {
  clearTimeout(storeTimer);
  storeTimer = null;
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify({ name: $("name").value, text: getText() }));
    $("store-note").textContent = "";
  } catch (err) {
    $("store-note").textContent = "The text could not be kept in this browser's storage (" + err.name + "); download it to keep it.";
  }
}
function keepTextSoon() {
  clearTimeout(storeTimer);
  storeTimer = setTimeout(keepText, 300);
}
function storedText() {
  try {
    const v = JSON.parse(localStorage.getItem(STORE_KEY) || "null");
    if (v && typeof v.text === "string") return v;
  } catch (err) {
    /* nothing kept, or not ours */
  }
  return null;
}

// ---------------------------------------------------------------- share links

function toBase64Url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
function fromBase64Url(s) {
  const b = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
  const out = new Uint8Array(b.length);
  for (let i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
  return out;
}
async function pipe(bytes, stream) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

async function shareFragment(name, text) {
  const bytes = new TextEncoder().encode(text);
  if (typeof CompressionStream === "function") {
    return "#n=" + encodeURIComponent(name) + "&z=" + toBase64Url(await pipe(bytes, new CompressionStream("deflate-raw")));
  }
  return "#n=" + encodeURIComponent(name) + "&s=" + toBase64Url(bytes);
}

async function readFragment(hash) {
  const p = new URLSearchParams(hash.replace(/^#/, ""));
  let bytes;
  if (p.has("z")) bytes = await pipe(fromBase64Url(p.get("z")), new DecompressionStream("deflate-raw"));
  else if (p.has("s")) bytes = fromBase64Url(p.get("s"));
  else return null;
  return { name: p.get("n") || "prog", text: new TextDecoder().decode(bytes) };
}

async function openFragment() {
  let shared;
  try {
    shared = await readFragment(location.hash);
  } catch (err) {
    setStatus("bad", "The share link could not be read (" + err.message + "); the text in the editor stays.");
    return false;
  }
  if (!shared) return false;
  const mine = getText();
  if (mine !== shared.text && mine.trim() !== "") {
    // Nothing lost: the text the link replaces can be had back.
    try {
      localStorage.setItem(STORE_PREVIOUS, JSON.stringify({ name: $("name").value, text: mine }));
    } catch (err) {
      /* too big to keep; the editor's undo still has it */
    }
    $("restore").hidden = false;
  }
  if (NAME_RE.test(shared.name)) $("name").value = shared.name;
  setText(shared.text, "input.share");
  // From here on the text is the editor's own: a reload keeps the edits.
  window.history.replaceState(null, "", location.href.replace(/#.*$/, ""));
  return true;
}

// ---------------------------------------------------------------- runs

let worker = null;
let workerUrl = null;
let runId = 0;
let inFlight = null; // {id, timer, name}
let pending = false;
let debounceTimer = null;
let last = null; // the last completed run: {name, analysis, files, ms}

function startWorker() {
  if (!workerUrl) workerUrl = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
  worker = new Worker(workerUrl);
  worker.onmessage = onResult;
  worker.onerror = (e) => {
    e.preventDefault();
    abandon("The assembler's worker failed: " + (e.message || "unknown error"));
  };
}

function onTextChanged() {
  keepTextSoon();
  $("share-url").hidden = true; // a link made before the change would carry the old text
  clearTimeout(debounceTimer);
  debounceTimer = setTimeout(requestRun, DEBOUNCE_MS);
}

function requestRun() {
  clearTimeout(debounceTimer);
  debounceTimer = null;
  if (inFlight) {
    pending = true;
    return;
  }
  const name = $("name").value;
  if (!NAME_RE.test(name)) {
    setStatus("bad", "The program name may hold letters, digits, - and _ (1 to 32 characters).");
    return;
  }
  if (!worker) startWorker();
  const id = ++runId;
  const text = getText();
  const source = new TextEncoder().encode(text);
  inFlight = {
    id,
    name,
    text,
    timer: setTimeout(
      () => abandon("korva took longer than " + RUN_LIMIT_MS / 1000 + " s on this source; the run was abandoned. The text in the editor is kept."),
      RUN_LIMIT_MS,
    ),
  };
  pending = false;
  $("app").dataset.state = "running";
  setStatus("", "Assembling…");
  worker.postMessage({ id, name, source }, [source.buffer]);
}

function abandon(message) {
  if (worker) worker.terminate();
  worker = null;
  if (inFlight) clearTimeout(inFlight.timer);
  inFlight = null;
  last = null;
  clearResults();
  $("app").dataset.state = "abandoned";
  setStatus("bad", message);
  errorList.setItems([{ text: message, line: null }]);
  if (pending) requestRun();
}

function onResult(e) {
  const msg = e.data;
  if (!inFlight || msg.id !== inFlight.id) return;
  clearTimeout(inFlight.timer);
  if (msg.ran) return; // korva finished within the limit; its outputs follow
  const { name, text } = inFlight;
  inFlight = null;
  if (pending) {
    requestRun();
    return;
  }
  if (!msg.ok) {
    abandon("The assembler's worker failed: " + msg.error);
    return;
  }
  last = { name, text, analysis: msg.analysis, files: msg.files, ms: msg.ms };
  showResult();
}

// ---------------------------------------------------------------- results

function setStatus(kind, text) {
  const s = $("status");
  s.className = kind;
  s.textContent = text;
}

function clearResults() {
  listingList.setRows([]);
  errorList.setItems([]);
  $("used").textContent = "";
  $("totals").textContent = "";
  view.dispatch({ effects: setErrorLines.of(Decoration.none) });
  drawMap(null);
  for (const id of ["dl-hex", "dl-prn"]) $(id).disabled = true;
}

function showResult() {
  const a = last.analysis;
  const app = $("app");
  app.dataset.state = "done";
  app.dataset.status = String(a.status);
  const verdict = a.fatal
    ? "Fatal error: " + a.fatal.message
    : a.errorCount
      ? a.errorCount + " erroneous line" + (a.errorCount === 1 ? "" : "s")
      : "No errors";
  setStatus(a.fatal || a.errorCount ? "bad" : "good", verdict + " · exit status " + a.status + " · " + last.ms.toFixed(0) + " ms");

  listingList.setRows(a.listing.rows);
  // korva's console, line by line (the worker sorted them out): each ERROR
  // line goes to its line; a fatal error to the line where the listing stops.
  errorList.setItems(a.console.items);

  const doc = view.state.doc;
  const b = new RangeSetBuilder();
  for (const n of a.console.lines) {
    if (n < 1 || n > doc.lines) continue;
    const l = doc.line(n);
    b.add(l.from, l.from, errorLineDeco);
  }
  view.dispatch({ effects: setErrorLines.of(b.finish()) });

  const dev = a.map.device;
  const size = dev.end - dev.start + 1;
  $("used").textContent =
    a.used + " of " + size + " bytes of program memory used (" + ((100 * a.used) / size).toFixed(1) + " %)" +
    (a.device ? "" : " · no .DEVICE statement: the map shows the " + dev.name);
  $("totals").textContent =
    a.listing.totals.bytes === null ? "The listing has no totals (the run ended early)." : "Listing: TOTAL BYTES " + a.listing.totals.bytes + " (instructions only), ERROR (S) " + a.listing.totals.errors;
  for (const id of ["dl-hex", "dl-prn"]) $(id).disabled = false;
  drawMap(a.map);
  showSelection();
}

// The cycles (and bytes) of the lines the selection touches.
function showSelection() {
  const doc = view.state.doc;
  const lines = new Set();
  for (const r of view.state.selection.ranges) {
    const a = doc.lineAt(r.from).number;
    let z = doc.lineAt(r.to).number;
    if (z > a && r.to === doc.line(z).from) z--;
    for (let n = a; n <= z; n++) lines.add(n);
  }
  let first = Infinity;
  let lastLine = 0;
  for (const n of lines) {
    first = Math.min(first, n);
    lastLine = Math.max(lastLine, n);
  }
  listingList.select(lines, first);
  if (!last) {
    $("cycles").textContent = "";
    return;
  }
  let cycles = 0;
  const addrs = new Set();
  const p = last.analysis.listing.rows;
  for (let i = 0; i < p.n; i++) {
    if (!lines.has(p.line[i])) continue;
    if (p.cycles[i] >= 0) cycles += p.cycles[i];
    if (p.addr[i] >= 0) for (let k = p.byteStart[i]; k < p.byteStart[i + 1]; k++) addrs.add((p.addr[i] + k - p.byteStart[i]) & 0xffff);
  }
  const what = first === lastLine ? "line " + first : "lines " + first + "–" + lastLine;
  $("cycles").textContent = "Selection (" + what + "): " + cycles + " cycles, " + addrs.size + " bytes";
}

// A list that creates only the rows in view: listings of a megabyte of source
// have tens of thousands of rows.
class VirtualList {
  constructor(box, rowHeight, render) {
    this.box = box;
    this.h = rowHeight;
    this.render = render;
    this.items = [];
    this.inner = el("div", { className: "vl-inner" });
    box.append(this.inner);
    box.addEventListener("scroll", () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(box);
    this.frame = 0;
  }
  setItems(items) {
    this.items = items;
    this.inner.style.height = items.length * this.h + "px";
    this.draw();
  }
  schedule() {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }
  draw() {
    this.frame = 0;
    const top = this.box.scrollTop;
    const n = Math.ceil((this.box.clientHeight || 400) / this.h);
    const from = Math.max(0, Math.floor(top / this.h) - 40);
    const to = Math.min(this.items.length, from + n + 80);
    // The row that has the keyboard focus is drawn anew too, wherever it is,
    // and keeps the focus: Tab through a long console, which scrolls it, goes
    // on from the row it left, not from the top of the page.
    const act = document.activeElement;
    const had = act && act !== this.box && this.inner.contains(act) ? Number(act.dataset.vi) : -1;
    const frag = document.createDocumentFragment();
    const put = (i) => {
      const e = this.render(this.items.at(i), i);
      e.style.top = i * this.h + "px";
      e.dataset.vi = i;
      frag.append(e);
      return e;
    };
    let refocus = null;
    if (had >= 0 && had < this.items.length && (had < from || had >= to)) refocus = put(had);
    for (let i = from; i < to; i++) {
      const e = put(i);
      if (i === had) refocus = e;
    }
    this.inner.replaceChildren(frag);
    if (refocus) refocus.focus({ preventScroll: true });
    if (this.afterDraw) this.afterDraw();
  }
  scrollTo(i) {
    const y = i * this.h;
    if (y < this.box.scrollTop || y + this.h > this.box.scrollTop + this.box.clientHeight) {
      this.box.scrollTop = Math.max(0, y - this.box.clientHeight / 3);
    }
    this.draw();
  }
}

let listingList;
let errorList;
function makeLists() {
  const selected = { lines: new Set() };
  const lst = new VirtualList($("listing"), 18, (r, i) => {
    const text = r.cont ? "" : r.text;
    const cols =
      (r.letter || " ").padEnd(4) +
      (r.cycles === null ? "" : String(r.cycles)).padEnd(5) +
      (r.addr === null ? "    " : hex4(r.addr)) +
      "   " +
      Array.from(r.bytes, (b) => hex2(b) + " ").join("").padEnd(12);
    const active = i === lst.active;
    const row = el("div", {
      className: "lrow" + (r.letter ? " err" : "") + (selected.lines.has(r.line) ? " sel" : "") + (active ? " active" : ""),
    });
    row.dataset.line = r.line;
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", String(active));
    if (active) row.id = "listing-active";
    if (r.letter) row.append(el("span", { className: "letter", textContent: r.letter }), cols.slice(1));
    else row.append(cols);
    row.append(el("span", { className: "src", textContent: text }));
    return row;
  });
  lst.afterDraw = () => {
    if (lst.inner.querySelector("#listing-active")) lst.box.setAttribute("aria-activedescendant", "listing-active");
    else lst.box.removeAttribute("aria-activedescendant");
  };
  // rows: the worker's packed rows, or an empty list.
  lst.setRows = (p) => {
    const n = p.n || 0;
    lst.active = Math.max(0, Math.min(lst.active, n - 1));
    lst.rowIndex = new Map();
    for (let i = 0; i < n; i++) if (!lst.rowIndex.has(p.line[i])) lst.rowIndex.set(p.line[i], i);
    lst.setItems({ length: n, at: (i) => unpackRow(p, i) });
  };
  lst.select = (lines, first) => {
    selected.lines = lines;
    const i = lst.rowIndex && lst.rowIndex.get(first);
    if (i !== undefined) {
      lst.active = i; // the keyboard goes on from the editor's line
      lst.scrollTo(i);
    } else lst.draw();
  };
  // By keyboard the listing is one stop of Tab with an active row
  // (aria-activedescendant, as only the rows in view exist): the arrow keys,
  // Page Up and Down, Home and End move it, Enter or Space goes to its line.
  lst.active = 0;
  const box = $("listing");
  const moveActive = (i) => {
    if (!lst.items.length) return;
    lst.active = Math.max(0, Math.min(lst.items.length - 1, i));
    lst.scrollTo(lst.active);
  };
  box.addEventListener("keydown", (e) => {
    const page = Math.max(1, Math.floor(box.clientHeight / lst.h) - 1);
    const i = Math.min(lst.active, Math.max(0, lst.items.length - 1));
    switch (e.key) {
      case "ArrowDown": moveActive(i + 1); break;
      case "ArrowUp": moveActive(i - 1); break;
      case "PageDown": moveActive(i + page); break;
      case "PageUp": moveActive(i - page); break;
      case "Home": moveActive(0); break;
      case "End": moveActive(lst.items.length - 1); break;
      case "Enter":
      case " ":
        if (i < lst.items.length) gotoLine(lst.items.at(i).line);
        break;
      default: return;
    }
    e.preventDefault();
  });
  box.addEventListener("focus", () => {
    if (lst.items.length) moveActive(lst.active);
  });
  box.addEventListener("click", (e) => {
    const row = e.target.closest(".lrow");
    if (!row) return;
    lst.active = Number(row.dataset.vi);
    gotoLine(Number(row.dataset.line));
  });
  listingList = lst;

  errorList = new VirtualList($("errors"), 20, (item) => {
    if (item.line === null) return el("div", { className: "cline", textContent: item.text });
    const b = el("button", { className: "eitem" + (item.fatal ? " fatal" : ""), type: "button", textContent: item.text });
    b.dataset.line = item.line;
    b.title = "Go to line " + item.line;
    return b;
  });
  $("errors").addEventListener("click", (e) => {
    const b = e.target.closest(".eitem");
    if (b) gotoLine(Number(b.dataset.line));
  });
}

// ---------------------------------------------------------------- the map

const COLS = 64;
let mapCells = []; // the cell elements
let mapData = null;
let mapFocus = 0;
let mapSize = 0;

function buildGrid(dev) {
  const grid = $("map");
  const size = dev.end - dev.start + 1;
  if (mapSize === size && grid.dataset.start === String(dev.start)) return;
  mapSize = size;
  grid.dataset.start = String(dev.start);
  grid.replaceChildren();
  mapCells = new Array(size);
  for (let r = 0; r < size / COLS; r++) {
    const row = el("div", { className: "mrow" });
    row.setAttribute("role", "row");
    const head = el("span", { className: "mhead", textContent: hex4(dev.start + r * COLS) });
    head.setAttribute("aria-hidden", "true");
    row.append(head);
    for (let c = 0; c < COLS; c++) {
      const i = r * COLS + c;
      const cell = el("span", { className: "cell free", tabIndex: -1 });
      cell.setAttribute("role", "gridcell");
      cell.dataset.i = i;
      mapCells[i] = cell;
      row.append(cell);
    }
    grid.append(row);
  }
  mapFocus = Math.min(mapFocus, size - 1);
  mapCells[mapFocus].tabIndex = 0;
}

function drawMap(map) {
  mapData = map;
  const dev = map ? map.device : DEVICES.ZEV5602;
  buildGrid(dev);
  $("map").setAttribute("aria-label", "Program memory of the " + dev.name + ", " + hex4(dev.start) + "H to " + hex4(dev.end) + "H");
  $("map-title").textContent = "Program memory " + hex4(dev.start) + "H–" + hex4(dev.end) + "H (" + dev.name + ", " + mapSize + " bytes)";
  for (let i = 0; i < mapCells.length; i++) {
    const c = map && map.cells[i];
    const cell = mapCells[i];
    const cls = "cell " + (c ? c.state : "free");
    if (cell.className !== cls) cell.className = cls;
    cell.setAttribute("aria-label", cellText(i));
  }
  const out = $("outside");
  out.replaceChildren();
  const list = map ? map.outside : [];
  const count = map ? map.outsideCount : 0;
  $("outside-title").textContent = count ? count + " byte" + (count === 1 ? "" : "s") + " outside program memory" : "No bytes outside program memory";
  for (const w of list) {
    const b = el("button", { type: "button", className: "oitem", textContent: hex4(w.addr) + "  " + hex2(w.byte) + "  line " + w.line + (w.label ? "  " + w.label : "") });
    b.dataset.line = w.line;
    out.append(el("li", null, b));
  }
  if (count > list.length) out.append(el("li", { textContent: "… and " + (count - list.length) + " more" }));
  showCell(mapFocus, false);
}

function cellText(i) {
  const dev = mapData ? mapData.device : DEVICES.ZEV5602;
  const c = mapData && mapData.cells[i];
  const a = hex4(dev.start + i) + "H";
  if (!c) return a + " free";
  const kind = { code: "code", data: "data", multi: "written " + c.lines.length + " times" }[c.state];
  const label = c.labels[c.labels.length - 1];
  return a + " " + hex2(c.byte) + "H " + kind + ", line " + c.lines.join(", ") + (label ? ", label " + label : "");
}

function showCell(i) {
  $("cell-info").textContent = cellText(i);
}

function focusCell(i) {
  if (i < 0 || i >= mapCells.length) return;
  mapCells[mapFocus].tabIndex = -1;
  mapFocus = i;
  mapCells[i].tabIndex = 0;
  mapCells[i].focus();
  showCell(i);
}

function cellLine(i) {
  const c = mapData && mapData.cells[i];
  return c ? c.lines[c.lines.length - 1] : null;
}

function makeMap() {
  const grid = $("map");
  grid.addEventListener("keydown", (e) => {
    const rows = mapCells.length / COLS;
    const i = mapFocus;
    let j = null;
    switch (e.key) {
      case "ArrowRight": j = i + 1; break;
      case "ArrowLeft": j = i - 1; break;
      case "ArrowDown": j = i + COLS; break;
      case "ArrowUp": j = i - COLS; break;
      case "Home": j = e.ctrlKey ? 0 : i - (i % COLS); break;
      case "End": j = e.ctrlKey ? mapCells.length - 1 : i - (i % COLS) + COLS - 1; break;
      case "PageDown": j = Math.min(i + 8 * COLS, (rows - 1) * COLS + (i % COLS)); break;
      case "PageUp": j = Math.max(i - 8 * COLS, i % COLS); break;
      case "Enter":
      case " ": {
        const n = cellLine(i);
        if (n) gotoLine(n);
        e.preventDefault();
        return;
      }
      default: return;
    }
    e.preventDefault();
    focusCell(Math.max(0, Math.min(mapCells.length - 1, j)));
  });
  grid.addEventListener("click", (e) => {
    const cell = e.target.closest(".cell");
    if (!cell) return;
    const i = Number(cell.dataset.i);
    focusCell(i);
    const n = cellLine(i);
    if (n) gotoLine(n);
  });
  grid.addEventListener("mouseover", (e) => {
    const cell = e.target.closest(".cell");
    if (cell) showCell(Number(cell.dataset.i));
  });
  grid.addEventListener("focusin", (e) => {
    const cell = e.target.closest(".cell");
    if (cell) showCell(Number(cell.dataset.i));
  });
  $("outside").addEventListener("click", (e) => {
    const b = e.target.closest(".oitem");
    if (b) gotoLine(Number(b.dataset.line));
  });
}

const COLOURS = { free: "#eef1f4", code: "#2f6fb0", data: "#e0a020", multi: "#c62828" };
function mapSvg() {
  const dev = mapData ? mapData.device : DEVICES.ZEV5602;
  const rows = mapCells.length / COLS;
  const s = 8;
  const top = 20;
  const w = COLS * s;
  const h = rows * s + top + 18;
  const parts = [];
  parts.push('<svg xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + " " + h + '" font-family="monospace" font-size="11">');
  parts.push("<title>" + esc($("name").value) + ": program memory of the " + dev.name + "</title>");
  parts.push('<text x="0" y="13">' + esc($("name").value) + " · " + dev.name + " " + hex4(dev.start) + "H–" + hex4(dev.end) + "H</text>");
  parts.push('<rect x="0" y="' + top + '" width="' + w + '" height="' + rows * s + '" fill="' + COLOURS.free + '"/>');
  for (let r = 0; r < rows; r++) {
    let c = 0;
    while (c < COLS) {
      const cell = mapData && mapData.cells[r * COLS + c];
      if (!cell) {
        c++;
        continue;
      }
      let e = c + 1;
      while (e < COLS && mapData.cells[r * COLS + e] && mapData.cells[r * COLS + e].state === cell.state) e++;
      parts.push('<rect x="' + c * s + '" y="' + (top + r * s) + '" width="' + (e - c) * s + '" height="' + s + '" fill="' + COLOURS[cell.state] + '"/>');
      c = e;
    }
  }
  let x = 0;
  for (const k of ["free", "code", "data", "multi"]) {
    parts.push('<rect x="' + x + '" y="' + (h - 12) + '" width="10" height="10" fill="' + COLOURS[k] + '" stroke="#9aa5b1"/>');
    parts.push('<text x="' + (x + 13) + '" y="' + (h - 3) + '">' + (k === "multi" ? "written more than once" : k) + "</text>");
    x += 60;
  }
  parts.push("</svg>");
  return parts.join("\n") + "\n";
}
function esc(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// ---------------------------------------------------------------- downloads

function download(fileName, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = el("a", { href: url, download: fileName });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---------------------------------------------------------------- start

function fillSamples() {
  const sel = $("sample");
  for (const dev of ["ZEV5602", "ZEV5501"]) {
    const g = el("optgroup", { label: dev });
    for (const s of samples.filter((x) => x.device === dev)) g.append(el("option", { value: s.name, textContent: s.name + ".asm" }));
    sel.append(g);
  }
  sel.addEventListener("change", () => {
    const s = samples.find((x) => x.name === sel.value);
    if (!s) return;
    // The text it replaces stays in the editor's undo history (Ctrl-Z).
    $("name").value = s.name;
    setText(s.text, "input.sample");
    sel.value = "";
    setStatus("", "Loaded " + s.name + ".asm; Ctrl-Z brings the previous text back.");
  });
}

function init() {
  makeLists();
  makeMap();
  fillSamples();
  const kept = storedText();
  const first = samples.find((s) => s.name === "blink5602") || samples[0];
  $("name").value = kept && NAME_RE.test(kept.name) ? kept.name : first.name;
  makeEditor(kept ? kept.text : first.text);
  drawMap(null);
  clearResults();

  $("name").addEventListener("input", () => {
    keepTextSoon();
    clearTimeout(debounceTimer);
    debounceTimer = setTimeout(requestRun, DEBOUNCE_MS);
  });
  $("dl-hex").addEventListener("click", () => last && download(last.name + ".hex", last.files.hex, "application/octet-stream"));
  $("dl-prn").addEventListener("click", () => last && download(last.name + ".prn", last.files.prn, "text/plain"));
  $("dl-asm").addEventListener("click", () => download($("name").value + ".asm", new TextEncoder().encode(getText()), "text/plain"));
  $("dl-svg").addEventListener("click", () => download($("name").value + "-map.svg", new TextEncoder().encode(mapSvg()), "image/svg+xml"));
  $("share").addEventListener("click", async () => {
    const frag = await shareFragment($("name").value, getText());
    const url = location.href.replace(/#.*$/, "") + frag;
    const box = $("share-url");
    box.hidden = false;
    box.value = url;
    box.focus();
    box.select();
    setStatus("", "The share link carries the whole source (" + frag.length + " characters); copy it from the field.");
  });
  $("restore").addEventListener("click", () => {
    try {
      const v = JSON.parse(localStorage.getItem(STORE_PREVIOUS) || "null");
      if (v && typeof v.text === "string") {
        if (NAME_RE.test(v.name)) $("name").value = v.name;
        setText(v.text, "input.restore");
      }
    } catch (err) {
      /* nothing to restore */
    }
    $("restore").hidden = true;
  });
  addEventListener("pagehide", () => {
    if (storeTimer) keepText();
  });
  addEventListener("hashchange", () => openFragment());

  openFragment().then((opened) => {
    if (!opened) requestRun();
  });

  // For scripts driving the page (the browser test) and for the console.
  window.korvaPlayground = {
    getText,
    setText: (t) => setText(t, "input.paste"),
    gotoLine,
    cursorLine: () => view.state.doc.lineAt(view.state.selection.main.head).number,
    selection: () => ({ anchor: view.state.selection.main.anchor, head: view.state.selection.main.head }),
    last: () => last,
    // True once the page shows the outcome of a run of the editor's text.
    settled: () => !inFlight && !pending && !debounceTimer,
    runId: () => runId,
    mapSvg,
  };
}

try {
  init();
} catch (err) {
  console.error(err.stack);
  throw err;
}
