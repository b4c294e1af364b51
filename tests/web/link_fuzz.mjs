// A seeded mutational fuzzer of the page's link reader and storage reader
// (web/page/src/link.js, storage.js: the very modules the page loads), in
// plain node. Seeds: links the page makes of the examples (and of texts near
// the size bound), links of the page before links had a format, deflate
// bombs, stored values of the page's; mutated at three levels: the
// fragment's characters, the bytes of its compressed part, and the text
// before it is compressed, with a dictionary of the fragment's fields, of
// deflate's block headers and of bytes that are not UTF-8. An input whose
// outcome is new (opened, no link, or a refusal not seen before) joins the
// corpus: the same seed gives the same inputs in the same order.
//
//   node link_fuzz.mjs PAGE-SRC-DIR EXAMPLES-DIR [--seed N] [--iterations N]
//
// A fault: the reader throws anything but a LinkError, or opens a link into
// something that is not a link's reading (a text over the bound, a format it
// does not know, a field of the wrong type); the decompressor is let run past
// the bound by more than one piece; one reading takes over 2 s; the reading
// of a link the page made is not the text it was made of (as UTF-8 carries
// it); the storage reader throws, or reads a value the page wrote as anything
// but what was written. Prints the iterations, the outcomes and the faults,
// each with the input that shows it; exits 1 on a fault.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { pathToFileURL } from "node:url";

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf("--" + name);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const src = path.resolve(args[0]);
const examples = path.resolve(args[1]);
const SEED = opt("seed", 1);
const ITERATIONS = opt("iterations", 20000);

// The decompressor the page uses, with a count of the bytes it hands out:
// the bound says how far an expansion may go before it is stopped.
const RealDecompressionStream = globalThis.DecompressionStream;
let expanded = 0;
globalThis.DecompressionStream = class {
  constructor(format) {
    const real = new RealDecompressionStream(format);
    this.writable = real.writable;
    this.readable = real.readable.pipeThrough(
      new TransformStream({
        transform(chunk, c) {
          expanded += chunk.length;
          c.enqueue(chunk);
        },
      }),
    );
  }
};

const { FORMAT, LinkError, TEXT_MAX_BYTES, makeFragment, readFragment } = await import(pathToFileURL(path.join(src, "link.js")));
const { parseKept } = await import(pathToFileURL(path.join(src, "storage.js")));

// mulberry32: the whole run follows from SEED.
let state = SEED >>> 0;
function rand() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(rand() * n);
const pick = (a) => a[below(a.length)];

const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
const utf8 = (s) => new TextEncoder().encode(s);
// A text as a link carries it: its UTF-8 (a lone surrogate becomes U+FFFD).
const carried = (s) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(utf8(s));

// --- dictionaries ------------------------------------------------------------

const FIELD_WORDS = ["#", "&", "=", "f=", "f=1", "f=2", "f=3", "f=0", "f=-1", "f=2.0", "f=1e9", "f=NaN", "f=", "v=", "v=1.0.0",
  "d=", "d=ZEV5602", "n=", "n=prog", "z=", "s=", "e=1", "e=0", "&z=", "&s=", "&f=2", "%", "%00", "%FF", "%C3%28", "%26", "%3D",
  "%2B", "+", "-", "_", "==", "A", "AAAA", "____", "----", "\u00e9", "\ud800", "\u{1F600}", " ", "\n", "\uFEFF"];
const BYTE_WORDS = [[0x00], [0x01], [0x03], [0x05], [0xff], [0x00, 0x00, 0xff, 0xff], [0xff, 0xff, 0x00, 0x00], [0x01, 0x00, 0x00, 0xff, 0xff],
  [0xed, 0xc1], [0xc3, 0x28], [0xf0, 0x9f], [0xed, 0xa0, 0x80], [0xef, 0xbb, 0xbf], [0xc0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0x80]];
const TEXT_WORDS = ["\tNOP\n", "\tLD\tA,#1\n", ".DEVICE ZEV5602\n", "\tEND\n", "LOOP:\tJP\tLOOP\n", "; comment\n", "\r\n", "\r", "\0",
  "\t", "\uFEFF", "\u00e9", "\u2713", "\u{1F600}", "\ud800", "\udc00", "\uFFFD", "\u0085", "\u2028", "&", "=", "#", "%", "+"];

// --- seeds ---------------------------------------------------------------------

const BASE = "file:///home/user/korva-playground.html";
const texts = fs
  .readdirSync(examples)
  .filter((f) => f.endsWith(".asm"))
  .sort()
  .map((f) => ({ name: f.replace(/\.asm$/, ""), text: fs.readFileSync(path.join(examples, f), "utf8") }));
texts.push({ name: "empty", text: "" }, { name: "odd", text: "\uFEFF\tLD A,#1\r\n\0\tINC\rA ; \u00e9 \u2713 \u{1F600}\n" });

const linkSeeds = [];
for (const [k, t] of texts.entries()) {
  const made = await makeFragment({ ...t, version: "1.0.0", device: k % 2 ? "ZEV5501" : "ZEV5602", embed: k % 3 === 0 }, BASE);
  linkSeeds.push(made.fragment);
  linkSeeds.push("#n=" + t.name + "&z=" + b64url(zlib.deflateRawSync(utf8(t.text))));
  linkSeeds.push("#f=2&n=" + t.name + "&s=" + b64url(utf8(t.text)));
}
// Bombs: past the bound, and exactly at it (which opens).
linkSeeds.push("#f=2&n=bomb&z=" + b64url(zlib.deflateRawSync(Buffer.alloc(3 << 20), { level: 9 })));
linkSeeds.push("#f=2&n=full&z=" + b64url(zlib.deflateRawSync(Buffer.alloc(TEXT_MAX_BYTES, 0x41), { level: 9 })));
linkSeeds.push("#f=2&n=stored&z=" + b64url(zlib.deflateRawSync(Buffer.alloc(70000, 0x41), { level: 0 })));

const keptSeeds = texts.map((t) => JSON.stringify(t));
keptSeeds.push("null", "[]", "{}", '{"text":1}', '{"name":5,"text":""}', '"text"', "{", '{"__proto__":{"text":"x"}}', "[".repeat(5000),
  JSON.stringify({ name: "\ud800", text: "\udc00\u2028" }));

// --- mutations ---------------------------------------------------------------------

function mutateString(s, words) {
  const n = 1 + below(4);
  for (let i = 0; i < n; i++) {
    const at = below(s.length + 1);
    switch (below(7)) {
      case 0: s = s.slice(0, at) + pick(words) + s.slice(at); break;
      case 1: s = s.slice(0, at) + s.slice(at + 1 + below(16)); break;
      case 2: s = s.slice(0, at) + String.fromCharCode(below(128)) + s.slice(at + 1); break;
      case 3: s = s.slice(0, at); break;
      case 4: { const b = below(s.length + 1); s = s.slice(0, at) + s.slice(Math.min(at, b), Math.max(at, b)).repeat(1 + below(3)) + s.slice(at); break; }
      case 5: s = s.slice(0, at) + pick(words).repeat(1 + below(64)) + s.slice(at); break;
      default: s = s.slice(0, at) + String.fromCharCode(below(0x10000)) + s.slice(at + 1);
    }
  }
  return s;
}

function mutateBytes(b) {
  const a = Array.from(b);
  const n = 1 + below(4);
  for (let i = 0; i < n; i++) {
    const at = below(a.length + 1);
    switch (below(6)) {
      case 0: if (a.length) a[Math.min(at, a.length - 1)] ^= 1 << below(8); break;
      case 1: a.splice(at, 0, ...pick(BYTE_WORDS)); break;
      case 2: a.splice(at, 1 + below(8)); break;
      case 3: a.length = Math.min(a.length, at); break;
      case 4: a.splice(at, 0, ...a.slice(at, at + 1 + below(32))); break;
      default: if (a.length) a[Math.min(at, a.length - 1)] = below(256);
    }
  }
  return Uint8Array.from(a);
}

// The fragment's compressed or plain part, changed as bytes.
function mutatePayload(frag) {
  const m = /([&#][zs]=)([^&]*)/.exec(frag);
  if (!m) return mutateString(frag, FIELD_WORDS);
  const bytes = Buffer.from(m[2], "base64url");
  return frag.slice(0, m.index) + m[1] + b64url(mutateBytes(bytes)) + frag.slice(m.index + m[0].length);
}

// A text changed, then packed as the page packs it or as an old page did.
function mutatedTextLink() {
  const t = pick(texts);
  const text = mutateString(t.text, TEXT_WORDS);
  const bytes = utf8(text);
  const packed = rand() < 0.7 ? "z=" + b64url(zlib.deflateRawSync(bytes, { level: below(10) })) : "s=" + b64url(bytes);
  return "#" + (rand() < 0.5 ? "f=2&v=1.0.0&d=&" : "") + "n=" + t.name + "&" + packed;
}

// --- the checks ----------------------------------------------------------------------

const faults = [];
const outcomes = new Map();
let maxOver = 0;
let slowest = 0;
const LIMITS = [64, 1000, 4096, TEXT_MAX_BYTES];

function fault(what, input) {
  const shown = typeof input === "string" && input.length > 300 ? input.slice(0, 300) + "... (" + input.length + " characters)" : input;
  faults.push(what + "\n    input: " + JSON.stringify(shown));
}

// One reading of hash with limit: the outcome's name, and a fault when the
// reading is not one a link may have.
async function readOne(hash, limit) {
  expanded = 0;
  const t0 = performance.now();
  let outcome;
  try {
    const r = await readFragment(hash, limit);
    if (r === null) outcome = "no link";
    else {
      outcome = "opened";
      const ok =
        Number.isInteger(r.format) && r.format >= 1 && r.format <= FORMAT &&
        typeof r.text === "string" && utf8(r.text).length <= limit &&
        [r.name, r.version, r.device].every((v) => typeof v === "string") && r.name !== "" && typeof r.embed === "boolean";
      if (!ok) fault("an opened link that is no link's reading: " + JSON.stringify({ ...r, text: r.text && r.text.length }), hash);
    }
  } catch (err) {
    if (!(err instanceof LinkError) || !err.message) fault("the reader threw " + String((err && err.stack) || err).split("\n")[0], hash);
    // The refusal's sentence, without what it quotes of the link or its figures.
    outcome = "refused: " + String(err && err.message).split("(")[0].replace(/[0-9.]+/g, "N").slice(0, 70).trim();
  }
  const ms = performance.now() - t0;
  slowest = Math.max(slowest, ms);
  if (ms > 2000) fault("one reading took " + ms.toFixed(0) + " ms", hash);
  // Deflate expands 256 bytes fed at a time to at most 264,192: the
  // expansion may pass the bound by that piece and the one in the stream.
  maxOver = Math.max(maxOver, expanded - limit);
  if (expanded > limit + 2 * 264192) fault("the expansion went on to " + expanded + " bytes past a bound of " + limit, hash);
  return outcome;
}

// A text made into a link and read back with limit: the text it was made of
// when it is within the bound, a refusal when it is over.
async function roundTrip(text, limit) {
  const made = await makeFragment({ name: "rt", text, version: "1.0.0", device: "" }, BASE);
  if (made.tooLong) return "too long to link";
  const size = utf8(text).length;
  try {
    const r = await readFragment(made.fragment, limit);
    if (size > limit) fault("a text of " + size + " bytes read back under a bound of " + limit, made.fragment);
    else if (!r || r.text !== carried(text)) fault("a link the page made reads back as another text (" + (r ? r.text.length : r) + " characters, not " + carried(text).length + ")", text);
    return "read back";
  } catch (err) {
    if (size <= limit) fault("a link the page made of " + size + " bytes is refused under a bound of " + limit + ": " + err.message, text);
    else if (!(err instanceof LinkError)) fault("the reader threw " + err, made.fragment);
    return "over the bound, refused";
  }
}

function keptOne(raw, written) {
  let r;
  try {
    r = parseKept(raw);
  } catch (err) {
    fault("the storage reader threw " + err, raw);
    return "threw";
  }
  if (written !== undefined) {
    if (!r || r.name !== written.name || r.text !== written.text) fault("a value the page wrote reads back otherwise: " + JSON.stringify(r), raw);
    return "read back";
  }
  if (r === null) return "not the page's";
  if (Object.keys(r).join() !== "name,text" || typeof r.name !== "string" || typeof r.text !== "string") fault("the storage reader made " + JSON.stringify(r), raw);
  return "read";
}

// --- the loop ---------------------------------------------------------------------------

const corpus = { links: linkSeeds.slice(), kept: keptSeeds.slice() };
const CORPUS_MAX = 2000;
const count = (k) => outcomes.set(k, (outcomes.get(k) || 0) + 1);
const t0 = performance.now();
let peakRss = 0;

for (const s of linkSeeds) count("seed: " + (await readOne(s, TEXT_MAX_BYTES)));
for (const s of [null, undefined, 0, {}, [], true]) if (parseKept(s) !== null) fault("the storage reader read a value that is not a string", String(s));

for (let i = 0; i < ITERATIONS; i++) {
  const kind = below(10);
  if (kind < 6) {
    // A link: its characters, its compressed part, or its text changed.
    const base = pick(corpus.links);
    const hash = kind < 2 ? mutateString(base, FIELD_WORDS) : kind < 4 ? mutatePayload(base) : mutatedTextLink();
    const limit = pick(LIMITS);
    const outcome = "link: " + (await readOne(hash, limit));
    if (!outcomes.has(outcome) && corpus.links.length < CORPUS_MAX) corpus.links.push(hash);
    count(outcome);
  } else if (kind < 8) {
    // A text near a bound, made into a link and read back.
    const limit = pick(LIMITS.slice(0, 3));
    let text = mutateString(pick(texts).text.slice(0, limit * 2), TEXT_WORDS);
    if (rand() < 0.5) text = Array.from({ length: below(limit + 8) }, () => String.fromCharCode(below(0x800))).join("");
    count("round trip: " + (await roundTrip(text, limit)));
  } else {
    // A stored value: changed, or one the page writes.
    if (kind === 8) {
      const raw = mutateString(pick(corpus.kept), FIELD_WORDS.concat(['"', "{", "}", ":", ",", "\\", '"text":', '"name":', "\\u0000", "\\ud800"]));
      const outcome = "storage: " + keptOne(raw);
      if (!outcomes.has(outcome) && corpus.kept.length < CORPUS_MAX) corpus.kept.push(raw);
      count(outcome);
    } else {
      const written = { name: mutateString("prog", TEXT_WORDS), text: mutateString(pick(texts).text.slice(0, 200), TEXT_WORDS) };
      count("storage: " + keptOne(JSON.stringify(written), written));
    }
  }
  if (i % 1000 === 0) peakRss = Math.max(peakRss, process.memoryUsage().rss);
}
peakRss = Math.max(peakRss, process.memoryUsage().rss);
const secs = (performance.now() - t0) / 1000;

console.log("seed " + SEED + ": " + ITERATIONS + " iterations in " + secs.toFixed(1) + " s (" + Math.round(ITERATIONS / secs) + " a second)");
console.log("corpus: " + corpus.links.length + " links, " + corpus.kept.length + " stored values (" + linkSeeds.length + " and " + keptSeeds.length + " seeds)");
console.log("outcomes:");
for (const [k, n] of [...outcomes].sort()) console.log("  " + String(n).padStart(7) + "  " + k);
console.log("the expansion went past its bound by at most " + maxOver + " bytes; the slowest reading took " + slowest.toFixed(0) + " ms; peak RSS " + (peakRss >> 20) + " MB");
const needed = ["link: opened", "link: no link", "round trip: read back", "round trip: over the bound, refused", "storage: read", "storage: not the page's", "storage: read back"];
for (const k of needed) if (!outcomes.has(k)) fault("no input reached the outcome " + JSON.stringify(k), "");
if (![...outcomes.keys()].some((k) => k.startsWith("link: refused: The link's text expands to more than"))) fault("no input was stopped by the bound", "");
console.log(faults.length + " fault(s)" + (faults.length ? ":\n  " + faults.slice(0, 20).join("\n  ") : ""));
console.log(faults.length ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(faults.length ? 1 : 0);
