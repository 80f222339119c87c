// Device reads against the simulator, through a Node stand-in for the host's request command:
// whole scenarios mapped onto planner models, incremental reads, soft and hard failures, login.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSimulator } = require("../../tools/simulator/simulator.js");
const { hostBridge } = require("./live_host_bridge");
const { livePage, failureOf } = require("./live_fixtures");

const FULL = { full: true, paths: [], revision: 0 };

async function withSimulator(options, body) {
  const sim = await startSimulator({ port: 0, telemetryMs: 0, ...options });
  try {
    const host = hostBridge();
    const page = livePage({ host });
    page.setFields({ address: sim.url });
    await body({ sim, ...page });
  } finally {
    await sim.close();
  }
}

// What a read and its mapping come to, in a form that is easy to state per scenario.
function summary(fn, plain, snapshot) {
  const b = fn.buildLiveState(snapshot);
  const st = b.state;
  const layout = fn.computeLayout(st);
  const plugOf = (id) => st.outputs.findIndex((o) => o.id === id);
  return plain({
    problems: b.problems,
    warnings: b.warnings,
    stats: b.stats,
    screens: st.screens.map((s) => ({ tag: s.tag, label: s.label, plugs: s.outs.map(plugOf), layers: s.layers.length, regions: s.regions.map((r) => r.key) })),
    aux: fn.auxScreens(st).map((a) => ({ plug: a.idx, name: a.name, layers: a.out.auxLayers.map((l) => l.src.type) })),
    placed: layout.placed.map((p) => p.tag),
    rowCursor: layout.rowCursor,
  });
}

const scenarios = {
  default: {
    problems: [], warnings: [],
    stats: { model: "AQL RS1", vpus: 1, inputs: 4, outputs: 8, screens: 2, aux: 1, rotatedOutputs: 0, rotationReservedPlugs: 0, cutFillLayers: 0 },
    screens: [
      { tag: "S1", label: "Main Wall", plugs: [0, 1], layers: 3, regions: [] },
      { tag: "S3", label: "Stage", plugs: [2], layers: 2, regions: [] },
    ],
    aux: [{ plug: 4, name: "Confidence", layers: ["input", "screen"] }],
    placed: ["S1", "S3"],
  },
  bridge: {
    problems: [], warnings: [],
    stats: { model: "AQL RS2", vpus: 2, inputs: 4, outputs: 16, screens: 2, aux: 0, rotatedOutputs: 0, rotationReservedPlugs: 0, cutFillLayers: 0 },
    screens: [
      { tag: "S1", label: "Main LED", plugs: [0], layers: 6, regions: [] },
      { tag: "S2", label: "IMAG", plugs: [1], layers: 4, regions: [] },
    ],
    aux: [],
    placed: ["S1", "S2"],
    rowCursor: [16, 4],
  },
  regions: {
    problems: [], warnings: [],
    stats: { model: "AQL RS1", vpus: 1, inputs: 2, outputs: 8, screens: 2, aux: 0, rotatedOutputs: 0, rotationReservedPlugs: 0, cutFillLayers: 0 },
    screens: [
      { tag: "S1", label: "Ribbon", plugs: [0, 1, 2, 3], layers: 2, regions: [1, 2] },
      { tag: "S2", label: "Lobby", plugs: [4], layers: 1, regions: [1, 2] },
    ],
    aux: [],
    placed: ["S1", "S2"],
  },
  "aux-rotation": {
    problems: [], warnings: [],
    stats: { model: "AQL RS1", vpus: 1, inputs: 3, outputs: 8, screens: 1, aux: 2, rotatedOutputs: 1, rotationReservedPlugs: 1, cutFillLayers: 1 },
    screens: [{ tag: "S1", label: "Portrait", plugs: [0], layers: 2, regions: [] }],
    aux: [{ plug: 4, name: "Multiview", layers: ["input", "input"] }, { plug: 6, name: "Clock", layers: ["clock"] }],
    placed: ["S1"],
  },
  "many-screens": {
    problems: ["9 Program Screens were returned; this Aquilon planner supports 8."], warnings: [],
    stats: { model: "AQL RS2", vpus: 2, inputs: 2, outputs: 12, screens: 8, aux: 0, rotatedOutputs: 0, rotationReservedPlugs: 0, cutFillLayers: 0 },
    screens: [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ tag: `S${n}`, label: `Screen ${n}`, plugs: [n - 1], layers: 1, regions: [] })),
    aux: [],
    placed: ["S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"],
  },
};

for (const [scenario, want] of Object.entries(scenarios)) {
  test(`a full read of the "${scenario}" scenario maps onto the expected model`, () =>
    withSimulator({ scenario }, async ({ fn, plain, sim }) => {
      const snapshot = await fn.readLivePremierRuntime("program", "", "", FULL, null);
      const got = summary(fn, plain, snapshot);
      if (!want.rowCursor) delete got.rowCursor;
      assert.deepEqual(got, want);
      assert.equal(snapshot.endpoint, sim.url);
      const counts = sim.counts();
      assert.equal(counts["GET /api/stores/device"], 1);
      assert.ok(Object.keys(counts).every((k) => k.startsWith("GET /api/")), "reads only");
    }));
}

test("the preview bus maps the preview presets", () =>
  withSimulator({ scenario: "default" }, async ({ fn, plain }) => {
    const program = plain(await fn.readLivePremierRuntime("program", "", "", FULL, null));
    const preview = plain(await fn.readLivePremierRuntime("preview", "", "", FULL, null));
    assert.deepEqual(program.screens[0].layers[0].source, { type: "input", id: 1 });
    assert.deepEqual(preview.screens[0].layers[0].source, { type: "input", id: 2 });
    assert.equal(preview.target, "preview");
  }));

test("an incremental read after a device event re-reads only the screen the event names", () =>
  withSimulator({ scenario: "default" }, async ({ fn, plain, sim }) => {
    const previous = await fn.readLivePremierRuntime("program", "", "", FULL, null);
    sim.clearLog();
    const events = sim.change({ path: "screens/3/layers/1/program", value: { type: "input", id: 3 } });
    const paths = events.map((e) => e.data.path.join("/"));
    assert.ok(paths.length > 0 && paths.every((p) => p.includes("screenList/items/S3/")), paths.join(", "));

    // The event cannot be patched into the store here, so the store is read again.
    fn.liveDeviceCache.value = null;
    const snap = plain(await fn.readLivePremierRuntime("program", "", "", { full: false, paths, revision: 1 }, previous));
    assert.deepEqual(snap.screens[1].layers[0].source, { type: "input", id: 3 });
    assert.deepEqual(snap.screens[0], plain(previous.screens[0]));
    assert.deepEqual(snap.auxiliaryScreens, plain(previous.auxiliaryScreens));
    assert.deepEqual(sim.counts(), {
      "GET /api/stores/device": 1,
      "GET /api/tpp/v1/system": 1,
      "GET /api/tpp/v1/inputs": 1,
      "GET /api/tpp/v1/screens": 1,
      "GET /api/tpp/v1/auxiliary-screens": 1,
      "GET /api/tpp/v1/screens/3/layers": 1,
      "GET /api/tpp/v1/screens/3/layers/1/presets/program": 1,
      "GET /api/tpp/v1/screens/3/layers/2/presets/program": 1,
    });
    assert.equal(fn.buildLiveState(snap).problems.length, 0);
  }));

test("a failing store read becomes a warning and the read goes on", () =>
  withSimulator({ scenario: "default" }, async ({ fn, plain, sim }) => {
    const cases = [
      [{ status: 503 }, "LivePremier returned HTTP 503 for /api/stores/device — Simulated HTTP 503"],
      [{ status: 401, body: "<html>Login</html>" }, "LivePremier returned unreadable device data."],
    ];
    for (const [fault, reason] of cases) {
      sim.settings({ statuses: [{ path: "/api/stores/device", times: 1, ...fault }] });
      fn.liveDeviceCache.value = null;
      const snapshot = await fn.readLivePremierRuntime("program", "", "", FULL, null);
      const snap = plain(snapshot);
      assert.deepEqual(snap.warnings, ["Physical output enrichment unavailable: " + reason]);
      assert.deepEqual(snap.outputs, []);
      assert.deepEqual(snap.hardware, { model: "AQL RS1", vpuCount: 1 });
      assert.deepEqual(snap.screens.map((s) => s.id), [1, 3]);
      const b = fn.buildLiveState(snapshot);
      assert.deepEqual(plain(b.problems), []);
      assert.equal(b.warnings[0], "Physical output enrichment unavailable: " + reason);
    }
  }));

test("a failing TPP read fails the whole read", () =>
  withSimulator({ scenario: "default" }, async ({ fn, sim }) => {
    const cases = [
      [{ path: "/api/tpp/v1/screens/3/layers", status: 500 }, "LivePremier returned HTTP 500 for /api/tpp/v1/screens/3/layers — Simulated HTTP 500"],
      [{ path: "/api/tpp/v1/screens", status: 200, body: "<html>maintenance</html>" }, "LivePremier returned unreadable data for /api/tpp/v1/screens"],
      [{ path: "/api/tpp/v1/inputs", status: 200, body: "true" }, "LivePremier returned no list for /api/tpp/v1/inputs"],
    ];
    for (const [fault, message] of cases) {
      sim.settings({ statuses: [fault] });
      assert.equal(await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null)), message);
    }
  }));

test("a screen whose layers answer with no body or null is read as a screen without layers", () =>
  withSimulator({ scenario: "default" }, async ({ fn, plain, sim }) => {
    const layers = (snapshot) => summary(fn, plain, snapshot).screens.map((s) => [s.tag, s.layers]);
    const before = layers(await fn.readLivePremierRuntime("program", "", "", FULL, null));
    assert.ok(before.find(([tag]) => tag === "S3")[1] > 0, JSON.stringify(before));
    const path = "/api/tpp/v1/screens/3/layers";
    for (const fault of [{ status: 204, body: "" }, { status: 200, body: "null" }, { status: 200, body: "\uFEFF[]" }]) {
      sim.settings({ statuses: [{ path, ...fault }] });
      const snapshot = await fn.readLivePremierRuntime("program", "", "", FULL, null);
      assert.deepEqual(plain(fn.buildLiveState(snapshot).problems), [], JSON.stringify(fault));
      assert.deepEqual(layers(snapshot), before.map(([tag, n]) => [tag, tag === "S3" ? 0 : n]), JSON.stringify(fault));
    }
  }));

test("a closed device port fails the read with the host's connection message", async () => {
  const sim = await startSimulator({ port: 0, telemetryMs: 0 });
  const url = sim.url;
  await sim.close();
  const { fn, setFields } = livePage({ host: hostBridge() });
  setFields({ address: url });
  assert.equal(await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null)),
    "The application could not connect to LivePremier at that address.");
});

test("login happens once per endpoint and user, and its failure carries no query", () =>
  withSimulator({ scenario: "auth" }, async ({ fn, plain, sim }) => {
    const anonymous = await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null));
    assert.match(anonymous, /^LivePremier returned HTTP 401 for \/api\/[a-z0-9/-]+ — Authentication required\.$/);

    const wrong = await failureOf(fn.readLivePremierRuntime("program", "operator", "not-the-password", FULL, null));
    assert.equal(wrong, "LivePremier returned HTTP 401 for /auth/login — Invalid identifier or password.");
    assert.equal(fn.liveLink.authKey, "");

    sim.clearLog();
    const first = await fn.readLivePremierRuntime("program", "operator", "sim-operator-2024", FULL, null);
    await fn.readLivePremierRuntime("program", "operator", "sim-operator-2024", FULL, null);
    assert.equal(sim.counts()["POST /auth/login"], 1);
    assert.equal(fn.liveLink.authKey, `${sim.url}\noperator`);
    assert.deepEqual(summary(fn, plain, first).screens.map((s) => s.tag), ["S1", "S3"]);
    const login = sim.log().find((e) => e.path === "/auth/login");
    assert.deepEqual(login.query, { identifier: "operator", password: "[redacted]" });
  }));
