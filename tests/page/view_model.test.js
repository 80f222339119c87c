"use strict";
// The views draw the model they are handed: drawn from a model passed in while the page holds another,
// each writes exactly what the page's redraw writes when that model is its own.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, layer, layers, rack, screen, show, slotLayer } = require("./capacity_models");

// Three VPUs with something on each that a view reads from the model: an aux output cannibalizing
// two plugs, a rotated output reserving the next plug and a rotated aux output, a screen on two
// outputs, one bridged over several spans, one with regions and its own tag, an overflow feed, and
// more output slots than output records.
function richModel(page) {
  const st = rack(page, 3);
  st.outSlots += 4;
  Object.assign(st.outputs[0], { role: "aux", auxLabel: "Foyer", auxLayers: [slotLayer(2), slotLayer(2), slotLayer(2)] });
  Object.assign(st.outputs[4], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  Object.assign(st.outputs[6], { role: "aux", cap: 2, rotationEnabled: true, rotation: "90", auxLayers: [slotLayer(1)] });
  const ids = st.outputs.map((o) => o.id);
  st.screens = [
    screen(st, 1, [3, 4], [layer({ cutFill: true }), layer({ mode: "split" })], { label: "Main" }),
    screen(st, 2, [13], layers(12), { label: "Side", colorIdx: 2 }),
    screen(st, 4, [8, 9, 10, 11], [layer(slotLayer(2)), layer({ ...slotLayer(2), region: 1 }), layer({ mode: "split" })], {
      colorIdx: 3, tag: "S9", regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
      outRegion: { [ids[8]]: 1, [ids[9]]: 2, [ids[10]]: 1, [ids[11]]: 2 },
    }),
    screen(st, 5, [14], [layer({ src: { type: "screen", id: 2 }, mode: "split" }), layer({ mode: "split" })], { colorIdx: 4 }),
  ];
  return st;
}

// Refused: the rotation of the rack's last output would reserve a plug the rack does not have.
function lastPlugRotatedModel(page) {
  const st = rack(page, 3);
  Object.assign(st.outputs[23], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  st.screens = [screen(st, 1, [23], [layer()], { label: "Last" })];
  return st;
}

const MODELS = { "three VPUs in use": richModel, "a refused last-plug rotation": lastPlugRotatedModel };

const markup = (sel) => (page) => page.document.querySelector(sel).outerHTML;

// The tooltip and glow of every hover target in the matrix, in document order.
function hoverAll(page) {
  const tip = page.document.getElementById("tip");
  tip.getBoundingClientRect = () => ({ width: 200, height: 100 });
  return [...page.document.querySelectorAll("#matrix [data-hover-screen]")].map((target) => {
    target.dispatchEvent(new page.window.MouseEvent("pointermove", { bubbles: true, clientX: 40, clientY: 40 }));
    const glow = [...page.document.querySelectorAll("#matrix g.glow")].map((g) => g.getAttribute("data-screen-g"));
    return `${tip.style.display} ${tip.querySelector(".t-head")?.style.color} ${glow} ${tip.innerHTML}`;
  });
}

// given: an expression that draws from M (the model passed in) and L (its layout); either own, the
// same drawn from the page's own model, whose results are compared, or read, what the view wrote.
const VIEWS = [
  { view: "matrix", given: "renderMatrix(L, M)", read: markup("#matrix") },
  { view: "statistics tiles with their meters' widths", given: "renderStats(L, M)", read: markup("#stats") },
  { view: "widget, both views", given: "renderWidget(L, M)", read: markup(".widget-card") },
  { view: "capacity overview", given: "widgetCapacityOverview(L, M)", own: "widgetCapacityOverview(computeLayout(state))" },
  { view: "tooltips", given: "M.screens.map((s) => screenTip(s, L, M))", own: "state.screens.map((s) => screenTip(s, computeLayout(state)))" },
  { view: "tooltips without a layout", given: "M.screens.map((s) => screenTip(s, undefined, M))", own: "state.screens.map((s) => screenTip(s))" },
  { view: "screens' output positions", given: "M.screens.map((s) => widgetScreenOutputs(s, M).join())", own: "state.screens.map((s) => widgetScreenOutputs(s).join())" },
  { view: "hover", given: "renderMatrix(L, M), bindHover(L, () => M)", read: hoverAll },
];

// Arrays from the page's realm, compared as this realm's.
const plain = (v) => (typeof v === "string" ? v : [...v]);

// The page's own model while a view draws the one passed in: the blank one of a page just opened
// (one VPU, fewer outputs), or a larger rack already drawn (more VPUs and outputs).
const OWN_MODELS = {
  blank: () => {},
  "larger rack": (page) => show(page, rack(page, 4)),
};

test("every view draws the model it is handed, not the page's", () => {
  const full = openPage();
  show(full, richModel(full));
  assert.equal(full.get("computeLayout(state).problems.join()"), "", "the first model is drawn in full");
  for (const [modelName, model] of Object.entries(MODELS)) {
    const page = openPage();
    show(page, model(page));
    for (const { view, given, own, read } of VIEWS) {
      const expected = own ? page.window.eval(own) : read(page);
      for (const [ownName, showOwn] of Object.entries(OWN_MODELS)) {
        const passed = openPage();
        showOwn(passed);
        passed.window.__model = passed.window.JSON.parse(JSON.stringify(model(passed)));
        const result = passed.window.eval(`(() => { const M = window.__model, L = computeLayout(M); return (${given}); })()`);
        assert.deepEqual(plain(own ? result : read(passed)), plain(expected), `${view}: ${modelName}, the page's own model ${ownName}`);
      }
    }
  }
});
