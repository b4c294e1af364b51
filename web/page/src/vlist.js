import { el } from "./dom.js";

// A list that creates only the rows in view: listings of a megabyte of source
// have tens of thousands of rows.
export class VirtualList {
  constructor(box, rowHeight, render) {
    this.box = box;
    this.h = rowHeight;
    this.render = render;
    this.items = [];
    this.inner = el("div", { className: "vl-inner" });
    box.append(this.inner);
    box.addEventListener("scroll", () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(box);
    this.frame = 0;
  }
  setItems(items) {
    this.items = items;
    this.inner.style.height = items.length * this.h + "px";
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
    // The row that has the keyboard focus is drawn anew too, wherever it is,
    // and keeps the focus: Tab through a long console, which scrolls it, goes
    // on from the row it left, not from the top of the page.
    const act = document.activeElement;
    const had = act && act !== this.box && this.inner.contains(act) ? Number(act.dataset.vi) : -1;
    const frag = document.createDocumentFragment();
    const put = (i) => {
      const e = this.render(this.items.at(i), i);
      e.style.top = i * this.h + "px";
      e.dataset.vi = i;
      frag.append(e);
      return e;
    };
    let refocus = null;
    if (had >= 0 && had < this.items.length && (had < from || had >= to)) refocus = put(had);
    for (let i = from; i < to; i++) {
      const e = put(i);
      if (i === had) refocus = e;
    }
    this.inner.replaceChildren(frag);
    if (refocus) refocus.focus({ preventScroll: true });
    if (this.afterDraw) this.afterDraw();
  }
  scrollTo(i) {
    const y = i * this.h;
    if (y < this.box.scrollTop || y + this.h > this.box.scrollTop + this.box.clientHeight) {
      this.box.scrollTop = Math.max(0, y - this.box.clientHeight / 3);
    }
    this.draw();
  }
}
