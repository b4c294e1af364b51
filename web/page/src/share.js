// Share links: the program's name and its whole source in the address's
// fragment (#n=NAME&z=deflated, or &s= plain where the browser cannot
// compress), which never reaches a server.
function toBase64Url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
function fromBase64Url(s) {
  const b = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
  const out = new Uint8Array(b.length);
  for (let i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
  return out;
}
async function pipe(bytes, stream) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

export async function shareFragment(name, text) {
  const bytes = new TextEncoder().encode(text);
  if (typeof CompressionStream === "function") {
    return "#n=" + encodeURIComponent(name) + "&z=" + toBase64Url(await pipe(bytes, new CompressionStream("deflate-raw")));
  }
  return "#n=" + encodeURIComponent(name) + "&s=" + toBase64Url(bytes);
}

// The {name, text} a fragment carries, or null for a fragment without one.
export async function readFragment(hash) {
  const p = new URLSearchParams(hash.replace(/^#/, ""));
  let bytes;
  if (p.has("z")) bytes = await pipe(fromBase64Url(p.get("z")), new DecompressionStream("deflate-raw"));
  else if (p.has("s")) bytes = fromBase64Url(p.get("s"));
  else return null;
  return { name: p.get("n") || "prog", text: new TextDecoder().decode(bytes) };
}

// The share pane: the Share link button and its field, the link opened on
// load or when the fragment changes, and the button that brings back the text
// a link replaced.
//   program: {name(), setName(v), validName(v)}; editor: the editor;
//   storage: the storage; say(kind, text): the status line.
export function makeShare({ program, editor, storage, say }) {
  const $ = (id) => document.getElementById(id);
  const field = $("share-url");
  const restore = $("restore");

  async function open() {
    let shared;
    try {
      shared = await readFragment(location.hash);
    } catch (err) {
      say("bad", "The share link could not be read (" + err.message + "); the text in the editor stays.");
      return false;
    }
    if (!shared) return false;
    const mine = editor.getText();
    if (mine !== shared.text && mine.trim() !== "") {
      // Nothing lost: the text the link replaces can be had back.
      storage.keepPrevious({ name: program.name(), text: mine });
      restore.hidden = false;
    }
    if (program.validName(shared.name)) program.setName(shared.name);
    editor.setText(shared.text, "input.share");
    // From here on the text is the editor's own: a reload keeps the edits.
    window.history.replaceState(null, "", location.href.replace(/#.*$/, ""));
    return true;
  }

  $("share").addEventListener("click", async () => {
    const frag = await shareFragment(program.name(), editor.getText());
    field.hidden = false;
    field.value = location.href.replace(/#.*$/, "") + frag;
    field.focus();
    field.select();
    say("", "The share link carries the whole source (" + frag.length + " characters); copy it from the field.");
  });
  restore.addEventListener("click", () => {
    const v = storage.previous();
    if (v) {
      if (program.validName(v.name)) program.setName(v.name);
      editor.setText(v.text, "input.restore");
    }
    restore.hidden = true;
  });
  addEventListener("hashchange", () => open());
  return {
    open,
    // A link made before a change would carry the old text.
    textChanged() {
      field.hidden = true;
    },
  };
}
