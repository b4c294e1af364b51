// Share links: what a link's fragment (the part after #, which never reaches
// a server) carries, made and read. A plain module with no page in it: the
// page imports it, and so can node (tests/web/link_test.mjs).
//
//   #f=2&v=VERSION&d=DEVICE&n=NAME&z=DEFLATED    (&s=PLAIN where the browser
//                                                 cannot compress; &e=1 embeds)
// f: the fragment's format; v: the korva version of the page that made it;
// d: the device its program selects ("" for none); n: the program's name; z:
// the source deflated (raw deflate), or s: the source itself, both as
// base64url of its UTF-8 bytes; e=1: opened as an embedded, read-only page.
// Links made before the format had f (#n=NAME&z=... or &s=...) read as
// format 1, without version and device.

export const FORMAT = 2;
// A link longer than this is not made: the page offers the .asm download
// instead. Browsers and the programs that carry links (mail, chat) cut or drop
// longer ones; Chromium drops an address past 2 MiB outright.
export const LINK_MAX_CHARS = 100000;
// A link longer than this is made with a warning: some programs that carry
// links cut them past 65,535 characters.
export const LINK_WARN_CHARS = 65535;
// A link's text is expanded only this far: past it the expansion stops, and
// no more of it is ever held. A link the page makes stays under it.
export const TEXT_MAX_BYTES = 2 * 1024 * 1024;

// Why a link cannot be read, in words for the person who opened it.
export class LinkError extends Error {}

function toBase64Url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(s, what) {
  if (!/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) {
    throw new LinkError("The link is damaged: its " + what + " holds characters a link of this page never has (it may have been changed or cut when it was copied).");
  }
  const b = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
  const out = new Uint8Array(b.length);
  for (let i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
  return out;
}

const MiB = (n) => n / (1024 * 1024) + " MiB";

// Deflate expands a byte to at most 1032: fed this many bytes at a time, the
// expansion hands out no piece larger than about 260 KB.
const FEED = 256;

// The bytes that deflated expands to, read as a stream that stops as soon as
// the output passes limit bytes (LinkError then). The input goes in small
// pieces, each only when the output before it has been taken.
export async function inflateBounded(deflated, limit) {
  let fed = 0;
  const input = new ReadableStream(
    {
      pull(c) {
        if (fed >= deflated.length) c.close();
        else c.enqueue(deflated.slice(fed, (fed += FEED)));
      },
    },
    { highWaterMark: 0 },
  );
  const reader = input.pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  const chunks = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) {
        reader.cancel().catch(() => {});
        throw new LinkError(
          "The link's text expands to more than " + MiB(limit) + ", more than a link of this page ever carries; it was not opened.",
        );
      }
      chunks.push(value);
    }
  } catch (err) {
    if (err instanceof LinkError) throw err;
    throw new LinkError("The link is damaged: its compressed text does not expand (it may have been cut short when it was copied).");
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

async function deflate(bytes) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw")));
  return new Uint8Array(await out.arrayBuffer());
}

// The fragment for a program: {fragment} or, past the limits,
// {tooLong: true, reason}. base: the page's address without its fragment (its
// length counts).
export async function makeFragment({ name, text, version, device, embed }, base) {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > TEXT_MAX_BYTES) {
    return { tooLong: true, reason: "the text is " + bytes.length + " bytes, over the " + MiB(TEXT_MAX_BYTES) + " a link carries" };
  }
  const p = new URLSearchParams();
  p.set("f", String(FORMAT));
  p.set("v", version || "");
  p.set("d", device || "");
  p.set("n", name);
  if (embed) p.set("e", "1");
  const packed = typeof CompressionStream === "function" ? ["z", await deflate(bytes)] : ["s", bytes];
  const fragment = "#" + p.toString() + "&" + packed[0] + "=" + toBase64Url(packed[1]);
  const length = (base || "").length + fragment.length;
  if (length > LINK_MAX_CHARS) {
    return { tooLong: true, reason: "the link would be " + length + " characters, over the " + LINK_MAX_CHARS + " that links carry safely" };
  }
  return { fragment, length };
}

// What a fragment carries: null for a fragment that is no link of the page's,
// else {format, version, device, name, text, embed}; a LinkError says in
// words why one cannot be read.
export async function readFragment(hash, limit = TEXT_MAX_BYTES) {
  const p = new URLSearchParams(String(hash).replace(/^#/, ""));
  if (!p.has("z") && !p.has("s")) return null;
  const format = p.has("f") ? Number(p.get("f")) : 1;
  if (!Number.isInteger(format) || format < 1) throw new LinkError("The link is damaged: its format (f=" + p.get("f") + ") is not a number this page knows.");
  if (format > FORMAT) {
    throw new LinkError("The link was made by a newer playground (link format " + format + "; this page reads up to " + FORMAT + "). Open it with a newer page.");
  }
  let bytes;
  const over = () => new LinkError("The link's text is over " + MiB(limit) + ", more than a link of this page ever carries; it was not opened.");
  if (p.has("z")) {
    const z = p.get("z");
    // Deflate makes no text longer than by 5 bytes in every 64 KiB: a link
    // whose compressed part alone is over the limit is refused before
    // anything is expanded.
    if (z.length > Math.ceil(((4 / 3) * limit * 65540) / 65535) + 8) throw over();
    if (typeof DecompressionStream !== "function") throw new LinkError("This browser cannot expand a compressed link (it has no DecompressionStream).");
    bytes = await inflateBounded(fromBase64Url(z, "compressed text"), limit);
  } else {
    const s = p.get("s");
    if (s.length > Math.ceil((4 / 3) * limit)) throw over();
    bytes = fromBase64Url(s, "text");
    if (bytes.length > limit) throw over();
  }
  let text;
  try {
    // A byte-order mark at the start is a character of the text, kept.
    text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (err) {
    throw new LinkError("The link is damaged: its text is not UTF-8 (it may have been changed when it was copied).");
  }
  return {
    format,
    version: p.get("v") || "",
    device: p.get("d") || "",
    name: p.get("n") || "prog",
    text,
    embed: p.get("e") === "1",
  };
}
