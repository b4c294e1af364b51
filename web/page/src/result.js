// The compile result: what the page's panes show of one run, put together in
// the worker from what korva's own readers made of the run (web/korva-run.js's
// openReaders over web/wasm/readers.cpp): the console's lines, the listing's
// lines and rows, the object file's bytes each tied to its line, the
// statements' facts, the device. Numbers go in typed arrays, which reach the
// page without a copy; the page's panes read it through the functions below.
// A byte-order mark that starts a piece of text is a character of it, kept.
const utf8 = new TextDecoder("utf-8", { ignoreBOM: true });

export function decode(bytes) {
  return bytes && bytes.length ? utf8.decode(bytes) : "";
}

function textOf(read, at, len) {
  return at < 0 ? "" : decode(read.text.subarray(at, at + len));
}

let constants = null; // the devices and the listing's columns, which never change

export function compileResult(readers, { name, source, ms, run }) {
  const stdout = run.stdout || new Uint8Array(0);
  const prn = run.prn || new Uint8Array(0);
  const hex = run.hex || new Uint8Array(0);
  if (!constants) {
    const c = readers.constants();
    const d = c.tables.devices.columns;
    constants = {
      devices: Array.from(d.start, (start, k) => ({
        name: textOf(c, d.name[k], d.name_len[k]),
        start,
        end: d.end[k],
        size: d.size[k],
      })),
      colError: c.tables.layout.columns.col_error[0],
      colText: c.tables.layout.columns.col_text[0],
    };
  }
  const out = readers.readRun({ name, source, status: run.status, exited: true, console: stdout, listing: prn, hex });
  const t = out.tables;
  const r = t.run.columns;
  const failed = r.failed[0] === 1;
  const fatal = r.fatal[0] === 1 ? { message: textOf(out, r.fatal_message[0], r.fatal_message_len[0]), line: r.fatal_line[0] } : null;

  // The console's lines: each ERROR line with its line, the fatal error's
  // line with the line read_run places it on, the others plain.
  const errorLineAt = new Map(); // where an ERROR line starts -> the line it names
  const e = t.errors.columns;
  for (let k = 0; k < t.errors.n; k++) errorLineAt.set(e.at[k], e.line[k]);
  const fatalAt = r.fatal_at[0];
  const starts = [];
  for (let at = 0; at < stdout.length; ) {
    starts.push(at);
    const lf = stdout.indexOf(10, at);
    at = lf < 0 ? stdout.length : lf + 1;
  }
  const n = starts.length;
  const cons = { bytes: stdout, start: new Int32Array(n + 1), line: new Int32Array(n), fatal: new Uint8Array(n) };
  const marked = new Set();
  starts.forEach((at, i) => {
    cons.start[i] = at;
    if (errorLineAt.has(at)) cons.line[i] = errorLineAt.get(at);
    else if (fatal && at === fatalAt) {
      cons.line[i] = fatal.line;
      cons.fatal[i] = 1;
    }
    if (cons.line[i]) marked.add(cons.line[i]);
  });
  cons.start[n] = stdout.length;

  // The listing's rows, each with its line.
  const lines = t.lines.columns;
  const rows = t.rows.columns;
  const rowLine = new Int32Array(t.rows.n);
  for (let k = 0; k < t.lines.n; k++) rowLine.fill(lines.line[k], lines.first_row[k], lines.first_row[k] + lines.rows[k]);

  const st = readers.readSource();
  const src = st.tables.source.columns;
  const facts = st.tables.statements.columns;
  const device = src.device[0] >= 0 ? constants.devices[src.device[0]] : null;
  const l = t.listing.columns;
  return {
    name,
    ms,
    status: run.status,
    failure: failed ? textOf(out, r.failure[0], r.failure_len[0]) : null,
    fatal,
    errors: t.errors.n,
    marked: Int32Array.from(marked).sort(),
    console: cons,
    listing: {
      prn,
      complete: l.complete[0] === 1,
      totalBytes: l.total_bytes[0],
      errorCount: l.error_count[0],
      lines,
      n: t.lines.n,
      rows: { n: t.rows.n, start: rows.start, len: rows.len, line: rowLine },
      colError: constants.colError,
      colText: constants.colText,
      bytes: Uint8Array.from(t.bytes.columns.value),
    },
    diagnostics: diagnosticsOf(st),
    room: roomOf(st),
    symbols: symbolsOf(st),
    program: { n: t.program.n, ...t.program.columns },
    statements: {
      read: src.read[0],
      limit: src.limit[0],
      n: st.tables.statements.n,
      data: facts.data,
      label: facts.label,
      labelLen: facts.label_len,
      text: st.text,
    },
    device,
    devices: constants.devices,
    hexProblem: r.hex_read[0] || hex.length === 0 ? null : textOf(out, r.hex_problem[0], r.hex_problem_len[0]),
    files: { hex, prn },
  };
}

const SEVERITY = { 1: "error", 2: "warning", 3: "info" };

// The diagnostics the language server publishes for the run, korva's letter
// and message with their detail (label: as the page shows it).
function diagnosticsOf(read) {
  const columns = { severity: "severity", source: "source", code: "code:text", message: "message:text", fromLine: "from_line", fromCol: "from_col" };
  Object.assign(columns, { toLine: "to_line", toCol: "to_col", related: "related", relatedText: "related_text:text" });
  return rowsOf(read, "diagnostics", columns).map((d) => ({
    ...d,
    severity: SEVERITY[d.severity] || "error",
    source: d.source === 0 ? "korva" : "korva-lsp",
    label: (d.code && d.source === 0 ? d.code + " " : "") + d.message,
  }));
}

// The rows of a table as objects: each name of columns takes the field it
// names, and a field written "FIELD:text" the string that FIELD and FIELD_len
// give.
function rowsOf(read, table, columns) {
  const t = read.tables[table];
  const c = t.columns;
  const fields = Object.entries(columns).map(([name, f]) => [name, f.replace(/:text$/, ""), f.endsWith(":text")]);
  return Array.from({ length: t.n }, (_, k) => {
    const o = {};
    for (const [name, f, isText] of fields) o[name] = isText ? textOf(read, c[f][k], c[f + "_len"][k]) : c[f][k];
    return o;
  });
}

// The room the object file takes of the device's program memory.
const roomOf = (read) =>
  rowsOf(read, "room", {
    first: "first",
    last: "last",
    capacity: "capacity",
    used: "used",
    free: "free",
    gapFirst: "gap_first",
    gapSize: "gap_size",
    twice: "twice",
    outside: "outside",
    title: "title:text",
  })[0] || null;

// The symbols the text defines, in text order (equ: 1 for an EQU name).
export const symbolsOf = (read) =>
  rowsOf(read, "symbols", { name: "name:text", equ: "equ", value: "value", line: "line", col: "col", endCol: "end_col", references: "references" });

// The hover the module gives, or null.
export const hoverOf = (read) =>
  rowsOf(read, "hover", { text: "text:text", fromLine: "from_line", fromCol: "from_col", toLine: "to_line", toCol: "to_col", kind: "kind", word: "word:text" })[0] ||
  null;

// The words the module completes with.
export const completionOf = (read) => rowsOf(read, "completion", { label: "label:text", kind: "kind", detail: "detail:text" });

// The buffers of a result's typed arrays, each once, to hand over with it.
export function transferables(result) {
  const seen = new Set();
  (function walk(v) {
    if (ArrayBuffer.isView(v)) seen.add(v.buffer);
    else if (v && typeof v === "object") for (const k of Object.keys(v)) walk(v[k]);
  })(result);
  return [...seen];
}

// --- read by the panes ----------------------------------------------------

// The label in force at a line, "" for none.
export function labelAt(result, line) {
  const s = result.statements;
  if (line < 1 || line > s.n || s.label[line - 1] < 0) return "";
  const at = s.label[line - 1];
  return decode(s.text.subarray(at, at + s.labelLen[line - 1]));
}

// Whether a line's statement is data (DB, DW).
export function isData(result, line) {
  const s = result.statements;
  return line >= 1 && line <= s.n && s.data[line - 1] === 1;
}

// The console's line i, as text.
export function consoleLine(result, i) {
  const c = result.console;
  let end = c.start[i + 1];
  if (end > c.start[i] && c.bytes[end - 1] === 10) end--;
  return decode(c.bytes.subarray(c.start[i], end));
}

// The listing's row i as korva wrote it: its line, its error letter, and
// the row cut where the letter stands and where the text starts.
export function listingRow(result, i) {
  const L = result.listing;
  const at = L.rows.start[i];
  const bytes = L.prn.subarray(at, at + L.rows.len[i]);
  const line = L.rows.line[i];
  const letter = L.lines.error[line - 1];
  return {
    line,
    letter: letter === 32 ? "" : String.fromCharCode(letter),
    before: decode(bytes.subarray(0, L.colError)),
    after: decode(bytes.subarray(L.colError + 1, L.colText)),
    text: decode(bytes.subarray(L.colText)),
  };
}
