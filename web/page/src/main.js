// The korva playground, by pane: the editor; runs of korva in a worker on
// every change (run.js), each ending in one compile result that every pane
// shows (status, listing, console, map, symbols, selection, the editor's
// gutters and messages); share links (share.js, link.js) and the text kept in
// the browser (storage.js). With e=1 in its fragment the page is embedded:
// read-only, and it writes nothing to the browser's storage.
import { workerSource, samples, patterns, tokenNames, version, manual } from "korva:assets";
import { $, el } from "./dom.js";
import { makeEditor } from "./editor.js";
import { makeRunner } from "./run.js";
import { makeShare } from "./share.js";
import { makeStorage } from "./storage.js";
import { decode } from "./result.js";
import { makeConsole } from "./panes/console.js";
import { makeListing } from "./panes/listing.js";
import { makeMap } from "./panes/map.js";
import { makeSelection } from "./panes/selection.js";
import { download, makeStatus } from "./panes/status.js";
import { makeSymbols } from "./panes/symbols.js";

const NAME_RE = /^[A-Za-z0-9_-]{1,32}$/;

// The kinds of korva's words (korva::W_LABEL ...) and the manual's section
// about each; an instruction's own section from the manual's tables of forms.
const WORD_SECTION = { 1: "symbol", 3: "device", 4: "symbol", 5: "reserved", 6: "number", 7: "string", 8: "device" };
function manualLink(h) {
  if (!h || !h.kind) return null;
  const word = h.word.toUpperCase();
  const s = h.kind === 2 ? manual.words[word] || manual.sections.pseudo : manual.sections[WORD_SECTION[h.kind]];
  return s ? { href: manual.file + "#" + s[0], title: s[1] } : null;
}

function init() {
  const embed = new URLSearchParams(location.hash.replace(/^#/, "")).get("e") === "1";
  if (embed) document.body.classList.add("embed");
  const nameField = $("name");
  nameField.readOnly = embed;
  const program = {
    name: () => nameField.value,
    setName: (v) => {
      nameField.value = v;
    },
    validName: (v) => NAME_RE.test(v),
  };
  const status = makeStatus();
  let editor = null;
  let runner = null;
  let share = null;
  const gotoLine = (n, col, endCol) => editor.gotoLine(n, col, endCol);
  const storage = makeStorage({
    readOnly: embed,
    current: () => ({ name: program.name(), text: editor.getText() }),
    onProblem: (text) => {
      $("store-note").textContent = text;
    },
  });
  const listing = makeListing({ gotoLine });
  const consolePane = makeConsole({ gotoLine });
  const map = makeMap({ gotoLine, programName: program.name });
  const symbols = makeSymbols({ gotoLine: (n, col, endCol) => editor.gotoLine(n, col, endCol) });
  const selection = makeSelection({ lineFacts: (n) => editor.lineFacts(n) });

  // The outputs shown are those of a run of another text or name (marked,
  // and their files not offered) until a run of the text as it is.
  let shownRun = null;
  const checkStale = () => status.setStale(!shownRun || shownRun.text !== editor.getText() || shownRun.name !== program.name());

  const kept = embed ? null : storage.kept();
  const first = samples.find((s) => s.name === "blink5602") || samples[0];
  program.setName(kept && program.validName(kept.name) ? kept.name : first.name);
  editor = makeEditor({
    parent: $("editor"),
    text: kept ? kept.text : first.text,
    patterns,
    tokenNames,
    onChange: () => {
      storage.keepSoon();
      share.textChanged();
      status.setStale(true);
      runner.soon();
    },
    onSelection: (sel) => showSelection(sel),
    ask: (query) => runner.ask(query),
    manualLink,
    readOnly: embed,
  });
  const showSelection = (sel) => {
    listing.select(sel);
    selection.select(sel);
  };
  const panes = [status, listing, consolePane, map, symbols];
  runner = makeRunner({
    workerSource,
    program,
    editor,
    say: status.say,
    onRunning: status.running,
    onResult: (result, mark) => {
      for (const p of panes) p.show(result);
      editor.show(result, mark);
      selection.show(result);
      shownRun = result.abandoned || result.failure ? null : result;
      checkStale();
      showSelection(editor.selectedLines());
    },
    onBadName: () => status.setStale(true),
  });
  share = makeShare({
    program,
    editor,
    storage,
    say: status.say,
    version,
    device: () => (shownRun && shownRun.device ? shownRun.device.name : ""),
    embed,
  });
  if (!embed) fillSamples(program, editor, status);

  nameField.addEventListener("input", () => {
    storage.keepSoon();
    checkStale();
    runner.soon();
  });
  $("dl-asm").addEventListener("click", () => download(program.name() + ".asm", new TextEncoder().encode(editor.getText()), "text/plain"));
  $("dl-svg").addEventListener("click", () => download(program.name() + "-map.svg", new TextEncoder().encode(map.mapSvg()), "image/svg+xml"));

  share.open().then((opened) => {
    if (!opened) runner.now();
  });

  // For scripts driving the page (the browser test) and for the console.
  window.korvaPlayground = {
    getText: editor.getText,
    setText: (t) => editor.setText(t, "input.paste"),
    gotoLine,
    cursorLine: editor.cursorLine,
    selection: editor.selection,
    // The last compile result (result.js), with the text it was made from.
    last: runner.last,
    // korva's console output of the last result, as text.
    stdout: () => (runner.last() ? decode(runner.last().console.bytes) : null),
    settled: runner.settled,
    runId: runner.runId,
    mapSvg: map.mapSvg,
    // What the gutters show of line n: {address, bytes, cycles}.
    lineFacts: (n) => editor.lineFacts(n),
    lintCount: () => editor.lintCount(),
    // The editor's view (CodeMirror's EditorView), for the test's edits.
    view: editor.view,
    // The module's answers about the text as it is (hover, completion).
    ask: (query) => runner.ask({ text: editor.getText(), ...query }),
    // What the page makes of a run's outputs given in place of a run of
    // korva ({status, stdout, hex, prn}, bytes): for the outcomes that korva
    // in the page cannot be made to have, such as a run that ends with exit
    // status 255 and no message.
    showOutputs: runner.showOutputs,
  };
}

function fillSamples(program, editor, status) {
  const sel = $("sample");
  for (const dev of new Set(samples.map((s) => s.device))) {
    const g = el("optgroup", { label: dev });
    for (const s of samples.filter((x) => x.device === dev)) g.append(el("option", { value: s.name, textContent: s.name + ".asm" }));
    sel.append(g);
  }
  sel.addEventListener("change", () => {
    const s = samples.find((x) => x.name === sel.value);
    if (!s) return;
    // The text it replaces stays in the editor's undo history (Ctrl-Z).
    program.setName(s.name);
    editor.setText(s.text, "input.sample");
    sel.value = "";
    status.say("", "Loaded " + s.name + ".asm; Ctrl-Z brings the previous text back.");
  });
}

try {
  init();
} catch (err) {
  console.error(err.stack);
  throw err;
}
