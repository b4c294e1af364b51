// The editor pane: CodeMirror with korva's highlighting, and what a run says
// about each line: the address, bytes and cycles gutters (from the listing),
// korva's messages on their lines (the lint layer, with the detail the
// language server adds), the hover and the completion of the language
// server's logic in the module (asked through ask()). A result of a text that
// has changed since is shown only on the lines no change has touched.
import { ChangeSet, EditorState, RangeSet, RangeSetBuilder, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  GutterMarker,
  WidgetType,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  hoverTooltip,
  keymap,
  lineNumbers,
  showTooltip,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, insertNewline, insertTab, simplifySelection } from "@codemirror/commands";
import { diagnosticCount, lintKeymap, setDiagnostics } from "@codemirror/lint";
import { hex2, hex4 } from "./dom.js";
import { korvaLanguage } from "./korva-mode.js";
import { makeCompletion } from "./complete.js";

export const BYTES_SHOWN = 3; // a line with more bytes shows their count in the gutter

// --- what a run says about each line ---------------------------------------

class TextMarker extends GutterMarker {
  constructor(text, title, cls) {
    super();
    this.text = text;
    this.title = title;
    this.cls = cls;
  }
  eq(o) {
    return o.text === this.text && o.title === this.title && o.cls === this.cls;
  }
  toDOM() {
    const e = document.createElement("span");
    e.textContent = this.text;
    if (this.title) e.title = this.title;
    if (this.cls) e.className = this.cls;
    return e;
  }
}

// The text each message's mark shows, for the tooltip that Ctrl-K opens.
const messageText = new WeakMap();

class MessageWidget extends WidgetType {
  constructor(text, severity) {
    super();
    this.text = text;
    this.severity = severity;
  }
  eq(o) {
    return o.text === this.text && o.severity === this.severity;
  }
  toDOM() {
    const e = document.createElement("span");
    e.className = "cm-korva-message " + this.severity;
    e.textContent = this.text;
    e.setAttribute("aria-hidden", "true"); // the lint layer's own marks carry it for readers
    return e;
  }
  ignoreEvent() {
    return false;
  }
}

const EMPTY = { address: RangeSet.empty, bytes: RangeSet.empty, cycles: RangeSet.empty, lines: Decoration.none, messages: Decoration.none };
const setLineFacts = StateEffect.define();
// Maps the facts through a change, dropping those on the lines it touches.
function mapFacts(f, changes, newDoc) {
  if (changes.empty) return f;
  const touched = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    touched.push([newDoc.lineAt(fromB).from, newDoc.lineAt(toB).to]);
  });
  const drop = (set) => {
    let s = set.map(changes);
    for (const [from, to] of touched) s = s.update({ filterFrom: from, filterTo: to, filter: () => false });
    return s;
  };
  return { address: drop(f.address), bytes: drop(f.bytes), cycles: drop(f.cycles), lines: drop(f.lines), messages: drop(f.messages) };
}
const lineFacts = StateField.define({
  create: () => EMPTY,
  update(f, tr) {
    f = mapFacts(f, tr.changes, tr.state.doc);
    for (const e of tr.effects) if (e.is(setLineFacts)) f = e.value;
    return f;
  },
  provide: (f) => [EditorView.decorations.from(f, (v) => v.lines), EditorView.decorations.from(f, (v) => v.messages)],
});
const errorLineDeco = Decoration.line({ class: "cm-korva-error" });

function factsGutter(cls, field, label) {
  return gutter({
    class: "cm-korva-" + cls,
    markers: (v) => v.state.field(lineFacts)[field],
    initialSpacer: () => new TextMarker(label, "", ""),
  });
}

// The bytes of a line as the gutter shows them, and in full.
export function bytesText(bytes) {
  const all = Array.from(bytes, hex2).join(" ");
  if (bytes.length <= BYTES_SHOWN) return { shown: all, all };
  return { shown: bytes.length + " bytes", all };
}

// The lines a selection touches: {lines (a Set), first, last}.
function selectedLines(state) {
  const doc = state.doc;
  const lines = new Set();
  let first = Infinity;
  let last = 0;
  for (const r of state.selection.ranges) {
    const a = doc.lineAt(r.from).number;
    let z = doc.lineAt(r.to).number;
    if (z > a && r.to === doc.line(z).from) z--;
    for (let n = a; n <= z; n++) lines.add(n);
    first = Math.min(first, a);
    last = Math.max(last, z);
  }
  return { lines, first, last };
}

// A place of the module's (korva's line, UTF-16 column) in doc, clamped.
function posOf(doc, line, col) {
  if (line < 1) return 0;
  if (line > doc.lines) return doc.length;
  const l = doc.line(line);
  return Math.min(l.from + col, l.to);
}

// --- the hover at the cursor, by keyboard ----------------------------------

const setKeyTip = StateEffect.define();
const keyTip = StateField.define({
  create: () => null,
  update(t, tr) {
    for (const e of tr.effects) if (e.is(setKeyTip)) return e.value;
    return tr.docChanged || tr.selection ? null : t;
  },
  provide: (f) => showTooltip.from(f),
});

// parent: the element; text: the first text; patterns, tokenNames: the
// highlighting; onChange(): the text changed; onSelection(sel): the lines
// the selection touches changed (selectedLines); ask(query): a Promise of
// what the module answers ({kind: "hover" | "complete", text, line, col});
// manualLink(hover): the manual's section for a hover, or null; readOnly: an
// embedded page.
export function makeEditor({ parent, text, patterns, tokenNames, onChange, onSelection, ask, manualLink, readOnly }) {
  // Open marks: the changes made since each (a run's text), composed.
  const marks = new Map();
  let markId = 0;

  const place = (state, pos) => {
    const l = state.doc.lineAt(pos);
    return { line: l.number, col: pos - l.from };
  };
  async function hoverAt(state, pos) {
    const p = place(state, pos);
    const h = await ask({ kind: "hover", text: state.doc.toString(), ...p });
    return h && h.text ? h : null;
  }
  function hoverDom(h) {
    const box = document.createElement("div");
    box.className = "cm-korva-hover";
    const pre = document.createElement("pre");
    pre.textContent = h.text;
    box.append(pre);
    const link = manualLink(h);
    if (link) {
      const a = document.createElement("a");
      a.href = link.href;
      a.target = "_blank";
      a.textContent = "Manual: " + link.title;
      box.append(a);
    }
    return box;
  }
  const hover = hoverTooltip(async (view, pos) => {
    const h = await hoverAt(view.state, pos);
    if (!h) return null;
    const doc = view.state.doc;
    const from = h.fromLine ? posOf(doc, h.fromLine, h.fromCol) : pos;
    const to = h.fromLine ? posOf(doc, h.toLine, h.toCol) : pos;
    return { pos: from, end: to, above: true, create: () => ({ dom: hoverDom(h) }) };
  });
  // Ctrl-K: the hover at the cursor, and the message of the line, as a tooltip.
  async function showHoverAtCursor(view) {
    const state = view.state;
    const pos = state.selection.main.head;
    const h = await hoverAt(state, pos);
    if (view.state !== state) return;
    const facts = state.field(lineFacts);
    const line = state.doc.lineAt(pos);
    const msgs = [];
    facts.messages.between(line.from, line.to, (a, b, mark) => {
      msgs.push(messageText.get(mark));
    });
    if (!h && !msgs.length) return;
    const dom = h ? hoverDom(h) : document.createElement("div");
    dom.className = "cm-korva-hover cm-korva-keytip";
    for (const m of msgs) {
      const p = document.createElement("p");
      p.className = "cm-korva-hover-message";
      p.textContent = m;
      dom.prepend(p);
    }
    view.dispatch({ effects: setKeyTip.of({ pos, above: false, create: () => ({ dom }) }) });
  }
  const completion = makeCompletion({ ask });

  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        factsGutter("address", "address", "0000"),
        factsGutter("bytes", "bytes", "00 00 00"),
        factsGutter("cycles", "cycles", "00"),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        highlightActiveLine(),
        EditorState.tabSize.of(8),
        // A long line wraps, so that the message at its end is seen at any width.
        EditorView.lineWrapping,
        // Lines end at LF only: a CR stays a character of the text, as korva
        // reads it (CR LF ends a line there too), so a pasted text is assembled
        // byte for byte as it came.
        EditorState.lineSeparator.of("\n"),
        korvaLanguage(patterns, tokenNames),
        lineFacts,
        keyTip,
        hover,
        completion.extension,
        readOnly ? [EditorState.readOnly.of(true)] : [],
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
              if (v.state.field(keyTip)) v.dispatch({ effects: setKeyTip.of(null) });
              simplifySelection(v);
              v.setTabFocusMode(2000);
              return true;
            },
          },
          {
            key: "Ctrl-k",
            run: (v) => {
              showHoverAtCursor(v);
              return true;
            },
          },
          ...lintKeymap,
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        // One stop of Tab, read-only (embedded) too.
        EditorView.contentAttributes.of({ "aria-label": "Assembly source" + (readOnly ? " (read-only)" : ""), tabindex: "0" }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) {
            for (const [id, c] of marks) marks.set(id, c.compose(u.changes));
            onChange();
          }
          if (u.selectionSet || u.docChanged) onSelection(selectedLines(u.state));
        }),
      ],
    }),
  });

  // What a result says of each line of its text, placed in the editor's
  // text now: changes holds what changed since the result's text (null: none).
  function factsOf(result, changes) {
    const doc = view.state.doc;
    // The result's text, to place its lines before they are mapped.
    const resultDoc = changes ? EditorState.create({ doc: result.text, extensions: [EditorState.lineSeparator.of("\n")] }).doc : doc;
    const address = new RangeSetBuilder();
    const bytes = new RangeSetBuilder();
    const cycles = new RangeSetBuilder();
    const lines = new RangeSetBuilder();
    const messages = [];
    const marked = new Set(result.marked || []);
    const L = result.listing;
    if (L) {
      const ln = L.lines;
      for (let k = 0; k < L.n; k++) {
        const n = ln.line[k];
        if (n < 1 || n > resultDoc.lines) continue;
        const at = resultDoc.line(n).from;
        const nb = ln.nbytes[k];
        if (ln.address[k] >= 0 && (nb > 0 || ln.cycles[k] >= 0)) address.add(at, at, new TextMarker(hex4(ln.address[k]), "", ""));
        if (nb > 0) {
          const b = bytesText(L.bytes.subarray(ln.first_byte[k], ln.first_byte[k] + nb));
          bytes.add(at, at, new TextMarker(b.shown, b.all, nb > BYTES_SHOWN ? "many" : ""));
        }
        if (ln.cycles[k] >= 0) cycles.add(at, at, new TextMarker(String(ln.cycles[k]), ln.cycles[k] + (ln.cycles[k] === 1 ? " cycle" : " cycles"), ""));
      }
    }
    for (let n = 1; n <= resultDoc.lines; n++) if (marked.has(n)) lines.add(resultDoc.line(n).from, resultDoc.line(n).from, errorLineDeco);
    // The first message of each line, at its end.
    const seen = new Set();
    for (const d of result.diagnostics || []) {
      if (d.fromLine < 1 || d.fromLine > resultDoc.lines || seen.has(d.fromLine)) continue;
      seen.add(d.fromLine);
      const end = resultDoc.line(d.fromLine).to;
      const mark = Decoration.widget({ widget: new MessageWidget(d.label, d.severity), side: 1 });
      messageText.set(mark, d.label);
      messages.push(mark.range(end));
    }
    let f = {
      address: address.finish(),
      bytes: bytes.finish(),
      cycles: cycles.finish(),
      lines: lines.finish(),
      messages: Decoration.set(messages, true),
    };
    let diags = (result.diagnostics || []).map((d) => ({
      from: posOf(resultDoc, d.fromLine, d.fromCol),
      to: posOf(resultDoc, d.toLine, d.toCol),
      severity: d.severity,
      source: d.source,
      message: d.label,
    }));
    if (changes) {
      f = mapFacts(f, changes, doc);
      const touched = [];
      changes.iterChangedRanges((fromA, toA) => touched.push([resultDoc.lineAt(fromA).from, resultDoc.lineAt(toA).to]));
      diags = diags
        .filter((d) => !touched.some(([a, z]) => d.to >= a && d.from <= z))
        .map((d) => ({ ...d, from: changes.mapPos(d.from, 1), to: changes.mapPos(d.to, 1) }));
    }
    for (const d of diags) {
      d.from = Math.min(d.from, doc.length);
      d.to = Math.max(d.from, Math.min(d.to, doc.length));
    }
    return { f, diags };
  }

  function clearFacts() {
    view.dispatch({ effects: setLineFacts.of(EMPTY) });
    view.dispatch(setDiagnostics(view.state, []));
  }

  const editor = {
    view,
    getText: () => view.state.doc.toString(),
    setText(text, userEvent) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: 0 },
        userEvent: userEvent || "input.paste",
        scrollIntoView: true,
      });
    },
    // Selects line n (columns col..endCol of it, when given) and focuses the editor.
    gotoLine(n, col, endCol) {
      const doc = view.state.doc;
      const line = doc.line(Math.max(1, Math.min(n, doc.lines)));
      const sel =
        col === undefined
          ? { anchor: line.from, head: line.to }
          : { anchor: Math.min(line.from + col, line.to), head: Math.min(line.from + (endCol ?? col), line.to) };
      view.dispatch({ selection: sel, scrollIntoView: true });
      view.focus();
    },
    cursorLine: () => view.state.doc.lineAt(view.state.selection.main.head).number,
    selection: () => ({ anchor: view.state.selection.main.anchor, head: view.state.selection.main.head }),
    selectedLines: () => selectedLines(view.state),
    // A mark of the text as it is now (the text a run starts on); the
    // changes since come with it until release(id).
    mark() {
      const id = ++markId;
      marks.set(id, ChangeSet.empty(view.state.doc.length));
      return id;
    },
    release: (id) => marks.delete(id),
    // The gutters, the tinted lines and the messages of a result; a result of
    // an older text on the lines no change has touched since (its mark).
    show(result, mark) {
      if (!result || result.abandoned) {
        clearFacts();
        if (mark) marks.delete(mark);
        return;
      }
      const same = result.text === view.state.doc.toString();
      const changes = same ? null : marks.get(mark) || null;
      if (mark) marks.delete(mark);
      if (!same && !changes) {
        clearFacts();
        return;
      }
      const { f, diags } = factsOf(result, changes);
      view.dispatch({ effects: setLineFacts.of(f) });
      view.dispatch(setDiagnostics(view.state, diags));
    },
    // The diagnostics the lint layer holds.
    lintCount: () => diagnosticCount(view.state),
    // What the gutters show of line n now: {address, bytes, cycles} (text,
    // "" for none; every byte, also of a line whose gutter shows a count).
    lineFacts(n) {
      const doc = view.state.doc;
      if (n < 1 || n > doc.lines) return null;
      const at = doc.line(n).from;
      const f = view.state.field(lineFacts);
      const one = (set, full) => {
        let t = "";
        set.between(at, at, (a, b, m) => {
          if (a === at) t = full && m.title ? m.title : m.text;
        });
        return t;
      };
      return { address: one(f.address), bytes: one(f.bytes, true), cycles: one(f.cycles), shownBytes: one(f.bytes) };
    },
  };
  return editor;
}
