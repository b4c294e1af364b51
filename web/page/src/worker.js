// The worker: one korva run per message, in a fresh instance of the module
// (runKorva, web/korva-run.js), its outputs read by korva's own readers in one
// instance of the same module that lives as long as the worker (openReaders),
// and the compile result posted back. korva.js and korva-run.js are loaded
// before this script in the worker's source.
//
// A message {id, name, source} runs korva on source as NAME.asm; with outputs
// ({status, stdout, hex, prn}, bytes) it reads those as the run's instead.
// A message with q is a question about the text (answer, below).
import { compileResult, completionOf, hoverOf, transferables } from "./result.js";

/* global runKorva, openReaders, createKorva, korvaWasmDeflated */
// The module's binary, kept deflated in the worker's source (build.mjs).
if (typeof korvaWasmDeflated === "string") {
  createKorva.korvaWasm = async () => {
    const b = atob(korvaWasmDeflated);
    const bytes = new Uint8Array(b.length);
    for (let i = 0; i < b.length; i++) bytes[i] = b.charCodeAt(i);
    const out = new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw")));
    return new Uint8Array(await out.arrayBuffer());
  };
}
// Opened as the worker starts, alongside its first run; opened anew after a
// read that ended the readers' instance.
let readers;
function open() {
  readers = openReaders(createKorva);
  readers.catch(() => {}); // a failure to open is the first read's to report
}
open();

async function theReaders() {
  let r;
  try {
    r = await readers;
  } catch (err) {
    open();
    throw err;
  }
  if (r.dead) {
    open();
    r = await readers;
  }
  return r;
}

// A question about the text {q, kind: "hover" | "complete", text, line, col}:
// answered by the language server's logic in the readers' instance, on the
// last run and the text as it is.
async function answer({ q, kind, text, line, col }) {
  try {
    const r = await theReaders();
    r.setText(new TextEncoder().encode(text));
    const value = kind === "hover" ? hoverOf(r.hover(line, col)) : completionOf(r.complete(line, col));
    self.postMessage({ q, value });
  } catch (err) {
    self.postMessage({ q, value: null, error: String(err) });
  }
}

self.onmessage = async (e) => {
  if (e.data.q) return answer(e.data);
  const { id, name, source, outputs } = e.data;
  try {
    const t0 = performance.now();
    let run = outputs;
    if (!run) {
      const r = await runKorva(createKorva, name, source, {});
      run = { status: r.status, stdout: r.stdoutBytes, hex: r.files[name + ".hex"], prn: r.files[name + ".prn"] };
    }
    const ms = performance.now() - t0;
    // korva is done: the time limit is korva's; what follows (reading its
    // outputs) takes time in proportion to them and always ends.
    self.postMessage({ id, ran: true, ms });
    const result = compileResult(await theReaders(), { name, source, ms, run });
    self.postMessage({ id, ok: true, result }, transferables(result));
  } catch (err) {
    self.postMessage({ id, ok: false, error: String((err && err.stack) || err) });
  }
};
