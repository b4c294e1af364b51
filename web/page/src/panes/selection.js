// The selection pane: the cycles of the lines the editor's selection touches
// (the listing's cycles of each) and the bytes they write in the object file;
// for one line, what its gutters show, every byte of it (the gutters by
// keyboard: the cursor's line is read out here).
import { $ } from "../dom.js";

// lineFacts(n): what the editor's gutters show of line n.
export function makeSelection({ lineFacts }) {
  let result = null;
  let sel = null;
  let firstByte = null; // line -> its first byte in the program; a line's bytes come one after another
  function draw() {
    if (!result || !sel) {
      $("cycles").textContent = "";
      return;
    }
    const L = result.listing;
    const p = result.program;
    let cycles = 0;
    const addrs = new Set();
    for (const n of sel.lines) {
      if (n >= 1 && n <= L.n && L.lines.cycles[n - 1] >= 0) cycles += L.lines.cycles[n - 1];
      const k0 = firstByte.get(n);
      if (k0 === undefined) continue;
      for (let k = k0; k < p.n && p.line[k] === n; k++) addrs.add(p.address[k]);
    }
    const what = sel.first === sel.last ? "line " + sel.first : "lines " + sel.first + "–" + sel.last;
    let line = "";
    if (sel.first === sel.last) {
      const f = lineFacts(sel.first);
      if (f && f.address) line = " · " + f.address + (f.bytes ? "  " + f.bytes : "") + (f.cycles ? "  (" + f.cycles + (f.cycles === "1" ? " cycle)" : " cycles)") : "");
    }
    $("cycles").textContent = "Selection (" + what + "): " + cycles + " cycles, " + addrs.size + " bytes" + line;
  }
  return {
    show(r) {
      result = r.abandoned ? null : r;
      firstByte = new Map();
      if (result) {
        const p = result.program;
        for (let k = p.n - 1; k >= 0; k--) firstByte.set(p.line[k], k);
      }
      draw();
    },
    select(s) {
      sel = s;
      draw();
    },
  };
}
