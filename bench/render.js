// Times the page's full redraw, render(), on the largest valid 4-VPU model (bench/largest_model.js)
// in jsdom. jsdom parses markup far more slowly than a browser engine, so the figure is an upper
// bound; bench/render_webview.js measures the same redraw in the program's real webview.
//
//   node bench/render.js            (page from build/web/index.html, or ONDREL_PAGE)
"use strict";
const { loadPage } = require("../tests/page/harness");
const { largestModel } = require("./largest_model");

const page = loadPage({
  host: {
    invoke: async () => null,
    listen: async () => async () => {},
    webview: { setZoom: async () => {} },
    window: { startResizeDragging: async () => {}, startDragging: async () => {}, toggleMaximize: async () => {} },
  },
});
const computeLayout = page.get("computeLayout");
const render = page.get("render");

page.window.eval(`state = (${largestModel})()`);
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
