// Times a device change until the page has painted it, in the program's real page, command bridge
// and socket relay against the device simulator: the simulator changes a screen's label and
// publishes the events; the page takes them from the socket, waits its refresh window, reads the
// named screen again, applies the model and redraws. "Drawn" is the end of the redraw, "painted"
// the rendering update that follows it (seen by a ResizeObserver on a probe element the redraw
// resizes, which reports in the same update as the paint).
//
//   node bench/change_to_paint.js     (needs build/bridge_probe; BENCH_CHANGES, default 40)
"use strict";
const { startSimulator } = require("../tools/simulator/server");
const { runInPage, median, quantile, PAGE_UNTIL } = require("./live_probe");

const changes = Number(process.env.BENCH_CHANGES || 40);
const SHAPES = ["default", "bridge"];

function pageScript(address) {
  return `async () => {
    const until = ${PAGE_UNTIL};
    const probe = document.createElement("div");
    probe.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
    document.body.appendChild(probe);
    const drawn = [];
    const painted = [];
    new ResizeObserver(() => painted.push(Date.now())).observe(probe);
    const draw = render;
    let wide = false;
    window.render = () => {
      draw();
      drawn.push(Date.now());
      wide = !wide;
      probe.style.width = wide ? "2px" : "1px";
    };
    document.getElementById("lp-address").value = ${JSON.stringify(address)};
    connectLivePremier();
    await until("the session", () => liveLink.status === "ready" && liveLink.socket && liveLink.socket.readyState === 1);
    // The test's changes each change the model once; the last one names the end.
    await until("the last change drawn", () => state.screens.some((s) => s.label === "Bench end"), 300000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { drawn, painted };
  }`;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  console.log(`device change to painted view in the real webview against the simulator, ${changes} changes per shape:`);
  for (const scenario of SHAPES) {
    const sim = await startSimulator({ port: 0, scenario });
    try {
      const connected = new Promise((resolve) => sim.events.once("ws-connection", resolve));
      const page = runInPage(pageScript(sim.url), { timeoutMs: 600000 });
      page.catch(() => {});
      await Promise.race([connected, page]);
      await wait(2000);
      const times = [];
      for (let i = 0; i < changes; i++) {
        times.push(Date.now());
        sim.change({ path: "screens/1/label", value: i % 2 ? "Bench B" : "Bench A" });
        await wait(600 + Math.floor(Math.random() * 200));
      }
      sim.change({ path: "screens/1/label", value: "Bench end" });
      const { drawn, painted } = await page;
      const after = (list, t) => list.find((x) => x >= t);
      const toDrawn = times.map((t) => after(drawn, t) - t).filter(Number.isFinite);
      const toPainted = times.map((t) => after(painted, t) - t).filter(Number.isFinite);
      console.log(`${scenario}: change to painted view: median ${median(toPainted)} ms, p90 ${quantile(toPainted, 0.9)} ms ` +
        `(change to end of redraw: median ${median(toDrawn)} ms, p90 ${quantile(toDrawn, 0.9)} ms; ${toPainted.length} changes)`);
    } finally {
      await sim.close();
    }
  }
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
