// The status pane: the line that says how the last run ended, and the
// downloads of the files it left.
import { $ } from "../dom.js";

export function download(fileName, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The downloads of .hex and .prn are those of the run shown, named after its
// program; while the text or the name has changed since, they wait for the
// next run (stale). After a run with errors the .hex says so on its button.
export function makeStatus() {
  const app = $("app");
  const line = $("status");
  const files = ["dl-hex", "dl-prn"].map($);
  let shown = null;
  let stale = false;
  const enable = () => {
    for (const b of files) {
      b.disabled = !shown || stale;
      b.title = shown && stale ? "The text or the name has changed since the last run: the files wait for the next one" : "";
    }
  };
  const say = (kind, text) => {
    line.className = kind;
    line.textContent = text;
  };
  $("dl-hex").addEventListener("click", () => shown && download(shown.name + ".hex", shown.files.hex, "application/octet-stream"));
  $("dl-prn").addEventListener("click", () => shown && download(shown.name + ".prn", shown.files.prn, "text/plain"));
  return {
    say,
    running() {
      app.dataset.state = "running";
      say("", "Assembling…");
    },
    show(result) {
      if (result.abandoned) {
        shown = null;
        app.dataset.state = "abandoned";
        say("bad", result.message);
        enable();
        return;
      }
      // A run without korva's verdict is a failure, whatever it left.
      shown = result.failure ? null : result;
      app.dataset.state = result.failure ? "failed" : "done";
      app.dataset.status = String(result.status);
      const verdict = result.failure
        ? result.failure
        : result.fatal
          ? "Fatal error: " + result.fatal.message
          : result.errors
            ? result.errors + " erroneous line" + (result.errors === 1 ? "" : "s")
            : "No errors";
      const bad = result.failure || result.fatal || result.errors;
      say(bad ? "bad" : "good", verdict + " · exit status " + result.status + " · " + result.ms.toFixed(0) + " ms");
      $("dl-hex").textContent = bad ? "Download .hex (with errors)" : "Download .hex";
      enable();
    },
    // The text or the name no longer is the one of the run shown.
    setStale(v) {
      stale = v;
      app.dataset.stale = v ? "1" : "";
      enable();
    },
  };
}
