// Counts the device-store reads of one Connect in the program's real page and command bridge against
// the device simulator: a connect whose socket opens more than 100 ms after its first read was
// accepted follows up with a full catch-up read, and with it a second fetch of the (large) store.
// Also prints how long after the accepted read the page saw its socket open.
//
// Each run is a fresh program whose first Connect is what a user meets at start-up; further Connects
// in the same page follow.
//
//   node bench/connect_store_reads.js   (needs build/bridge_probe; BENCH_RUNS default 4, BENCH_CONNECTS default 4)
"use strict";
const { startSimulator } = require("../tools/simulator/server");
const { runInPage, median, quantile, PAGE_UNTIL } = require("./live_probe");

const runs = Number(process.env.BENCH_RUNS || 4);
const connects = Number(process.env.BENCH_CONNECTS || 4);

// Device shapes: the default configuration, two screens bridged over VPUs, and the default one with
// a store of the size a configured processor sends.
const SHAPES = [
  { name: "default", options: { scenario: "default" } },
  { name: "bridge", options: { scenario: "bridge" } },
  { name: "default, store padded to 16 MiB", options: { scenario: "default", padStore: 16 << 20 } },
];

function pageScript(address) {
  return `async () => {
    const until = ${PAGE_UNTIL};
    const opens = [];
    let storeReads = 0;
    const request = nativeLiveRequest;
    window.nativeLiveRequest = (url, options) => {
      if (new URL(url).pathname === "/api/stores/device") storeReads++;
      return request(url, options);
    };
    const open = handleLiveSocketOpen;
    window.handleLiveSocketOpen = (ws, endpoint) => {
      if (liveLink.socket === ws) opens.push(performance.now() - liveLink.lastReadMonoAt);
      return open(ws, endpoint);
    };
    document.getElementById("lp-address").value = ${JSON.stringify(address)};
    const runs = [];
    for (let i = 0; i < ${connects}; i++) {
      const before = opens.length;
      storeReads = 0;
      connectLivePremier();
      await until("the socket open", () => opens.length > before);
      // A catch-up read, when there is one, is armed by the open itself; let it end.
      await until("the session to settle", () => !liveLink.busy && liveLink.timer === null);
      await new Promise((resolve) => setTimeout(resolve, 300));
      await until("the session to settle", () => !liveLink.busy && liveLink.timer === null);
      runs.push({ openAfterReadMs: opens[before], storeReads });
    }
    const problems = liveLink.built ? liveLink.built.problems : ["no model"];
    disconnectLivePremier();
    return { runs, problems };
  }`;
}

const storeReadsOf = (entries) => entries.filter((e) => e.kind === "http" && e.path === "/api/stores/device").length;

(async () => {
  console.log(`store reads per Connect in the real webview against the simulator, ${runs} fresh program runs of ${connects} connects per shape:`);
  for (const shape of SHAPES) {
    const first = [];
    const later = [];
    const firstOpen = [];
    const laterOpen = [];
    for (let run = 0; run < runs; run++) {
      const sim = await startSimulator({ port: 0, ...shape.options });
      try {
        const result = await runInPage(pageScript(sim.url));
        if (result.problems.length) throw new Error(`${shape.name}: the model has problems: ${result.problems.join(" ")}`);
        // The page counts the store requests it sent per connect; the device's log must agree.
        const log = sim.log();
        const sent = result.runs.map((r) => r.storeReads);
        const total = sent.reduce((a, b) => a + b, 0);
        if (storeReadsOf(log) !== total) throw new Error(`${shape.name}: the device saw ${storeReadsOf(log)} store reads, the page sent ${total}`);
        first.push(sent[0]);
        later.push(...sent.slice(1));
        firstOpen.push(result.runs[0].openAfterReadMs);
        laterOpen.push(...result.runs.slice(1).map((r) => r.openAfterReadMs));
      } finally {
        await sim.close();
      }
    }
    const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
    console.log(`${shape.name}: store reads per connect: first connect of a fresh program ${mean(first).toFixed(2)}, ` +
      `later connects ${mean(later).toFixed(2)}; socket open seen after the accepted read: first connect median ` +
      `${median(firstOpen)} ms (max ${Math.max(...firstOpen)}), later connects median ${median(laterOpen)} ms ` +
      `(p90 ${quantile(laterOpen, 0.9)})`);
  }
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
