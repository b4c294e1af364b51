// The editor's highlighting comes from the VS Code grammar in editors/: its
// patterns, in its order, turned into JavaScript regular expressions at build
// time. Used by build.mjs (node) and, through the patterns it produces, by the
// page's editor mode.

// The grammar's scope names, by prefix, and the page's token names for them.
const SCOPES = [
  ["comment", "comment"],
  ["punctuation.definition.directive", "directive"],
  ["keyword.control.directive", "directive"],
  ["support.constant.device", "device"],
  ["entity.name.function.label", "label"],
  ["keyword.other.mnemonic", "mnemonic"],
  ["string", "string"],
  ["constant.numeric", "number"],
  ["invalid", "invalid"],
  ["variable.language.register", "register"],
  ["support.constant.register", "special"],
  ["keyword.operator.word", "operatorWord"],
  ["variable.language.location", "location"],
  ["keyword.operator", "operator"],
  ["punctuation.definition.immediate", "immediate"],
];

export const TOKEN_NAMES = [...new Set(SCOPES.map((s) => s[1]))];

export function tokenOf(scope) {
  for (const [prefix, name] of SCOPES) if (scope === prefix || scope.startsWith(prefix + ".")) return name;
  throw new Error("no token for the grammar's scope " + scope);
}

// Oniguruma's case-insensitive group (?i:...) has no JavaScript form in every
// engine the page must run on: its letters become [xX] classes.
export function toJsRegExp(src) {
  let out = "";
  let inClass = false;
  const groups = []; // per open group: whether it ignores case
  const ignoring = () => groups.some((g) => g);
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c === "\\") {
      out += c + src[i + 1];
      i++;
      continue;
    }
    if (inClass) {
      if (c === "]") inClass = false;
      else if (/[A-Za-z]/.test(c) && ignoring()) throw new Error("a letter in a class of a (?i:) group: " + src);
      out += c;
      continue;
    }
    if (c === "[") {
      inClass = true;
      out += c;
      continue;
    }
    if (c === "(") {
      if (src.startsWith("(?i:", i)) {
        groups.push(true);
        out += "(?:";
        i += 3;
        continue;
      }
      groups.push(false);
      out += c;
      continue;
    }
    if (c === ")") {
      groups.pop();
      out += c;
      continue;
    }
    if (/[A-Za-z]/.test(c) && ignoring()) {
      out += "[" + c.toLowerCase() + c.toUpperCase() + "]";
      continue;
    }
    out += c;
  }
  if (/\(\?[a-z]/.test(out.replace(/\\./g, ""))) throw new Error("an inline flag left in " + src);
  new RegExp(out, "dy"); // throws if the result is not a valid expression
  return out;
}

// The grammar's patterns in the order in which the grammar tries them, each
// {re, token} or {re, captures: {group: token}}.
export function patternsOf(grammar) {
  const out = [];
  const add = (p) => {
    if (p.include) {
      const name = p.include.replace(/^#/, "");
      const r = grammar.repository[name];
      if (!r) throw new Error("the grammar has no rule " + name);
      add(r);
      return;
    }
    if (p.patterns) {
      p.patterns.forEach(add);
      return;
    }
    const entry = { re: toJsRegExp(p.match) };
    if (p.name) entry.token = tokenOf(p.name);
    if (p.captures) {
      entry.captures = {};
      for (const [k, v] of Object.entries(p.captures)) entry.captures[k] = tokenOf(v.name);
    }
    out.push(entry);
  };
  grammar.patterns.forEach(add);
  return out;
}
