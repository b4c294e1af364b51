// The console pane: korva's console output line by line, one list that the
// keyboard walks (one stop of Tab: vlist.js); an ERROR line goes to its line,
// the fatal error one to the line it stands on (after the last line the
// listing shows). A run without korva's verdict, or one the page abandoned,
// says so first.
import { $, el } from "../dom.js";
import { consoleLine } from "../result.js";
import { VirtualList } from "../vlist.js";

export function makeConsole({ gotoLine }) {
  const list = new VirtualList(
    $("errors"),
    20,
    (item) => {
      const e = el("div", { className: "cline" + (item.failure ? " failure" : "") + (item.line ? " eitem" : "") + (item.fatal ? " fatal" : ""), textContent: item.text });
      if (item.line) e.dataset.line = item.line;
      return e;
    },
    (item) => {
      if (item.line) gotoLine(item.line);
    },
  );
  return {
    show(result) {
      if (result.abandoned) {
        list.setItems([{ text: result.message, line: 0, failure: true }]);
        return;
      }
      list.active = 0; // a new run's lines, from the first
      const c = result.console;
      const lead = result.failure ? [{ text: result.failure, line: 0, failure: true }] : [];
      const n = c.line.length;
      list.setItems({
        length: lead.length + n,
        at: (i) =>
          i < lead.length
            ? lead[i]
            : { text: consoleLine(result, i - lead.length), line: c.line[i - lead.length], fatal: c.fatal[i - lead.length] === 1 },
      });
    },
  };
}
