// The manual (docs/manual.md) as one offline HTML file, shipped beside the
// playground (korva-manual.html), and the index of its sections that the
// page's hover links to: each instruction's section, from the manual's
// tables of forms (<!-- forms -->), and the sections of the other kinds of
// words. The renderer knows what the manual is written with: headings,
// paragraphs, lists, tables, fenced code, inline code, emphasis and links.

// The anchor of a heading, as the manual's own links spell them ("7.
// Program-memory checks" -> "7-program-memory-checks").
export function slug(text) {
  return text
    .replace(/`/g, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N} _-]/gu, "")
    .replace(/ /g, "-");
}

const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function inline(text) {
  const parts = text.split(/(`[^`]*`)/);
  return parts
    .map((p) => {
      if (p.startsWith("`") && p.endsWith("`") && p.length >= 2) return "<code>" + esc(p.slice(1, -1)) + "</code>";
      let s = esc(p);
      s = s.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>").replace(/(^|[^*\w])\*([^*\s][^*]*)\*/g, "$1<em>$2</em>");
      s = s.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (m, label, href) => {
        // Links within the manual stay; the other documents are beside it in docs/.
        const h = href.replace(/^manual\.md#/, "#").replace(/^(?!#|[a-z]+:)([\w.-]+\.md)/, "docs/$1");
        return '<a href="' + h + '">' + label + "</a>";
      });
      return s;
    })
    .join("");
}

const cells = (row) => row.replace(/^\s*\|/, "").replace(/\|\s*$/, "").split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, "|"));

// {html, index}: the page, and {words: {MNEMONIC: [anchor, title]}, sections: {kind: [anchor, title]}}.
export function renderManual(md, version) {
  const lines = md.replace(/\r\n/g, "\n").split("\n");
  const out = [];
  const toc = [];
  const words = {};
  const headings = [];
  let chapter = "";
  let section = null; // [anchor, title] of the heading the text is under
  let forms = false; // the next table is one of forms
  let para = [];
  const flush = () => {
    if (para.length) out.push("<p>" + inline(para.join(" ")) + "</p>");
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (/^```/.test(line)) {
      flush();
      const code = [];
      for (i++; i < lines.length && !/^```/.test(lines[i]); i++) code.push(lines[i]);
      out.push("<pre><code>" + esc(code.join("\n")) + "</code></pre>");
      continue;
    }
    const c = /^<!--(.*?)-->\s*$/.exec(line);
    if (c) {
      flush();
      forms = c[1].trim() === "forms";
      continue;
    }
    const h = /^(#{1,4})\s+(.*)$/.exec(line);
    if (h) {
      flush();
      const level = h[1].length;
      const title = h[2].trim();
      const id = slug(title);
      if (level === 2) chapter = title.replace(/`/g, "");
      section = [id, level > 2 && chapter ? chapter + ": " + title.replace(/`/g, "") : title.replace(/`/g, "")];
      headings.push(section);
      if (level === 2 || level === 3) toc.push([level, id, title]);
      out.push("<h" + level + ' id="' + esc(id) + '">' + inline(title) + "</h" + level + ">");
      continue;
    }
    if (/^\s*\|/.test(line)) {
      flush();
      const rows = [];
      for (; i < lines.length && /^\s*\|/.test(lines[i]); i++) rows.push(lines[i]);
      i--;
      const head = cells(rows[0]);
      const body = rows.slice(2).map(cells);
      if (forms && section) {
        for (const r of body) {
          const m = /^`([A-Za-z]+)/.exec(r[0]);
          if (m && !words[m[1].toUpperCase()]) words[m[1].toUpperCase()] = section;
        }
      }
      forms = false;
      out.push(
        "<table><thead><tr>" + head.map((x) => "<th>" + inline(x) + "</th>").join("") + "</tr></thead><tbody>" +
          body.map((r) => "<tr>" + r.map((x) => "<td>" + inline(x) + "</td>").join("") + "</tr>").join("") + "</tbody></table>",
      );
      continue;
    }
    const li = /^(\s*)(-|\d+\.)\s+(.*)$/.exec(line);
    if (li) {
      flush();
      const ordered = /\d/.test(li[2]);
      const items = [];
      for (; i < lines.length; i++) {
        const m = /^(\s*)(-|\d+\.)\s+(.*)$/.exec(lines[i]);
        if (m) items.push(m[3]);
        else if (/^\s+\S/.test(lines[i]) && items.length) items[items.length - 1] += " " + lines[i].trim();
        else break;
      }
      i--;
      const tag = ordered ? "ol" : "ul";
      out.push("<" + tag + ">" + items.map((x) => "<li>" + inline(x) + "</li>").join("") + "</" + tag + ">");
      continue;
    }
    if (line.trim() === "") flush();
    else para.push(line.trim());
  }
  flush();
  const find = (re) => headings.find((h) => re.test(h[1])) || null;
  const sections = {
    pseudo: find(/^6\. Pseudo-operations/),
    device: find(/^4\. Devices/),
    symbol: find(/Symbols and/),
    reserved: find(/^13\. Reserved words/),
    number: find(/: Numbers$/),
    string: find(/: Strings$/),
    errors: find(/^10\. Errors$/),
    fatal: find(/^11\. Fatal errors$/),
  };
  for (const [k, v] of Object.entries(sections)) if (!v) throw new Error("the manual has no section for " + k);
  const nav = "<nav><ul>" + toc.map(([l, id, t]) => '<li class="l' + l + '"><a href="#' + esc(id) + '">' + inline(t) + "</a></li>").join("") + "</ul></nav>";
  const html =
    '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n" +
    "<title>korva user's manual</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n" +
    '<p class="top">korva ' + esc(version || "") + ' · <a href="korva-playground.html">the playground</a></p>\n' +
    nav + "\n<main>\n" + out.join("\n") + "\n</main>\n</body>\n</html>\n";
  return { html, index: { words, sections } };
}

const STYLE = `body { margin: 0 auto; max-width: 60rem; padding: 0 1rem 3rem; font: 15px/1.5 system-ui, sans-serif; color: #1d2329; }
code, pre { font: 13px/1.4 monospace; }
pre { background: #f6f8fa; padding: 8px; overflow: auto; }
table { border-collapse: collapse; margin: 8px 0; display: block; overflow-x: auto; }
th, td { border: 1px solid #d5dbe1; padding: 2px 6px; text-align: left; vertical-align: top; }
a { color: #0b57a4; }
:focus-visible { outline: 3px solid #ff8f00; outline-offset: 1px; }
nav ul { columns: 2 18rem; padding-left: 1rem; font-size: 13px; }
nav .l3 { margin-left: 1rem; }
.top { color: #5b6670; }
:target { background: #fff4d6; }
`;
