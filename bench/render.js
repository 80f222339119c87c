// Times the page's full redraw, render(), on the largest valid 4-VPU model, in jsdom (the real
// webview cannot be scripted from here). jsdom parses markup far more slowly than a browser
// engine, so the figure is an upper bound for the program.
//
// The model: 4 VPUs, 64 inputs and 64 outputs; 8 Program Screens on all 32 program links, each
// on four Cap 1 outputs split into two regions (outputs 1 and 3, 2 and 4), so every layer in both
// regions paints four strips; per screen five half layers in both regions (one of them an
// overflow feed from the previous screen), a mixing layer in region 1 and a Cut & Fill layer in
// region 2, leaving a wasted half in each region: 192 strips, 32 wasted halves, every VPU's rows
// full. Aux screens and a rotated output sit on the free plugs.
//
//   node bench/render.js            (page from build/web/index.html, or ONDREL_PAGE)
"use strict";
const { loadPage } = require("../tests/page/harness");

const page = loadPage({
  host: {
    invoke: async () => null,
    listen: async () => async () => {},
    webview: { setZoom: async () => {} },
    window: { startResizeDragging: async () => {}, startDragging: async () => {}, toggleMaximize: async () => {} },
  },
});
const blankState = page.get("blankState");
const resizeSlots = page.get("resizeSlots");
const computeLayout = page.get("computeLayout");
const render = page.get("render");

function largestModel() {
  const st = blankState();
  st.vpus = 4;
  st.inSlots = st.outSlots = 64;
  resizeSlots(st);
  const input = (i) => ({ type: "input", id: st.inputs[i % 64].id });
  for (let k = 0; k < 8; k++) {
    const outs = st.outputs.slice(4 * k, 4 * k + 4).map((o) => o.id);
    const outRegion = Object.fromEntries(outs.map((id, j) => [String(id), j % 2 ? 2 : 1]));
    const both = { regions: [1, 2] };
    const layers = [
      { src: input(8 * k), mode: "split", ...both },
      { src: input(8 * k + 1), mode: "split", ...both },
      k > 0
        ? { src: { type: "screen", id: 100 + k - 1 }, capacity: 1, mode: "split", ...both }
        : { src: input(8 * k + 2), mode: "split", ...both },
      { src: input(8 * k + 3), mode: "split", ...both },
      { src: { type: "clock" }, mode: "split", ...both },
      { src: input(8 * k + 4), mode: "mix", region: 1 },
      { src: input(8 * k + 5), mode: "split", cutFill: true, region: 2 },
    ];
    st.screens.push({
      id: 100 + k, tag: `S${k + 1}`, label: `Screen <${k + 1}> & "wall"`, colorIdx: k,
      outs, regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }], outRegion, layers,
    });
  }
  Object.assign(st.outputs[32], { role: "aux", auxLabel: "Foyer", auxLayers: [{ src: input(9), capacity: 4 }, { src: input(10), capacity: 4 }] });
  Object.assign(st.outputs[36], { role: "aux", auxLayers: [{ src: input(11) }, { src: { type: "clock" } }] });
  Object.assign(st.outputs[44], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  return st;
}

page.window.__benchModel = largestModel();
page.window.eval("state = window.__benchModel");
const layout = computeLayout(page.get("state"));
if (layout.problems.length || layout.placed.length !== 8) {
  console.error("the benchmark model is not valid:", layout.problems);
  process.exit(1);
}
const strips = layout.placed.reduce((n, p) => n + page.get("stripsOf")(p).length, 0);
const waste = layout.placed.reduce((n, p) => n + page.get("wasteOf")(p).length, 0);

// The page's own share: the layout and the matrix markup text, without handing it to the DOM.
const usedCellsByVpu = page.get("usedCellsByVpu");
const vpuPanel = page.get("vpuPanel");
function buildMatrixText() {
  const l = computeLayout(page.get("state"));
  const used = usedCellsByVpu(l);
  let html = "";
  for (let v = 0; v < 4; v++) html += vpuPanel(l, v, used);
  return html;
}

function median(fn, runs) {
  for (let i = 0; i < Math.ceil(runs / 10); i++) fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times.sort((a, b) => a - b);
}

const runs = Number(process.env.BENCH_RUNS || 300);
const times = median(render, runs);
const own = median(buildMatrixText, runs);
const at = (q, list = times) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
const markup = page.document.getElementById("matrix").innerHTML.length;
console.log(`render() in jsdom (not the real webview), largest valid 4-VPU model: 8 screens, ${strips} strips, ` +
  `${waste} wasted halves, ${layout.demandCells} cells, rowCursor [${[...layout.rowCursor].join(", ")}], ` +
  `${(markup / 1024).toFixed(0)} KiB of matrix markup; ${runs} redraws:`);
console.log(`median ${at(0.5).toFixed(2)} ms per redraw (p10 ${at(0.1).toFixed(2)}, p90 ${at(0.9).toFixed(2)}, max ${times[times.length - 1].toFixed(2)})`);
console.log(`of which the layout and the matrix markup text: median ${at(0.5, own).toFixed(2)} ms; the rest is jsdom building the DOM`);
