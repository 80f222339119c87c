"use strict";
// Redraws write only what changed, and always leave the document as a whole rewrite would.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, layers, rack, screen, bridgedModel, show } = require("./capacity_models");
const { largestModel } = require("../../bench/largest_model");

const VIEWS = ["#matrix", "#stats", "#widget-vpus", "#widget-overview"];

function largest(page) {
  return page.window.eval(`(${largestModel})()`);
}

// Every mutation of the drawn views (or of the elements roots names) while fn runs.
function mutations(page, fn, roots = VIEWS) {
  const observer = new page.window.MutationObserver(() => {});
  for (const sel of roots) {
    observer.observe(page.document.querySelector(sel), { subtree: true, childList: true, attributes: true, characterData: true });
  }
  fn();
  return observer.takeRecords();
}

function markupOf(page) {
  return Object.fromEntries(VIEWS.map((sel) => [sel, page.document.querySelector(sel).innerHTML]));
}

// The same views drawn by a page that never showed anything else.
function freshMarkup(st) {
  const page = openPage();
  show(page, st);
  return markupOf(page);
}

test("a redraw of an unchanged model changes nothing in the document", () => {
  const page = openPage();
  const st = largest(page);
  show(page, st);
  const records = mutations(page, () => show(page, st), ["body"]);
  assert.deepEqual(records.map((r) => `${r.type} ${r.target.id || r.target.nodeName}`), []);
});

test("a change to one screen rewrites only that screen's parts of its own panel", () => {
  const page = openPage();
  const st = largest(page);
  show(page, st);
  const panels = [...page.document.querySelectorAll("#matrix .vpu-panel")];
  const before = panels.map((p) => [...p.querySelectorAll("*")]);

  // The last screen feeds nothing else and sits on the last VPU.
  st.screens[7].label = "Renamed wall";
  const records = mutations(page, () => show(page, st));
  assert.ok(records.length > 0);
  const touched = new Set(records.map((r) => panels.findIndex((p) => p.contains(r.target))).filter((i) => i >= 0));
  assert.deepEqual([...touched], [3]);
  for (const v of [0, 1, 2]) {
    assert.ok([...panels[v].querySelectorAll("*")].every((el, i) => el === before[v][i]), `panel ${v + 1} keeps its nodes`);
  }
  // In the changed panel the other screen's group is kept, and the renamed one says its new name.
  const [other, renamed] = panels[3].querySelectorAll("g.screen-g");
  assert.ok(before[3].includes(other));
  assert.ok([...renamed.querySelectorAll("title")].some((t) => t.textContent.startsWith("\u200E\u2068Renamed wall")));
  assert.deepEqual(markupOf(page), freshMarkup(st));
});

test("after any sequence of models every view holds what a fresh page draws for the last one", () => {
  const page = openPage();
  const big = largest(page);
  const recoloured = JSON.parse(JSON.stringify(big));
  recoloured.screens.forEach((s, k) => {
    s.colorIdx = (s.colorIdx + 3) % 8;
    s.label = `Other <${k}>`;
  });
  const fewer = JSON.parse(JSON.stringify(big));
  fewer.screens.splice(2, 3);
  const small = rack(page, 2);
  small.screens = [screen(small, 9301, [0], layers(3), { label: "Three" })];
  const sequence = [
    ["largest", big],
    ["every screen recoloured and renamed", recoloured],
    ["three screens gone", fewer],
    ["back to the largest", big],
    ["two VPUs", bridgedModel(page)],
    ["one screen on two VPUs", small],
    ["no VPUs", { ...rack(page, 1), vpus: 0 }],
    ["the largest again", big],
  ];
  for (const [what, st] of sequence) {
    show(page, st);
    assert.deepEqual(markupOf(page), freshMarkup(st), what);
  }
});

test("a redraw drops the hover glow from panels it leaves in place", () => {
  const page = openPage();
  const st = largest(page);
  show(page, st);
  const group = page.document.querySelector("#matrix g.screen-g");
  group.classList.add("glow");
  show(page, st);
  assert.equal(page.document.querySelectorAll("#matrix .glow").length, 0);
});

test("statistics meters keep their widths whether or not the tiles were rewritten", () => {
  const page = openPage();
  const st = bridgedModel(page);
  const widths = () => [...page.document.querySelectorAll("#stats .meter > i")].map((i) => i.style.width);
  show(page, st);
  assert.deepEqual(widths(), ["25%", "12.5%", "62.5%", "7.8125%"]);
  show(page, st);
  assert.deepEqual(widths(), ["25%", "12.5%", "62.5%", "7.8125%"]);
  st.screens.pop();
  show(page, st);
  assert.deepEqual(widths(), ["12.5%", "6.25%", "37.5%", "4.6875%"]);
});

// The writer on its own: each step's items against the container's content and node identity.
test("parts written one after another read as their concatenation, and unchanged parts keep their nodes", () => {
  const page = openPage();
  const doc = page.document;
  const write = page.get("writeMarkupParts");
  const cases = [
    ["html", doc.createElement("div"), [
      ["<p>a</p>", "<p>b</p><i>x</i>", "text", "<p>c</p>"],
      ["<p>a</p>", "<p>B</p><i>y</i>", "text", "<p>c</p>"],
      ["<p>a</p>", "<b>b</b>", "", "text", "<p>c</p>"],
      ["<p>a</p>", "<p>new</p>", "<b>b</b>", "", "text", "<p>c</p>"],
      ["<p>c</p>"],
      ["<p class=\"k\" title=\"t\">c</p>", "<p>d</p>"],
      ["<p>c</p>", "<p>d</p>"],
      [],
      ["<p>again</p>"],
    ]],
    ["svg", doc.createElementNS("http://www.w3.org/2000/svg", "svg"), [
      ["<rect x=\"1\"/>", "<g class=\"a\"><text>1</text><title>t</title></g>", "<line/>"],
      ["<rect x=\"1\"/>", "<g class=\"b\"><text>2</text></g>", "<line/>"],
      ["<rect x=\"2\"/>", "<g class=\"b\"><text>2</text></g>"],
    ]],
  ];
  // How many nodes an item's markup makes.
  const count = (kind, item) => {
    const t = doc.createElement("template");
    t.innerHTML = kind === "svg" ? `<svg>${item}</svg>` : item;
    return (kind === "svg" ? t.content.firstChild : t.content).childNodes.length;
  };
  for (const [kind, el, steps] of cases) {
    doc.body.appendChild(el);
    let last = [];
    for (const items of steps) {
      const before = [...el.childNodes];
      let head = 0, tail = 0;
      while (head < items.length && head < last.length && items[head] === last[head]) head++;
      while (tail < items.length - head && tail < last.length - head &&
        items[items.length - 1 - tail] === last[last.length - 1 - tail]) tail++;
      const kept = [
        ...before.slice(0, last.slice(0, head).reduce((n, item) => n + count(kind, item), 0)),
        ...before.slice(before.length - last.slice(last.length - tail).reduce((n, item) => n + count(kind, item), 0)),
      ];

      write(el, items);
      const label = `${kind}: ${JSON.stringify(items)}`;
      const whole = el.cloneNode(false);
      whole.innerHTML = items.join("");
      assert.equal(el.innerHTML, whole.innerHTML, label);
      const now = [...el.childNodes];
      for (const n of kept) assert.ok(now.includes(n), `${label}: unchanged parts keep their nodes`);
      last = items;
    }
    if (kind === "svg") assert.equal(el.querySelector("g").namespaceURI, "http://www.w3.org/2000/svg");
  }
});

test("a group keeps its element and the parts inside it that did not change", () => {
  const page = openPage();
  const doc = page.document;
  const write = page.get("writeMarkupParts");
  const group = page.get("markupGroup");
  const svg = doc.createElementNS("http://www.w3.org/2000/svg", "svg");
  doc.body.appendChild(svg);
  const whole = (items) => {
    const el = svg.cloneNode(false);
    el.innerHTML = items.map((i) => (typeof i === "string" ? i : i.html)).join("");
    return el.innerHTML;
  };
  const inner = (n) => group('<g class="inner">', ["<circle/>", `<text>${n}</text>`], "</g>");
  const steps = [
    [group('<g class="a">', ["<rect/>", "<text>1</text>", inner(1)], "</g>"), "<line/>"],
    [group('<g class="a">', ["<rect/>", "<text>2</text>", inner(1)], "</g>"), "<line/>"],
    [group('<g class="a">', ["<rect/>", "<text>2</text>", inner(2)], "</g>"), "<line/>"],
    [group('<g class="b">', ["<rect/>", "<text>3</text>", inner(3)], "</g>"), "<line/>"],
    [group('<g class="b">', ["<rect/>", "<text>4</text>", inner(3)], "</g>"), "<line/>"],
    [group('<g class="b">', ["<rect/>", inner(3), "<text>4</text>"], "</g>"), "<line/>"],
    ["<g class=\"b\"><rect/></g>", "<line/>"],
    [group('<g class="b">', ["<rect/>"], "</g>"), group("<g>", [], "</g>"), "<line/>"],
    [group('<g class="b">', ["<rect x=\"1\"/>"], "</g>"), group("<g>", ["<path/>"], "</g>"), "<line/>"],
  ];
  let rect = null;
  for (const items of steps) {
    const keptRect = svg.querySelector("g rect");
    write(svg, items);
    const label = JSON.stringify(items.map((i) => (typeof i === "string" ? i : i.html)));
    assert.equal(svg.innerHTML, whole(items), label);
    rect = svg.querySelector("g rect");
    if (keptRect && items === steps[1]) assert.equal(rect, keptRect, "a changed text beside it leaves the rectangle alone");
    if (keptRect && items === steps[2]) assert.equal(rect, keptRect, "a change inside a nested group leaves the rest alone");
  }
});
