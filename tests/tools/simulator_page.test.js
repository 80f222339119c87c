// Each simulator scenario, read by the page's own device reader and mapped onto the planner model,
// gives the model it is meant to show. The page's requests go to the simulator through a stand-in
// for the host's proxy that passes the store unreduced (the page reads it alike; the reduction has
// its own host test). Needs the assembled page: ONDREL_PAGE, as for the page tests.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../page/harness");
const { startSimulator } = require("../../tools/simulator/simulator.js");
const { loadScenario } = require("../../tools/simulator/scenario.js");

function proxyTo(sim) {
  let cookie = null;
  return {
    async invoke(command, args) {
      if (command !== "live_premier_request") throw `unexpected command ${command}`;
      const { url, method } = args.request;
      const res = await fetch(url, { method, headers: { accept: "application/json", "cache-control": "no-cache", ...(cookie ? { cookie } : {}) } });
      const set = res.headers.get("set-cookie");
      if (set) cookie = set.split(";")[0];
      return { status: res.status, body: await res.text() };
    },
    listen: async () => () => {},
  };
}

async function readAndMap(t, scenario) {
  const sim = await startSimulator({ port: 0, scenario, telemetryMs: 0 });
  t.after(() => sim.close());
  const page = loadPage({ host: proxyTo(sim) });
  t.after(() => page.window.close());
  let field = page.document.getElementById("lp-address");
  if (!field) {
    field = page.document.createElement("input");
    field.id = "lp-address";
    page.document.body.append(field);
  }
  field.value = sim.url.slice("http://".length);
  const auth = loadScenario(scenario).auth;
  page.window.__credentials = auth ? [auth.identifier, auth.password] : ["", ""];
  const snapshot = await page.window.eval(
    'readLivePremierRuntime("program", __credentials[0], __credentials[1], { full: true, paths: [], revision: 0 }, null)');
  const built = page.window.buildLiveState(snapshot);
  // Copied out of the page's realm, so that deep comparisons see plain values.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  return { snapshot: plain(snapshot), built: plain(built), layout: plain(page.window.computeLayout(built.state)), sim };
}

test("each scenario maps onto the planner model it stands for", { timeout: 60000 }, async (t) => {
  const clean = (r) => {
    assert.deepEqual(r.snapshot.warnings, []);
    assert.deepEqual(r.built.problems, []);
    assert.deepEqual(r.built.warnings, []);
  };
  const cases = {
    default: (r) => {
      clean(r);
      assert.deepEqual(r.built.state.screens.map((s) => s.tag), ["S1", "S3"]);
      assert.deepEqual([r.built.state.vpus, r.built.stats.inputs, r.built.stats.outputs, r.built.stats.aux], [1, 4, 8, 1]);
      assert.deepEqual(r.built.state.screens.map((s) => s.layers.length), [3, 2]);
      assert.ok(r.layout.demandCells > 0);
    },
    auth: (r) => {
      clean(r);
      assert.ok(r.sim.log().some((e) => e.path === "/auth/login" && e.status === 200));
    },
    bridge: (r) => {
      clean(r);
      assert.equal(r.built.state.vpus, 2);
      assert.deepEqual(r.layout.rowCursor, [16, 4]);
      assert.equal(r.layout.placed[1].segs.length, 2, "S2 bridges onto the second VPU");
    },
    regions: (r) => {
      clean(r);
      assert.deepEqual(r.built.state.screens.map((s) => s.label), ["Ribbon", "Lobby"], "labels from the store");
      assert.equal(r.built.state.screens[0].regions.length, 2);
      assert.deepEqual(r.built.state.screens[0].layers[1].regions, [1]);
      assert.equal(r.layout.demandCells, 12, "the dormant region adds nothing");
    },
    "aux-rotation": (r) => {
      clean(r);
      assert.deepEqual([r.built.stats.aux, r.built.stats.rotatedOutputs, r.built.stats.rotationReservedPlugs, r.built.stats.cutFillLayers], [2, 1, 1, 1]);
      assert.equal(r.layout.auxPlugs, 3);
      assert.deepEqual(r.snapshot.auxiliaryScreens[1].layers[0].source, { type: "clock" }, "read through the preset fallback");
    },
    "many-screens": (r) => {
      assert.deepEqual(r.built.problems, ["9 Program Screens were returned; this Aquilon planner supports 8."]);
    },
  };
  for (const [scenario, check] of Object.entries(cases)) check(await readAndMap(t, scenario));
});
