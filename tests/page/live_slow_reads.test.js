// A device that answers every request, but slowly, while its socket is refused: the page's own reader
// on a fake clock against the simulator's answers for its default configuration, each sent a set
// time after its request, as a busy processor does.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScenario, normalizeScenario } = require("../../tools/simulator/scenario");
const { buildStore, tppAnswer } = require("../../tools/simulator/views");
const { applyChange } = require("../../tools/simulator/changes");
const { reduceDeviceStore } = require("./live_host_bridge");
const { socketHost, sessionPage } = require("./live_session_fixtures");

const REFUSED = "Ondrel could not open the authenticated LivePremier socket.";
const SILENT = "LivePremier has not answered a read for 12 s; retrying…";
const SYNCING = `Connected read-only · program bus · reads succeed; live socket: ${REFUSED} Retrying…`;

// The simulator's default device. Each request is answered `delay` ms after it arrives, from the
// configuration as it is then. With `delay` null the device has fallen silent: it answers nothing
// more, not even what it was asked before.
function slowDevice() {
  let model = normalizeScenario(loadScenario("default"));
  const answer = (path) => {
    if (path === "/api/stores/device") return { status: 200, body: reduceDeviceStore(JSON.stringify(buildStore(model))) };
    const tpp = tppAnswer(model, path);
    return tpp ? { status: tpp.status, body: JSON.stringify(tpp.body) } : { status: 404, body: "" };
  };
  const device = {
    delay: 20,
    later: null, // the page's setTimeout, so that answers come on the fake clock
    change(change) {
      model = applyChange(model, change);
    },
    request({ url }) {
      const { delay } = device;
      return new Promise((resolve) => {
        if (delay === null) return;
        device.later(() => {
          if (device.delay !== null) resolve(answer(new URL(url).pathname));
        }, delay);
      });
    },
  };
  return device;
}

// A session with the slow device whose socket opened once, was lost, and is refused at every
// reconnect since, settled on clean reads. Every read pass and every drawing of the status is kept.
async function refusedSession() {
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
  // Moves the clock by ms in steps of 100 ms; the socket's reconnects are refused as they come.
  const run = async (ms, until = () => false) => {
    for (let t = 0; t < ms && !until(); t += 100) {
      for (const c of host.connects.filter((c) => refuse && !handled.has(c))) {
        handled.add(c);
        c.reject(REFUSED);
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
  assert.equal(s.link().message, SYNCING, "clean reads, the socket refused");
  return { s, device, passes, history: () => drawings, run };
}

test("a device that answers every request slowly stays ready, every pass after the first slow one completes, and changes show", async (t) => {
  for (const delay of [2000, 4000, 8000]) {
    await t.test(`every request answered after ${delay / 1000} s`, async () => {
      const { s, device, passes, history, run } = await refusedSession();
      const link = s.link();
      const drawn = history().length;
      const statuses = new Set();
      const watch = () => statuses.add(link.status) && false;
      device.delay = delay;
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
      assert.deepEqual(given(slow.slice(0, -1)), [], "every pass after the first slow one completes, but the one in flight");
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
