// Times the page's redraw of the largest valid 4-VPU model inside the program's real webview
// (WebKitGTK under Xvfb, software rendering): the bridge probe program shows the embedded page and
// evaluates this benchmark in it; the figures come back through the self-test report line.
//
// Each timed redraw runs in an animation frame, the way the page draws an applied device model: the
// clock starts before the model is replaced and render() runs, and stops in a task queued from that
// frame, which runs once the frame's style, layout and paint are done. The capacity view is shown
// with the matrix scrolled to the top of the window, so the panels are on screen.
//
// - full redraw: the model alternates between the largest model and a variant with every screen's
//   colour and name changed and rotation off, so every panel, tile and widget map is redrawn; and the
//   first draw of the largest model after an empty one of four VPUs, which builds every node anew
//   (the worse of the two is reported);
// - one-screen change: one screen of the largest model alternates between two names, one of its
//   layers between two inputs of the same class, or the last screen between its seven layers and
//   six (its panel's strips and head, the statistics and the widget change); the worst is reported;
// - repaint of every panel: no markup changes, only each panel's background colour, so the figure is
//   what the webview alone spends to paint the panels: the floor under any full redraw.
//
// The page clock has a resolution of 1 ms, so single figures are whole milliseconds; the means are
// printed beside the medians.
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
    const largest = ${largestModel};
    const base = largest();
    const variant = largest();
    variant.screens.forEach((s, k) => {
      s.colorIdx = (s.colorIdx + 3) % 8;
      s.label = "Other wall " + (k + 1);
    });
    variant.outputs[44].rotationEnabled = false;
    const renamed = clone(base);
    renamed.screens[0].label = "Renamed wall";
    const rerouted = clone(base);
    rerouted.screens[0].layers[0].src = { type: "input", id: base.inputs[63].id };
    const blank = blankState();
    blank.vpus = 4;
    blank.inSlots = blank.outSlots = 64;
    resizeSlots(blank);
    const shorter = clone(base);
    shorter.screens[7].layers.splice(4, 1);
    for (const st of [base, variant, renamed, rerouted, shorter]) {
      const problems = computeLayout(st).problems;
      if (problems.length) throw new Error(problems.join(" "));
    }

    state = clone(base);
    setAppView("capacity");
    render();
    window.scrollTo(0, $("#matrix").getBoundingClientRect().top + window.scrollY);

    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const stats = (list) => {
      list.sort((a, b) => a - b);
      const at = (q) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
      return { median: at(0.5), p90: at(0.9), mean: list.reduce((a, b) => a + b, 0) / list.length };
    };
    // One change per frame, timed until the frame has been laid out and painted; the first ten warm
    // up. change(i) makes the i-th change and says whether it counts.
    const perFrame = async (change) => {
      const times = [], scripts = [];
      for (let i = 0; times.length < ${runs}; i++) {
        await frame();
        const t0 = performance.now();
        const counts = change(i);
        const t1 = performance.now();
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (i >= 10 && counts) {
          times.push(performance.now() - t0);
          scripts.push(t1 - t0);
        }
      }
      return { ...stats(times), script: stats(scripts) };
    };
    // One redraw per frame; timed: which of the models count (all by default).
    const framed = (models, timed = models) => perFrame((i) => {
      state = models[i % models.length];
      render();
      return timed.includes(state);
    });
    const forced = (models, fn) => {
      const times = [];
      for (let i = 0; i < ${runs} + 10; i++) {
        const t0 = performance.now();
        state = models[i % models.length];
        fn();
        if (i >= 10) times.push(performance.now() - t0);
      }
      return stats(times);
    };
    // The engine's own cost with no markup changed: every panel repainted, its background colour
    // alternating (through the style object, as the page's policy wants). No redraw of the whole
    // matrix can paint in less.
    const repaint = async () => {
      const panels = [...document.querySelectorAll("#matrix .vpu-panel")];
      const r = await perFrame((i) => {
        for (const p of panels) p.style.backgroundColor = i % 2 ? "#f4f8fc" : "#f5f8fc";
        return true;
      });
      for (const p of panels) p.style.backgroundColor = "";
      return { median: r.median, p90: r.p90, mean: r.mean };
    };
    const full = [base, variant];
    out.fullAlone = forced(full, () => render());
    out.fullForced = forced(full, () => { render(); document.body.offsetHeight; });
    out.full = await framed(full);
    out.first = await framed([blank, base], [base]);
    out.renamed = await framed([base, renamed]);
    out.rerouted = await framed([base, rerouted]);
    out.shorter = await framed([base, shorter]);
    state = base;
    render();
    out.repaint = await repaint();
    out.markup = $("#matrix").innerHTML.length;
    out.elements = $("#matrix").querySelectorAll("*").length;
  } catch (e) {
    out.error = String(e && e.stack || e);
  }
  window.__PLATFORM__.invoke("smoke_report", { ok: !out.error, report: JSON.stringify(out) });
})();`;

const ms = (n) => n.toFixed(2);
const line = (label, r) => `${label}: median ${ms(r.median)} ms (mean ${ms(r.mean)}, p90 ${ms(r.p90)})` +
  (r.script ? `; render() itself: median ${ms(r.script.median)} ms (mean ${ms(r.script.mean)})` : "");

(async () => {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-bench-")), "render.js");
  fs.writeFileSync(file, script);
  const { stdout, stderr } = await runUnderXvfb(probe, [file], { timeoutMs: 600000 });
  const report = stdout.split("\n").find((l) => l.startsWith("SMOKE_"));
  if (!report) throw new Error(`no report\n${stderr}`);
  const r = JSON.parse(report.slice(report.indexOf(" ") + 1));
  if (r.error) throw new Error(r.error);
  const worst = [r.renamed, r.rerouted, r.shorter].reduce((a, b) => (b.median > a.median ? b : a));
  const worstFull = r.full.median >= r.first.median ? r.full : r.first;
  console.log(`Redraws of the largest valid 4-VPU model in the real webview (WebKitGTK, software rendering, Xvfb), ` +
    `${runs} per figure; ${(r.markup / 1024).toFixed(0)} KiB of matrix markup, ${r.elements} matrix elements:`);
  console.log(line("render() alone, every view changed", r.fullAlone));
  console.log(line("render() with forced layout, every view changed", r.fullForced));
  console.log(line("one-screen change, renamed screen", r.renamed));
  console.log(line("one-screen change, layer moved to another input", r.rerouted));
  console.log(line("one-screen change, layer taken off the last screen", r.shorter));
  console.log(line("full redraw, every view changed", r.full));
  console.log(line("full redraw, first draw after an empty model", r.first));
  console.log(line("repaint of every panel, no markup changed", r.repaint));
  console.log(line("full redraw with layout and paint", worstFull));
  console.log(line("one-screen change with layout and paint", worst));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
