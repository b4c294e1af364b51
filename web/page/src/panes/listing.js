// The listing pane: the rows of the listing as korva wrote them, the rows of
// the editor's selected lines highlighted, and the listing's totals. By
// keyboard the listing is one stop of Tab with an active row
// (aria-activedescendant, as only the rows in view exist): the arrow keys,
// Page Up and Down, Home and End move it, Enter or Space goes to its line.
import { $, el } from "../dom.js";
import { listingRow } from "../result.js";
import { VirtualList } from "../vlist.js";

// gotoLine(n): selects line n in the editor.
export function makeListing({ gotoLine }) {
  const box = $("listing");
  let selected = new Set();
  let result = null;
  let firstRow = new Map(); // line -> its first row
  const lst = new VirtualList(box, 18, (r, i) => {
    const active = i === lst.active;
    const row = el("div", {
      className: "lrow" + (r.letter ? " err" : "") + (selected.has(r.line) ? " sel" : "") + (active ? " active" : ""),
    });
    row.dataset.line = r.line;
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", String(active));
    if (active) row.id = "listing-active";
    row.append(r.before, r.letter ? el("span", { className: "letter", textContent: r.letter }) : " ", r.after);
    row.append(el("span", { className: "src", textContent: r.text }));
    return row;
  });
  lst.active = 0;
  lst.afterDraw = () => {
    if (lst.inner.querySelector("#listing-active")) box.setAttribute("aria-activedescendant", "listing-active");
    else box.removeAttribute("aria-activedescendant");
  };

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

  return {
    show(r) {
      result = r.abandoned ? null : r;
      const L = result && result.listing;
      const n = L ? L.rows.n : 0;
      lst.active = Math.max(0, Math.min(lst.active, n - 1));
      firstRow = new Map();
      if (L) for (let k = 0; k < L.n; k++) firstRow.set(L.lines.line[k], L.lines.first_row[k]);
      lst.setItems({ length: n, at: (i) => listingRow(result, i) });
      $("totals").textContent = !L
        ? ""
        : L.complete
          ? "Listing: TOTAL BYTES " + L.totalBytes + " (instructions only), ERROR (S) " + L.errorCount
          : "The listing has no totals (the run ended early).";
    },
    // The editor's selection: its lines' rows highlighted, the active row at its first.
    select({ lines, first }) {
      selected = lines;
      const i = firstRow.get(first);
      if (i !== undefined) {
        lst.active = i; // the keyboard goes on from the editor's line
        lst.scrollTo(i);
      } else lst.draw();
    },
  };
}
