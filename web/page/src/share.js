// The share pane: the Share link button and its fields (the link, and where
// the page is served over http or https, a frame snippet that embeds it), the
// link opened on load or when the fragment changes (link.js reads it), the
// banner that says a link was opened and the button that brings back the
// text it replaced.
import { $ } from "./dom.js";
import { LINK_WARN_CHARS, LinkError, makeFragment, readFragment } from "./link.js";

const served = () => location.protocol === "http:" || location.protocol === "https:";
const base = () => location.href.replace(/#.*$/, "");
const esc = (s) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

//   program: {name(), setName(v), validName(v)}; editor: the editor;
//   storage: the storage; say(kind, text): the status line; version: the
//   page's korva version; device(): the device of the last run ("" for
//   none); embed: the page is embedded (read-only: the fragment stays);
//   offerAsm(): shows the .asm download in place of a link.
export function makeShare({ program, editor, storage, say, version, device, embed }) {
  const field = $("share-url");
  const frame = $("share-frame");
  const note = $("share-note");
  const restore = $("restore");
  const banner = $("banner");
  const bannerText = $("banner-text");

  function showBanner(text) {
    bannerText.textContent = text;
    banner.hidden = false;
  }

  async function open() {
    let shared;
    try {
      shared = await readFragment(location.hash);
    } catch (err) {
      const why = err instanceof LinkError ? err.message : "The link could not be read (" + ((err && err.message) || err) + ").";
      say("bad", why + " Your own text stays as it was.");
      showBanner("A link was not opened: " + why);
      return false;
    }
    if (!shared) return false;
    const made = [shared.version ? "made with korva " + shared.version : "", shared.device ? "for the " + shared.device : ""].filter(Boolean).join(", ");
    const newer = shared.version && version && shared.version !== version ? " This page is korva " + version + ": its results may differ." : "";
    if (shared.embed) {
      if (program.validName(shared.name)) program.setName(shared.name);
      editor.setText(shared.text, "input.share");
      showBanner("A shared program" + (made ? " (" + made + ")" : "") + ", read-only. Open the page without the frame to edit it." + newer);
      return true;
    }
    const mine = editor.getText();
    let kept = "";
    if (mine !== shared.text && mine.trim() !== "") {
      // Nothing lost: the text the link replaces can be had back.
      kept = storage.keepPrevious({ name: program.name(), text: mine })
        ? " Your own text is kept under “Restore my text”."
        : " Your own text was too large to keep apart: Ctrl-Z in the editor brings it back.";
      restore.hidden = false;
    }
    if (program.validName(shared.name)) program.setName(shared.name);
    editor.setText(shared.text, "input.share");
    // From here on the text is the editor's own: a reload keeps the edits.
    window.history.replaceState(null, "", base());
    showBanner("Opened from a link" + (made ? " (" + made + ")" : "") + "." + kept + newer);
    return true;
  }

  $("share").addEventListener("click", async () => {
    const made = await makeFragment({ name: program.name(), text: editor.getText(), version, device: device() }, base());
    frame.hidden = true;
    if (made.tooLong) {
      field.hidden = true;
      // Said beside the button, where the next run's status does not replace it.
      $("share-why").textContent = "No share link: " + made.reason + ". Download the .asm instead and send the file.";
      note.hidden = false;
      $("share-asm").focus();
      return;
    }
    note.hidden = true;
    field.hidden = false;
    field.value = base() + made.fragment;
    if (served()) {
      const embedded = await makeFragment({ name: program.name(), text: editor.getText(), version, device: device(), embed: true }, base());
      if (!embedded.tooLong) {
        frame.hidden = false;
        frame.value =
          '<iframe src="' + esc(base() + embedded.fragment) + '" title="korva playground: ' + esc(program.name()) +
          '" width="100%" height="640" style="border:1px solid #d5dbe1"></iframe>';
      }
    }
    field.focus();
    field.select();
    say(
      "",
      "The share link carries the whole source (" + made.length + " characters); copy it from the field." +
        (made.length > LINK_WARN_CHARS
          ? " It is over " + LINK_WARN_CHARS + " characters, more than some mail and chat programs carry whole: the .asm download is the safer way to send it."
          : "") +
        (served() ? " The frame snippet below it embeds the program, read-only." : " A page opened from a file gives no frame snippet: serve it over http(s) to embed it."),
    );
  });
  $("share-asm").addEventListener("click", () => $("dl-asm").click());
  restore.addEventListener("click", () => {
    const v = storage.previous();
    if (v) {
      if (program.validName(v.name)) program.setName(v.name);
      editor.setText(v.text, "input.restore");
    }
    restore.hidden = true;
    banner.hidden = true;
  });
  $("banner-close").addEventListener("click", () => {
    banner.hidden = true;
  });
  if (!embed) addEventListener("hashchange", () => open());
  return {
    open,
    // A link made before a change would carry the old text; a refusal was of the old text too.
    textChanged() {
      field.hidden = true;
      frame.hidden = true;
      note.hidden = true;
    },
  };
}
