// Runs korva's WebAssembly module on a list of sources, one after another in
// this one process, as a page's worker does, and writes what each run left:
//
//   node wasm_batch.js KORVA_JS KORVA_RUN_JS MANIFEST OUTDIR
//
// MANIFEST is JSON: [{id, name, source, compileOnce}], source a file's path.
// For each entry OUTDIR/ID/ gets the files of the run and OUTDIR/ID.json
// {status, stdout (base64), stderr}.
"use strict";
const fs = require("fs");
const path = require("path");

const [korvaJs, runJs, manifestPath, outDir] = process.argv.slice(2);
const createKorva = require(path.resolve(korvaJs));
const { runKorva } = require(path.resolve(runJs));
const manifest = JSON.parse(fs.readFileSync(manifestPath, "utf8"));

(async () => {
  for (const e of manifest) {
    const r = await runKorva(createKorva, e.name, new Uint8Array(fs.readFileSync(e.source)), {
      compileOnce: e.compileOnce !== false,
    });
    const dir = path.join(outDir, e.id);
    fs.mkdirSync(dir, { recursive: true });
    for (const [f, bytes] of Object.entries(r.files)) fs.writeFileSync(path.join(dir, f), bytes);
    fs.writeFileSync(
      dir + ".json",
      JSON.stringify({ status: r.status, stdout: Buffer.from(r.stdoutBytes).toString("base64"), stderr: r.stderr })
    );
  }
})().catch((e) => {
  console.error("wasm_batch: " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
