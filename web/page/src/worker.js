// The worker: one korva run per message, through runKorva (web/korva-run.js)
// and the module createKorva (korva.js), both loaded before this script in the
// worker's source. Posts back the analysis and the files to download.
import { analyze, decodeText, packedBuffers } from "./analyze.js";

/* global runKorva, createKorva */
self.onmessage = async (e) => {
  const { id, name, source } = e.data;
  try {
    const t0 = performance.now();
    const result = await runKorva(createKorva, name, source, {});
    const ms = performance.now() - t0;
    // korva is done: the time limit is korva's; what follows (reading the
    // listing back) takes time in proportion to it and always ends.
    self.postMessage({ id, ran: true, ms });
    const stdout = typeof result.stdout === "string" ? result.stdout : decodeText(result.stdout);
    const analysis = analyze(name, { status: result.status, stdout, files: result.files });
    const files = {};
    for (const ext of ["hex", "prn"]) {
      const f = result.files[name + "." + ext];
      files[ext] = f ? new Uint8Array(f) : new Uint8Array(0);
    }
    self.postMessage({ id, ok: true, ms, analysis, files }, [
      files.hex.buffer,
      files.prn.buffer,
      ...packedBuffers(analysis.listing.rows),
    ]);
  } catch (err) {
    self.postMessage({ id, ok: false, error: String((err && err.stack) || err) });
  }
};
