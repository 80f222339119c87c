// Times buildLiveState on its worst case: a device that does not tell its VPU count and whose
// model first lays out without problems on 4 VPUs, so the search lays it out four times, each
// time through the per-screen placement (the model-wide checks pass on 1 VPU already).
// The snapshot is full size: 64 inputs, 64 outputs, 4 Program Screens of 2 links with two regions
// and eight layers each (8 cell rows per screen), 8 Aux screens, rotated outputs.
//
//   node bench/vpu_search.js            (page from build/web/index.html, or ONDREL_PAGE)
"use strict";
const { loadPage } = require("../tests/page/harness");

const page = loadPage();
const buildLiveState = page.get("buildLiveState");

function worstSnapshot() {
  const hd = { width: 1920, height: 1080, rate: 60 };
  const inputs = Array.from({ length: 64 }, (_, i) => ({ id: i + 1, enabled: true, capacity: 1, label: `Input ${i + 1}`, format: hd }));
  const src = (id) => ({ type: "input", id });
  const outputs = Array.from({ length: 64 }, (_, i) => ({
    label: `Out ${i + 1}`, format: hd, destination: null, region: "", capacity: 1,
    rotationEnabled: i % 16 === 14, rotation: i % 16 === 14 ? "90_DEGREE" : "NONE", outputGroup: "1X1",
  }));
  const screens = [];
  for (let k = 0; k < 4; k++) {
    outputs[2 * k].destination = { type: "screen", id: k + 1 };
    outputs[2 * k].region = "1";
    outputs[2 * k + 1].destination = { type: "screen", id: k + 1 };
    outputs[2 * k + 1].region = "2";
    const layer = (id, capacity, mixing, cutFill, regions, source = src(8 * k + id)) => ({ id, capacity, cutFill, source, mixing, regions });
    screens.push({
      id: k + 1, enabled: true, label: `Screen ${k + 1}`, outputCount: 2, regions: ["1", "2"],
      layers: [
        layer(1, 2, true, false, ["1", "2"]), // 4 half-rows in both regions
        layer(2, 1, false, true, ["1"]), // 2
        layer(3, 1, false, false, ["1"]), // a pair of half layers: 1 + 1
        layer(4, 1, false, false, ["1"]),
        layer(5, 4, true, false, ["1"]), // 8: region 1 is 16 half-rows
        layer(6, 2, true, true, ["2"]), // 8
        layer(7, 2, false, false, ["2"]), // 2
        layer(8, 1, true, false, ["2"], { type: "clock" }), // 2: region 2 is 16 half-rows
      ],
    });
  }
  // Aux screens on the first plug of the cards after the screens' plugs, of totals 8, 4, 2, 1 …
  const auxiliaryScreens = [];
  for (let a = 0; a < 8; a++) {
    const host = 8 + 4 * a;
    outputs[host].destination = { type: "aux", id: a + 1 };
    const caps = [[4, 4], [2, 2], [2], [1], [2, 1], [1, 1], [4], [1, 1, 1, 1]][a];
    auxiliaryScreens.push({ id: a + 1, enabled: true, label: `Aux ${a + 1}`,
      layers: caps.map((capacity, i) => ({ id: i + 1, capacity, source: i ? src(40 + a) : { type: "clock" } })) });
  }
  return {
    endpoint: "http://127.0.0.1:3000", target: "program", system: { type: "AQL RS6" },
    hardware: { model: "AQL RS6", vpuCount: null }, inputs, outputs, screens, auxiliaryScreens, warnings: [],
  };
}

const snapshot = worstSnapshot();
const layoutCalls = [];
const computeLayout = page.window.computeLayout;
page.window.computeLayout = (st) => {
  layoutCalls.push(st.vpus);
  return computeLayout(st);
};
const check = buildLiveState(snapshot);
page.window.computeLayout = computeLayout;
if (check.problems.length || check.state.vpus !== 4 || layoutCalls.join(",") !== "1,2,3,4") {
  console.error("the benchmark snapshot is not the four-step case:", check.problems, check.state.vpus, layoutCalls);
  process.exit(1);
}

const runs = Number(process.env.BENCH_RUNS || 2000);
for (let i = 0; i < 200; i++) buildLiveState(snapshot);
const times = [];
for (let i = 0; i < runs; i++) {
  const t0 = process.hrtime.bigint();
  buildLiveState(snapshot);
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const layout = computeLayout(check.state);
console.log(`buildLiveState with the VPU-count search taking four steps (64 in/out, 4 screens, 8 aux, ` +
  `${layout.demandCells} cells, rowCursor [${layout.rowCursor.join(", ")}]), ${runs} calls:`);
console.log(`median ${at(0.5).toFixed(4)} ms per call (p10 ${at(0.1).toFixed(4)}, p90 ${at(0.9).toFixed(4)}, max ${times[times.length - 1].toFixed(4)})`);
