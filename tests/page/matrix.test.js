"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, layer, layers, rack, screen, bridgedModel, show, iso } = require("./capacity_models");

const num = (el, name) => Number(el.getAttribute(name));
const panels = (page) => [...page.document.querySelectorAll("#matrix .vpu-panel")];
const titles = (root) => [...root.querySelectorAll("title")].map((t) => t.textContent);
// Layer faces are the strips' tinted rectangles.
const faces = (root) => [...root.querySelectorAll("rect")]
  .filter((r) => (r.getAttribute("fill") || "").startsWith("rgba("))
  .map((r) => ({ x: num(r, "x"), y: num(r, "y"), w: num(r, "width"), h: num(r, "height") }));
// Program-link chips sit on the header row at y 32; their labels on the baseline 46.5.
const chipLabels = (root) => [...root.querySelectorAll('text[y="46.5"]')]
  .filter((t) => t.textContent !== "OUT").map((t) => t.textContent);
const stripLines = (root) => [...root.querySelectorAll("text")]
  .filter((t) => t.querySelector("tspan"))
  .map((t) => [...t.querySelectorAll("tspan")].map((s) => s.textContent));

test("a blank one-VPU model draws one empty panel and shows the empty note", () => {
  const page = openPage();
  const doc = page.document;
  const [panel] = panels(page);
  assert.equal(panels(page).length, 1);
  assert.equal(panel.querySelector(".vpu-name").textContent, "VPU 1");
  const stat = panel.querySelector(".vpu-stat");
  assert.equal(stat.textContent, "0/64 cells · 0/8 layer rows");
  assert.equal(stat.classList.contains("on"), false);
  const svg = panel.querySelector("svg");
  assert.equal(svg.getAttribute("viewBox"), "0 0 462 510");
  assert.equal(svg.getAttribute("preserveAspectRatio"), "xMidYMid meet");
  assert.equal(svg.getAttribute("aria-label"), "VPU 1 capacity");
  assert.equal(panel.querySelectorAll(".grid-cell").length, 64);
  assert.equal(panel.querySelectorAll('rect[y="32"]').length, 0);
  assert.equal(panel.querySelectorAll("g.screen-g").length, 0);
  assert.ok(panel.querySelector("pattern#waste0"));
  assert.equal(doc.getElementById("matrix").className, "vpu-grid single");
  assert.equal(doc.getElementById("empty-note").hidden, false);
});

test("a model without VPUs draws no panel", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.vpus = 0;
  show(page, st);
  assert.equal(panels(page).length, 0);
  assert.equal(page.document.getElementById("matrix").className, "vpu-grid");
  assert.equal(page.document.getElementById("empty-note").hidden, false);
});

test("a screen bridged onto a second VPU: cells, heads, chips, strips, marks and arrows", () => {
  const page = openPage();
  show(page, bridgedModel(page));
  const layout = page.get("computeLayout")(page.get("state"));
  assert.deepEqual({ ...page.get("usedCellsByVpu")(layout) }, { 0: 8, 1: 2 });
  assert.equal(page.document.getElementById("empty-note").hidden, true);
  assert.equal(page.document.getElementById("matrix").className, "vpu-grid");

  const [one, two] = panels(page);
  assert.equal(one.querySelector(".vpu-stat").textContent, "8/64 cells · 8/8 layer rows");
  assert.equal(two.querySelector(".vpu-stat").textContent, "2/64 cells · 2/8 layer rows");
  assert.ok(one.querySelector(".vpu-stat.on") && two.querySelector(".vpu-stat.on"));

  // VPU 1: chips 1 and 2, six strips at column 0, two strips of "Four Rows" at column 1 from half-row 12.
  assert.deepEqual(chipLabels(one), ["1", "2"]);
  const f1 = faces(one);
  assert.deepEqual(f1.filter((f) => f.x === 82).map((f) => f.y), [64, 108, 152, 196, 240, 284]);
  assert.deepEqual(f1.filter((f) => f.x === 126), [{ x: 126, y: 328, w: 40, h: 40 }, { x: 126, y: 372, w: 40, h: 40 }]);
  const [sixG, fourG] = one.querySelectorAll("g.screen-g");
  assert.equal(sixG.getAttribute("data-screen-g"), "9201");
  assert.equal(fourG.getAttribute("data-screen-g"), "9202");
  assert.ok(titles(fourG).includes("stack continues on span 2"));
  assert.ok(titles(fourG).includes(iso("Four Rows")));
  assert.equal(one.querySelectorAll("g.in-arrow").length, 8);
  assert.deepEqual([...one.querySelectorAll("g.out-arrow line")].map((l) => num(l, "x1")), [102, 146]);
  assert.equal(fourG.querySelector(".scr-outline").getAttribute("stroke-dasharray"), null);

  // VPU 2: the SPAN wrapper with chip 2 over column 8, two strips from half-row 0, a dashed outline.
  const wrapper = two.querySelector('rect[y="17"]');
  assert.equal(num(wrapper, "x"), 80);
  assert.equal(num(wrapper, "width"), 44);
  assert.equal(wrapper.getAttribute("stroke-dasharray"), "4 3");
  assert.ok([...two.querySelectorAll("text")].some((t) => t.textContent === "SPAN"));
  assert.deepEqual(chipLabels(two), ["2"]);
  assert.ok(titles(two).includes(`Span · outputs 2 · continuation capacity for ${iso("Four Rows")}'s layer stack · no additional output attached`));
  assert.deepEqual(faces(two), [{ x: 82, y: 64, w: 40, h: 40 }, { x: 82, y: 108, w: 40, h: 40 }]);
  const [cont] = two.querySelectorAll("g.screen-g");
  assert.equal(cont.getAttribute("data-screen-g"), "9202");
  assert.equal(cont.querySelector(".scr-outline").getAttribute("stroke-dasharray"), "8 5");
  assert.ok(titles(cont).includes("stack continued from span 1"));
  assert.ok(titles(cont).includes(`${iso("Four Rows")} · bridge 1 · continued capacity, no additional output`));
  assert.equal(two.querySelectorAll("g.out-arrow").length, 0);
  assert.equal(titles(one).filter((t) => t === `${iso("Out 1")} · link 1 · ${iso("Six Rows")}`).length, 1);
});

test("an output across the VPU border is split between the panels with side marks", () => {
  const page = openPage();
  const st = rack(page, 2);
  st.outputs[7].cap = 2;
  st.outputs[7].fmt = page.get("fmtOfCap")(2);
  st.screens = [screen(st, 1, [0, 1, 2, 3, 4, 5, 6], [layer()]), screen(st, 2, [7], [layer()], { colorIdx: 1 })];
  show(page, st);
  const [one, two] = panels(page);
  assert.deepEqual(chipLabels(one), ["1", "2", "3", "4", "5", "6", "7", "8"]);
  assert.deepEqual(chipLabels(two), ["8"]);
  assert.ok(titles(one).includes(`${iso("Out 8")} · links 8–9 · ${iso("S2")}`));
  const right = [...one.querySelectorAll('g[data-screen-g="2"] polygon')].find((p) => p.textContent === "continues on VPU 2");
  assert.equal(right.getAttribute("points"), "436,121 445,128 436,135");
  const left = [...two.querySelectorAll('g[data-screen-g="2"] polygon')].find((p) => p.textContent === "continues from VPU 1");
  assert.equal(left.getAttribute("points"), "76,121 67,128 76,135");
  assert.equal(two.querySelectorAll("g.out-arrow").length, 1);
});

test("region strips stay in the panel that holds their columns", () => {
  const page = openPage();
  const st = rack(page, 2);
  const ids = st.outputs.map((o) => o.id);
  st.screens = [
    screen(st, 1, [0, 1, 2, 3, 4, 5], []),
    screen(st, 2, [6, 7, 8, 9], [layer({ region: 1 }), layer({ region: 2 })], {
      regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
      outRegion: { [ids[6]]: 1, [ids[7]]: 1, [ids[8]]: 2, [ids[9]]: 2 },
    }),
  ];
  show(page, st);
  const [one, two] = panels(page);
  assert.deepEqual(faces(one), [{ x: 346, y: 64, w: 84, h: 40 }]);
  assert.deepEqual(faces(two), [{ x: 82, y: 64, w: 84, h: 40 }]);
});

test("chip labels fit the chip's width", () => {
  const page = openPage();
  const bubble = page.get("outputBubble");
  const label = (width, name, plug, rotated) => {
    const holder = page.document.createElementNS("http://www.w3.org/2000/svg", "g");
    holder.innerHTML = bubble(80, width, 32, "#3B82F6", name, plug, rotated);
    const text = holder.querySelector("text");
    return text ? text.textContent : null;
  };
  const name = "LED Wall Left Side";
  for (const [width, rotated, expected] of [
    [88, false, "LED Wall Le…"],
    [88, true, "LED Wall… ↻"],
    [132, false, "LED Wall Left Side"],
    [132, true, "LED Wall Left Si… ↻"],
    [62, false, "LED Wal…"],
    [61, false, "3"],
    [44, false, "3"],
    [44, true, "3 ↻"],
    [34, false, "3"],
    [33, false, null],
    [22, true, null],
  ]) {
    assert.equal(label(width, name, 3, rotated), expected, `${width} ${rotated}`);
  }
  assert.equal(label(88, "Wall  Left Side X", 1, false), "Wall  Left…", "the cut keeps inner blanks");
  assert.equal(label(88, "Wall Left  Side X", 1, false), "Wall Left…", "trailing blanks before the ellipsis go");
});

test("a rotated two-link output shows its fitted name and rotation in the header", () => {
  const page = openPage();
  const st = rack(page, 1);
  Object.assign(st.outputs[0], { cap: 2, label: "LED Wall Left Side", rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  st.screens = [screen(st, 5, [0], [layer()], { label: "Wall" })];
  show(page, st);
  const [panel] = panels(page);
  assert.deepEqual(chipLabels(panel), ["LED Wall… ↻"]);
  assert.ok(titles(panel).includes(`${iso("LED Wall Left Side")} · links 1–2 · ${iso("Wall")} · rotation 90° · reserves the next physical output plug`));
});

test("strip labels follow the strip's width and height", () => {
  const page = openPage();
  const st = rack(page, 1);
  const split = { mode: "split" };
  const cap2CutFill = { src: { type: "slot", cap: 2 }, capacity: 2, cutFill: true };
  st.screens = [
    screen(st, 1, [0, 1], [layer()]),
    screen(st, 2, [2, 3, 4], [layer(split)], { colorIdx: 1 }),
    screen(st, 3, [5, 6, 7], [layer(cap2CutFill)], { colorIdx: 2 }),
  ];
  show(page, st);
  const [panel] = panels(page);
  const [two, threeHalf, threeTall] = [...panel.querySelectorAll("g.screen-g")].map(stripLines);
  assert.deepEqual(two, [["L1"]]);
  assert.deepEqual(threeHalf, [["L1 · Cap: 1", "Type: Split"]]);
  assert.deepEqual(threeTall, [["L1", "Cap: 2", "Type: Mix · C+F×2"]]);
  const tall = panel.querySelectorAll("g.screen-g")[2].querySelector("text");
  assert.equal(tall.getAttribute("font-size"), "11.5");
  assert.equal(tall.querySelector("title").textContent,
    "L1 · Cap: 2 · Type: Mix · C+F×2 · Cut & Fill reserves two same-capacity layers");
  const small = panel.querySelectorAll("g.screen-g")[1].querySelector("text");
  assert.equal(small.getAttribute("font-size"), "9.5");
  // The second screen starts below the first one's row (one row cursor per VPU): two lines 11.5 px
  // apart, centred on the half-row at y 106, the first baseline at 117 − 5.75 + 0.34 × 9.5.
  assert.deepEqual([...small.querySelectorAll("tspan")].map((t) => num(t, "y")), [114.48, 125.98]);
});

test("a lone half layer is hatched, and says so where there is room", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.screens = [
    screen(st, 1, [0], [layer({ mode: "split" })]),
    screen(st, 2, [1, 2], [layer({ mode: "split" })], { colorIdx: 1 }),
  ];
  show(page, st);
  const groups = panels(page)[0].querySelectorAll("g.screen-g");
  const waste = (g) => [...g.querySelectorAll('rect[fill="url(#waste0)"]')];
  const words = (g) => [...g.querySelectorAll("text")].filter((t) => t.textContent === "½ WASTED").length;
  assert.equal(waste(groups[0]).length, 1);
  assert.deepEqual([num(waste(groups[0])[0], "y"), num(waste(groups[0])[0], "height")], [86, 18]);
  assert.equal(words(groups[0]), 0);
  assert.equal(waste(groups[1]).length, 1);
  assert.equal(words(groups[1]), 1);
});

test("a screen with regions bridged onto a second span outlines its regions there without badges", () => {
  const page = openPage();
  const st = rack(page, 2);
  const cap2 = { src: { type: "slot", cap: 2 }, capacity: 2 };
  st.screens = [
    screen(st, 1, [0], layers(6)),
    screen(st, 2, [1, 2], [layer(cap2), layer({ regions: [1] })], {
      colorIdx: 1,
      regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
      outRegion: { [st.outputs[1].id]: 1, [st.outputs[2].id]: 2 },
    }),
  ];
  show(page, st);
  const outlines = (g) => [...g.querySelectorAll('rect[stroke-dasharray="3 4"]')]
    .map((r) => [num(r, "x"), num(r, "y"), num(r, "width"), num(r, "height")]);
  const badges = (g) => [...g.querySelectorAll("text")].filter((t) => /^R\d+$/.test(t.textContent)).map((t) => t.textContent);
  const [one, two] = panels(page);
  const first = one.querySelector('g[data-screen-g="2"]');
  const cont = two.querySelector('g[data-screen-g="2"]');
  assert.deepEqual(badges(first), ["R1", "R2"]);
  assert.deepEqual(outlines(first), [[128, 330, 36, 80], [172, 330, 36, 80]]);
  assert.deepEqual(badges(cont), []);
  assert.deepEqual(outlines(cont), [[84, 66, 36, 36]]);
  assert.deepEqual(faces(cont), [{ x: 82, y: 64, w: 40, h: 40 }]);
});

test("a screen without layers shows its badge and output arrows only", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.screens = [screen(st, 7, [0, 1], [])];
  show(page, st);
  const g = panels(page)[0].querySelector("g.screen-g");
  assert.ok(g.querySelector("circle"));
  assert.equal(g.querySelectorAll("g.out-arrow").length, 2);
  assert.equal(faces(g).length, 0);
  assert.equal(g.querySelector(".scr-outline"), null);
  assert.equal(g.querySelector("[data-hover-screen]"), null);
});

test("names from the model appear as text, never as markup", () => {
  const page = openPage();
  const evil = '<img src=x onerror=alert(1)>"&';
  const st = rack(page, 1);
  st.outputs[0].label = evil;
  st.outputs[0].cap = 2;
  st.screens = [screen(st, 1, [0], [layer({ src: { type: "input", id: st.inputs[0].id }, capacity: 0 })], { label: evil })];
  st.inputs[0].label = evil;
  st.screens.push(screen(st, 2, [2], [layer({ src: { type: "screen", id: 1 }, capacity: 0, mode: "split" })], { colorIdx: 1 }));
  show(page, st);
  const doc = page.document;
  assert.equal(doc.querySelectorAll("img").length, 0);
  const all = titles(doc.getElementById("matrix"));
  assert.ok(all.includes(`${iso(evil)} · links 1–2 · ${iso(evil)}`));
  assert.ok(all.includes(`overflow feed from ${iso(`Screen ${evil}`)} — SPLIT only`));
  assert.ok(all.includes(iso(evil)));
});

test("every title sits inside the element it names, never on the panel itself", () => {
  const page = openPage();
  show(page, bridgedModel(page));
  for (const svg of page.document.querySelectorAll("#matrix svg")) {
    assert.equal(svg.querySelectorAll(":scope > title").length, 0);
  }
  // A chip's title is the first child of the chip's own group, beside that chip's shapes only.
  const chips = [...page.document.querySelectorAll("#matrix g.link-chip")];
  assert.deepEqual(chips.map((g) => [g.firstElementChild.tagName, g.firstElementChild.textContent, g.querySelectorAll("rect").length]), [
    ["title", `${iso("Out 1")} · link 1 · ${iso("Six Rows")}`, 1],
    ["title", `${iso("Out 2")} · link 2 · ${iso("Four Rows")}`, 1],
    ["title", `Span · outputs 2 · continuation capacity for ${iso("Four Rows")}'s layer stack · no additional output attached`, 2],
  ]);
  assert.equal(page.document.querySelector("#matrix .grid-cell").closest("g"), null, "an empty cell has no title above it");
});

test("device texts are isolated wherever they meet the program's own text", () => {
  const page = openPage();
  const rlo = "\u202EWall Left";
  // In plain-text titles the override is closed inside the isolate.
  const rloTitle = "\u200E\u2068\u202EWall Left\u202C\u2069";
  const st = rack(page, 1);
  Object.assign(st.outputs[0], { cap: 2, label: rlo });
  st.inputs[0].label = rlo;
  st.screens = [screen(st, 1, [0], [layer({ src: { type: "input", id: st.inputs[0].id }, capacity: 0 })], { label: rlo })];
  show(page, st);
  const doc = page.document;
  // Matrix: the chip's name and the native titles.
  const chip = doc.querySelector("#matrix g.link-chip text");
  assert.equal(chip.querySelector("tspan.bidi").textContent, rlo);
  assert.equal(doc.querySelector("#matrix g.link-chip title").textContent, `${rloTitle} · links 1–2 · ${rloTitle}`);
  assert.ok(titles(doc.getElementById("matrix")).includes(rloTitle), "the badge's title");
  // Tooltip: the label, the output and the layer source each in their own bdi.
  const holder = doc.createElement("div");
  holder.innerHTML = page.get("screenTip")(page.get("state").screens[0], page.get("computeLayout")(page.get("state")));
  assert.deepEqual([...holder.querySelectorAll("bdi")].map((b) => b.textContent), [rlo, rlo, rlo]);
  assert.equal(holder.querySelector(".t-head bdi + .t-tag").textContent, " · S1");
  // Widget: the chip's name and its title.
  const widgetChip = doc.querySelector(".widget-screen-chip");
  assert.equal(widgetChip.querySelector("strong > bdi").textContent, rlo);
  assert.equal(widgetChip.title, `Program Screen ${rloTitle} · Out 1`);
  // The page's style isolates SVG tspans marked as device text.
  assert.match(page.window.document.querySelector("style").textContent, /\.bidi\s*\{\s*unicode-bidi:\s*isolate;/);
});

test("region tags are isolated in the badges, the strips' type lines and titles, and the tooltip", () => {
  const page = openPage();
  const st = rack(page, 1);
  const ids = st.outputs.map((o) => o.id);
  // Regions 1 and 32 of three links each, wide enough for every strip to show its type line; L1
  // lies on region 32 alone, L2 on both.
  st.screens = [screen(st, 1, [0, 1, 2, 3, 4, 5], [layer({ region: 32 }), layer()], {
    regions: [{ id: 1, key: 1 }, { id: 32, key: 32 }],
    outRegion: Object.fromEntries(ids.slice(0, 6).map((id, i) => [id, i < 3 ? 1 : 32])),
  })];
  show(page, st);
  const g = page.document.querySelector('#matrix g.screen-g[data-screen-g="1"]');
  const text = (el) => el.textContent;
  assert.deepEqual([...g.querySelectorAll("text > tspan.bidi")].map(text), ["R1", "R32"], "the region badges");
  const typeLines = [...g.querySelectorAll("text > tspan")].filter((line) => line.textContent.startsWith("Type:"));
  assert.deepEqual(typeLines.map((line) => [line.textContent, line.querySelector("tspan.bidi")?.textContent]),
    [["Type: Mix · R1", "R1"], ["Type: Mix · R32", "R32"], ["Type: Mix · R32", "R32"]]);
  assert.deepEqual([...g.querySelectorAll("text > title")].map(text).sort(), [
    `L1 · Cap: 1 · Type: Mix · ${iso("R32")}`, `L2 · Cap: 1 · Type: Mix · ${iso("R1")}`, `L2 · Cap: 1 · Type: Mix · ${iso("R32")}`,
  ]);

  const holder = page.document.createElement("div");
  holder.innerHTML = page.get("screenTip")(page.get("state").screens[0], page.get("computeLayout")(page.get("state")));
  const source = "No bus source · Cap 1 assigned layer";
  assert.deepEqual([...holder.querySelectorAll(".t-sub")].map((line) => [...line.querySelectorAll("bdi")].map(text)), [
    ["R1", "R32"],
    [source, "R32"],
    [source, "R1", "R32"],
  ]);
});
