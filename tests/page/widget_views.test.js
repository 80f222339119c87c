"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, rack, screen, layer, layers, show, bridgedModel, slotLayer, iso } = require("./capacity_models");
const { widgetHost, widgetPage, settle, resizeFollowsHost } = require("./widget_fixtures");

const attrs = (el, names) => names.map((n) => el.getAttribute(n));
const maps = (page) => [...page.document.querySelectorAll("#widget-vpus .widget-map")];
const sum = (list) => list.reduce((a, b) => a + b, 0);
const fillWidths = (meter) => [...meter.querySelectorAll(".widget-meter-fill")].map((r) => Number(r.getAttribute("width")));

// Outputs by who holds them on one VPU (two cards of four plugs):
// 0 aux of capacity 6, cannibalizing plugs 1 and 2; 3 and 4 claimed by screens (4 by two); 4 rotated, reserving 5;
// 6 an aux output rotated, reserving 7.
function heldPlugsModel(page) {
  const st = rack(page, 1);
  Object.assign(st.outputs[0], { role: "aux", auxLabel: "Foyer", auxLayers: [slotLayer(2), slotLayer(2), slotLayer(2)] });
  Object.assign(st.outputs[4], { cap: 2, rotationEnabled: true, rotation: "90" });
  Object.assign(st.outputs[6], { role: "aux", cap: 2, rotationEnabled: true, rotation: "90", auxLayers: [slotLayer(1)] });
  st.screens = [
    screen(st, 1, [3, 4], [layer()], { label: "Main" }),
    screen(st, 2, [4], [layer()], { label: "Side", colorIdx: 2 }),
    screen(st, 3, [], [], { label: "Spare", colorIdx: 11 }),
  ];
  st.screens[1].outs.push(987654);  // names no output
  return st;
}

test("the widget shows the offline overlay and an orange rail unless the connection is ready", () => {
  const page = openPage();
  const doc = page.document;
  const card = doc.querySelector(".widget-card");
  const overlay = doc.getElementById("widget-offline");
  const redraw = (status) => page.window.eval(`liveLink.status = ${JSON.stringify(status)}; render();`);
  for (const status of ["idle", "connecting", "error", "ready"]) {
    redraw(status);
    const live = status === "ready";
    assert.equal(card.classList.contains("offline"), !live, status);
    assert.equal(overlay.hidden, live, status);
  }
  redraw("error");
  assert.equal(overlay.textContent, "Connection offline");
  assert.deepEqual(attrs(overlay, ["role", "aria-live"]), ["status", "polite"]);
  const rail = doc.querySelector(".widget-rail");
  assert.ok(!overlay.contains(rail));
  assert.deepEqual([...rail.querySelectorAll("button")].map((b) => [b.getAttribute("data-act"), b.disabled]),
    [["widget-exit", false], ["widget-view-prev", false], ["widget-view-next", false]]);
  assert.deepEqual(attrs(rail.querySelector(".widget-exit"), ["title", "aria-label"]), ["Open full view", "Open full Ondrel view"]);
  assert.equal(rail.querySelector(".widget-exit").textContent, "↗");
});

test("the grid view draws one card per VPU with its used cells and its map", () => {
  const page = openPage();
  const doc = page.document;
  const grid = doc.getElementById("widget-vpus");
  show(page, bridgedModel(page));
  const cards = [...grid.children];
  assert.equal(grid.style.gridTemplateColumns, "repeat(2, minmax(0,1fr))");
  assert.deepEqual(cards.map((c) => c.querySelector(".widget-vpu-name").textContent), ["VPU 1", "VPU 2"]);
  assert.deepEqual(cards.map((c) => c.querySelector(".widget-vpu-count").textContent), ["8 / 64", "2 / 64"]);
  assert.deepEqual(cards.map((c) => c.querySelector(".widget-map").getAttribute("aria-label")),
    ["VPU 1 occupancy map", "VPU 2 occupancy map"]);
  for (const c of cards) {
    assert.equal(c.tagName, "ARTICLE");
    for (const el of [c, ...c.querySelectorAll(".widget-vpu-head, .widget-vpu-name, .widget-vpu-count")]) {
      assert.ok(el.hasAttribute("data-platform-drag-region"), el.className);
    }
    assert.equal(c.querySelectorAll(".widget-cell-empty").length, 64);
  }
  assert.equal(doc.querySelectorAll(".widget-live, .widget-meter, .widget-allocation-shine, .widget-map filter").length, 0);

  const none = rack(page, 1);
  none.vpus = 0;
  show(page, none);
  assert.equal(grid.children.length, 0);
  assert.equal(grid.style.gridTemplateColumns, "repeat(1, minmax(0,1fr))");
});

test("a map draws faces by layer parity, mix lines, waste and the screen outline in map units", () => {
  const page = openPage();
  const st = rack(page, 1);
  st.screens = [screen(st, 1, [0], [layer(), layer({ mode: "split" })])];
  show(page, st);
  const map = maps(page)[0];
  const group = map.querySelector("g.widget-allocation");
  assert.equal(group.getAttribute("class"), "widget-allocation screen-0");
  const box = ["x", "y", "width", "height"];
  assert.deepEqual([...group.querySelectorAll(".widget-allocation-face")].map((r) => [...attrs(r, box), r.getAttribute("fill")]),
    [["1", "1", "8", "8", "rgba(59,130,246,0.24)"], ["1", "11", "8", "3", "rgba(59,130,246,0.42)"]]);
  assert.deepEqual([...group.querySelectorAll(".widget-allocation-mix")].map((l) => attrs(l, ["x1", "y1", "x2", "y2"])),
    [["2.4", "5", "7.6", "5"]]);
  assert.deepEqual([...map.querySelectorAll(".widget-waste")].map((r) => attrs(r, box)), [["1", "16", "8", "3"]]);
  const outline = map.querySelector(".widget-screen-outline");
  assert.deepEqual(attrs(outline, [...box, "rx", "stroke"]), ["1", "1", "8", "18", "2.4", "#3B82F6"]);

  show(page, rack(page, 1));
  assert.equal(maps(page)[0].querySelectorAll(".widget-allocation-face, .widget-screen-outline").length, 0);
});

test("a bridged screen is outlined solid where it starts and dashed on the next VPU", () => {
  const page = openPage();
  show(page, bridgedModel(page));
  const [one, two] = maps(page);
  const outlines = (m) => [...m.querySelectorAll(".widget-screen-outline")].map((r) => [r.getAttribute("class"), r.getAttribute("stroke")]);
  assert.deepEqual(outlines(one), [["widget-screen-outline", "#3B82F6"], ["widget-screen-outline", "#06B6D4"]]);
  assert.deepEqual(outlines(two), [["widget-screen-outline bridge", "#06B6D4"]]);
  const accents = page.get("ACCENTS");
  for (const m of [one, two]) {
    for (const face of m.querySelectorAll(".widget-allocation-face")) {
      assert.match(face.getAttribute("fill"), /^rgba\(\d+,\d+,\d+,0\.(24|42)\)$/);
    }
    for (const o of m.querySelectorAll(".widget-screen-outline")) assert.ok(accents.includes(o.getAttribute("stroke")));
  }
});

test("regions are outlined over the rows they hold on each span of the screen", () => {
  const page = openPage();
  const st = rack(page, 2);
  st.screens = [
    screen(st, 1, [0], layers(6)),
    screen(st, 2, [1, 2], [layer(slotLayer(2)), layer({ regions: [1] })], {
      colorIdx: 1,
      regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
      outRegion: { [st.outputs[1].id]: 1, [st.outputs[2].id]: 2 },
    }),
  ];
  show(page, st);
  const [one, two] = maps(page);
  const regions = (m) => [...m.querySelectorAll(".widget-region-outline")].map((r) => attrs(r, ["x", "y", "width", "height", "rx"]));
  assert.deepEqual(regions(one), [["11.9", "61.9", "6.2", "16.2", "1.7"], ["21.9", "61.9", "6.2", "16.2", "1.7"]]);
  assert.deepEqual(regions(two), [["1.9", "1.9", "6.2", "6.2", "1.7"]]);
});

test("the output budget counts plugs by who holds them", () => {
  const page = openPage();
  show(page, heldPlugsModel(page));
  const budget = page.window.eval("JSON.stringify(widgetOutputBudget(), (k, v) => v instanceof Map ? [...v] : v)");
  assert.equal(budget, JSON.stringify({
    total: 8, program: 3, programAssigned: 2, aux: 5, cannibalized: 2, rotationReserved: 2, free: 0,
    disabled: [[1, 0], [2, 0]], rotationDisabled: [[5, 4], [7, 6]],
  }));
  // More slots than output records count too; nothing claimed leaves every plug free.
  const st = rack(page, 1);
  st.outSlots = 12;
  show(page, st);
  assert.equal(page.get("JSON.stringify([widgetOutputBudget().total, widgetOutputBudget().free])"), "[12,12]");
  st.outSlots = "many";
  show(page, st);
  assert.equal(page.get("widgetOutputBudget().total"), 8);
});

test("the capacity view shows both meters and one chip per screen and aux screen", () => {
  const page = openPage();
  const doc = page.document;
  show(page, heldPlugsModel(page));
  const view = doc.getElementById("widget-overview");
  const rows = view.querySelectorAll(".widget-resource-row");
  assert.equal(rows.length, 2);
  assert.match(rows[0].textContent, /^OUTPUTS/);
  assert.match(rows[1].textContent, /^LAYERS/);
  assert.equal(rows[0].querySelector(".widget-resource-value").textContent, "8 / 8 · 0 free");

  const outputs = doc.getElementById("widget-output-meter");
  assert.equal(outputs.getAttribute("aria-label"), "8 of 8 outputs occupied; 0 free");
  assert.deepEqual([...outputs.querySelectorAll(".widget-meter-fill")].map((r) => [r.getAttribute("class"), r.getAttribute("fill"), r.getAttribute("width"), r.getAttribute("data-value"), r.textContent]), [
    ["widget-meter-fill out-pgm", "#3B82F6", "375", "3", "2 physical outputs assigned to Program Screens + 2 plugs reserved by rotation"],
    ["widget-meter-fill out-aux", "#EA580C", "625", "5", "5 outputs held by Aux Screens, including 2 cannibalized plugs"],
  ]);

  const chips = [...view.querySelectorAll(".widget-screen-chip")];
  assert.deepEqual(chips.map((c) => [c.className, c.title, c.querySelector("strong").textContent, c.querySelector("small").textContent]), [
    ["widget-screen-chip screen-0", `Program Screen ${iso("Main")} · Out 4, 5`, "Main", "Out 4, 5"],
    ["widget-screen-chip screen-2", `Program Screen ${iso("Side")} · Out 5`, "Side", "Out 5"],
    ["widget-screen-chip screen-3", `Program Screen ${iso("Spare")} · No outputs`, "Spare", "No outputs"],
    ["widget-screen-chip aux", `Aux Screen ${iso("Foyer")} · Out 1, 2, 3 · 2 cannibalized`, "Foyer", "Out 1, 2, 3"],
    ["widget-screen-chip aux", `Aux Screen ${iso("A2")} · Out 7`, "A2", "Out 7"],
  ]);
  assert.equal(view.querySelector(".widget-screens-head").textContent, "SCREENS3 PGM · 2 AUX");
  assert.equal(view.querySelector(".widget-overview-total").textContent, "5 active screens");
  assert.equal(view.querySelector(".widget-overview-head > span").textContent, "Master capacity");
});

test("the meters fill in proportion, singular counts lose their s, and an empty model says so", () => {
  const page = openPage();
  const doc = page.document;
  const st = rack(page, 2);
  Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, rotation: "90" });
  Object.assign(st.outputs[4], { role: "aux", auxLayers: [slotLayer(1)] });
  st.screens = [screen(st, 1, [0], layers(3), { label: "Solo", colorIdx: 9 })];
  show(page, st);
  const layout = page.get("computeLayout(state)");
  const outputs = doc.getElementById("widget-output-meter");
  const layerMeter = doc.getElementById("widget-layer-meter");
  assert.deepEqual([...outputs.querySelectorAll("title")].map((t) => t.textContent), [
    "1 physical output assigned to Program Screens + 1 plug reserved by rotation",
    "1 output held by Aux Screens, including 0 cannibalized plugs",
  ]);
  assert.ok(Math.abs(sum(fillWidths(outputs)) - (3 / 16) * 1000) < 1e-9);
  assert.ok(Math.abs(sum(fillWidths(layerMeter)) - (layout.demandCells / layout.totalCells) * 1000) < 1e-9);
  const [fill] = layerMeter.querySelectorAll(".widget-meter-fill");
  assert.deepEqual(attrs(fill, ["class", "fill"]), ["widget-meter-fill screen-1", "#06B6D4"]);
  assert.equal(fill.textContent, `${iso("Solo")}: ${layout.demandCells * 2} Cap 1 split layer units`);
  assert.equal(layerMeter.getAttribute("aria-label"), `${layout.demandCells * 2} of 256 Cap 1 split layer units allocated; ${256 - layout.demandCells * 2} free`);
  assert.equal(doc.querySelector(".widget-overview-total").textContent, "2 active screens");

  st.outputs[4].role = "pgm";
  show(page, st);
  assert.equal(doc.querySelector(".widget-overview-total").textContent, "1 active screen");

  const blank = rack(page, 1);
  blank.vpus = 0;
  show(page, blank);
  assert.equal(doc.querySelectorAll(".widget-meter-fill").length, 0);
  assert.equal(doc.getElementById("widget-layer-meter").getAttribute("aria-label"), "0 of 0 Cap 1 split layer units allocated; 0 free");
  assert.equal(doc.querySelector(".widget-screen-grid").innerHTML, '<span class="widget-screen-empty">No active screens</span>');
  assert.equal(doc.querySelector(".widget-screens-head").textContent, "SCREENS0 PGM · 0 AUX");
});

test("a meter lays its segments end to end and never beyond its track", () => {
  const page = openPage();
  const meter = page.get("widgetResourceMeter");
  const holder = page.document.createElement("div");
  const draw = (segments, total, label = "L") => {
    holder.innerHTML = meter("m", segments, total, label);
    return [...holder.querySelectorAll(".widget-meter-fill")].map((r) => [r.getAttribute("x"), r.getAttribute("width")]);
  };
  const seg = (value, kind = "k") => ({ kind, color: "#111111", value, title: "t" });
  assert.deepEqual(draw([seg(1), seg(0), seg(3)], 8), [["0", "125"], ["125", "375"]]);
  assert.deepEqual(draw([seg(6), seg(6), seg(6)], 8), [["0", "750"], ["750", "250"]]);
  assert.deepEqual(draw([seg(5)], 0), []);
  draw([{ kind: "k", color: "#111111", value: 1, title: '<b>"x"</b>' }], 1, 'a <i>&</i> "b"');
  const svg = holder.querySelector("svg");
  assert.deepEqual(attrs(svg, ["id", "class", "role", "aria-label", "preserveAspectRatio", "viewBox"]),
    ["m", "widget-resource-track", "img", 'a <i>&</i> "b"', "none", "0 0 1000 20"]);
  assert.equal(svg.querySelector("title").textContent, '<b>"x"</b>');
  assert.equal(svg.querySelector("clipPath").id, "m-clip");
  assert.equal(svg.querySelector("g").getAttribute("clip-path"), "url(#m-clip)");
  assert.deepEqual(attrs(svg.querySelector(".widget-meter-bg"), ["x", "y", "width", "height", "rx"]), [".5", ".5", "999", "19", "7"]);
});

test("names reach the widget as text, never as markup", () => {
  const page = openPage();
  const evil = '<img src=x onerror=alert(1)>"&';
  const st = rack(page, 1);
  st.outputs[5].role = "aux";
  st.outputs[5].auxLabel = evil;
  st.screens = [screen(st, 1, [0], [layer()], { label: evil })];
  show(page, st);
  const view = page.document.getElementById("widget-overview");
  assert.equal(view.querySelectorAll("img").length, 0);
  assert.deepEqual([...view.querySelectorAll(".widget-screen-chip strong")].map((s) => s.textContent), [evil, evil]);
  assert.equal(view.querySelector(".widget-screen-chip").title, `Program Screen ${iso(evil)} · Out 1`);
});

test("switching views redraws, shows one view and resizes the widget window to it", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  resizeFollowsHost(host, page);
  const doc = page.document;
  show(page, rack(page, 2));
  page.fn("setAppView")("capacity");
  await page.fn("setWidgetMode")(true);

  await page.fn("setWidgetView")("capacity");
  assert.equal(page.get("widgetView"), "capacity");
  assert.equal(doc.getElementById("widget-overview").hidden, false);
  assert.equal(doc.getElementById("widget-vpus").hidden, true);
  assert.equal(doc.querySelector(".widget-card").getAttribute("data-widget-view"), "capacity");
  assert.deepEqual(page.invokes("resize_widget").map((e) => e[2]), [{ width: 506, height: 190 }]);

  doc.querySelector('[data-act="widget-view-prev"]').click();
  await settle();
  assert.equal(page.get("widgetView"), "grid");
  await page.get("widgetResizeQueue");
  assert.deepEqual(page.invokes("resize_widget").map((e) => e[2]), [{ width: 506, height: 190 }, { width: 353, height: 190 }]);
  assert.equal(doc.getElementById("widget-vpus").hidden, false);

  await page.fn("setWidgetView")("anything else");
  assert.equal(page.get("widgetView"), "grid");
  // The view is kept when widget mode is left and entered again.
  await page.fn("setWidgetView")("capacity");
  await page.fn("setWidgetMode")(false);
  await page.fn("setWidgetMode")(true);
  assert.equal(page.get("widgetView"), "capacity");
  assert.deepEqual(page.invokes("set_widget_mode").at(-1)[2], { enabled: true, x: 1398, y: 834, width: 506, height: 190 });
});
