// The program-memory pane: a cell for every byte of the device's program
// memory, painted from what the object file programs (each byte tied to the
// line that wrote it by the order korva wrote them): free, code, data (a line
// of DB or DW) or written more than once; the bytes outside program memory
// listed beside it in a table; the room it takes (the language server's
// figures, room.h: used, free, the largest free range); an SVG of the picture.
import { $, el, hex2, hex4 } from "../dom.js";
import { isData, labelAt } from "../result.js";
import { VirtualList } from "../vlist.js";

const COLS = 64;
export const OUTSIDE_SHOWN = 5000; // the bytes outside program memory listed, at most
const COLOURS = { free: "#eef1f4", code: "#2f6fb0", data: "#e0a020", multi: "#c62828" };

// The map of a result on dev: per cell null (free) or {state, byte (the last
// written), lines, labels}; the bytes outside, the first OUTSIDE_SHOWN of
// them; the addresses used.
function memoryMap(result, dev) {
  const cells = new Array(dev.size).fill(null);
  const outside = [];
  let outsideCount = 0;
  let used = 0;
  let labelLine = -1;
  let label = "";
  const p = result.program;
  for (let k = 0; k < p.n; k++) {
    const a = p.address[k];
    const line = p.line[k];
    if (line !== labelLine) {
      labelLine = line; // a line's bytes come one after another
      label = labelAt(result, line);
    }
    if (a < dev.start || a > dev.end) {
      if (outsideCount++ < OUTSIDE_SHOWN) outside.push({ addr: a, byte: p.value[k], line, label });
      continue;
    }
    const i = a - dev.start;
    const c = cells[i];
    if (!c) {
      used++;
      cells[i] = { state: isData(result, line) ? "data" : "code", byte: p.value[k], lines: [line], labels: [label] };
    } else {
      c.state = "multi";
      c.byte = p.value[k];
      c.lines.push(line);
      c.labels.push(label);
    }
  }
  return { device: dev, cells, outside, outsideCount, used };
}

// gotoLine(n): selects line n in the editor; programName(): the name for the SVG.
export function makeMap({ gotoLine, programName }) {
  const grid = $("map");
  let cellEls = [];
  let map = null; // what the cells show
  let dev = null; // the device drawn
  let focus = 0;

  function buildGrid(d) {
    if (dev && dev.start === d.start && dev.size === d.size) return;
    dev = d;
    grid.replaceChildren();
    cellEls = new Array(d.size);
    for (let r = 0; r < d.size / COLS; r++) {
      const row = el("div", { className: "mrow" });
      row.setAttribute("role", "row");
      const head = el("span", { className: "mhead", textContent: hex4(d.start + r * COLS) });
      head.setAttribute("aria-hidden", "true");
      row.append(head);
      for (let c = 0; c < COLS; c++) {
        const i = r * COLS + c;
        const cell = el("span", { className: "cell free", tabIndex: -1 });
        cell.setAttribute("role", "gridcell");
        cell.dataset.i = i;
        cellEls[i] = cell;
        row.append(cell);
      }
      grid.append(row);
    }
    focus = Math.min(focus, d.size - 1);
    cellEls[focus].tabIndex = 0;
  }

  function cellText(i) {
    const c = map && map.cells[i];
    const a = hex4(dev.start + i) + "H";
    if (!c) return a + " free";
    const kind = { code: "code", data: "data", multi: "written " + c.lines.length + " times" }[c.state];
    const label = c.labels[c.labels.length - 1];
    return a + " " + hex2(c.byte) + "H " + kind + ", line " + c.lines.join(", ") + (label ? ", label " + label : "");
  }
  const showCell = (i) => {
    $("cell-info").textContent = dev ? cellText(i) : "";
  };
  function focusCell(i) {
    if (i < 0 || i >= cellEls.length) return;
    cellEls[focus].tabIndex = -1;
    focus = i;
    cellEls[i].tabIndex = 0;
    cellEls[i].focus();
    showCell(i);
  }
  function cellLine(i) {
    const c = map && map.cells[i];
    return c ? c.lines[c.lines.length - 1] : null;
  }

  grid.addEventListener("keydown", (e) => {
    const rows = cellEls.length / COLS;
    const i = focus;
    let j = null;
    switch (e.key) {
      case "ArrowRight": j = i + 1; break;
      case "ArrowLeft": j = i - 1; break;
      case "ArrowDown": j = i + COLS; break;
      case "ArrowUp": j = i - COLS; break;
      case "Home": j = e.ctrlKey ? 0 : i - (i % COLS); break;
      case "End": j = e.ctrlKey ? cellEls.length - 1 : i - (i % COLS) + COLS - 1; break;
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
    focusCell(Math.max(0, Math.min(cellEls.length - 1, j)));
  });
  grid.addEventListener("click", (e) => {
    const cell = e.target.closest(".cell");
    if (!cell) return;
    const i = Number(cell.dataset.i);
    focusCell(i);
    const n = cellLine(i);
    if (n) gotoLine(n);
  });
  for (const type of ["mouseover", "focusin"]) {
    grid.addEventListener(type, (e) => {
      const cell = e.target.closest(".cell");
      if (cell) showCell(Number(cell.dataset.i));
    });
  }
  const outside = new VirtualList(
    $("outside"),
    18,
    (w) => {
      const row = el("div", { className: "orow" });
      for (const t of [hex4(w.addr) + "H", hex2(w.byte) + "H", String(w.line), w.label]) row.append(el("span", { textContent: t }));
      return row;
    },
    (w) => gotoLine(w.line),
  );

  function draw() {
    grid.setAttribute("aria-label", "Program memory of the " + dev.name + ", " + hex4(dev.start) + "H to " + hex4(dev.end) + "H");
    $("map-title").textContent = "Program memory " + hex4(dev.start) + "H–" + hex4(dev.end) + "H (" + dev.name + ", " + dev.size + " bytes)";
    for (let i = 0; i < cellEls.length; i++) {
      const c = map && map.cells[i];
      const cls = "cell " + (c ? c.state : "free");
      if (cellEls[i].className !== cls) cellEls[i].className = cls;
      cellEls[i].setAttribute("aria-label", cellText(i));
    }
    const list = map ? map.outside : [];
    const count = map ? map.outsideCount : 0;
    $("outside-title").textContent = count
      ? count + " byte" + (count === 1 ? "" : "s") + " outside program memory" + (count > list.length ? " (the first " + list.length + " listed)" : "")
      : "No bytes outside program memory";
    $("outside-pane").hidden = count === 0;
    outside.setItems(list);
    showCell(focus);
  }

  // What the heading says beside the bytes used: where the device comes
  // from, and what the map cannot tell.
  function notes(result, d) {
    const s = [];
    if (!result.device) s.push("no device statement: the map shows the " + d.name);
    const st = result.statements;
    if (st.read === 0) s.push("the source is over " + (st.limit >> 20) + " MiB: the page does not read its statements, and shows every byte as code");
    if (st.read < 0) s.push("the page could not read the statements, and shows every byte as code");
    if (result.hexProblem) s.push("the object file could not be read whole (" + result.hexProblem + ")");
    return s.map((t) => " · " + t).join("");
  }

  function mapSvg() {
    const name = programName();
    const rows = cellEls.length / COLS;
    const s = 8;
    const top = 20;
    const w = COLS * s;
    const h = rows * s + top + 18;
    const parts = [];
    parts.push('<svg xmlns="http://www.w3.org/2000/svg" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + " " + h + '" font-family="monospace" font-size="11">');
    parts.push("<title>" + esc(name) + ": program memory of the " + dev.name + "</title>");
    parts.push('<text x="0" y="13">' + esc(name) + " · " + dev.name + " " + hex4(dev.start) + "H–" + hex4(dev.end) + "H</text>");
    parts.push('<rect x="0" y="' + top + '" width="' + w + '" height="' + rows * s + '" fill="' + COLOURS.free + '"/>');
    for (let r = 0; r < rows; r++) {
      let c = 0;
      while (c < COLS) {
        const cell = map && map.cells[r * COLS + c];
        if (!cell) {
          c++;
          continue;
        }
        let e = c + 1;
        while (e < COLS && map.cells[r * COLS + e] && map.cells[r * COLS + e].state === cell.state) e++;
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

  return {
    show(result) {
      if (result.abandoned || !result.devices) {
        map = null;
        $("used").textContent = result.abandoned ? "No map: the run was abandoned." : "";
        if (dev) draw();
        return;
      }
      // The device the statements select; without one the first of korva's table.
      const d = result.device || result.devices[0];
      buildGrid(d);
      map = memoryMap(result, d);
      // The figures of the language server's lens, from the same object file.
      const room = result.room;
      $("used").textContent =
        (room ? room.title.replace(/^([\d,]+ of [\d,]+ bytes)/, "$1 used") : map.used + " of " + d.size + " bytes used") +
        (room && room.twice ? "; " + room.twice + " written more than once" : "") +
        notes(result, d);
      draw();
    },
    mapSvg: () => (dev ? mapSvg() : ""),
  };
}

function esc(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
