// Builds the playground: one self-contained HTML file with the page's script
// (CodeMirror bundled by esbuild), its style sheet, the worker's source (korva.js,
// korva-run.js and worker.js) and the device samples from examples/ inlined;
// and beside it the manual, docs/manual.md as a second offline file
// (korva-manual.html, manual.mjs), which the page's hover links to.
//
//   node build.mjs --korva-js KORVA.JS --korva-run KORVA-RUN.JS --out OUT.HTML
//                  [--root SOURCE-DIR] [--version V]
import * as esbuild from "esbuild";
import fs from "node:fs";
import zlib from "node:zlib";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { patternsOf, TOKEN_NAMES } from "./src/grammar.mjs";
import { renderManual } from "./manual.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const need of ["korva-js", "korva-run", "out"]) {
  if (!args[need]) {
    console.error("build.mjs: --" + need + " is missing");
    process.exit(2);
  }
}
const root = path.resolve(args.root || path.join(here, "..", ".."));
const read = (p) => fs.readFileSync(p, "utf8");


// The samples: every examples/*.asm, with the device its statements select,
// as korva's own statement reader in the module finds it.
const require = createRequire(import.meta.url);
const createKorva = require(path.resolve(args["korva-js"]));
const { openReaders } = require(path.resolve(args["korva-run"]));
const readers = await openReaders(createKorva);
const devices = (() => {
  const c = readers.constants();
  const d = c.tables.devices.columns;
  return Array.from(d.name, (at, k) => Buffer.from(c.text.subarray(at, at + d.name_len[k])).toString());
})();
const exdir = path.join(root, "examples");
const samples = fs
  .readdirSync(exdir)
  .filter((f) => f.endsWith(".asm"))
  .sort()
  .map((f) => {
    const bytes = fs.readFileSync(path.join(exdir, f));
    const device = readers.readStatements(new Uint8Array(bytes)).tables.source.columns.device[0];
    if (device < 0) throw new Error(f + " selects no device");
    return { name: f.replace(/\.asm$/, ""), device: devices[device], text: bytes.toString("utf8") };
  });

const MANUAL_FILE = "korva-manual.html";
const manual = renderManual(read(path.join(root, "docs", "manual.md")), args.version);

const grammar = JSON.parse(read(path.join(root, "editors", "vscode", "syntaxes", "korva.tmLanguage.json")));
const patterns = patternsOf(grammar);

const TARGET = ["chrome100", "firefox100", "safari15"];
const bundled = new Set(); // the npm packages the page's script holds
const bundle = async (entry, extra) => {
  const r = await esbuild.build({
    entryPoints: [path.join(here, "src", entry)],
    bundle: true,
    format: "iife",
    minify: !process.env.KORVA_PAGE_DEBUG,
    legalComments: "eof",
    target: TARGET,
    write: false,
    logLevel: "warning",
    metafile: true,
    ...extra,
  });
  for (const f of Object.keys(r.metafile.inputs)) {
    const m = /(?:^|\/)node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(f);
    if (m) bundled.add(m[1]);
  }
  return r.outputFiles[0].text;
};

// The worker's source: the module and its runner, minified as the page's
// own scripts are (local names only: emscripten's glue keeps the names it
// exports as strings), then the worker's script.
const minify = async (code) =>
  (await esbuild.transform(code, { minify: !process.env.KORVA_PAGE_DEBUG, target: TARGET, logLevel: "warning" })).code;
const minified = (file) => minify(read(file));
// The module's WebAssembly binary goes in deflated (about 55 % smaller), in
// place of the copy korva.js inlines; the worker inflates it
// (createKorva.korvaWasm, web/korva-run.js).
const workerScript = await bundle("worker.js", {});
const WASM_URI = /(wasmBinaryFile\s*=\s*"data:application\/octet-stream;base64,)([A-Za-z0-9+/=]+)"/;
const korvaJs = read(args["korva-js"]);
const wasmFound = WASM_URI.exec(korvaJs);
if (!wasmFound) throw new Error("korva.js holds no inlined WebAssembly binary");
const deflated = zlib.deflateRawSync(Buffer.from(wasmFound[2], "base64"), { level: 9, memLevel: 9 }).toString("base64");
const workerSource = [
  await minify(korvaJs.replace(WASM_URI, '$1"')),
  await minified(args["korva-run"]),
  "var korvaWasmDeflated=" + JSON.stringify(deflated) + ";",
  workerScript,
].join("\n;\n");

const assets = {
  name: "korva-assets",
  setup(build) {
    build.onResolve({ filter: /^korva:assets$/ }, () => ({ path: "assets", namespace: "korva" }));
    build.onLoad({ filter: /.*/, namespace: "korva" }, () => ({
      contents:
        "export const workerSource = " + JSON.stringify(workerSource) + ";\n" +
        "export const samples = " + JSON.stringify(samples) + ";\n" +
        "export const patterns = " + JSON.stringify(patterns) + ";\n" +
        "export const tokenNames = " + JSON.stringify(TOKEN_NAMES) + ";\n" +
        "export const version = " + JSON.stringify(args.version || "") + ";\n" +
        "export const manual = " + JSON.stringify({ file: MANUAL_FILE, ...manual.index }) + ";\n",
      loader: "js",
    }));
  },
};
let script = await bundle("main.js", { plugins: [assets] });

// Inside an inline <script> nothing may close it early.
script = script.replace(/<\/(script)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");

const style = (
  await esbuild.transform(read(path.join(here, "style.css")), {
    loader: "css",
    minify: !process.env.KORVA_PAGE_DEBUG,
    target: TARGET,
    logLevel: "warning",
  })
).code;
// The markup without its indentation (no <pre> or <textarea> in it to keep).
let html = read(path.join(here, "index.html")).replace(/\n[ \t]+/g, "\n");
const fill = (marker, text) => {
  const i = html.indexOf(marker);
  if (i < 0) throw new Error("index.html has no " + marker);
  html = html.slice(0, i) + text + html.slice(i + marker.length);
};
fill("/*STYLE*/", style);
fill("/*VERSION*/", args.version || "");
fill("/*SCRIPT*/", script);

// The licences of the packages bundled into the page, at its end.
// Packages under the same licence text are named together above it, once.
const byText = new Map();
for (const name of [...bundled].sort()) {
  const dir = path.join(here, "..", "node_modules", name);
  const pkg = JSON.parse(read(path.join(dir, "package.json")));
  const lic = fs.readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
  const text = lic ? read(path.join(dir, lic)).trim() : "License: " + pkg.license;
  if (!byText.has(text)) byText.set(text, []);
  byText.get(text).push(name + " " + pkg.version);
}
const notices = [...byText].map(([text, names]) => names.join("\n") + "\n\n" + text);
const comment = "\n<!--\nThis page holds the following software, under these licences:\n\n" +
  notices.join("\n\n* * *\n\n").replace(/-(?=-)/g, "- ") + "\n-->\n";
html = html.replace(/<\/html>\s*$/, comment + "</html>\n");

// One file that needs nothing from outside: no URL of any kind in a src or href.
const external = /\b(?:src|href)\s*=\s*["']?(?!#|blob:|data:)[a-z]+:/i.exec(html);
if (external) throw new Error("the page refers to something outside it: " + external[0]);

fs.mkdirSync(path.dirname(args.out), { recursive: true });
const manualOut = path.join(path.dirname(args.out), MANUAL_FILE);
fs.writeFileSync(manualOut + ".tmp", manual.html);
fs.renameSync(manualOut + ".tmp", manualOut);
fs.writeFileSync(args.out + ".tmp", html);
fs.renameSync(args.out + ".tmp", args.out);
console.log(path.basename(args.out) + ": " + Buffer.byteLength(html) + " bytes; " + MANUAL_FILE + ": " + Buffer.byteLength(manual.html) + " bytes");
