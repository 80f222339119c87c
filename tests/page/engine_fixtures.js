// Shared by the engine tests: one loaded page, and builders for small hand-made models.
"use strict";
const { loadPage } = require("./harness");

// Values made inside the page belong to another realm; plain() turns them into this realm's
// objects (Maps and Sets become lists of their entries) so that deepEqual compares content.
function engine() {
  const page = loadPage();
  const { Map: PageMap, Set: PageSet } = page.window;
  const plain = (v) =>
    JSON.parse(JSON.stringify(v, (_k, x) => (x instanceof PageMap || x instanceof PageSet ? [...x] : x)) ?? "null");
  const fn = new Proxy({}, { get: (_t, name) => page.get(name) });
  return { page, fn, plain };
}

// A layer holding capacity without a bus source, as the self-test builds them.
function slotLayer(cap, mode = "mix", extra = {}) {
  return { src: { type: "slot", cap }, capacity: cap, mode, region: "all", ...extra };
}

function layers(n, cap = 1, mode = "mix") {
  return Array.from({ length: n }, () => slotLayer(cap, mode));
}

// A screen on the given output indexes (0-based) of model st.
function screenOn(st, id, outIdx, layerList, extra = {}) {
  return { id, label: "", colorIdx: 0, outs: outIdx.map((i) => st.outputs[i].id), regions: [], outRegion: {}, layers: layerList, ...extra };
}

module.exports = { engine, slotLayer, layers, screenOn };
