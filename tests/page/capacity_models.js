// Small planner models for the view tests, built with the page's own constructors.
"use strict";
const { loadPage } = require("./harness");

// A fake of the injected interface object that records zoom requests.
function fakeHost({ setZoom } = {}) {
  const zoom = [];
  return {
    zoom,
    invoke: async () => null,
    listen: async () => async () => {},
    webview: {
      setZoom: setZoom || (async (scale) => { zoom.push(scale); }),
    },
    window: {
      startResizeDragging: async () => {},
      startDragging: async () => {},
      toggleMaximize: async () => {},
    },
  };
}

function openPage(options = {}) {
  return loadPage({ host: fakeHost(), ...options });
}

function layer(opts = {}) {
  return { src: { type: "slot", cap: 1 }, capacity: 1, mode: "mix", region: "all", ...opts };
}

function layers(n, opts) {
  return Array.from({ length: n }, () => layer(opts));
}

// A blank model of v VPUs with the default rack size.
function rack(page, vpus = 1) {
  const st = page.get("blankState")();
  st.vpus = vpus;
  st.inSlots = st.outSlots = page.get("DEF_SLOTS")(vpus);
  page.get("resizeSlots")(st);
  return st;
}

function screen(st, id, outIdx, layerList, extra = {}) {
  return {
    id, label: "", colorIdx: 0, outs: outIdx.map((i) => st.outputs[i].id),
    regions: [], outRegion: {}, layers: layerList, ...extra,
  };
}

// Two VPUs: "Six Rows" fills six rows of VPU 1 on output 1, "Four Rows" on output 2 bridges to VPU 2.
function bridgedModel(page) {
  const st = rack(page, 2);
  st.screens = [
    screen(st, 9201, [0], layers(6), { label: "Six Rows", colorIdx: 0 }),
    screen(st, 9202, [1], layers(4), { label: "Four Rows", colorIdx: 1 }),
  ];
  return st;
}

// A layer fed by a slot of capacity cap: an aux screen's, or a screen layer's source and capacity.
const slotLayer = (cap) => ({ src: { type: "slot", cap }, capacity: cap });

// A device text without direction controls of its own, as plain-text titles hold it: after a
// left-to-right mark, between the isolate marks FSI and PDI.
const iso = (t) => `\u200E\u2068${t}\u2069`;

// Replaces the page's model and redraws, the way an applied device model does.
function show(page, st) {
  page.window.__nextModel = page.window.JSON.parse(JSON.stringify(st));
  page.window.eval("state = window.__nextModel; delete window.__nextModel; render();");
}

module.exports = { fakeHost, openPage, layer, layers, rack, screen, bridgedModel, show, slotLayer, iso };
