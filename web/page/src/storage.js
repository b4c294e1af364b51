// Storage: the editor's text and the program's name kept in the browser's
// local storage on every change, and the text a share link replaced kept
// apart, to be had back. parseKept, the reader of what is stored, is a plain
// function that node can import too (tests/web/link_test.mjs).
export const STORE_KEY = "korva-playground";
export const STORE_PREVIOUS = "korva-playground-previous";

// What a stored value holds: {name, text} (name "" when it holds none or
// not a string), or null for anything that is not a value of the page's.
// Never throws.
export function parseKept(raw) {
  if (typeof raw !== "string") return null;
  let v;
  try {
    v = JSON.parse(raw);
  } catch (err) {
    return null; // not ours
  }
  if (!v || typeof v !== "object" || typeof v.text !== "string") return null;
  return { name: typeof v.name === "string" ? v.name : "", text: v.text };
}

function readKept(key) {
  try {
    return parseKept(localStorage.getItem(key));
  } catch (err) {
    return null; // no storage (a sandboxed frame, storage switched off)
  }
}

// current(): {name, text} to keep; onProblem(message or ""): whether keeping
// failed; readOnly: nothing is ever written (an embedded page).
export function makeStorage({ current, onProblem, readOnly }) {
  let timer = null;
  const keep = () => {
    if (readOnly) return;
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
      if (readOnly) return;
      clearTimeout(timer);
      timer = setTimeout(keep, 300);
    },
    kept: () => readKept(STORE_KEY),
    // The text a share link replaces, kept so that it can be had back; false
    // when it is too big to keep (the editor's undo still has it).
    keepPrevious(v) {
      if (readOnly) return false;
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
