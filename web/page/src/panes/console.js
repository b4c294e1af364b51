// The console pane: korva's console output line by line; each ERROR line is
// a button to its line, the fatal error one to the line it stands on (after
// the last line the listing shows). A run without korva's verdict, or one the
// page abandoned, says so first.
import { $, el } from "../dom.js";
import { consoleLine } from "../result.js";
import { VirtualList } from "../vlist.js";

export function makeConsole({ gotoLine }) {
  const list = new VirtualList($("errors"), 20, (item) => {
    if (!item.line) return el("div", { className: "cline" + (item.failure ? " failure" : ""), textContent: item.text });
    const b = el("button", { className: "eitem" + (item.fatal ? " fatal" : ""), type: "button", textContent: item.text });
    b.dataset.line = item.line;
    b.title = "Go to line " + item.line;
    return b;
  });
  $("errors").addEventListener("click", (e) => {
    const b = e.target.closest(".eitem");
    if (b) gotoLine(Number(b.dataset.line));
  });
  return {
    show(result) {
      if (result.abandoned) {
        list.setItems([{ text: result.message, line: 0, failure: true }]);
        return;
      }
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
