"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, layer, layers, rack, screen, bridgedModel, show } = require("./capacity_models");

function tiles(page) {
  return [...page.document.querySelectorAll("#stats > .stat")].map((t) => {
    const bar = t.querySelector(".meter > i");
    const note = t.querySelector(".stat-note");
    return {
      lb: t.querySelector(".lb").textContent,
      val: t.querySelector(".val").textContent,
      meter: bar ? `${bar.style.width}${bar.classList.contains("full") ? " full" : ""}` : null,
      note: note ? note.textContent : null,
    };
  });
}

function tipLines(page, id) {
  const st = page.get("state");
  const s = st.screens.find((x) => x.id === id);
  const holder = page.document.createElement("div");
  holder.innerHTML = page.get("screenTip")(s, page.get("computeLayout")(st));
  return [...holder.children].map((d) => d.textContent);
}

test("a blank model shows six empty tiles", () => {
  const page = openPage();
  assert.deepEqual(tiles(page), [
    { lb: "PGM screens", val: "0 / 8", meter: "0%", note: null },
    { lb: "Program links", val: "0 / 8", meter: "0%", note: null },
    { lb: "Layer rows", val: "0 / 8", meter: "0%", note: null },
    { lb: "Capacity cells", val: "0 / 64", meter: "0%", note: null },
    { lb: "Layers", val: "0 mixing · 0 split", meter: null, note: "All layers have preview" },
    { lb: "Aux screens", val: "0 aux · 0 layers", meter: null, note: "No aux screens" },
  ]);
  const units = [...page.document.querySelectorAll("#stats .val small")].map((s) => s.textContent);
  assert.deepEqual(units, [" / 8", " / 8", " / 8", " / 64", " mixing", " split", " aux", " layers"]);
});

test("the bridged model's tiles and its bridge line", () => {
  const page = openPage();
  show(page, bridgedModel(page));
  assert.deepEqual(tiles(page).map((t) => [t.val, t.meter, t.note]), [
    ["2 / 8", "25%", null],
    ["2 / 16", "12.5%", null],
    ["10 / 16", "62.5%", null],
    ["10 / 128", "7.8125%", null],
    ["10 mixing · 0 split", null, "All layers have preview"],
    ["0 aux · 0 layers", null, "No aux screens"],
  ]);
  assert.ok(tipLines(page, 9202).includes(
    "smart allocation — fills the available rows first, then continues this Screen through 1 core bridge of 1 link; no additional outputs are consumed"));
  assert.ok(!tipLines(page, 9201).some((l) => l.startsWith("smart allocation")));
});

test("a model without VPUs has empty meters", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.vpus = 0;
  show(page, st);
  assert.deepEqual(tiles(page).slice(0, 4).map((t) => [t.val, t.meter]),
    [["0 / 8", "0%"], ["0 / 0", "0%"], ["0 / 0", "0%"], ["0 / 0", "0%"]]);
});

test("a refused layout shows its demand against the device, full meters in green", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.screens = [screen(st, 1, [0, 1, 2, 3, 4, 5, 6, 7], layers(9))];
  show(page, st);
  assert.deepEqual(tiles(page).slice(0, 4).map((t) => [t.val, t.meter]),
    [["0 / 8", "0%"], ["8 / 8", "100% full"], ["0 / 8", "0%"], ["72 / 64", "100% full"]]);
});

test("rotation, waste, Cut & Fill and Aux notes", () => {
  const cases = [
    ["a rotated 1X1 Cap 2 output reserves the next plug", (st) => {
      Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
    }, 1, "1 rotated · 1 output plug reserved"],
    ["a rotated output in a group reserves nothing", (st) => {
      Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "2X1" });
      Object.assign(st.outputs[3], { rotationEnabled: true, rotation: "180_DEGREE" });
    }, 1, "2 rotated · 0 output plugs reserved"],
    ["a lone half layer wastes half a cell", (st) => {
      st.screens = [screen(st, 1, [0], [layer({ mode: "split" })])];
    }, 3, "0.5 wasted"],
    ["Cut & Fill with split layers", (st) => {
      st.screens = [screen(st, 1, [0], [layer({ cutFill: true }), layer({ mode: "split" }), layer({ mode: "split" })])];
    }, 4, "1 Cut & Fill ×2 · 2 without preview"],
    ["Cut & Fill without split layers", (st) => {
      st.screens = [screen(st, 1, [0], [layer({ cutFill: true })])];
    }, 4, "1 Cut & Fill ×2"],
    ["split layers only", (st) => {
      st.screens = [screen(st, 1, [0], [layer({ mode: "split" })])];
    }, 4, "1 without preview"],
    ["an Aux screen of depth 4 holds two plugs", (st) => {
      Object.assign(st.outputs[0], { role: "aux", auxLayers: [{ src: { type: "clock" }, capacity: 2 }, { src: { type: "clock" }, capacity: 2 }] });
    }, 5, "2 plugs held · no VPU cells"],
    ["an Aux screen of depth 2 holds one plug", (st) => {
      Object.assign(st.outputs[4], { role: "aux", auxLayers: [{ src: { type: "slot", cap: 2 } }] });
    }, 5, "1 plug held · no VPU cells"],
  ];
  for (const [name, build, tile, note] of cases) {
    const page = openPage();
    const st = rack(page, 1);
    build(st);
    show(page, st);
    assert.equal(tiles(page)[tile].note, note, name);
  }
});

test("the Aux tile counts aux screens and their layer capacity", () => {
  const page = openPage();
  const st = rack(page, 1);
  Object.assign(st.outputs[0], { role: "aux", auxLayers: [{ src: { type: "clock" } }, { src: { type: "slot", cap: 2 } }] });
  Object.assign(st.outputs[4], { role: "aux", auxLayers: [{ src: { type: "input", id: st.inputs[0].id } }] });
  show(page, st);
  assert.deepEqual(tiles(page)[5], { lb: "Aux screens", val: "2 aux · 4 layers", meter: null, note: "3 plugs held · no VPU cells" });
});

test("the tiles of a model handed in match the page's redraw of that model", () => {
  const page = openPage();
  const st = rack(page, 2);
  Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  Object.assign(st.outputs[4], { role: "aux", auxLayers: [{ src: { type: "slot", cap: 2 } }] });
  st.screens = [
    screen(st, 1, [0], [layer({ cutFill: true }), layer({ mode: "split" })]),
    screen(st, 2, [2], layers(9), { colorIdx: 1 }),
  ];
  // Built while the page's own model is still blank.
  page.window.__model = page.window.JSON.parse(JSON.stringify(st));
  const given = page.window.eval("statsTiles(computeLayout(window.__model), window.__model)");
  show(page, st);
  const holder = page.document.createElement("div");
  holder.innerHTML = given.html;
  holder.querySelectorAll(".meter > i").forEach((bar, i) => {
    bar.style.width = `${given.meters[i].pct}%`;
  });
  assert.equal(holder.innerHTML, page.document.getElementById("stats").innerHTML);
  assert.match(holder.textContent, /1 rotated · 1 output plug reserved.*1 aux · 2 layers/);
});

test("tooltip of a screen with regions", () => {
  const page = openPage();
  const st = rack(page, 1);
  const cap2 = { src: { type: "slot", cap: 2 }, capacity: 2 };
  const ids = st.outputs.map((o) => o.id);
  st.screens = [screen(st, 1, [0, 1, 2, 3], [layer(cap2), layer({ ...cap2, region: 1 })], {
    regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
    outRegion: { [ids[0]]: 1, [ids[1]]: 2, [ids[2]]: 1, [ids[3]]: 2 },
  })];
  show(page, st);
  assert.deepEqual(tipLines(page, 1), [
    "Screen S1",
    "outputs: Out 1 (Cap 1), Out 2 (Cap 1), Out 3 (Cap 1), Out 4 (Cap 1) = 4 program links",
    "regions: R1 (2 links) · R2 (2 links)",
    "L1 ← No bus source · Cap 2 assigned layer · Cap 2 · MIXING ×2 · R1 + R2 = 2 rows × 4 links = 8 cells",
    "L2 ← No bus source · Cap 2 assigned layer · Cap 2 · MIXING ×2 · R1 = 2 rows × 2 links = 4 cells",
    "bounding 4 × 4 · 12 cells consumed · 4 saved by regions",
  ]);
});

test("tooltip of a screen with an overflow feed, Cut & Fill and a wasted half", () => {
  const page = openPage();
  const st = rack(page, 1);
  const input = (i, opts) => layer({ src: { type: "input", id: st.inputs[i].id }, capacity: 0, mode: "split", ...opts });
  st.screens = [
    screen(st, 1, [0, 1], [layer()], { label: "  Feed  " }),
    screen(st, 2, [2], [
      layer({ src: { type: "screen", id: 1 }, capacity: 0, mode: "split" }),
      input(0, { cutFill: true }),
      input(1),
    ], { colorIdx: 1 }),
  ];
  show(page, st);
  assert.deepEqual(tipLines(page, 2), [
    "Screen S2",
    "outputs: Out 3 (Cap 1) = 1 program link",
    "L1 ← ⤿ overflow Screen Feed · Cap 2 · SPLIT ×1 = 1 row × 1 link = 1 cells",
    "L2 ← In 1 · Cap 1 · SPLIT ×1 · Cut & Fill ×2 layers = 1 row × 1 link = 1 cells",
    "L3 ← In 2 · Cap 1 · SPLIT ×1 = 0.5 rows × 1 link = 0.5 cells + ½ wasted",
    "bounding 1 × 3 · 3 cells consumed",
    "0.5 of those cells are wasted — an unpaired Cap 1 SPLIT layer allocates a whole cell and saturates half of it. Pair it with another Cap 1 SPLIT layer on this screen to reclaim it.",
    "split layers present — no preview on those",
  ]);
  assert.deepEqual(tipLines(page, 1).slice(0, 2), ["Feed · S1", "outputs: Out 1 (Cap 1), Out 2 (Cap 1) = 2 program links"]);
});

test("tooltip outputs name rotation, the reserved plug and unknown outputs", () => {
  const page = openPage();
  const st = rack(page, 1);
  Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  Object.assign(st.outputs[7], { cap: 2, rotationEnabled: true, rotation: "270_DEGREE", outputGroup: "1X1" });
  st.screens = [screen(st, 1, [0], [layer()]), screen(st, 2, [7], [layer()])];
  st.screens[1].outs.push(424242);
  st.screens.push(screen(st, 3, [], [layer()], { label: '<b>"x"</b>' }));
  show(page, st);
  assert.equal(tipLines(page, 1)[1], "outputs: Out 1 (Cap 2 · ↻ 90° · reserves Out 2) = 2 program links");
  assert.equal(tipLines(page, 2)[1], "outputs: Out 8 (Cap 2 · ↻ 270°), ? (Cap ?) = 2 program links");
  const third = tipLines(page, 3);
  assert.deepEqual(third.slice(0, 2), ['<b>"x"</b> · S3', "outputs: none = 0 program links"]);
});

// Hover: the tip follows the pointer over hover targets, and the screen glows in every panel.
function hoverPage() {
  const page = openPage();
  show(page, bridgedModel(page));
  const doc = page.document;
  const tip = doc.getElementById("tip");
  tip.getBoundingClientRect = () => ({ width: 200, height: 100, left: 0, top: 0, right: 200, bottom: 100 });
  const move = (target, clientX = 100, clientY = 100) =>
    target.dispatchEvent(new page.window.MouseEvent("pointermove", { bubbles: true, clientX, clientY }));
  const target = (id, panel = 0) => doc.querySelectorAll("#matrix .vpu-panel")[panel].querySelector(`[data-hover-screen="${id}"]`);
  const glowing = () => [...doc.querySelectorAll("#matrix g.screen-g.glow")].map((g) => g.getAttribute("data-screen-g"));
  return { page, doc, tip, move, target, glowing };
}

test("hovering a screen shows its tooltip beside the pointer and makes every span glow", () => {
  const { page, tip, move, target, glowing } = hoverPage();
  move(target(9202, 1), 300, 200);
  assert.equal(tip.style.display, "block");
  assert.equal(tip.querySelector(".t-head").textContent, "Four Rows · S2");
  assert.equal(tip.querySelector(".t-head").style.color, "rgb(6, 182, 212)");
  assert.deepEqual([tip.style.left, tip.style.top], ["314px", "214px"]);
  assert.deepEqual(glowing(), ["9202", "9202"]);

  move(target(9201), 300, 200);
  assert.equal(tip.querySelector(".t-head").textContent, "Six Rows · S1");
  assert.deepEqual(glowing(), ["9201"]);

  move(page.document.querySelector("#matrix .grid-cell"));
  assert.equal(tip.style.display, "none");
  assert.deepEqual(glowing(), []);

  move(target(9201));
  page.document.getElementById("matrix").dispatchEvent(new page.window.MouseEvent("pointerleave"));
  assert.equal(tip.style.display, "none");
  assert.deepEqual(glowing(), []);
});

test("near the bottom-right corner the tooltip opens above and left of the pointer", () => {
  const { page, tip, move, target } = hoverPage();
  const { innerWidth: w, innerHeight: h } = page.window;
  move(target(9201), w - 20, h - 20);
  assert.deepEqual([tip.style.left, tip.style.top], [`${w - 20 - 214}px`, `${h - 20 - 114}px`]);
  move(target(9201), w - 230, h - 20);
  assert.deepEqual([tip.style.left, tip.style.top], [`${w - 216}px`, `${h - 20 - 114}px`]);
});

test("the tooltip is placed by its full size, wherever it stood before", () => {
  const { page, tip, move, target } = hoverPage();
  // jsdom lays nothing out. The box is measured as the webview measures a fixed box: as wide as its
  // content up to the room right of where it stands, and taller as its text wraps narrower.
  let natural;
  tip.getBoundingClientRect = () => {
    const room = page.window.innerWidth - (parseFloat(tip.style.left) || 0);
    const width = Math.min(natural.width, Math.max(60, room));
    return { width, height: Math.ceil(natural.height * natural.width / width) };
  };
  const cases = [
    {
      name: "after the window was narrowed",
      before: { at: [700, 100], size: [280, 120] }, resize: 700,
      at: [600, 300], size: [280, 120], want: [306, 314],
    },
    {
      name: "after a narrow tooltip stood near the right edge",
      before: { at: [900, 100], size: [100, 40] },
      at: [800, 300], size: [280, 120], want: [506, 314],
    },
  ];
  for (const c of cases) {
    page.window.innerWidth = 1024;
    natural = { width: c.before.size[0], height: c.before.size[1] };
    move(target(9201), ...c.before.at);
    if (c.resize) page.window.innerWidth = c.resize;
    natural = { width: c.size[0], height: c.size[1] };
    move(target(9201), ...c.at);
    assert.deepEqual([tip.style.left, tip.style.top], c.want.map((v) => `${v}px`), c.name);
    assert.equal(tip.getBoundingClientRect().width, c.size[0], `${c.name}: it stands at its full width`);
  }
});

test("a hover target whose screen has left the model hides the tooltip", () => {
  const { page, tip, move, target, glowing } = hoverPage();
  const stale = target(9202);
  move(stale);
  assert.equal(tip.style.display, "block");
  page.window.eval("state = blankState()");
  move(stale);
  assert.equal(tip.style.display, "none");
  assert.deepEqual(glowing(), []);
});

test("each redraw replaces the hover handlers", () => {
  const { page, move, target } = hoverPage();
  page.get("render")();
  page.get("render")();
  const real = page.get("screenTip");
  let calls = 0;
  page.window.screenTip = (...args) => { calls++; return real(...args); };
  move(target(9201));
  assert.equal(calls, 1);
});

test("the tooltip stays inside the window on every side, however large it is", () => {
  const { page, tip, move, target } = hoverPage();
  const { innerWidth: w, innerHeight: h } = page.window;
  const cases = [
    // pointer, tooltip size → its top-left corner
    { at: [100, 50], size: [200, h - 60], want: [114, 8] },          // too tall below and above: held at the top
    { at: [100, h / 2], size: [200, h + 100], want: [114, 8] },      // taller than the window: from the top
    { at: [150, 100], size: [w - 20, 100], want: [8, 114] },         // too wide on both sides: held at the left
    { at: [w - 5, h - 5], size: [200, 100], want: [w - 5 - 214, h - 5 - 114] },
  ];
  for (const { at, size, want } of cases) {
    tip.getBoundingClientRect = () => ({ width: size[0], height: size[1] });
    move(target(9201), ...at);
    assert.deepEqual([tip.style.left, tip.style.top], want.map((v) => `${v}px`), JSON.stringify({ at, size }));
  }
  // Long words break and a tooltip taller than the window is cut at it.
  const css = page.document.querySelector("style").textContent;
  const rule = css.slice(css.indexOf("#tip {"), css.indexOf("}", css.indexOf("#tip {")));
  assert.match(rule, /overflow-wrap: anywhere;/);
  assert.match(rule, /max-height: calc\(100vh - 16px\);/);
});
