// The editor pane: CodeMirror with korva's highlighting; show(result) tints
// the lines that korva's console names.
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
import { korvaLanguage } from "./korva-mode.js";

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

// parent: the element; text: the first text; patterns, tokenNames: the
// highlighting; onChange(): the text changed; onSelection(sel): the lines
// the selection touches changed (selectedLines).
export function makeEditor({ parent, text, patterns, tokenNames, onChange, onSelection }) {
  const view = new EditorView({
    parent,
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
          if (u.docChanged) onChange();
          if (u.selectionSet || u.docChanged) onSelection(selectedLines(u.state));
        }),
      ],
    }),
  });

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
    gotoLine(n) {
      const doc = view.state.doc;
      const line = doc.line(Math.max(1, Math.min(n, doc.lines)));
      view.dispatch({ selection: { anchor: line.from, head: line.to }, scrollIntoView: true });
      view.focus();
    },
    cursorLine: () => view.state.doc.lineAt(view.state.selection.main.head).number,
    selection: () => ({ anchor: view.state.selection.main.anchor, head: view.state.selection.main.head }),
    selectedLines: () => selectedLines(view.state),
    // The lines korva's console names, tinted.
    show(result) {
      const doc = view.state.doc;
      const b = new RangeSetBuilder();
      if (result && result.marked) {
        for (const n of result.marked) {
          if (n < 1 || n > doc.lines) continue;
          const l = doc.line(n);
          b.add(l.from, l.from, errorLineDeco);
        }
      }
      view.dispatch({ effects: setErrorLines.of(b.finish()) });
    },
  };
  return editor;
}
