// Small helpers for the page's panes.
export const $ = (id) => document.getElementById(id);

export function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  if (props) for (const [k, v] of Object.entries(props)) if (v !== undefined && v !== null) e[k] = v;
  for (const k of kids) e.append(k);
  return e;
}

export const hex4 = (n) => n.toString(16).toUpperCase().padStart(4, "0");
export const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, "0");
