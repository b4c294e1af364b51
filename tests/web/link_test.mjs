// The page's link reader and storage reader (web/page/src/link.js,
// storage.js), the very modules the page loads, in node: links made and read
// back, links made by the page before links had a format, and hostile links
// (a deflate bomb, cut and changed links, text that is not UTF-8, a newer
// format), each refused in words; the guard on the links the page makes; and
// what the storage reader makes of values that are not the page's.
//
//   node link_test.mjs PAGE-SRC-DIR
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";

const src = path.resolve(process.argv[2]);
const link = await import(pathToFileURL(path.join(src, "link.js")));
const storage = await import(pathToFileURL(path.join(src, "storage.js")));
const { FORMAT, LINK_MAX_CHARS, LinkError, TEXT_MAX_BYTES, makeFragment, readFragment } = link;

let passed = 0;
let failed = 0;
async function check(what, fn) {
  try {
    await fn();
    passed++;
    console.log("ok: " + what);
  } catch (err) {
    failed++;
    console.log("FAILED: " + what + "\n  " + String((err && err.stack) || err).split("\n").slice(0, 3).join("\n  "));
  }
}

const b64url = (bytes) => Buffer.from(bytes).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const deflate = async (bytes) => new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw"))).arrayBuffer());
const refused = async (hash, words) => {
  await assert.rejects(readFragment(hash), (err) => {
    assert.ok(err instanceof LinkError, "a LinkError, not " + err);
    assert.match(err.message, words);
    return true;
  });
};
const BASE = "file:///home/user/korva-playground.html";

// Programs made and read back: every field comes back as it went.
const PROGRAMS = [
  ["a program", { name: "blink", text: ".DEVICE ZEV5602\n\tNOP\n\tEND\n", version: "1.0.0", device: "ZEV5602" }],
  ["no device, embedded", { name: "x_1-2", text: "; only a comment\n", version: "1.0.0", device: "", embed: true }],
  ["an empty text", { name: "empty", text: "", version: "1.0.0", device: "" }],
  ["a byte-order mark first, CR LF, a lone CR, NUL, tabs and characters beyond ASCII", { name: "odd", text: "\uFEFF\tLD A,#1\r\n\x00\tINC\rA ; é ✓ 😀\n", version: "0.9", device: "ZEV5501" }],
];
for (const [what, p] of PROGRAMS) {
  await check("made and read back: " + what, async () => {
    const made = await makeFragment(p, BASE);
    assert.ok(!made.tooLong);
    assert.equal(made.length, BASE.length + made.fragment.length);
    const got = await readFragment(made.fragment);
    assert.deepEqual(got, { format: FORMAT, version: p.version, device: p.device, name: p.name, text: p.text, embed: !!p.embed });
  });
}

// Links of the page before links had a format: #n=NAME&z=deflated, #n=NAME&s=plain.
await check("a link of the page before formats (z=) still opens", async () => {
  const text = "; old link\n.DEVICE ZEV5602\n\tNOP\n\tEND\n";
  const got = await readFragment("#n=old&z=" + b64url(await deflate(new TextEncoder().encode(text))));
  assert.deepEqual(got, { format: 1, version: "", device: "", name: "old", text, embed: false });
});
await check("a link of the page before formats (s=) still opens", async () => {
  const got = await readFragment("#n=plain&s=" + b64url(new TextEncoder().encode("\tNOP é\n")));
  assert.equal(got.text, "\tNOP é\n");
  assert.equal(got.format, 1);
});
await check("a fragment that is no link is none", async () => {
  for (const h of ["", "#", "#top", "#n=abc", "#e=1"]) assert.equal(await readFragment(h), null);
});

// Hostile and damaged links, each refused in words, none expanded past the limit.
await check("a deflate bomb (200 MiB of zeros) stops at the limit, quickly, holding little more than it", async () => {
  const bomb = "#n=bomb&z=" + b64url(await deflate(new Uint8Array(200 << 20)));
  const before = process.memoryUsage().arrayBuffers;
  let peak = before;
  const watch = setInterval(() => (peak = Math.max(peak, process.memoryUsage().arrayBuffers)), 1);
  const t0 = Date.now();
  await refused(bomb, /expands to more than 2 MiB/);
  clearInterval(watch);
  peak = Math.max(peak, process.memoryUsage().arrayBuffers);
  assert.ok(Date.now() - t0 < 3000, "took " + (Date.now() - t0) + " ms");
  assert.ok(peak - before < 3 * TEXT_MAX_BYTES, "held " + ((peak - before) >> 20) + " MiB while it expanded");
});
await check("a text of exactly the limit opens, one byte more does not", async () => {
  const at = new Uint8Array(TEXT_MAX_BYTES).fill(0x41);
  const got = await readFragment("#f=2&n=big&z=" + b64url(await deflate(at)));
  assert.equal(got.text.length, TEXT_MAX_BYTES);
  const over = new Uint8Array(TEXT_MAX_BYTES + 1).fill(0x41);
  await refused("#f=2&n=big&z=" + b64url(await deflate(over)), /expands to more than/);
  await refused("#f=2&n=big&s=" + b64url(over), /over 2 MiB/);
});
const good = (await makeFragment(PROGRAMS[0][1], BASE)).fragment;
const z = new URLSearchParams(good.slice(1)).get("z");
const HOSTILE = [
  ["characters no link has", good.replace(/z=.*/, "z=ab$cd*"), /holds characters a link of this page never has/],
  ["a length no base64 has", good.replace(/z=.*/, "z=abcde"), /holds characters/],
  ["compressed text cut short", good.replace(/z=.*/, "z=" + z.slice(0, z.length - 6)), /does not expand/],
  ["compressed text that is not deflate", good.replace(/z=.*/, "z=" + b64url(new Uint8Array([0xff, 0xff, 0xff, 0xff]))), /does not expand/],
  ["a text that is not UTF-8", "#f=2&n=x&s=" + b64url(new Uint8Array([0x41, 0xc3, 0x28, 0xff])), /is not UTF-8/],
  ["a newer format", "#f=3&n=x&s=QQ", /made by a newer playground \(link format 3/],
  ["a format that is no number", "#f=two&n=x&s=QQ", /format \(f=two\) is not a number/],
];
for (const [what, hash, words] of HOSTILE) await check("refused in words: " + what, () => refused(hash, words));

// The guard on the links the page makes.
await check("a 4 MB source makes no link, and says why", async () => {
  const made = await makeFragment({ name: "big", text: "\tNOP\n".repeat(800000), version: "1.0.0", device: "" }, BASE);
  assert.ok(made.tooLong);
  assert.match(made.reason, /over the 2 MiB a link carries/);
});
await check("a text whose link would pass " + LINK_MAX_CHARS + " characters makes none", async () => {
  // Text that does not compress: random names.
  let seed = 1;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  let text = "";
  while (text.length < 400000) text += "L" + Math.floor(rnd() * 1e9).toString(36) + "\tEQU\t" + Math.floor(rnd() * 65536) + "\n";
  const made = await makeFragment({ name: "wide", text, version: "1.0.0", device: "" }, BASE);
  assert.ok(made.tooLong, "made a link of " + made.length);
  assert.match(made.reason, /characters, over the 100000/);
  const small = await makeFragment({ name: "wide", text: text.slice(0, 40000), version: "1.0.0", device: "" }, BASE);
  assert.ok(!small.tooLong && small.length <= LINK_MAX_CHARS);
});

// The storage reader: a value of the page's, or null for anything else.
const KEPT = [
  [null, null],
  ["", null],
  ["null", null],
  ["[]", null],
  ["{", null],
  ['"text"', null],
  ['{"text": 5}', null],
  ['{"name": "a"}', null],
  ['{"text": "\\tNOP\\n"}', { name: "", text: "\tNOP\n" }],
  ['{"name": 7, "text": "x"}', { name: "", text: "x" }],
  ['{"name": "prog", "text": "x", "more": [1]}', { name: "prog", text: "x" }],
];
await check("the storage reader takes the page's values and nothing else", () => {
  for (const [raw, want] of KEPT) assert.deepEqual(storage.parseKept(raw), want, JSON.stringify(raw));
});

console.log(passed + " passed, " + failed + " failed");
process.exit(failed ? 1 : 0);
