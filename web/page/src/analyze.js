// Reading korva's outputs back: the listing's rows, the console's error lines,
// the object file's records, and from them the picture of program memory.
// Plain functions without DOM, used by the worker and by the page.

export const DEVICES = {
  ZEV5602: { name: "ZEV5602", start: 0x0800, end: 0x0fff },
  ZEV5501: { name: "ZEV5501", start: 0x0c00, end: 0x0fff },
};

// The first address of program memory, as the .DEVICE row lists it, names the device.
const DEVICE_BY_START = { 0x0800: "ZEV5602", 0x0c00: "ZEV5501" };

const LETTERS = "A-Za-z!$%&?\\\\^_`{|}~";
const WORD = new RegExp("^[" + LETTERS + "][" + LETTERS + "0-9:]*");
const ANY_WORD = new RegExp("[" + LETTERS + "0-9:]+", "y");
const HEX4 = /^[0-9A-Fa-f]{4}$/;

export function decodeText(bytes) {
  if (!bytes) return "";
  return new TextDecoder("utf-8").decode(bytes);
}

// The label a source line defines (column 1, one colon at its end dropped) and
// its mnemonic (the first word after the label, or after the dot).
export function splitStatement(text) {
  let label = "";
  let pos = 0;
  if (text[0] === ".") {
    pos = 1;
  } else if (text[0] !== " " && text[0] !== "\t" && text[0] !== ";" && text.length) {
    const m = WORD.exec(text);
    if (m) {
      label = m[0].endsWith(":") ? m[0].slice(0, -1) : m[0];
      pos = m[0].length;
    } else {
      while (pos < text.length && text[pos] !== " " && text[pos] !== "\t") pos++;
    }
  }
  while (pos < text.length && (text[pos] === " " || text[pos] === "\t")) pos++;
  ANY_WORD.lastIndex = pos;
  const w = ANY_WORD.exec(text);
  return { label, mnemonic: w ? w[0].toUpperCase() : "" };
}

// The listing: one row per source line (continuation rows of long DB and DW
// lines carry the bytes without the text), the totals, the symbol list.
export function parseListing(prn) {
  const lines = prn.split("\r\n");
  const rows = [];
  let line = 0;
  let i = 0;
  for (; i < lines.length; i++) {
    const s = lines[i];
    // Every row is at least 28 columns wide; the empty line before the totals ends them.
    if (s.length < 28) break;
    const letter = s[0] === " " ? "" : s[0];
    const cyc = s.slice(4, 9).trim();
    const addrText = s.slice(9, 13);
    const byteText = s.slice(16, 28).trim();
    const bytes = byteText ? byteText.split(/ +/).map((b) => parseInt(b, 16)) : [];
    const text = s.slice(28);
    const cont = bytes.length > 0 && text === "" && rows.length > 0 && rows[rows.length - 1].bytes.length > 0;
    if (!cont) line++;
    rows.push({
      line,
      letter,
      cycles: cyc ? parseInt(cyc, 10) : null,
      addr: HEX4.test(addrText) ? parseInt(addrText, 16) : null,
      bytes,
      text,
      cont,
    });
  }
  const totals = { bytes: null, errors: null };
  let symbols = [];
  for (; i < lines.length; i++) {
    let m = /^TOTAL BYTES :\s+(\d+)/.exec(lines[i]);
    if (m) totals.bytes = parseInt(m[1], 10);
    m = /^ERROR \(S\)\s+:\s+(\d+)/.exec(lines[i]);
    if (m) {
      totals.errors = parseInt(m[1], 10);
      symbols = parseSymbols(lines.slice(i + 1));
      break;
    }
  }
  return { rows, lines: line, totals, symbols };
}

function parseSymbols(lines) {
  const out = [];
  for (const raw of lines) {
    const s = raw.replace(/^\f/, "");
    for (const entry of s.split("\t")) {
      const m = /^([0-9a-f]{4}) {3}(\S+)/.exec(entry);
      if (m) out.push({ name: m[2], value: parseInt(m[1], 16) });
    }
  }
  return out;
}

// The console: one entry per ERROR line, and the fatal error if the run had one.
export function parseConsole(stdout) {
  const errors = [];
  let fatal = null;
  for (const s of stdout.split(/\r?\n/)) {
    let m = /^ERROR .* - line +(\d+): (.), (.*)$/.exec(s);
    if (m) {
      errors.push({ line: parseInt(m[1], 10), letter: m[2], message: m[3], text: s });
      continue;
    }
    m = /^Fatal Error -- (.*)$/.exec(s);
    if (m) fatal = { message: m[1], text: s };
  }
  return { errors, fatal };
}

// The object file's data records: address -> byte, in file order (a later
// record over the same address wins, as in a loader).
export function parseHex(hex) {
  const bytes = new Map();
  for (const s of hex.split(/\r?\n/)) {
    const m = /^:([0-9A-F]{2})([0-9A-F]{4})00([0-9A-F]*)$/.exec(s);
    if (!m) continue;
    const n = parseInt(m[1], 16);
    const a = parseInt(m[2], 16);
    for (let k = 0; k < n; k++) bytes.set((a + k) & 0xffff, parseInt(m[3].substr(2 * k, 2), 16));
  }
  return bytes;
}

export function deviceOf(rows) {
  for (const r of rows) {
    if (r.cont || r.letter) continue;
    if (/^\.[ \t]*device\b/i.test(r.text) && r.addr !== null && DEVICE_BY_START[r.addr]) {
      return DEVICE_BY_START[r.addr];
    }
  }
  return null;
}

// Every byte the listing shows, with the line, the label in force at that line
// and whether the line is data (DB, DW) or code.
export function writesOf(rows) {
  const writes = [];
  let label = "";
  let data = false;
  for (const r of rows) {
    if (!r.cont) {
      const st = splitStatement(r.text);
      if (st.label && st.mnemonic !== "EQU") label = st.label;
      data = st.mnemonic === "DB" || st.mnemonic === "DW";
    }
    if (r.addr === null) continue;
    for (let k = 0; k < r.bytes.length; k++) {
      writes.push({ addr: (r.addr + k) & 0xffff, byte: r.bytes[k], line: r.line, label, data });
    }
  }
  return writes;
}

// The map of program memory: per cell "free", "code", "data" or "multi" (written
// more than once), the last byte written, and the lines that wrote it; the bytes
// outside program memory on their own, the first OUTSIDE_SHOWN of them listed.
export const OUTSIDE_SHOWN = 500;
export function memoryMap(rows, deviceName) {
  const dev = DEVICES[deviceName] || DEVICES.ZEV5602;
  const size = dev.end - dev.start + 1;
  const cells = new Array(size);
  const outside = [];
  let outsideCount = 0;
  for (const w of writesOf(rows)) {
    if (w.addr < dev.start || w.addr > dev.end) {
      if (outsideCount++ < OUTSIDE_SHOWN) outside.push(w);
      continue;
    }
    const i = w.addr - dev.start;
    const c = cells[i];
    if (!c) {
      cells[i] = { state: w.data ? "data" : "code", byte: w.byte, lines: [w.line], labels: [w.label] };
    } else {
      c.state = "multi";
      c.byte = w.byte;
      c.lines.push(w.line);
      c.labels.push(w.label);
    }
  }
  return { device: dev, cells, outside, outsideCount };
}

// The console's lines as the page lists them: each ERROR line with its line, a
// fatal error with the line where the listing stops (the line that ended the
// run), the others without; and the erroneous lines, sorted, each once.
export function consoleItems(stdout, listingLines) {
  const items = [];
  const marked = new Set();
  const lines = stdout.split(/\r?\n/);
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  for (const text of lines) {
    const m = /^ERROR .* - line +(\d+): /.exec(text);
    if (m) {
      items.push({ text, line: Number(m[1]) });
      marked.add(Number(m[1]));
    } else if (/^Fatal Error -- /.test(text)) {
      items.push({ text, line: listingLines + 1, fatal: true });
      marked.add(listingLines + 1);
    } else items.push({ text, line: null });
  }
  return { items, lines: Int32Array.from(marked).sort() };
}

// The listing's rows packed into a few arrays and two strings, which go to the
// page at once (a megabyte of source lists ninety thousand rows: as objects
// their copy took the page a tenth of a second); unpackRow gives one back.
export function packRows(rows) {
  const n = rows.length;
  const p = {
    n,
    line: new Int32Array(n),
    cycles: new Int32Array(n),
    addr: new Int32Array(n),
    cont: new Uint8Array(n),
    byteStart: new Int32Array(n + 1),
    bytes: null,
    textStart: new Int32Array(n + 1),
    letters: "",
    text: "",
  };
  let nb = 0;
  for (const r of rows) nb += r.bytes.length;
  p.bytes = new Uint8Array(nb);
  const letters = [];
  const texts = [];
  let b = 0;
  let t = 0;
  rows.forEach((r, i) => {
    p.line[i] = r.line;
    p.cycles[i] = r.cycles === null ? -1 : r.cycles;
    p.addr[i] = r.addr === null ? -1 : r.addr;
    p.cont[i] = r.cont ? 1 : 0;
    p.byteStart[i] = b;
    p.bytes.set(r.bytes, b);
    b += r.bytes.length;
    p.textStart[i] = t;
    t += r.text.length;
    letters.push(r.letter || " ");
    texts.push(r.text);
  });
  p.byteStart[n] = b;
  p.textStart[n] = t;
  p.letters = letters.join("");
  p.text = texts.join("");
  return p;
}
export function packedBuffers(p) {
  return [p.line, p.cycles, p.addr, p.cont, p.byteStart, p.bytes, p.textStart].map((a) => a.buffer);
}
export function unpackRow(p, i) {
  const letter = p.letters[i];
  return {
    line: p.line[i],
    letter: letter === " " ? "" : letter,
    cycles: p.cycles[i] < 0 ? null : p.cycles[i],
    addr: p.addr[i] < 0 ? null : p.addr[i],
    bytes: p.bytes.subarray(p.byteStart[i], p.byteStart[i + 1]),
    text: p.text.slice(p.textStart[i], p.textStart[i + 1]),
    cont: p.cont[i] === 1,
  };
}

// What the page shows of one run.
export function analyze(name, result) {
  const prn = decodeText(result.files[name + ".prn"]);
  const hex = decodeText(result.files[name + ".hex"]);
  const listing = parseListing(prn);
  const cons = parseConsole(result.stdout || "");
  const device = deviceOf(listing.rows);
  const hexBytes = parseHex(hex);
  const map = memoryMap(listing.rows, device);
  let used = 0;
  for (const a of hexBytes.keys()) if (a >= map.device.start && a <= map.device.end) used++;
  return {
    status: result.status,
    stdout: result.stdout || "",
    listing: { rows: packRows(listing.rows), lines: listing.lines, totals: listing.totals, symbols: listing.symbols },
    errorCount: cons.errors.length,
    fatal: cons.fatal,
    console: consoleItems(result.stdout || "", listing.lines),
    device,
    map,
    used,
    hexAddresses: hexBytes.size,
  };
}
