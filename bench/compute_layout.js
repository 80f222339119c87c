// Times computeLayout on the largest valid planner model: 4 VPUs, 64 inputs and 64 outputs,
// 8 Program Screens of 4 links with two regions each and ten layers (half layers, mixing,
// Cut & Fill, clock and overflow feeds), plus Aux screens and a rotated output on the other
// plugs. Prints the median time per call:
//   - in the assembled page loaded into jsdom by the test harness (the page as tests see it);
//   - in the engine's own fragments run in Node's main realm. jsdom's global object answers
//     every global name lookup (each top-level function, and Math or String) through an
//     interceptor costing ~80 ns, which a browser's global object does not; this second figure
//     is the engine's own cost.
//
//   node bench/compute_layout.js            (page from build/web/index.html, or ONDREL_PAGE)
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadPage } = require("../tests/page/harness");

const RUNS = Number(process.env.BENCH_RUNS || 5000);

function largestModel({ blankState, resizeSlots }) {
  const st = blankState();
  st.vpus = 4;
  st.inSlots = st.outSlots = 64;
  resizeSlots(st);
  st.inputs.forEach((r, i) => { r.cap = i % 4 === 3 ? 2 : 1; });
  const input = (i) => ({ type: "input", id: st.inputs[i].id });

  for (let k = 0; k < 8; k++) {
    const outs = st.outputs.slice(4 * k, 4 * k + 4).map((o) => o.id);
    const outRegion = Object.fromEntries(outs.map((id, j) => [String(id), j % 2 ? "2" : "1"]));
    const layer = (src, mode, region, extra = {}) => ({ src, mode, cutFill: false, region, ...extra });
    const layers = [
      // region 1: two paired half layers, a Cap 1 mixing layer, a Cap 1 split layer with Cut & Fill
      layer(input(8 * k), "split", "1"),
      layer(input(8 * k + 1), "split", "1"),
      layer(input(8 * k + 2), "mix", "1"),
      layer(input(8 * k + 4), "split", "1", { cutFill: true }),
      // region 2: a Cap 2 split layer (or the overflow of the previous screen), a mixing layer,
      // a clock and a half layer sharing a cell row
      k > 0 ? layer({ type: "screen", id: 100 + k - 1 }, "split", "2", { capacity: 2 }) : layer(input(3), "split", "2"),
      layer(input(8 * k + 5), "mix", "2"),
      layer({ type: "clock" }, "split", "2"),
      layer(input(8 * k + 6), "split", "2"),
      // both regions: a half layer that shares a row with the next
      layer(input(32 + 4 * k), "split", undefined, { regions: ["1", "2"] }),
      layer({ type: "slot", cap: 1 }, "split", "all", { capacity: 1 }),
    ];
    st.screens.push({
      id: 100 + k, tag: "S" + (k + 1), label: `Screen ${k + 1}`, colorIdx: k,
      outs, regions: [{ id: "1", key: 1 }, { id: "2", key: 2 }], outRegion, layers,
    });
  }
  // Aux screens on the free plugs: total 8 on plug 33 (borrows 34 to 36), total 4 on plug 37,
  // a screen feed on plug 41; a rotated Cap 2 output on plug 45 reserves plug 46.
  Object.assign(st.outputs[32], { role: "aux", auxLabel: "Foyer", auxLayers: [{ src: input(9), capacity: 4 }, { src: input(10), capacity: 4 }] });
  Object.assign(st.outputs[36], { role: "aux", auxLayers: [{ src: input(11) }, { src: input(12) }, { src: { type: "clock" } }] });
  Object.assign(st.outputs[40], { role: "aux", auxLayers: [{ src: { type: "screen", id: 101 }, capacity: 2 }] });
  Object.assign(st.outputs[44], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  return st;
}

// Runs computeLayout on the model RUNS times after a warm-up; returns the sorted times in ms.
function measure(engine) {
  const st = largestModel(engine);
  const check = engine.computeLayout(st);
  if (check.problems.length || check.placed.length !== 8) {
    console.error("the benchmark model is not valid:", check.problems);
    process.exit(1);
  }
  for (let i = 0; i < 500; i++) engine.computeLayout(st);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    engine.computeLayout(st);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return { check, times: times.sort((a, b) => a - b) };
}

function report(label, { times }) {
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(4);
  console.log(`${label}: median ${at(0.5)} ms per call (p10 ${at(0.1)}, p90 ${at(0.9)})`);
}

const page = loadPage();
const inPage = measure({ blankState: page.get("blankState"), resizeSlots: page.get("resizeSlots"), computeLayout: page.get("computeLayout") });

const web = path.join(__dirname, "..", "web");
const engineFiles = fs.readFileSync(path.join(web, "page.list"), "utf8").split("\n")
  .map((line) => line.trim().split(/\s+/))
  .filter(([kind, file]) => kind === "script" && file.startsWith("engine/"))
  .map(([, file]) => path.join(web, file));
vm.runInThisContext(`"use strict";\n${engineFiles.map((f) => fs.readFileSync(f, "utf8")).join("\n")}`);
const own = (name) => vm.runInThisContext(name);
const alone = measure({ blankState: own("blankState"), resizeSlots: own("resizeSlots"), computeLayout: own("computeLayout") });

const { check } = inPage;
console.log(`computeLayout on the largest valid model (4 VPUs, 64 inputs and outputs, 8 screens with regions, ` +
  `${check.demandCells} cells, rowCursor [${check.rowCursor.join(", ")}], ${check.auxPlugs} aux plugs), ${RUNS} calls each:`);
report("  page in jsdom (test harness)      ", inPage);
report("  engine alone (Node's main realm)  ", alone);
