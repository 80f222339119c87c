// A device that answers every request, but slowly, while its socket is refused: the page's own reader
// on a fake clock against the simulator's answers for its default configuration, each sent a set
// time after its request, as a busy processor does.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { isDeepStrictEqual } = require("node:util");
const { loadScenario, normalizeScenario } = require("../../tools/simulator/scenario");
const { buildStore, tppAnswer } = require("../../tools/simulator/views");
const { applyChange } = require("../../tools/simulator/changes");
const { reduceDeviceStore } = require("./live_host_bridge");
const { socketHost, sessionPage } = require("./live_session_fixtures");

const REFUSED = "Ondrel could not open the authenticated LivePremier socket.";
const SILENT = "LivePremier has not answered a read for 12 s; retrying…";
const TIMED_OUT = "LivePremier did not open its socket before the connection timed out.";
const SYNCING = `Connected read-only · program bus · reads succeed; live socket: ${REFUSED} Retrying…`;

// The simulator's default device. Each request is answered `delay` ms after it arrives (the device
// store `storeDelay` ms, when set), from the configuration as it is then. With `delay` null the device has fallen silent: it answers nothing
// more, not even what it was asked before. A request whose path `hangs` when it arrives is never
// answered, as a device does that has lost it.
function slowDevice() {
  let model = normalizeScenario(loadScenario("default"));
  const answer = (path) => {
    if (path === "/api/stores/device") return { status: 200, body: reduceDeviceStore(JSON.stringify(buildStore(model))) };
    const tpp = tppAnswer(model, path);
    return tpp ? { status: tpp.status, body: JSON.stringify(tpp.body) } : { status: 404, body: "" };
  };
  const device = {
    delay: 20,
    storeDelay: null,
    hangs: () => false,
    asked: [], // the path of every request, in order
    later: null, // the page's setTimeout, so that answers come on the fake clock
    change(change) {
      model = applyChange(model, change);
    },
    request({ url }) {
      const { delay } = device;
      const path = new URL(url).pathname;
      device.asked.push(path);
      return new Promise((resolve) => {
        if (delay === null || device.hangs(path)) return;
        device.later(() => {
          if (device.delay !== null) resolve(answer(path));
        }, path === "/api/stores/device" && device.storeDelay !== null ? device.storeDelay : delay);
      });
    },
  };
  return device;
}

// A session with the slow device whose socket opened once, was lost, and fails at every reconnect
// since, settled on clean reads: refused at once, or with `held` at the host's 10 s deadline. Every
// read pass and every drawing of the status is kept.
async function refusedSession({ held = false } = {}) {
  const device = slowDevice();
  const host = socketHost({ request: (request) => device.request(request) });
  const s = sessionPage({ host, realReads: true });
  device.later = s.window.setTimeout;

  const passes = [];
  const read = s.window.readLivePremierRuntime;
  s.window.readLivePremierRuntime = (...args) => {
    const pass = { startedAt: s.clock.now, signal: args[5], endedAt: null };
    passes.push(pass);
    const reading = read(...args);
    reading.then(() => { pass.endedAt = s.clock.now; }, () => {});
    return reading;
  };
  const drawings = [];
  const draw = s.window.renderLivePremier;
  s.window.renderLivePremier = () => {
    draw();
    drawings.push({ pip: s.el("pip-live").textContent, line: s.el("pip-live").title, overlay: !s.el("widget-offline").hidden });
  };

  let refuse = false;
  const handled = new Set();
  // Moves the clock by ms in steps of 100 ms; the socket's reconnects fail as they come.
  const run = async (ms, until = () => false) => {
    for (let t = 0; t < ms && !until(); t += 100) {
      for (const c of host.connects.filter((c) => refuse && !handled.has(c))) {
        handled.add(c);
        if (held) device.later(() => c.reject(TIMED_OUT), 10000);
        else c.reject(REFUSED);
      }
      await s.clock.advance(100);
    }
    await s.clock.frame();
  };

  s.fn.connectLivePremier();
  await run(1000, () => s.link().status === "ready" && !s.link().busy);
  host.open();
  await s.clock.advance(0);
  refuse = true;
  host.emit(1, "close", { message: "The LivePremier socket stopped responding." });
  await run(12000);
  assert.equal(s.link().message, held ? SYNCING.replace(REFUSED, TIMED_OUT) : SYNCING, "clean reads, the socket refused");
  return { s, device, passes, history: () => drawings, run };
}

test("a device that answers every request slowly stays ready, every pass after the first slow one completes, and changes show", async (t) => {
  const cases = [
    ["every request answered after 2 s", { delay: 2000 }],
    ["every request answered after 4 s", { delay: 4000 }],
    ["every request answered after 8 s", { delay: 8000 }],
    // A pass that follows straight on one that read the store takes it from the cache and is quick,
    // so the next one, which reads it again, may be given up once before it is heard back from.
    ["the device store answered after 6 s, the rest at once", { delay: 20, storeDelay: 6000 }, { someGivenUp: true }],
  ];
  for (const [name, pace, { someGivenUp = false } = {}] of cases) {
    await t.test(name, async () => {
      const { s, device, passes, history, run } = await refusedSession();
      const link = s.link();
      const drawn = history().length;
      const statuses = new Set();
      const watch = () => statuses.add(link.status) && false;
      Object.assign(device, pace);
      const firstSlow = passes.length;

      // Two passes of the slow device, then a screen renamed on it.
      await run(600000, () => watch() || passes.length > firstSlow + 2);
      device.change({ path: "screens/1/label", value: "Renamed" });
      const changedAt = s.clock.now;
      const completedBefore = passes.filter((p) => p.endedAt !== null).length;
      await run(600000, () => watch() || s.fn.state.screens.some((screen) => screen.label === "Renamed"));
      const completedSince = passes.filter((p) => p.endedAt !== null && !p.signal.aborted).length - completedBefore;
      assert.ok(s.fn.state.screens.some((screen) => screen.label === "Renamed"), "the renamed screen is read");
      assert.ok(completedSince <= 2, `${completedSince} passes completed after the change before it was applied`);
      assert.ok(s.clock.now - changedAt < 600000);

      const slow = passes.slice(firstSlow + 1);
      assert.ok(slow.length >= 3, `${slow.length} passes after the first slow one`);
      const given = (list) => list.filter((p) => p.signal.aborted || p.endedAt === null).map((p) => p.startedAt - changedAt);
      if (!someGivenUp) {
        assert.deepEqual(given(slow.slice(0, -1)), [], "every pass after the first slow one completes, but the one in flight");
      }
      assert.equal(slow.at(-1).signal.aborted, false);
      assert.deepEqual([...statuses], ["ready"]);
      assert.deepEqual(history().slice(drawn).filter((d) => d.pip !== "syncing" || d.overlay || d.line === SILENT), []);

      // A device that then stops answering is still shown offline within 15 s.
      device.delay = null;
      const silentAt = s.clock.now;
      await run(15100, () => s.el("pip-live").textContent === "error");
      assert.deepEqual(history().at(-1), { pip: "error", line: SILENT, overlay: true });
      assert.ok(s.clock.now - silentAt <= 15000, `shown ${s.clock.now - silentAt} ms after the device fell silent`);
    });
  }
});

test("a device that answers every request 8 s late while each reconnect is held to the host's deadline stays ready", async () => {
  // Reconnects that fail only after 10 s re-arm the watch on the reads seldom: it must look again
  // when it fires, since the answers since it was armed push the silence back.
  const { s, device, history, run } = await refusedSession({ held: true });
  const drawn = history().length;
  device.delay = 8000;
  device.change({ path: "screens/1/label", value: "Renamed" });
  await run(120000);
  assert.ok(s.fn.state.screens.some((screen) => screen.label === "Renamed"), "the renamed screen is read");
  assert.equal(s.link().status, "ready");
  assert.deepEqual(history().slice(drawn).filter((d) => d.pip !== "syncing" || d.overlay), []);
});

test("one request the device never answers, the others answered: shown within 25 s, steady, and back soon after it answers", async (t) => {
  const cases = [
    ["the layer list of one screen", (path) => /\/screens\/3\/layers$/.test(path)],
    ["the presets of one layer", (path) => /\/screens\/1\/layers\/1\/presets/.test(path)],
    ["the system read", (path) => path === "/api/tpp/v1/system"],
  ];
  for (const [name, hangs] of cases) {
    await t.test(name, async () => {
      const { s, device, passes, history, run } = await refusedSession();
      assert.ok(device.asked.some(hangs), `the reads ask for ${name}`);
      const start = history().length;
      const hungAt = s.clock.now;
      device.hangs = hangs;
      await run(25000, () => s.el("pip-live").textContent === "error");
      assert.deepEqual(history().at(-1), { pip: "error", line: SILENT, overlay: true },
        `shown ${s.clock.now - hungAt} ms after the request began to hang`);
      assert.ok(s.clock.now - hungAt <= 25000);
      const shownAt = history().length;

      // It stays so, one line, while the reads are retried at every tick.
      const passesBefore = passes.length;
      await run(30000);
      assert.ok(passes.length - passesBefore >= 5, `${passes.length - passesBefore} passes in 30 s`);
      assert.deepEqual(history().slice(shownAt).filter((d) => !isDeepStrictEqual(d, { pip: "error", line: SILENT, overlay: true })), []);
      assert.deepEqual(history().slice(start, shownAt - 1).filter((d) => d.pip !== "syncing"), [], "syncing until then");

      // A change made meanwhile is read once the request answers again.
      device.change({ path: "screens/1/label", value: "Renamed" });
      device.hangs = () => false;
      const backAt = s.clock.now;
      await run(10000, () => s.el("pip-live").textContent === "syncing");
      assert.deepEqual(history().at(-1), { pip: "syncing", line: SYNCING, overlay: false });
      assert.ok(s.clock.now - backAt <= 6000, `back ${s.clock.now - backAt} ms after the request answers`);
      assert.ok(s.fn.state.screens.some((screen) => screen.label === "Renamed"), "the change is read");
    });
  }
});

test("after a slow spell, a device that hangs as a pass starts is shown, retried at every tick, and back within a tick of answering", async (t) => {
  for (const delay of [4000, 8000]) {
    await t.test(`${delay / 1000} s per request, then a hang`, async () => {
      const { s, device, passes, history, run } = await refusedSession();
      device.delay = delay;
      await run(60000);
      // The hang begins as the next pass starts.
      const count = passes.length;
      await run(120000, () => passes.length > count);
      device.delay = null;
      const hungAt = s.clock.now;
      await run(16000, () => s.el("pip-live").textContent === "error");
      assert.deepEqual(history().at(-1), { pip: "error", line: SILENT, overlay: true });
      assert.ok(s.clock.now - hungAt <= 15000, `shown ${s.clock.now - hungAt} ms after the hang`);

      // Every tick asks the device afresh while it is shown not answering.
      const asked = device.asked.length;
      const before = passes.length;
      await run(15000);
      assert.ok(passes.length - before >= 3, `${passes.length - before} passes in 15 s`);
      assert.ok(device.asked.length > asked);

      device.delay = 20;
      const backAt = s.clock.now;
      await run(60000, () => s.el("pip-live").textContent === "syncing");
      assert.equal(s.el("pip-live").textContent, "syncing");
      assert.ok(s.clock.now - backAt <= 6000, `back ${s.clock.now - backAt} ms after the device answers again`);
    });
  }
});
