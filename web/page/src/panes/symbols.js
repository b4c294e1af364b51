// The symbols pane: every symbol the text defines (the language server's
// outline, in the module), with the value the run's listing gives it, its
// line and how often the text uses it; one list that the keyboard walks
// (vlist.js), whose rows select the symbol's name in the editor.
import { $, el, hex4 } from "../dom.js";
import { VirtualList } from "../vlist.js";

// gotoLine(n, col, endCol): selects columns col..endCol of line n.
export function makeSymbols({ gotoLine }) {
  const list = new VirtualList(
    $("symbols"),
    18,
    (s) => {
      const row = el("div", { className: "srow" });
      const value = s.value < 0 ? "—" : hex4(s.value) + "H";
      row.append(
        el("span", { textContent: s.name }),
        el("span", { textContent: value }),
        el("span", { textContent: String(s.line) }),
        el("span", { textContent: String(s.references) }),
      );
      row.title = (s.equ ? "EQU " : "label ") + s.name + (s.value < 0 ? ", no value in the last run" : " = " + value + " (" + s.value + ")");
      return row;
    },
    (s) => gotoLine(s.line, s.col, s.endCol),
  );
  return {
    show(result) {
      const syms = result.abandoned || !result.symbols ? [] : result.symbols;
      list.setItems(syms);
      $("symbols-title").textContent = syms.length ? "Symbols (" + syms.length + ")" : "Symbols";
    },
  };
}
