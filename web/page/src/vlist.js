import { el } from "./dom.js";

// A list that creates only the rows in view: listings of a megabyte of source
// have tens of thousands of rows. With pick (a function of an item), it is
// one stop of Tab with an active row (aria-activedescendant, as only the rows
// in view exist): the arrow keys, Page Up and Down, Home and End move it;
// Enter, Space or a click picks its item.
export class VirtualList {
  constructor(box, rowHeight, render, pick) {
    this.box = box;
    this.h = rowHeight;
    this.render = render;
    this.pick = pick || null;
    this.items = [];
    this.active = 0;
    this.inner = el("div", { className: "vl-inner" });
    box.append(this.inner);
    box.addEventListener("scroll", () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(box);
    this.frame = 0;
    if (this.pick) this.keys();
  }
  // items: {length, at(i)}; widthCh: the widest row in characters (the rows
  // scroll sideways to it), or 0.
  setItems(items, widthCh) {
    this.items = items;
    this.inner.style.height = items.length * this.h + "px";
    this.inner.style.width = widthCh ? "calc(" + widthCh + "ch + 12px)" : "";
    this.active = Math.max(0, Math.min(this.active, items.length - 1));
    this.draw();
  }
  schedule() {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }
  draw() {
    this.frame = 0;
    const top = this.box.scrollTop;
    const n = Math.ceil((this.box.clientHeight || 400) / this.h);
    const from = Math.max(0, Math.floor(top / this.h) - 40);
    const to = Math.min(this.items.length, from + n + 80);
    const frag = document.createDocumentFragment();
    const id = this.box.id + "-active";
    let shown = false;
    for (let i = from; i < to; i++) {
      const e = this.render(this.items.at(i), i);
      e.style.top = i * this.h + "px";
      e.dataset.vi = i;
      if (this.pick) {
        const active = i === this.active;
        e.setAttribute("role", "option");
        e.setAttribute("aria-selected", String(active));
        if (!e.textContent.trim()) e.setAttribute("aria-label", "blank line");
        if (active) {
          e.id = id;
          e.classList.add("active");
          shown = true;
        }
      }
      frag.append(e);
    }
    this.inner.replaceChildren(frag);
    if (this.pick) {
      if (shown) this.box.setAttribute("aria-activedescendant", id);
      else this.box.removeAttribute("aria-activedescendant");
    }
  }
  scrollTo(i) {
    const y = i * this.h;
    if (y < this.box.scrollTop || y + this.h > this.box.scrollTop + this.box.clientHeight) {
      this.box.scrollTop = Math.max(0, y - this.box.clientHeight / 3);
    }
    this.draw();
  }
  moveActive(i) {
    if (!this.items.length) return;
    this.active = Math.max(0, Math.min(this.items.length - 1, i));
    this.scrollTo(this.active);
  }
  keys() {
    const box = this.box;
    box.tabIndex = 0;
    box.setAttribute("role", "listbox");
    box.addEventListener("keydown", (e) => {
      const page = Math.max(1, Math.floor(box.clientHeight / this.h) - 1);
      const i = Math.min(this.active, Math.max(0, this.items.length - 1));
      switch (e.key) {
        case "ArrowDown": this.moveActive(i + 1); break;
        case "ArrowUp": this.moveActive(i - 1); break;
        case "PageDown": this.moveActive(i + page); break;
        case "PageUp": this.moveActive(i - page); break;
        case "Home": this.moveActive(0); break;
        case "End": this.moveActive(this.items.length - 1); break;
        case "Enter":
        case " ":
          if (i < this.items.length) this.pick(this.items.at(i));
          break;
        default: return;
      }
      e.preventDefault();
    });
    // Focus by keyboard shows the active row; a click picks the row clicked
    // (its focus must not redraw the rows under the pointer first).
    let pointer = false;
    box.addEventListener("mousedown", () => {
      pointer = true;
    });
    box.addEventListener("focus", () => {
      if (!pointer && this.items.length) this.moveActive(this.active);
      pointer = false;
    });
    box.addEventListener("click", (e) => {
      pointer = false;
      const row = e.target.closest("[data-vi]");
      if (!row) return;
      this.active = Number(row.dataset.vi);
      this.pick(this.items.at(this.active));
      this.draw();
    });
  }
}
