// Storage: the editor's text and the program's name kept in the browser's
// local storage on every change, and the text a share link replaced kept
// apart, to be had back.
const STORE_KEY = "korva-playground";
const STORE_PREVIOUS = "korva-playground-previous";

function readKept(key) {
  try {
    const v = JSON.parse(localStorage.getItem(key) || "null");
    if (v && typeof v.text === "string") return v;
  } catch (err) {
    /* nothing kept, or not ours */
  }
  return null;
}

// current(): {name, text} to keep; onProblem(message or ""): whether keeping failed.
export function makeStorage({ current, onProblem }) {
  let timer = null;
  const keep = () => {
    clearTimeout(timer);
    timer = null;
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify(current()));
      onProblem("");
    } catch (err) {
      onProblem("The text could not be kept in this browser's storage (" + err.name + "); download it to keep it.");
    }
  };
  addEventListener("pagehide", () => {
    if (timer) keep();
  });
  return {
    keep,
    keepSoon() {
      clearTimeout(timer);
      timer = setTimeout(keep, 300);
    },
    kept: () => readKept(STORE_KEY),
    // The text a share link replaces, kept so that it can be had back; false
    // when it is too big to keep (the editor's undo still has it).
    keepPrevious(v) {
      try {
        localStorage.setItem(STORE_PREVIOUS, JSON.stringify(v));
        return true;
      } catch (err) {
        return false;
      }
    },
    previous: () => readKept(STORE_PREVIOUS),
  };
}
