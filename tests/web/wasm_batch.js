// Runs korva's WebAssembly module on a list of sources, one after another in
// this one process, as a page's worker does, and writes what each run left
// and what the module's readers, in one instance that serves every run, read
// of it:
//
//   node wasm_batch.js KORVA_JS KORVA_RUN_JS MANIFEST OUTDIR
//
// MANIFEST is JSON: [{id, name, source, compileOnce}], source a file's path.
// For each entry OUTDIR/ID/ gets the files of the run and OUTDIR/ID.json
// {status, stdout (base64), stderr, readers}, readers in the form that
// tests/web/readers_json prints: {run: READ, statements: READ, source: READ,
// hovers: [READ...], completions: [READ...]} (the probes of probes.h);
// OUTDIR/constants.json holds the readers' {constants: READ}.
"use strict";
const fs = require("fs");
const path = require("path");

const [korvaJs, runJs, manifestPath, outDir] = process.argv.slice(2);
const createKorva = require(path.resolve(korvaJs));
const { runKorva, openReaders } = require(path.resolve(runJs));
const manifest = JSON.parse(fs.readFileSync(manifestPath, "utf8"));

// The places of probes.h: the first 12 lines, columns 0, 2, 9 and 17.
function probes(source) {
  let lines = 1;
  for (const b of source) lines += b === 10;
  const out = [];
  for (let k = 1; k <= Math.min(lines, 12); k++) for (const col of [0, 2, 9, 17]) out.push([k, col]);
  return out;
}

// A read as readers_json prints it.
function dump(read) {
  const tables = {};
  for (const [name, t] of Object.entries(read.tables)) {
    tables[name] = { fields: t.fields, rows: Array.from({ length: t.n }, (_, r) => t.fields.map((f) => t.columns[f][r])) };
  }
  return { tables, text: Buffer.from(read.text).toString("hex") };
}

(async () => {
  const readers = await openReaders(createKorva);
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, "constants.json"), JSON.stringify({ constants: dump(readers.constants()) }));
  for (const e of manifest) {
    const source = new Uint8Array(fs.readFileSync(e.source));
    const r = await runKorva(createKorva, e.name, source, {
      compileOnce: e.compileOnce !== false,
    });
    const empty = new Uint8Array(0);
    const read = {
      run: dump(readers.readRun({ name: e.name, source, status: r.status, console: r.stdoutBytes,
                                  listing: r.files[e.name + ".prn"] || empty, hex: r.files[e.name + ".hex"] || empty })),
      statements: dump(readers.readStatements(source)),
    };
    read.source = dump(readers.readSource());
    readers.setText(source);
    read.hovers = [];
    read.completions = [];
    for (const [line, col] of probes(source)) {
      read.hovers.push(dump(readers.hover(line, col)));
      read.completions.push(dump(readers.complete(line, col)));
    }
    const dir = path.join(outDir, e.id);
    fs.mkdirSync(dir, { recursive: true });
    for (const [f, bytes] of Object.entries(r.files)) fs.writeFileSync(path.join(dir, f), bytes);
    fs.writeFileSync(
      dir + ".json",
      JSON.stringify({ status: r.status, stdout: Buffer.from(r.stdoutBytes).toString("base64"), stderr: r.stderr, readers: read })
    );
  }
})().catch((e) => {
  console.error("wasm_batch: " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
