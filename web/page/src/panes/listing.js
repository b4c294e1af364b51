// The listing pane: the rows of the listing as korva wrote them (scrolled
// sideways to the widest, so no source column is cut), the rows of the
// editor's selected lines highlighted, and the listing's totals. By keyboard
// the listing is one stop of Tab (vlist.js): Enter or Space goes to the active
// row's line.
import { $, el } from "../dom.js";
import { listingRow } from "../result.js";
import { VirtualList } from "../vlist.js";

// gotoLine(n): selects line n in the editor.
export function makeListing({ gotoLine }) {
  const box = $("listing");
  let selected = new Set();
  let result = null;
  let firstRow = new Map(); // line -> its first row
  const lst = new VirtualList(
    box,
    18,
    (r) => {
      const row = el("div", { className: "lrow" + (r.letter ? " err" : "") + (selected.has(r.line) ? " sel" : "") });
      row.dataset.line = r.line;
      row.append(r.before, r.letter ? el("span", { className: "letter", textContent: r.letter }) : " ", r.after);
      row.append(el("span", { className: "src", textContent: r.text }));
      return row;
    },
    (r) => gotoLine(r.line),
  );

  return {
    show(r) {
      result = r.abandoned ? null : r;
      const L = result && result.listing;
      const n = L ? L.rows.n : 0;
      firstRow = new Map();
      if (L) for (let k = 0; k < L.n; k++) firstRow.set(L.lines.line[k], L.lines.first_row[k]);
      lst.setItems({ length: n, at: (i) => listingRow(result, i) }, L ? widest(L) : 0);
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

// The widest row of a listing in characters, tabs taken to the next of every
// eight columns (as the page shows them).
function widest(L) {
  const p = L.prn;
  let most = 0;
  for (let i = 0; i < L.rows.n; i++) {
    let col = 0;
    for (let k = L.rows.start[i], e = k + L.rows.len[i]; k < e; k++) {
      const b = p[k];
      if (b === 9) col = (col + 8) & ~7;
      else if ((b & 0xc0) !== 0x80) col++;
    }
    if (col > most) most = col;
  }
  return most;
}
