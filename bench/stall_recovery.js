// How soon the program follows a device that stalled and came back, in the program's real page,
// command bridge and socket relay against the device simulator. The simulator stalls for
// BENCH_STALL_MS (default 61 s), beginning as a read pass of the program sends its first request:
// it answers no request and no socket upgrade, drops what it received (those requests are never
// answered, so only the program's own time-outs end them) and says nothing on its socket, so the
// program loses the socket after its silence limit. A screen is renamed during the stall; the
// figure is the time from the end of the stall until the page has applied and drawn the new name.
//
//   node bench/stall_recovery.js     (needs build/bridge_probe; BENCH_STALL_MS, BENCH_RUNS default 1)
"use strict";
const { startSimulator } = require("../tools/simulator/server");
const { runInPage, median } = require("./live_probe");

const stallMs = Number(process.env.BENCH_STALL_MS || 61000);
const runs = Number(process.env.BENCH_RUNS || 1);

function pageScript(address) {
  return `async () => {
    const until = async (what, condition, ms) => {
      const deadline = Date.now() + ms;
      while (!condition()) {
        if (Date.now() > deadline) throw new Error("timed out waiting for " + what + ": " + liveLink.status + " " + liveLink.message);
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    };
    let drawnAt = 0;
    const draw = render;
    window.render = () => {
      draw();
      if (!drawnAt && state.screens.some((s) => s.label === "After stall")) drawnAt = Date.now();
    };
    document.getElementById("lp-address").value = ${JSON.stringify(address)};
    connectLivePremier();
    await until("the session", () => liveLink.status === "ready" && liveLink.socket && liveLink.socket.readyState === 1, 30000);
    await until("the change made during the stall", () => drawnAt > 0, ${stallMs} + 300000);
    return { drawnAt };
  }`;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  console.log(`recovery after a ${(stallMs / 1000).toFixed(0)} s device stall, real webview and host against the simulator:`);
  const figures = [];
  for (let run = 0; run < runs; run++) {
    const sim = await startSimulator({ port: 0, scenario: "default" });
    try {
      const connected = new Promise((resolve) => sim.events.once("ws-connection", resolve));
      const page = runInPage(pageScript(sim.url), { timeoutMs: stallMs + 420000 });
      page.catch(() => {});
      await Promise.race([connected, page]);
      // The stall begins with the next read: the reconcile's, within 5 s. The request that starts it
      // is already dropped, as the handler runs before the device answers.
      await wait(2000);
      const lost = sim.log().length;
      await new Promise((resolve) => {
        const first = (entry) => {
          if (entry.kind !== "http") return;
          sim.events.off("request", first);
          sim.settings({ stalled: true });
          resolve();
        };
        sim.events.on("request", first);
      });
      await wait(1000);
      sim.change({ path: "screens/1/label", value: "After stall" });
      await wait(stallMs - 1000);
      sim.settings({ stalled: false });
      const healthyAt = Date.now();
      const dropped = sim.log().slice(lost).filter((e) => e.status === null).length;
      const { drawnAt } = await page;
      const ms = drawnAt - healthyAt;
      figures.push(ms);
      console.log(`run ${run + 1}: change drawn ${(ms / 1000).toFixed(1)} s after the device was healthy again ` +
        `(${dropped} requests and upgrades dropped during the stall)`);
    } finally {
      await sim.close();
    }
  }
  if (runs > 1) console.log(`median ${(median(figures) / 1000).toFixed(1)} s`);
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
