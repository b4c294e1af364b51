// Completion in the editor: the words the language server's completion (in
// the module, asked through ask) gives at the cursor, those that start with
// the word typed so far, in a list under the cursor. It opens as a word is
// typed, or with Ctrl-Space; the arrow keys, Page Up and Page Down move in it,
// Enter takes the word, Escape closes it.
import { Prec, StateEffect, StateField } from "@codemirror/state";
import { EditorView, keymap, showTooltip } from "@codemirror/view";

const SHOWN = 200; // words in the list, at most
const KINDS = ["keyword", "device", "constant", "symbol"];

const setList = StateEffect.define();
// The list: {items, active, from} (from: where the word being typed starts), or null.
const list = StateField.define({
  create: () => null,
  update(v, tr) {
    for (const e of tr.effects) if (e.is(setList)) return e.value;
    if (!v) return null;
    if (tr.docChanged || tr.selection) {
      // The word typed so far moves on with the text; the list follows it
      // until the cursor leaves the word.
      const head = tr.state.selection.main.head;
      const from = tr.changes.mapPos(v.from);
      if (head < from || !/^[A-Za-z0-9_]*$/.test(tr.state.sliceDoc(from, head))) return null;
      const items = v.all.filter((it) => matches(it, tr.state.sliceDoc(from, head))).slice(0, SHOWN);
      return items.length ? { ...v, from, items, active: Math.min(v.active, items.length - 1) } : null;
    }
    return v;
  },
  provide: (f) => [
    showTooltip.compute([f], (state) => {
      const v = state.field(f);
      return v ? { pos: v.from, above: false, create: (view) => listDom(view, v) } : null;
    }),
    EditorView.contentAttributes.compute([f], (state) => {
      const v = state.field(f);
      return v
        ? { "aria-autocomplete": "list", "aria-expanded": "true", "aria-controls": "korva-completions", "aria-activedescendant": "korva-completion-" + v.active }
        : { "aria-autocomplete": "list" };
    }),
  ],
});

const matches = (item, prefix) => item.label.toUpperCase().startsWith(prefix.toUpperCase());

function listDom(view, v) {
  const ul = document.createElement("ul");
  ul.id = "korva-completions";
  ul.className = "cm-korva-completions";
  ul.setAttribute("role", "listbox");
  ul.setAttribute("aria-label", "Completions");
  v.items.forEach((it, i) => {
    const li = document.createElement("li");
    li.id = "korva-completion-" + i;
    li.setAttribute("role", "option");
    li.setAttribute("aria-selected", String(i === v.active));
    if (i === v.active) li.className = "active";
    const l = document.createElement("span");
    l.className = "label";
    l.textContent = it.label;
    const d = document.createElement("span");
    d.className = "detail";
    d.textContent = it.detail ? KINDS[it.kind] + " · " + it.detail : KINDS[it.kind];
    li.append(l, d);
    li.addEventListener("mousedown", (e) => {
      e.preventDefault();
      accept(view, i);
    });
    ul.append(li);
  });
  const active = ul.children[v.active];
  return {
    dom: ul,
    mount() {
      if (active) active.scrollIntoView({ block: "nearest" });
    },
  };
}

function accept(view, i) {
  const v = view.state.field(list);
  if (!v || !v.items[i]) return false;
  const head = view.state.selection.main.head;
  const label = v.items[i].label;
  view.dispatch({
    changes: { from: v.from, to: head, insert: label },
    selection: { anchor: v.from + label.length },
    effects: setList.of(null),
    userEvent: "input.complete",
  });
  return true;
}

function move(by) {
  return (view) => {
    const v = view.state.field(list);
    if (!v) return false;
    const n = v.items.length;
    const active = by === Infinity ? n - 1 : by === -Infinity ? 0 : Math.max(0, Math.min(n - 1, v.active + by));
    view.dispatch({ effects: setList.of({ ...v, active }) });
    return true;
  };
}

// ask({kind: "complete", text, line, col}): a Promise of the module's words
// ({label, kind, detail} each) or null.
export function makeCompletion({ ask }) {
  async function open(view, explicit) {
    const state = view.state;
    const head = state.selection.main.head;
    const line = state.doc.lineAt(head);
    const before = state.sliceDoc(line.from, head);
    const word = /[A-Za-z0-9_]*$/.exec(before)[0];
    if (!explicit && (word.length === 0 || !/^[A-Za-z]/.test(word))) return;
    const all = await ask({ kind: "complete", text: state.doc.toString(), line: line.number, col: head - line.from });
    if (view.state.doc !== state.doc || view.state.selection.main.head !== head || !all || !all.length) return;
    const items = all.filter((it) => matches(it, word)).slice(0, SHOWN);
    if (!items.length) return;
    // A word typed in full already is no help.
    if (!explicit && items.length === 1 && items[0].label.toUpperCase() === word.toUpperCase()) return;
    view.dispatch({ effects: setList.of({ all, items, active: 0, from: head - word.length }) });
  }
  const extension = [
    list,
    Prec.highest(
      keymap.of([
        { key: "ArrowDown", run: move(1) },
        { key: "ArrowUp", run: move(-1) },
        { key: "PageDown", run: move(8) },
        { key: "PageUp", run: move(-8) },
        { key: "Enter", run: (v) => (v.state.field(list) ? accept(v, v.state.field(list).active) : false) },
        {
          key: "Escape",
          run: (v) => {
            if (!v.state.field(list)) return false;
            v.dispatch({ effects: setList.of(null) });
            return true;
          },
        },
        {
          key: "Ctrl-Space",
          run: (v) => {
            if (!v.state.readOnly) open(v, true);
            return true;
          },
        },
      ]),
    ),
    EditorView.updateListener.of((u) => {
      if (!u.docChanged || u.state.readOnly || u.state.field(list)) return;
      if (u.transactions.some((tr) => tr.isUserEvent("input.type"))) open(u.view, false);
    }),
  ];
  return { extension };
}
