// The editor's mode: the grammar's patterns (see grammar.mjs) tried at every
// position of a line in the grammar's order, the first that matches there wins,
// as a TextMate grammar scans a line.
import { StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { Tag, tagHighlighter } from "@lezer/highlight";

export function korvaLanguage(patterns, tokenNames) {
  const compiled = patterns.map((p) => ({
    re: new RegExp(p.re, "dy"),
    token: p.token || null,
    captures: p.captures || null,
  }));
  const tokenTable = {};
  for (const name of tokenNames) tokenTable["kv" + name] = Tag.define();

  function token(stream, state) {
    if (stream.sol()) {
      state.spans = [];
      state.end = 0;
    }
    return next(stream, state);
  }

  function next(stream, state) {
    // The rest of a match with captures: its captured parts, then the gaps.
    while (state.spans.length) {
      const [from, to, tok] = state.spans[0];
      if (stream.pos < from) {
        stream.pos = from;
        return null;
      }
      state.spans.shift();
      if (to > stream.pos) {
        stream.pos = to;
        return "kv" + tok;
      }
    }
    if (stream.pos < state.end) {
      stream.pos = state.end;
      return null;
    }
    const line = stream.string;
    for (const p of compiled) {
      p.re.lastIndex = stream.pos;
      const m = p.re.exec(line);
      if (!m || m[0].length === 0) continue;
      const end = stream.pos + m[0].length;
      if (p.captures) {
        const spans = [];
        for (const [k, tok] of Object.entries(p.captures)) {
          const ix = m.indices[Number(k)];
          if (ix && ix[1] > ix[0]) spans.push([ix[0], ix[1], tok]);
        }
        spans.sort((a, b) => a[0] - b[0]);
        state.spans = spans;
        state.end = end;
        return next(stream, state);
      }
      stream.pos = end;
      return p.token ? "kv" + p.token : null;
    }
    stream.next();
    return null;
  }

  const language = StreamLanguage.define({
    name: "korva",
    startState: () => ({ spans: [], end: 0 }),
    copyState: (s) => ({ spans: s.spans.slice(), end: s.end }),
    token,
    tokenTable,
    languageData: { commentTokens: { line: ";" } },
  });

  // Stable class names (kv-mnemonic, kv-label, ...) for the page's style sheet.
  const highlighter = tagHighlighter(tokenNames.map((n) => ({ tag: tokenTable["kv" + n], class: "kv-" + n })));
  return [language, syntaxHighlighting(highlighter)];
}
