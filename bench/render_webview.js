// Times render() on the largest valid 4-VPU model inside the program's real webview (WebKitGTK under
// Xvfb): the bridge probe program shows the embedded page and evaluates this benchmark in it; the
// figures come back through the self-test report line.
//
//   node bench/render_webview.js          (needs build/bridge_probe; BENCH_RUNS, default 200)
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { largestModel } = require("./largest_model");
const { runUnderXvfb } = require("../tests/e2e/run_program");

const runs = Number(process.env.BENCH_RUNS || 200);
const probe = path.join(__dirname, "..", "build", "bridge_probe");

const script = `(async () => {
  if (window.__benchStarted) return;
  window.__benchStarted = true;
  const out = {};
  try {
    state = (${largestModel})();
    setAppView("capacity");
    const layout = computeLayout(state);
    out.problems = layout.problems;
    const time = (fn) => {
      const times = [];
      for (let i = 0; i < ${runs}; i++) {
        const t0 = performance.now();
        fn();
        times.push(performance.now() - t0);
      }
      return times.sort((a, b) => a - b);
    };
    for (let i = 0; i < 10; i++) render();
    const pct = (list, q) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
    const alone = time(render);
    const laidOut = time(() => { render(); document.body.offsetHeight; });
    out.render = { median: pct(alone, 0.5), p90: pct(alone, 0.9) };
    out.renderWithLayout = { median: pct(laidOut, 0.5), p90: pct(laidOut, 0.9) };
  } catch (e) {
    out.error = String(e && e.stack || e);
  }
  window.__PLATFORM__.invoke("smoke_report", { ok: !out.error, report: JSON.stringify(out) });
})();`;

(async () => {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-bench-")), "render.js");
  fs.writeFileSync(file, script);
  const { stdout, stderr } = await runUnderXvfb(probe, [file]);
  const line = stdout.split("\n").find((l) => l.startsWith("SMOKE_"));
  if (!line) throw new Error(`no report\n${stderr}`);
  const r = JSON.parse(line.slice(line.indexOf(" ") + 1));
  if (r.error || r.problems.length) throw new Error(line);
  console.log(`render() in the real webview (WebKitGTK, software rendering, Xvfb), largest valid 4-VPU model, ${runs} redraws:`);
  console.log(`median ${r.render.median.toFixed(2)} ms (p90 ${r.render.p90.toFixed(2)}); with the page laid out after ` +
    `each redraw: median ${r.renderWithLayout.median.toFixed(2)} ms (p90 ${r.renderWithLayout.p90.toFixed(2)})`);
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
