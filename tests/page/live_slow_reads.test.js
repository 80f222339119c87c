// How the device's pace decides whether it answers, while its socket is refused: the page's own reader
// on a fake clock against the simulator's answers for its default configuration, each sent a set time
// after its request, as a busy processor does, or never, as one does that has lost the request.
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
const STORE = "/api/stores/device";

// The simulator's default device. `pace(path)` says how many ms after its request each is answered,
// from the configuration as it is then, or null for a request the device loses and never answers.
// While `silent` it answers nothing, not even what it was asked before.
function slowDevice() {
  let model = normalizeScenario(loadScenario("default"));
  const answer = (path) => {
    if (path === STORE) return { status: 200, body: reduceDeviceStore(JSON.stringify(buildStore(model))) };
    const tpp = tppAnswer(model, path);
    return tpp ? { status: tpp.status, body: JSON.stringify(tpp.body) } : { status: 404, body: "" };
  };
  const device = {
    pace: () => 20,
    silent: false,
    asked: [], // every request: {path, at, answeredAt}
    later: null, // the page's setTimeout, so that answers come on the fake clock
    now: null,
    change(change) {
      model = applyChange(model, change);
    },
    request({ url }) {
      const path = new URL(url).pathname;
      const request = { path, at: device.now(), answeredAt: null };
      device.asked.push(request);
      return new Promise((resolve) => {
        const ms = device.silent ? null : device.pace(path);
        if (ms === null) return;
        device.later(() => {
          if (device.silent) return;
          request.answeredAt = device.now();
          resolve(answer(path));
        }, ms);
      });
    },
    answers: () => device.asked.filter((r) => r.answeredAt !== null).map((r) => r.answeredAt),
  };
  return device;
}

// A session with the slow device whose socket opened once, was lost, and fails at every reconnect
// since, settled on clean reads: refused at once, or with `held` at the host's 10 s deadline. Every
// read pass and every drawing of the status is kept, with its time.
async function refusedSession({ held = false } = {}) {
  const device = slowDevice();
  const host = socketHost({ request: (request) => device.request(request) });
  const s = sessionPage({ host, realReads: true });
  device.later = s.window.setTimeout;
  device.now = () => s.clock.now;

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
    drawings.push({ at: s.clock.now, pip: s.el("pip-live").textContent, line: s.el("pip-live").title, overlay: !s.el("widget-offline").hidden });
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
  const syncing = held ? SYNCING.replace(REFUSED, TIMED_OUT) : SYNCING;
  assert.equal(s.link().message, syncing, "clean reads, the socket refused");
  return { s, device, passes, drawings, run, syncing };
}

// What the pip, the line and the overlay showed from index `from` of the drawings on, each change
// once, with the time it came.
function changes(drawings, from = 0) {
  const seen = [];
  for (const { at, ...shown } of drawings.slice(from)) {
    if (!seen.length || !isDeepStrictEqual(seen.at(-1).shown, shown)) seen.push({ at, shown });
  }
  return seen;
}

const renamed = (s) => s.fn.state.screens.some((screen) => screen.label === "Renamed");
const given = (passes) => passes.filter((p) => p.signal.aborted);
// Whether a store read was asked while another still ran.
const storeOverlaps = (asked) => {
  const reads = asked.filter((r) => r.path === STORE);
  return reads.some((r, i) => i > 0 && (reads[i - 1].answeredAt === null || reads[i - 1].answeredAt > r.at));
};
const every = (ms) => () => ms;
// One path answered in ms, the rest at once; the rules are judged from that path's first answer.
const slowPath = (slow, ms) => ({ pace: (path) => (path === slow ? ms : 20), firstAnswer: slow });
const LAYER_LIST = "/api/tpp/v1/screens/3/layers";
const SYSTEM = "/api/tpp/v1/system";

// A device that turns slow and stays so. `firstAnswer`: the path whose first slow answer the rules
// are judged from (every path when null); `onset`: what the page shows until then beyond "syncing",
// the silence spells at most this long. Over 150 s from its first slow answer it stays "syncing",
// gives no pass up, never asks the store again while its read runs and reads a change within two
// passes; then, fallen silent, it is shown so within `silentWithin` of its last answer.
const PACED = [
  ["every request answered in 2 s", { pace: every(2000), silentWithin: 20000 }],
  ["every request answered in 4 s", { pace: every(4000), silentWithin: 20000 }],
  ["every request answered in 8 s", { pace: every(8000), silentWithin: 20000 }],
  ["every request answered in 10 s", { pace: every(10000), silentWithin: 20100 }],
  // Every reconnect held to the host's deadline draws the status seldom: the watch must look again
  // when it fires, since the answers since it was armed push the silence back.
  ["every request answered in 8 s, every reconnect held", { pace: every(8000), held: true, silentWithin: 20000 }],
  // Slower than the silence a quick device is allowed: shown so until its first answer, then read.
  ["every request answered in 13 s", { pace: every(13000), onset: 1100, silentWithin: 26100 }],
  ["the device store answered in 6 s, the rest at once", { ...slowPath(STORE, 6000), silentWithin: 20000 }],
  ["the device store answered in 15 s", { ...slowPath(STORE, 15000), onset: 3100, silentWithin: 30100 }],
  ["the device store answered in 20 s", { ...slowPath(STORE, 20000), onset: 8100, silentWithin: 30100 }],
  ["the system read answered in 6 s", { ...slowPath(SYSTEM, 6000), silentWithin: 20000 }],
  ["the system read answered in 15 s", { ...slowPath(SYSTEM, 15000), onset: 3100, silentWithin: 30100 }],
  ["the system read answered in 20 s", { ...slowPath(SYSTEM, 20000), onset: 8100, silentWithin: 30100 }],
  ["a layer list answered in 6 s", { ...slowPath(LAYER_LIST, 6000), silentWithin: 20000 }],
  ["a layer list answered in 15 s", { ...slowPath(LAYER_LIST, 15000), onset: 3100, silentWithin: 30100 }],
  ["a layer list answered in 20 s", { ...slowPath(LAYER_LIST, 20000), onset: 8100, silentWithin: 30100 }],
];

// A device that stops answering: one request path, or every request (`silent`), from the start of a
// pass. `before`: a pace it kept for `beforeMs` before, then quick again for `quickMs`. It is shown
// not answering within `shownWithin` of the hang (of its last answer, when every request hangs) and
// stays so, one steady line, asked again at least every 20 s; then it answers again at `back`, and
// is shown "syncing" within 5 s of its first answer there, the change made meanwhile read within
// `readWithin` of that answer.
const HANGING = [
  ["the layer list of one screen never answered", { hangs: (path) => path === LAYER_LIST, shownWithin: 25000, readWithin: 5000 }],
  ["the presets of one layer never answered", { hangs: (path) => path.startsWith("/api/tpp/v1/screens/1/layers/1/presets"), shownWithin: 25000, readWithin: 5000 }],
  ["the system read never answered", { hangs: (path) => path === SYSTEM, shownWithin: 25000, readWithin: 5000 }],
  ["every request hanging", { silent: true, shownWithin: 20000, readWithin: 5000 }],
  // Judged as the quick device it has been since: the spell's 13 s would have allowed it 26 s.
  ["every request hanging, minutes after a slow spell", { silent: true, before: every(13000), beforeMs: 60000, quickMs: 180000, shownWithin: 20000, readWithin: 5000 }],
  // A slow device is back at its first answer, and its first pass runs to its end.
  ["every request hanging after 4 s per request, back at that pace", { silent: true, before: every(4000), beforeMs: 60000, back: every(4000), shownWithin: 20000, readWithin: 5 * 4000 + 1000 }],
  ["every request hanging after 8 s per request, back at that pace", { silent: true, before: every(8000), beforeMs: 60000, back: every(8000), shownWithin: 20000, readWithin: 5 * 8000 + 1000 }],
];

test("how fast the device answers decides what the page shows while its socket is refused", async (t) => {
  for (const [name, row] of PACED) {
    await t.test(name, async () => {
      const { s, device, passes, drawings, run, syncing } = await refusedSession({ held: row.held });
      const SYNC = { pip: "syncing", line: syncing, overlay: false };
      const SHOWN_SILENT = { pip: "error", line: SILENT, overlay: true };
      const from = drawings.length;
      const slowAt = s.clock.now;
      device.pace = row.pace;
      const firstAnswered = () => device.asked.find((r) => r.at >= slowAt && r.answeredAt !== null &&
        (row.firstAnswer === undefined || r.path === row.firstAnswer));
      await run(60000, () => firstAnswered() !== undefined);
      const first = firstAnswered();
      assert.ok(first, "the slow path answers");
      const judged = { passes: passes.length, asked: device.asked.length };

      // Two passes, then a screen renamed on the device.
      await run(120000, () => passes.slice(judged.passes).filter((p) => p.endedAt !== null).length >= 2);
      device.change({ path: "screens/1/label", value: "Renamed" });
      const ended = passes.filter((p) => p.endedAt !== null).length;
      await run(120000, () => renamed(s));
      assert.ok(renamed(s), "the renamed screen is read");
      assert.ok(passes.filter((p) => p.endedAt !== null).length - ended <= 2, "read within two passes");
      await run(first.answeredAt + 150000 - s.clock.now);

      const seen = changes(drawings, from);
      const afterFirst = seen.filter((c) => c.at > first.answeredAt);
      assert.deepEqual(afterFirst.map((c) => c.shown).filter((shown) => !isDeepStrictEqual(shown, SYNC)), [], "syncing after its first answer");
      const onset = seen.filter((c) => c.at <= first.answeredAt);
      if (row.onset) {
        // Taken for silent until its first answer: one spell, ended by that answer.
        assert.deepEqual(seen.map((c) => c.shown), [SYNC, SHOWN_SILENT, SYNC]);
        assert.ok(seen[2].at - seen[1].at <= row.onset, `silent for ${seen[2].at - seen[1].at} ms at the onset`);
        assert.equal(seen[2].at, first.answeredAt, "syncing at its first answer");
      } else {
        assert.deepEqual(onset.map((c) => c.shown), [SYNC], "syncing throughout");
        assert.deepEqual(afterFirst, []);
      }
      assert.deepEqual(given(passes.slice(judged.passes)).map((p) => p.startedAt - first.answeredAt), [], "no pass given up");
      assert.equal(storeOverlaps(device.asked.slice(judged.asked)), false, "the store is not asked while its read runs");

      // It falls silent.
      device.silent = true;
      const last = Math.max(...device.answers());
      await run(40000, () => s.el("pip-live").textContent === "error");
      assert.deepEqual(changes(drawings).at(-1).shown, SHOWN_SILENT);
      assert.ok(s.clock.now - last <= row.silentWithin, `shown ${s.clock.now - last} ms after its last answer`);
    });
  }

  for (const [name, row] of HANGING) {
    await t.test(name, async () => {
      const { s, device, passes, drawings, run, syncing } = await refusedSession();
      const SYNC = { pip: "syncing", line: syncing, overlay: false };
      const SHOWN_SILENT = { pip: "error", line: SILENT, overlay: true };
      if (row.before) {
        device.pace = row.before;
        await run(row.beforeMs);
      }
      if (row.quickMs) {
        device.pace = every(20);
        await run(row.quickMs);
      }
      const from = drawings.length;
      // The hang begins as the next pass starts.
      const count = passes.length;
      await run(60000, () => passes.length > count);
      const hungAt = s.clock.now;
      if (row.silent) device.silent = true;
      else device.pace = (path) => (row.hangs(path) ? null : 20);
      await run(60000, () => s.el("pip-live").textContent === "error");
      const since = row.silent ? Math.max(...device.answers()) : hungAt;
      assert.deepEqual(changes(drawings, from).map((c) => c.shown), [SYNC, SHOWN_SILENT]);
      assert.ok(s.clock.now - since <= row.shownWithin, `shown ${s.clock.now - since} ms after the hang or its last answer`);

      // Steady, and asked again at least every 20 s: the path that hangs, or anything.
      const shownAt = s.clock.now;
      const asked = device.asked.length;
      await run(60000);
      const hanging = (r) => row.silent || row.hangs(r.path);
      const retried = device.asked.slice(asked).filter(hanging).map((r) => r.at);
      const gaps = [shownAt, ...retried, s.clock.now].map((at, i, all) => (i ? at - all[i - 1] : 0));
      assert.ok(Math.max(...gaps) <= 20000, `asked again after ${Math.max(...gaps)} ms`);
      assert.deepEqual(changes(drawings, from).map((c) => c.shown), [SYNC, SHOWN_SILENT], "one steady line");

      // It answers again, with a change made meanwhile.
      device.change({ path: "screens/1/label", value: "Renamed" });
      const backAt = s.clock.now;
      if (row.silent) device.silent = false;
      device.pace = row.back ?? every(20);
      const firstAnswer = () => device.asked.find((r) => hanging(r) && r.answeredAt !== null && r.answeredAt >= backAt)?.answeredAt ?? null;
      await run(60000, () => firstAnswer() !== null && renamed(s) && s.el("pip-live").textContent === "syncing");
      const back = changes(drawings, from);
      assert.deepEqual(back.map((c) => c.shown), [SYNC, SHOWN_SILENT, SYNC]);
      assert.ok(back[2].at - firstAnswer() <= 5000, `syncing ${back[2].at - firstAnswer()} ms after its first answer`);
      assert.ok(renamed(s), "the change is read");
      assert.ok(s.clock.now - firstAnswer() <= row.readWithin, `read ${s.clock.now - firstAnswer()} ms after its first answer`);
      const givenSince = given(passes).filter((p) => p.startedAt >= firstAnswer());
      assert.deepEqual(givenSince.map((p) => p.startedAt - firstAnswer()), [], "its first pass runs to its end");

      // Over at least 120 s from the hang, nothing else shows.
      await run(hungAt + 120000 - s.clock.now);
      assert.deepEqual(changes(drawings, from).map((c) => c.shown), [SYNC, SHOWN_SILENT, SYNC]);
    });
  }
});
