// One device read through a fake host: requests, login memo, store cache, soft store failures,
// error texts and incremental reads.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { livePage, routeDevice, Reply, Refusal, failureOf } = require("./live_fixtures");

const FULL = { full: true, paths: [], revision: 0 };

// A small device whose TPP rows and store agree: two enabled screens (ids 1 and 2, listed out of
// order), one disabled; one aux screen; three inputs; three store outputs, two of them active.
function deviceStore() {
  return {
    hardwareSummary: { inputCardCount: 1, label: null, model: "NLC", outputCardCount: 1, vpuCount: 2 },
    inputList: {
      itemKeys: ["IN_1", "IN_2", "IN_3"],
      items: {
        IN_1: { control: { pp: { label: "Camera 1" } }, status: { pp: { sizeH: 1920, sizeV: 1080, rate: 59940 } } },
        IN_3: { control: { pp: { label: "Store 3" } }, status: { pp: {} }, format: { status: { pp: { width: 3840, height: 2160, frameRate: 50 } } } },
      },
    },
    outputList: {
      itemKeys: ["OUT_1", "OUT_2", "OUT_3"],
      items: {
        OUT_1: { mapping: { pp: { isValid: true } }, control: { pp: { label: "Plug 1" } }, status: { pp: { sizeH: 1920, sizeV: 1080, rate: 60 } },
          canvas: { status: { pp: { usedInScreenAux: "S1", usedInRegion: "1", capability: 1 } } } },
        OUT_2: { mapping: { pp: { isValid: false } }, control: { pp: { label: "Plug 2" } }, status: { pp: { isAvailable: true } },
          canvas: { status: { pp: { usedInScreenAux: " a1 ", rotation: "90_DEGREE", canRotate: true } } } },
        OUT_3: { mapping: { pp: { isValid: false } }, control: { pp: { label: "Plug 3" } } },
      },
    },
    screenList: {
      items: {
        S1: { control: { pp: { label: "Store main" } }, status: { pp: { outputCount: 2, regionValidity: [1, "2"] } },
          layerList: { items: { NATIVE: { status: { pp: { isMixerModeEnabled: true } } },
            L1: { status: { pp: { isMixerModeEnabled: true, usedInRegions: ["1"] } } } } } },
        S2: { control: { pp: { label: "Side" } }, status: { pp: { outputCount: "1" } } },
      },
    },
    auxiliaryList: { items: { A1: { control: { pp: { label: "Aux store" } } } } },
  };
}

function routes(overrides = {}) {
  const s = "/api/tpp/v1/screens";
  const a = "/api/tpp/v1/auxiliary-screens";
  return {
    "GET /api/stores/device": { device: deviceStore() },
    "GET /api/tpp/v1/system": { type: "AQL RS4" },
    "GET /api/tpp/v1/inputs": { items: [{ id: 1, isEnabled: true, capacity: 1, label: "" }, { id: 2, isEnabled: false, capacity: "2" }, { id: 3, capacity: 0, label: "Cam 3" }] },
    [`GET ${s}`]: [{ id: 2, isEnabled: true, label: "" }, { id: 1, isEnabled: true, label: "Main" }, { id: 3, isEnabled: false }],
    [`GET ${a}`]: { content: [{ id: 1, isEnabled: true, label: "" }] },
    [`GET ${s}/1/layers`]: [{ id: 1, capacity: 2, canUseMask: true }, { id: 2, capacity: 0 }, { id: 3, capacity: 1 }],
    [`GET ${s}/1/layers/1/presets/program`]: { sourceType: "input", sourceId: 1, status: "on" },
    [`GET ${s}/1/layers/3/presets/program`]: { sourceType: "Timer" },
    [`GET ${s}/2/layers`]: { items: [{ id: 1, capacity: 1 }] },
    [`GET ${s}/2/layers/1/presets/program`]: { sourceType: "screen", sourceId: 1 },
    [`GET ${a}/1/layers`]: [{ id: 1, capacity: 2 }, { id: 2, capacity: 1 }],
    [`GET ${a}/1/layers/1/presets/program/source`]: { sourceType: "input", sourceId: 1 },
    [`GET ${a}/1/layers/2/presets/program`]: { sourceType: "color" },
    ...overrides,
  };
}

const EXPECTED = {
  endpoint: "http://127.0.0.1:3000",
  target: "program",
  system: { type: "AQL RS4" },
  hardware: { model: "AQL RS4", vpuCount: 2 },
  inputs: [
    { id: 1, enabled: true, capacity: 1, label: "Camera 1", format: { width: 1920, height: 1080, rate: 59.94 } },
    { id: 2, enabled: false, capacity: 2, label: "", format: null },
    { id: 3, enabled: true, capacity: 1, label: "Cam 3", format: { width: 3840, height: 2160, rate: 50 } },
  ],
  outputs: [
    { label: "Plug 1", format: { width: 1920, height: 1080, rate: 60 }, destination: { type: "screen", id: 1 }, region: "1", capacity: 1,
      rotationEnabled: false, rotation: "NONE", outputGroup: "1X1" },
    { label: "Plug 2", format: null, destination: { type: "aux", id: 1 }, region: "", capacity: null, rotationEnabled: true,
      rotation: "90_DEGREE", outputGroup: "1X1" },
  ],
  screens: [
    { id: 1, enabled: true, label: "Main", outputCount: 2, regions: ["1", "2"], layers: [
      { id: 1, capacity: 2, cutFill: true, source: { type: "input", id: 1 }, mixing: true, regions: ["1"] },
      { id: 3, capacity: 1, cutFill: false, source: { type: "clock" }, mixing: false, regions: null },
    ] },
    { id: 2, enabled: true, label: "Side", outputCount: 1, regions: [], layers: [
      { id: 1, capacity: 1, cutFill: false, source: { type: "screen", id: 1 }, mixing: false, regions: null },
    ] },
  ],
  auxiliaryScreens: [
    { id: 1, enabled: true, label: "Aux store", layers: [
      { id: 1, capacity: 2, source: { type: "input", id: 1 } },
      { id: 2, capacity: 1, source: { type: "color" } },
    ] },
  ],
  warnings: [],
};

test("a full read joins the TPP rows with the device store into a snapshot", async () => {
  const { fn, plain, requests } = livePage({ device: routeDevice(routes()) });
  const snap = await fn.readLivePremierRuntime("program", "", "", FULL, null);
  assert.deepEqual(plain(snap), EXPECTED);

  const paths = requests.map((r) => r.path);
  assert.deepEqual(paths.slice(0, 5), ["/api/stores/device", "/api/tpp/v1/system", "/api/tpp/v1/inputs", "/api/tpp/v1/screens", "/api/tpp/v1/auxiliary-screens"]);
  assert.ok(requests.every((r) => r.method === "GET"));
  const lastScreen = paths.findLastIndex((p) => p.startsWith("/api/tpp/v1/screens/"));
  const firstAux = paths.findIndex((p) => p.startsWith("/api/tpp/v1/auxiliary-screens/"));
  assert.ok(lastScreen < firstAux, "aux screens are read after all screens");
  assert.ok(!paths.some((p) => p.includes("/layers/2/presets") && p.includes("/screens/1/")), "layers of capacity 0 are not read");
  assert.deepEqual(paths.filter((p) => p.includes("auxiliary-screens/1/layers/2")), [
    "/api/tpp/v1/auxiliary-screens/1/layers/2/presets/program/source", "/api/tpp/v1/auxiliary-screens/1/layers/2/presets/program",
  ], "a missing source view falls back to the preset");
});

test("an abandoned read sends no further request", async () => {
  const abandon = new AbortController();
  const { fn, requests } = livePage({ device: routeDevice(routes({
    "GET /api/tpp/v1/screens": () => {
      abandon.abort();
      return routes()["GET /api/tpp/v1/screens"];
    },
  })) });
  await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null, abandon.signal));
  assert.deepEqual(requests.map((r) => r.path), ["/api/stores/device", "/api/tpp/v1/system", "/api/tpp/v1/inputs", "/api/tpp/v1/screens", "/api/tpp/v1/auxiliary-screens"]);
});

test("the preview bus reads the preview presets", async () => {
  const r = routes();
  const preview = Object.fromEntries(Object.entries(r).map(([k, v]) => [k.replace("/presets/program", "/presets/preview"), v]));
  const { fn, plain } = livePage({ device: routeDevice(preview) });
  const snap = plain(await fn.readLivePremierRuntime("preview", "", "", FULL, null));
  assert.equal(snap.target, "preview");
  assert.deepEqual(snap.screens, EXPECTED.screens);
});

test("login: both fields or neither, form-encoded once per endpoint and user name", async () => {
  const logins = [];
  const device = routeDevice(routes({ "POST /auth/login": (req) => { logins.push(req.url.search); return new Reply(200, ""); } }));
  const { fn, requests, setFields } = livePage({ device });

  for (const [user, password] of [["admin", ""], ["", "secret"]]) {
    assert.equal(await failureOf(fn.readLivePremierRuntime("program", user, password, FULL, null)), "Enter both username and password, or leave both blank.");
  }
  assert.equal(requests.length, 0, "nothing is sent before the fields are complete");

  await fn.readLivePremierRuntime("program", "", "", FULL, null);
  assert.deepEqual(logins, [], "both blank sends no login");

  await fn.readLivePremierRuntime("program", "ad min", "p@ss&w=1", FULL, null);
  assert.deepEqual(logins, ["?identifier=ad+min&password=p%40ss%26w%3D1"]);
  assert.equal(requests.find((r) => r.method === "POST").path.split("?")[0], "/auth/login");
  assert.equal(fn.liveLink.authKey, "http://127.0.0.1:3000\nad min");

  await fn.readLivePremierRuntime("program", "ad min", "other password", FULL, null);
  assert.equal(logins.length, 1, "same endpoint and user: no new login");
  await fn.readLivePremierRuntime("program", "operator", "x", FULL, null);
  assert.equal(logins.length, 2, "another user logs in");
  setFields({ address: "localhost" });
  await fn.readLivePremierRuntime("program", "operator", "x", FULL, null);
  assert.equal(logins.length, 3, "another endpoint logs in");
  assert.equal(fn.liveLink.authKey, "http://localhost:3000\noperator");
});

test("a refused login fails the read without the credentials and keeps the memo", async () => {
  const cases = [
    [new Reply(401, { error: "Bad credentials", message: "ignored" }), "LivePremier returned HTTP 401 for /auth/login — Bad credentials"],
    [new Reply(403, { message: "Locked" }), "LivePremier returned HTTP 403 for /auth/login — Locked"],
    [new Reply(401, ""), "LivePremier returned HTTP 401 for /auth/login"],
  ];
  for (const [answer, message] of cases) {
    const { fn, requests } = livePage({ device: routeDevice(routes({ "POST /auth/login": answer })) });
    fn.liveLink.authKey = "before";
    const text = await failureOf(fn.readLivePremierRuntime("program", "admin", "secret", FULL, null));
    assert.equal(text, message);
    assert.equal(fn.liveLink.authKey, "before");
    assert.equal(requests.length, 1, "the read stops at the login");
  }
});

test("liveApi: parsed bodies and the texts of HTTP failures", async () => {
  const device = routeDevice({
    "GET /api/json": { a: 1 },
    "GET /api/text": new Reply(200, "plain"),
    "GET /api/empty": new Reply(204, ""),
    "GET /api/busy": new Reply(500, { message: "busy" }),
    "GET /api/err": new Reply(500, { error: { code: 7 } }),
    "GET /api/nodetail": new Reply(500, ""),
    "GET /api/blank": new Reply(503, " \r\n"),
    "GET /api/bom": new Reply(500, '\uFEFF{"message":"behind a mark"}'),
    "GET /api/zero": new Reply(502, "0"),
    "GET /api/redirect": new Reply(302, "<html>moved</html>"),
  });
  const { fn, plain } = livePage({ device });
  const read = { endpoint: fn.liveEndpoint() };
  assert.deepEqual(plain(await fn.liveApi(read, "/api/json")), { a: 1 });
  assert.equal(await fn.liveApi(read, "/api/text"), "plain");
  assert.equal(await fn.liveApi(read, "/api/empty"), null);
  const failures = [
    ["/api/busy", "LivePremier returned HTTP 500 for /api/busy — busy"],
    ["/api/err", 'LivePremier returned HTTP 500 for /api/err — {"code":7}'],
    ["/api/nodetail", "LivePremier returned HTTP 500 for /api/nodetail"],
    ["/api/blank", "LivePremier returned HTTP 503 for /api/blank"],
    ["/api/bom", "LivePremier returned HTTP 500 for /api/bom — behind a mark"],
    ["/api/zero", "LivePremier returned HTTP 502 for /api/zero"],
    ["/api/redirect?token=abc", "LivePremier returned HTTP 302 for /api/redirect — <html>moved</html>"],
    ["/api/missing?password=secret", "LivePremier returned HTTP 404 for /api/missing — Not found"],
  ];
  for (const [path, message] of failures) assert.equal(await failureOf(fn.liveApi(read, path)), message);
});

test("a failing TPP read fails the whole read with its own text", async () => {
  const cases = [
    [{ "GET /api/tpp/v1/screens": new Refusal("The application could not connect to LivePremier at that address.") },
      "The application could not connect to LivePremier at that address."],
    [{ "GET /api/tpp/v1/system": new Reply(503, "") }, "LivePremier returned HTTP 503 for /api/tpp/v1/system"],
    [{ "GET /api/tpp/v1/screens/2/layers": new Reply(404, "Not found") }, "LivePremier returned HTTP 404 for /api/tpp/v1/screens/2/layers — Not found"],
    [{ "GET /api/tpp/v1/screens/1/layers/3/presets/program": new Refusal("LivePremier did not respond before the request timed out.") },
      "LivePremier did not respond before the request timed out."],
    [{ "GET /api/tpp/v1/auxiliary-screens/1/layers/2/presets/program": new Reply(500, { message: "second" }) },
      "LivePremier returned HTTP 500 for /api/tpp/v1/auxiliary-screens/1/layers/2/presets/program — second"],
  ];
  for (const [override, message] of cases) {
    const { fn } = livePage({ device: routeDevice(routes(override)) });
    assert.equal(await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null)), message);
  }
  const { fn, setFields } = livePage({ device: routeDevice(routes()) });
  setFields({ address: "ws://10.0.0.5" });
  assert.equal(await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null)), "The LivePremier address must use HTTP or HTTPS.");
});

const LIST_PATHS = ["/api/tpp/v1/inputs", "/api/tpp/v1/screens", "/api/tpp/v1/auxiliary-screens",
  "/api/tpp/v1/screens/2/layers", "/api/tpp/v1/auxiliary-screens/1/layers"];

test("a list answer that holds no list, or a number beyond a double, fails the read naming its path", async (t) => {
  const unreadable = (path) => `LivePremier returned unreadable data for ${path}`;
  const noList = (path) => `LivePremier returned no list for ${path}`;
  const outOfRange = (path) => `LivePremier returned a number out of range for ${path}`;
  const answers = [
    ["an HTML page", new Reply(200, "<html>maintenance</html>"), unreadable],
    ["a cut-off answer", new Reply(200, '[{"id":1,"capacity":1},{"id":'), unreadable],
    ["a cut-off answer behind a byte-order mark", new Reply(200, "\uFEFF[{"), unreadable],
    ["two byte-order marks", new Reply(200, "\uFEFF\uFEFF[]"), unreadable],
    ["a byte-order mark after white space", new Reply(200, " \uFEFF[]"), unreadable],
    ["a number", 42, noList],
    ["a number behind a byte-order mark", new Reply(200, "\uFEFF42"), noList],
    ["a text", "text", noList],
    ["false", false, noList],
    ["1e400 in a row", new Reply(200, '[{"id":1,"isEnabled":true,"capacity":1e400}]'), outOfRange],
    ["-1e400 deep in a wrapped row", new Reply(200, '{"items":[{"id":1,"capacity":1,"extra":{"at":[0,-1e400]}}]}'), outOfRange],
    ["1e400 beside the rows", new Reply(200, '{"total":1e400,"data":[]}'), outOfRange],
  ];
  for (const path of LIST_PATHS) {
    await t.test(path, async () => {
      let answer;
      const { fn } = livePage({ device: routeDevice(routes({ [`GET ${path}`]: () => answer })) });
      for (const [name, reply, message] of answers) {
        answer = reply instanceof Reply ? reply : new Reply(200, JSON.stringify(reply));
        assert.equal(await failureOf(fn.readLivePremierRuntime("program", "", "", FULL, null)), message(path), name);
      }
    });
  }
});

// What the snapshot holds for each list, so that an emptied list shows as its own rows gone.
function listRows(snap) {
  return {
    "/api/tpp/v1/inputs": snap.inputs.map((i) => i.id),
    "/api/tpp/v1/screens": snap.screens.map((s) => s.id),
    "/api/tpp/v1/auxiliary-screens": snap.auxiliaryScreens.map((a) => a.id),
    "/api/tpp/v1/screens/2/layers": snap.screens.find((s) => s.id === 2)?.layers.map((l) => l.id),
    "/api/tpp/v1/auxiliary-screens/1/layers": snap.auxiliaryScreens.find((a) => a.id === 1)?.layers.map((l) => l.id),
  };
}

test("a list answered with no body, blanks or null reads as no rows; a byte-order mark is ignored", async (t) => {
  const { fn: full, plain } = livePage({ device: routeDevice(routes()) });
  const before = listRows(plain(await full.readLivePremierRuntime("program", "", "", FULL, null)));
  const empty = [
    ["204 without a body", new Reply(204, "")],
    ["200 without a body", new Reply(200, "")],
    ["200 with blanks only", new Reply(200, " \r\n\t ")],
    ["null", new Reply(200, "null")],
    ["null among blanks", new Reply(200, "\n null \n")],
    ["null behind a byte-order mark", new Reply(200, "\uFEFFnull")],
    ["a byte-order mark alone", new Reply(200, "\uFEFF")],
    ["an empty list behind a byte-order mark", new Reply(200, "\uFEFF[]")],
  ];
  // Without its screens, a screen's layers are not read at all.
  const within = { "/api/tpp/v1/screens": "/api/tpp/v1/screens/2/layers",
    "/api/tpp/v1/auxiliary-screens": "/api/tpp/v1/auxiliary-screens/1/layers" };
  for (const path of LIST_PATHS) {
    await t.test(path, async () => {
      let answer;
      const { fn } = livePage({ device: routeDevice(routes({ [`GET ${path}`]: () => answer })) });
      const expected = { ...before, [path]: [] };
      if (within[path]) expected[within[path]] = undefined;
      for (const [name, reply] of empty) {
        answer = reply;
        const rows = listRows(plain(await fn.readLivePremierRuntime("program", "", "", FULL, null)));
        assert.deepEqual(rows, expected, name);
      }
      answer = new Reply(200, "\uFEFF" + JSON.stringify(routes()[`GET ${path}`]));
      assert.deepEqual(listRows(plain(await fn.readLivePremierRuntime("program", "", "", FULL, null))), before, "rows behind a byte-order mark");
    });
  }
});

test("lists read leniently in the shapes a device uses; single answers stay lenient", async () => {
  const cases = [
    ["a bare empty list", { "GET /api/tpp/v1/screens": [] }, (snap) => assert.deepEqual(snap.screens, [])],
    ["an object without rows", { "GET /api/tpp/v1/screens": {} }, (snap) => assert.deepEqual(snap.screens, [])],
    ["rows under data, a number that underflows to 0",
      { "GET /api/tpp/v1/screens": new Reply(200, '{"content":{},"data":[{"id":1,"isEnabled":true,"label":"Main","tiny":1e-400}]}') },
      (snap) => assert.deepEqual(snap.screens.map((s) => s.label), ["Main"])],
    ["rows under items, layers of the largest double",
      { "GET /api/tpp/v1/screens/2/layers": new Reply(200, '{"items":[{"id":1,"capacity":1.7976931348623157e308}]}') },
      (snap) => assert.deepEqual(snap.screens[1].layers.map((l) => l.capacity), [Number.MAX_VALUE])],
    ["a system answer and a store behind a byte-order mark",
      { "GET /api/tpp/v1/system": new Reply(200, '\uFEFF{"type":"AQL RS1"}'),
        "GET /api/stores/device": new Reply(200, "\uFEFF" + JSON.stringify({ device: deviceStore() })) },
      (snap) => assert.deepEqual([snap.system, snap.hardware, snap.outputs.length], [{ type: "AQL RS1" }, { model: "AQL RS1", vpuCount: 2 }, 2])],
    ["a preset without a body has no source",
      { "GET /api/tpp/v1/screens/2/layers/1/presets/program": new Reply(204, "") },
      (snap) => assert.equal(snap.screens[1].layers[0].source, null)],
    ["a preset that is not JSON has no source",
      { "GET /api/tpp/v1/screens/2/layers/1/presets/program": new Reply(200, "<html>maintenance</html>") },
      (snap) => assert.equal(snap.screens[1].layers[0].source, null)],
  ];
  for (const [name, override, check] of cases) {
    const { fn, plain } = livePage({ device: routeDevice(routes(override)) });
    const snap = plain(await fn.readLivePremierRuntime("program", "", "", FULL, null));
    assert.deepEqual(snap.warnings, [], name);
    check(snap);
  }
});

test("a failing store read becomes a warning and the read goes on without the store", async () => {
  const cases = [
    [new Reply(200, { notDevice: 1 }), "The Web RCS device snapshot had an unfamiliar shape."],
    [new Reply(200, "<html>maintenance</html>"), "The Web RCS device snapshot had an unfamiliar shape."],
    [new Reply(503, { notDevice: 1 }), "LivePremier returned HTTP 503 for /api/stores/device"],
    [new Refusal("LivePremier returned unreadable device data."), "LivePremier returned unreadable device data."],
  ];
  for (const [answer, reason] of cases) {
    const { fn, plain } = livePage({ device: routeDevice(routes({ "GET /api/stores/device": answer })) });
    const snap = plain(await fn.readLivePremierRuntime("program", "", "", FULL, null));
    assert.deepEqual(snap.warnings, ["Physical output enrichment unavailable: " + reason]);
    assert.deepEqual(snap.outputs, []);
    assert.deepEqual(snap.hardware, { model: "AQL RS4", vpuCount: 3 }, "the model name tells the VPU count");
    assert.deepEqual(snap.inputs.map((i) => [i.label, i.format]), [["", null], ["", null], ["Cam 3", null]]);
    assert.deepEqual(snap.screens.map((s) => [s.label, s.outputCount, s.regions]), [["Main", 0, []], ["", 0, []]]);
    assert.deepEqual(snap.screens[0].layers.map((l) => [l.mixing, l.regions]), [[false, null], [false, null]]);
    assert.equal(snap.auxiliaryScreens[0].label, "");
    assert.equal(fn.liveDeviceCache.value, null, "a failed store read is not cached");
  }
});

test("an inactive output list is reported after the store warning", async () => {
  const store = deviceStore();
  store.outputList.items = { OUT_1: { mapping: { pp: { isValid: false } } } };
  const { fn, plain } = livePage({ device: routeDevice(routes({ "GET /api/stores/device": { device: store } })) });
  const snap = plain(await fn.readLivePremierRuntime("program", "", "", FULL, null));
  assert.deepEqual(snap.warnings, ["The simulator did not mark any physical output mapping as active; physical output formats are unavailable."]);
});

test("the store is read once per endpoint while fresh, and the read works on its own copy", async () => {
  const { fn, plain, requests, setFields } = livePage({ device: routeDevice(routes()) });
  const storeReads = () => requests.filter((r) => r.path === "/api/stores/device").length;
  const first = await fn.readLivePremierRuntime("program", "", "", FULL, null);
  const cache = fn.liveDeviceCache;
  assert.equal(cache.endpoint, "http://127.0.0.1:3000");
  assert.ok(fn.performance.now() - cache.monoAt < 5000);
  assert.ok(Math.abs(fn.Date.now() - cache.at) < 5000, "the time of the read, since the epoch");

  // An event patch to the cached store after the read does not reach the snapshot.
  cache.value.outputList.items.OUT_1.control.pp.label = "Patched";
  assert.equal(first.outputs[0].label, "Plug 1");

  const second = await fn.readLivePremierRuntime("program", "", "", FULL, null);
  assert.equal(storeReads(), 1, "a fresh cache is used");
  assert.equal(plain(second).outputs[0].label, "Patched");

  cache.monoAt = fn.performance.now() - 5000;
  await fn.readLivePremierRuntime("program", "", "", FULL, null);
  assert.equal(storeReads(), 2, "5 s after the last read or patch the store is read again");

  setFields({ address: "localhost:3000" });
  await fn.readLivePremierRuntime("program", "", "", FULL, null);
  assert.equal(storeReads(), 3, "another endpoint reads its own store");
  assert.equal(cache.endpoint, "http://localhost:3000");
});

test("an incremental read re-reads only the named screens and refreshes copied layers from the store", async () => {
  const { fn, plain, requests } = livePage({ device: routeDevice(routes()) });
  const previous = await fn.readLivePremierRuntime("program", "", "", FULL, null);
  requests.length = 0;

  // A device event has patched the cached store: screen 1's first layer no longer mixes.
  fn.liveDeviceCache.value.screenList.items.S1.layerList.items.L1.status.pp = { isMixerModeEnabled: false, usedInRegions: ["2"] };
  const refresh = { full: false, paths: ["screenList/items/S2/control", "inputList/items/IN_1/status"], revision: 1 };
  const snap = plain(await fn.readLivePremierRuntime("program", "", "", refresh, previous));

  assert.deepEqual(requests.map((r) => r.path).slice(4).sort(), ["/api/tpp/v1/screens/2/layers", "/api/tpp/v1/screens/2/layers/1/presets/program"]);
  assert.deepEqual(snap.screens[0].layers[0], { id: 1, capacity: 2, cutFill: true, source: { type: "input", id: 1 }, mixing: false, regions: ["2"] });
  assert.equal(previous.screens[0].layers[0].mixing, true, "the previous snapshot is not changed");
  assert.deepEqual(snap.auxiliaryScreens, EXPECTED.auxiliaryScreens, "aux layers are copied");

  requests.length = 0;
  await fn.readLivePremierRuntime("program", "", "", { full: false, paths: ["device/auxiliaryList/items/A1/control"], revision: 2 }, previous);
  assert.deepEqual(requests.map((r) => r.path).slice(4).filter((p) => p.includes("/layers")).length, 4, "aux 1 alone is read again");
  assert.ok(requests.every((r) => !r.path.startsWith("/api/tpp/v1/screens/")));

  requests.length = 0;
  await fn.readLivePremierRuntime("program", "", "", { full: false, paths: ["screenList/itemKeys"], revision: 3 }, previous);
  assert.equal(requests.filter((r) => r.path.startsWith("/api/tpp/v1/screens/")).length, 5, "a path outside the lists makes the read full");
});

test("a screen that was not in the previous snapshot is read even when no event names it", async () => {
  const { fn, plain, requests } = livePage({ device: routeDevice(routes()) });
  const previous = plain(await fn.readLivePremierRuntime("program", "", "", FULL, null));
  previous.screens = previous.screens.filter((s) => s.id !== 2);
  requests.length = 0;
  const snap = plain(await fn.readLivePremierRuntime("program", "", "", { full: false, paths: ["outputList/items/OUT_1"], revision: 1 }, previous));
  assert.deepEqual(requests.map((r) => r.path).slice(4).sort(), ["/api/tpp/v1/screens/2/layers", "/api/tpp/v1/screens/2/layers/1/presets/program"]);
  assert.deepEqual(snap.screens, EXPECTED.screens);
});
