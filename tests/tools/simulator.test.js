// Tests of the device simulator (tools/simulator): its views, changes and events, login, faults,
// bad input and command line. Run: node --test tests/tools
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const fs = require("node:fs");
const os = require("node:os");
const { spawn } = require("node:child_process");
const { once } = require("node:events");
const WebSocket = require("ws");
const { startSimulator } = require("../../tools/simulator/simulator.js");
const { scenarioNames, normalizeScenario, loadScenario } = require("../../tools/simulator/scenario.js");

const SIMULATOR = path.join(__dirname, "..", "..", "tools", "simulator", "simulator.js");
// The device-event paths the page acts on; everything else on the socket is telemetry to it.
const TOPOLOGY = /inputList|outputList|screenList|auxiliaryList|auxiliaryScreenList|preset|layerList|canUseMask|\$layer|source|mapping|canvas|format|system\/deviceList|hardware\/cardList/i;
// A deadline, not a wait: the command-line test starts eight processes one after another, which
// takes many seconds on a loaded machine.
const TIMEOUT = { timeout: 120000 };

async function start(t, options = {}) {
  const sim = await startSimulator({ port: 0, telemetryMs: 0, ...options });
  t.after(() => sim.close());
  return sim;
}

async function get(sim, p, init = {}) {
  const res = await fetch(sim.url + p, init);
  const text = await res.text();
  let body = text;
  try { body = JSON.parse(text); } catch { /* stays text */ }
  return { status: res.status, body, text, headers: res.headers };
}

const control = (sim, p, body, type = "application/json") =>
  get(sim, p, { method: "POST", headers: { "content-type": type }, body: typeof body === "string" ? body : JSON.stringify(body) });

// A socket client whose frames can be awaited one by one.
function connect(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers });
    const frames = [];
    const waiters = [];
    ws.on("message", (d) => {
      const text = d.toString("utf8");
      const w = waiters.shift();
      if (w) w(text); else frames.push(text);
    });
    ws.on("error", reject);
    ws.once("unexpected-response", (req, res) => {
      req.destroy();
      reject(Object.assign(new Error(`upgrade answered ${res.statusCode}`), { status: res.statusCode }));
    });
    ws.once("open", () => resolve({
      ws,
      next: () => (frames.length ? Promise.resolve(frames.shift()) : new Promise((r) => waiters.push(r))),
      closed: once(ws, "close").then(([code]) => code),
    }));
  });
}

// Lenient row-list reading: a bare array, or the first of content, items, data that is an array.
function rows(body) {
  if (Array.isArray(body)) return body;
  for (const k of ["content", "items", "data"]) if (Array.isArray(body?.[k])) return body[k];
  throw new Error(`not a row list: ${JSON.stringify(body).slice(0, 80)}`);
}

const pp = (block) => (block && typeof block.pp === "object" && block.pp !== null ? block.pp : block ?? {});
const trailing = (key) => { const m = /(\d+)$/.exec(key); return m ? Number(m[1]) : null; };
const storeItems = (list) => Object.entries(list?.items ?? {}).filter(([k]) => !/^native$/i.test(k));

// The processor entry of the store (the first one by key that is not the service link) and its
// counted processing cards, as a reduction finds them.
function processor(device) {
  const items = device.system.deviceList.items;
  const key = Object.keys(items).sort().find((k) => typeof items[k]?.pp?.dev === "string" && items[k].pp.dev !== "NLC_DBG");
  const entry = items[key];
  const cards = Object.entries(entry.hardware.cardList.items);
  const counted = (prefix, type) => cards.filter(([k, c]) => k.startsWith(prefix) && c.pp.type === type &&
    c.pp.isAvailable === true && c.pp.isPlugged === true && c.pp.isEnabled === true).length;
  return { model: entry.pp.dev, vpus: counted("PROC_", "PROC") };
}

// Reads everything the device link reads, as it reads it, and returns the answers.
async function readAll(sim) {
  const [system, inputs, screens, aux, store] = await Promise.all(
    ["/api/tpp/v1/system", "/api/tpp/v1/inputs", "/api/tpp/v1/screens", "/api/tpp/v1/auxiliary-screens", "/api/stores/device"]
      .map((p) => get(sim, p)));
  for (const a of [system, inputs, screens, aux, store]) assert.equal(a.status, 200);
  const out = { system: system.body, inputs: rows(inputs.body), screens: rows(screens.body), aux: rows(aux.body),
    device: store.body.device, layers: {}, auxLayers: {}, auxSourceMissing: false };
  for (const s of out.screens.filter((r) => r.isEnabled !== false)) {
    const l = await get(sim, `/api/tpp/v1/screens/${s.id}/layers`);
    assert.equal(l.status, 200);
    out.layers[s.id] = [];
    for (const layer of rows(l.body).filter((r) => r.capacity > 0)) {
      const presets = {};
      for (const bus of ["program", "preview"]) {
        const p = await get(sim, `/api/tpp/v1/screens/${s.id}/layers/${layer.id}/presets/${bus}`);
        assert.equal(p.status, 200);
        presets[bus] = p.body;
      }
      out.layers[s.id].push({ ...layer, presets });
    }
  }
  for (const a of out.aux.filter((r) => r.isEnabled !== false)) {
    const l = await get(sim, `/api/tpp/v1/auxiliary-screens/${a.id}/layers`);
    assert.equal(l.status, 200);
    out.auxLayers[a.id] = [];
    for (const layer of rows(l.body).filter((r) => r.capacity > 0)) {
      const base = `/api/tpp/v1/auxiliary-screens/${a.id}/layers/${layer.id}/presets/program`;
      let p = await get(sim, `${base}/source`);
      if (p.status !== 200) { out.auxSourceMissing = true; p = await get(sim, base); }
      assert.equal(p.status, 200);
      out.auxLayers[a.id].push({ ...layer, source: p.body });
    }
  }
  return out;
}

test("every scenario serves a TPP view and a device store that agree", TIMEOUT, async (t) => {
  for (const name of scenarioNames().filter((n) => n !== "auth")) {
    const sim = await start(t, { scenario: name });
    const r = await readAll(sim);
    const d = r.device;
    const where = `scenario ${name}`;

    const hw = processor(d);
    assert.equal(hw.model, r.system.type, where);
    assert.equal(hw.vpus, sim.model().vpus, where);

    const auxList = Object.hasOwn(d, "auxiliaryList") ? d.auxiliaryList : d.auxiliaryScreenList;
    for (const [tppRows, list] of [[r.inputs, d.inputList], [r.screens, d.screenList], [r.aux, auxList]]) {
      const items = new Map(storeItems(list).map(([k, v]) => [trailing(k), v]));
      assert.deepEqual([...items.keys()].sort((a, b) => a - b), tppRows.map((row) => row.id).sort((a, b) => a - b), where);
      for (const row of tppRows) {
        if (row.label !== undefined) assert.equal(row.label, pp(items.get(row.id).control).label, where);
        if (Array.isArray(list.itemKeys)) assert.deepEqual(list.itemKeys, Object.keys(list.items), where);
      }
    }

    const outputs = storeItems(d.outputList).map(([, o]) => o);
    for (const o of outputs) {
      assert.equal(typeof pp(o.mapping).isValid, "boolean", where);
      const ref = pp(o.canvas?.status).usedInScreenAux;
      if (ref) {
        const m = /^([SA])(\d+)$/.exec(ref);
        assert.ok(m, `${where}: destination ${ref}`);
        assert.ok((m[1] === "S" ? r.screens : r.aux).some((row) => row.id === Number(m[2])), `${where}: ${ref} is a TPP row`);
      }
    }

    const screenItems = new Map(storeItems(d.screenList).map(([k, v]) => [trailing(k), v]));
    for (const [id, layers] of Object.entries(r.layers)) {
      const item = screenItems.get(Number(id));
      const named = outputs.filter((o) => pp(o.canvas.status).usedInScreenAux === `S${id}`).length;
      assert.equal(pp(item.status).outputCount, named, `${where}: S${id} output count`);
      const storeLayers = new Map(storeItems(item.layerList).map(([k, v]) => [trailing(k), v]));
      for (const layer of layers) {
        assert.ok(storeLayers.has(layer.id), `${where}: S${id} L${layer.id} in the store`);
        assert.equal(typeof pp(storeLayers.get(layer.id).status).isMixerModeEnabled, "boolean");
        for (const bus of ["program", "preview"]) assert.equal(typeof layer.presets[bus].sourceType, "string");
      }
    }
    for (const layers of Object.values(r.auxLayers)) for (const l of layers) assert.equal(typeof l.source.sourceType, "string");
  }
});

test("each scenario shows what it is for", TIMEOUT, async (t) => {
  const enabled = (list) => list.filter((row) => row.isEnabled !== false).map((row) => row.id);
  const cases = [
    ["default", (r) => {
      assert.deepEqual(enabled(r.screens), [1, 3]);
      assert.equal(processor(r.device).vpus, 1);
      assert.deepEqual(enabled(r.aux), [1]);
      assert.deepEqual(r.layers[1].map((l) => l.id), [1, 2, 3], "the unused layer 4 has capacity 0");
      assert.equal(r.layers[3][1].presets.program.sourceType, "TIMER");
    }],
    ["bridge", (r) => {
      assert.equal(processor(r.device).vpus, 2);
      assert.deepEqual(r.screens.map((s) => r.layers[s.id].length), [6, 4]);
    }],
    ["regions", (r) => {
      assert.ok(r.screens.every((s) => s.label === undefined), "labels come from the store only");
      assert.ok(!Object.hasOwn(r.device.outputList, "itemKeys"));
      const s1 = r.device.screenList.items.S1;
      assert.deepEqual(pp(s1.status).regionValidity, [1, 2]);
      assert.deepEqual(pp(s1.layerList.items.L2.status).usedInRegions, [1]);
      assert.deepEqual(["OUT_1", "OUT_2", "OUT_3", "OUT_4"].map((k) => pp(r.device.outputList.items[k].canvas.status).usedInRegion), ["1", "2", "1", "2"]);
    }],
    ["aux-rotation", (r) => {
      assert.ok(Object.hasOwn(r.device, "auxiliaryScreenList") && !Object.hasOwn(r.device, "auxiliaryList"));
      assert.ok(r.auxSourceMissing, "the aux .../source resource is missing");
      const out1 = pp(r.device.outputList.items.OUT_1.canvas.status);
      assert.deepEqual([out1.canRotate, out1.rotation, out1.group, out1.capability], [true, "90_DEGREE", "1X1", 2]);
      assert.equal(r.auxLayers[1].reduce((n, l) => n + l.capacity, 0), 4);
    }],
    ["many-screens", (r) => {
      assert.ok(enabled(r.screens).length > 8);
      assert.deepEqual(r.device.outputList.itemKeys.slice(8, 11), ["OUT_9", "OUT_10", "OUT_11"]);
    }],
  ];
  for (const [name, check] of cases) {
    const sim = await start(t, { scenario: name });
    check(await readAll(sim));
  }
});

test("a change edits both views and publishes each changed store member as a DEVICE event", TIMEOUT, async (t) => {
  const sim = await start(t);
  const client = await connect(sim.wsUrl);
  const S1 = ["device", "screenList", "items", "S1"];
  const cases = [
    { change: { path: "screens/1/layers/2/mixing", value: true },
      events: [{ path: [...S1, "layerList", "items", "L2", "status", "pp", "isMixerModeEnabled"], operation: "replace", oldValue: false, newValue: true }] },
    { change: { path: "screens/1/layers/2/program", value: { type: "input", id: 3 } },
      events: [{ path: [...S1, "layerList", "items", "L2", "presetList", "items", "PROGRAM", "source", "pp", "sourceId"], operation: "replace", oldValue: 2, newValue: 3 }],
      tpp: ["/api/tpp/v1/screens/1/layers/2/presets/program", (b) => assert.equal(b.sourceId, 3)] },
    { change: { path: ["screens", 3, "label"], value: "Stage Left" },
      events: [{ path: ["device", "screenList", "items", "S3", "control", "pp", "label"], operation: "replace", oldValue: "Stage", newValue: "Stage Left" }],
      tpp: ["/api/tpp/v1/screens", (b) => assert.equal(rows(b).find((s) => s.id === 3).label, "Stage Left")] },
    { change: { path: "outputs/4/destination", value: "S1" },
      events: [
        { path: ["device", "outputList", "items", "OUT_4", "canvas", "status", "pp", "usedInScreenAux"], operation: "replace", oldValue: "", newValue: "S1" },
        { path: [...S1, "status", "pp", "outputCount"], operation: "replace", oldValue: 2, newValue: 3 },
      ] },
    { change: { path: "screens/1/layers/3", op: "remove" },
      events: [
        { path: [...S1, "layerList", "itemKeys"], operation: "replace", oldValue: ["NATIVE", "L1", "L2", "L3", "L4"], newValue: ["NATIVE", "L1", "L2", "L4"] },
        { path: [...S1, "layerList", "items", "L3"], operation: "remove" },
      ],
      tpp: ["/api/tpp/v1/screens/1/layers", (b) => assert.deepEqual(rows(b).map((l) => l.id), [1, 2, 4])] },
    { change: { path: "screens/4", value: { label: "Balcony", layers: [{ id: 1, capacity: 1, program: { type: "input", id: 1 } }] } },
      events: [
        { path: ["device", "screenList", "itemKeys"], operation: "replace", oldValue: ["S1", "S2", "S3"], newValue: ["S1", "S2", "S3", "S4"] },
        { path: ["device", "screenList", "items", "S4"], operation: "add" },
      ],
      tpp: ["/api/tpp/v1/screens", (b) => assert.deepEqual(rows(b).map((s) => s.id), [1, 2, 3, 4])] },
  ];
  for (const c of cases) {
    const res = await control(sim, "/__sim/change", c.change);
    assert.equal(res.status, 200, JSON.stringify(res.body));
    const published = res.body.events;
    assert.equal(published.length, c.events.length, JSON.stringify(published.map((e) => e.data.path.join("/"))));
    for (const [i, want] of c.events.entries()) {
      const got = JSON.parse(await client.next());
      assert.deepEqual(got, published[i], "the socket carries what the change reported");
      assert.equal(got.channel, "DEVICE");
      const { value, oldValue, ...rest } = got.data;
      assert.deepEqual({ ...rest, ...(want.oldValue === undefined ? {} : { oldValue }) }, want);
      if (want.operation === "add") assert.equal(typeof value, "object");
      assert.match(got.data.path.join("/"), TOPOLOGY, "the page takes it as a configuration change");
    }
    if (c.tpp) c.tpp[1]((await get(sim, c.tpp[0])).body);
  }
  const store = (await get(sim, "/api/stores/device")).body.device;
  assert.equal(pp(store.outputList.items.OUT_4.canvas.status).usedInScreenAux, "S1");
  assert.equal(pp(store.screenList.items.S4.control).label, "Balcony");
});

test("a refused change leaves the device unchanged and publishes nothing", TIMEOUT, async (t) => {
  const sim = await start(t);
  const client = await connect(sim.wsUrl);
  const before = (await get(sim, "/api/stores/device")).text;
  const cases = [
    [{ path: "screens/9/label", value: "x" }, /screens\/9: no element with that id/],
    [{ path: "screens/1/lable", value: "x" }, /screens\/1\/lable: no such member/],
    [{ path: "auth/password", value: "x" }, /not device configuration/],
    [{ path: "outputs/1/destination", value: "S7" }, /outputs\[0\]\.destination: S7 is not in this scenario/],
    [{ path: "screens/1/layers/1/capacity", value: 3 }, /capacity: must be 0, 1, 2 or 4/],
    [{ path: "screens/1/label" }, /a set needs a value/],
    [{ path: "screens/1/label", op: "remove" }, /only list elements can be removed/],
    [{ path: "screens/1/label", op: "patch", value: 1 }, /op must be/],
    [{ changes: [{ path: "screens/1/label", value: "ok" }, { path: "screens/1/enabled", value: "yes" }] }, /change 1: screens\[0\]\.enabled: must be true or false/],
    [[1, 2], /a change must be an object/],
  ];
  for (const [body, message] of cases) {
    const res = await control(sim, "/__sim/change", body);
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.match(res.body.error, message);
  }
  assert.equal((await get(sim, "/api/stores/device")).text, before);
  sim.emit("marker");
  assert.equal(await client.next(), "marker", "no event went out before the marker");
});

test("the socket answers the keep-alive, pings and nothing else, and says nothing while silent", TIMEOUT, async (t) => {
  const sim = await start(t);
  const client = await connect(sim.wsUrl);
  const received = () => once(sim.events, "ws-message");

  client.ws.send("0x9");
  assert.equal(await client.next(), "0xA");
  const pong = once(client.ws, "pong");
  client.ws.ping("hi");
  assert.equal((await pong)[0].toString(), "hi");

  for (const text of ["0x90", "hello", '{"channel":"DEVICE"}']) {
    const got = received();
    client.ws.send(text);
    await got;
  }
  sim.settings({ silent: true });
  const got = received();
  client.ws.send("0x9");
  await got;
  assert.equal(sim.change({ path: "screens/1/label", value: "Quiet" }).length, 1);
  sim.settings({ silent: false });
  sim.emit("marker");
  assert.equal(await client.next(), "marker", "no keep-alive answer, reply or event before the marker");
  assert.deepEqual(sim.log().filter((e) => e.kind === "ws-message").map((e) => e.data), ["0x9", "0x90", "hello", '{"channel":"DEVICE"}', "0x9"]);
});

test("telemetry on the socket never looks like a configuration change", TIMEOUT, async (t) => {
  const sim = await start(t, { telemetryMs: 5 });
  const client = await connect(sim.wsUrl);
  const frames = [];
  // Runs until the log has filled up and its oldest line goes.
  while (!frames.some((f) => f.data?.operation === "remove")) frames.push(JSON.parse(await client.next()));
  const device = frames.filter((f) => f.channel === "DEVICE");
  assert.ok(device.length > 0 && device.length < frames.length, "DEVICE telemetry and other channels");
  for (const f of device) assert.doesNotMatch(f.data.path.join("/"), TOPOLOGY);
  const logs = (await get(sim, "/api/stores/device")).body.device.logs.entries;
  assert.ok(Object.keys(logs).length > 0 && Object.keys(logs).length <= 20);
});

test("with login required, reads and the socket need the session cookie of a successful login", TIMEOUT, async (t) => {
  const sim = await start(t, { scenario: "auth" });
  const { identifier, password } = loadScenario("auth").auth;
  const login = (q, method = "POST") => get(sim, `/auth/login?${new URLSearchParams(q)}`, { method });

  for (const p of ["/api/tpp/v1/system", "/api/stores/device", "/api/tpp/v1/screens/1/layers"]) {
    const res = await get(sim, p);
    assert.equal(res.status, 401, p);
    assert.deepEqual(res.body, { error: "Authentication required." });
  }
  await assert.rejects(connect(sim.wsUrl), { status: 401 });

  const refusals = [
    [{ identifier, password: "wrong" }, "POST", 401],
    [{ identifier: "someone", password }, "POST", 401],
    [{ identifier }, "POST", 400],
    [{ identifier, password }, "GET", 405],
  ];
  for (const [q, method, status] of refusals) {
    const res = await login(q, method);
    assert.equal(res.status, status, JSON.stringify(q));
    assert.equal(res.headers.get("set-cookie"), null);
  }
  const ok = await login({ identifier, password });
  assert.equal(ok.status, 200);
  const cookie = ok.headers.get("set-cookie");
  assert.match(cookie, /^sid=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict$/);
  const sid = cookie.split(";")[0];

  assert.equal((await get(sim, "/api/tpp/v1/system", { headers: { cookie: sid } })).status, 200);
  assert.equal((await get(sim, "/api/tpp/v1/system", { headers: { cookie: "sid=forged" } })).status, 401);
  const client = await connect(sim.wsUrl, { cookie: sid });
  client.ws.send("0x9");
  assert.equal(await client.next(), "0xA");

  const logged = JSON.stringify(sim.log());
  assert.ok(!logged.includes(password) && !logged.includes("wrong"), "no password reaches the log");
  assert.ok(!logged.includes(sid.slice(4)), "no session token reaches the log");
  const logins = sim.log().filter((e) => e.path === "/auth/login" && e.query.password !== undefined);
  assert.ok(logins.length === 4 && logins.every((e) => e.query.password === "[redacted]"));
  assert.equal(logins.at(-1).query.identifier, identifier);
});

test("login can be required at run time only with credentials, and without them any login is accepted", TIMEOUT, async (t) => {
  const sim = await start(t);
  assert.equal((await control(sim, "/__sim/settings", { requireLogin: true })).status, 400);
  await assert.rejects(startSimulator({ port: 0, requireLogin: true }), /requireLogin needs a scenario with auth credentials/);
  const res = await get(sim, "/auth/login?identifier=x&password=y", { method: "POST" });
  assert.equal(res.status, 200);
  assert.match(res.headers.get("set-cookie"), /^sid=/);
});

test("faults: forced statuses, delays, refused and closed sockets", TIMEOUT, async (t) => {
  const sim = await start(t);

  sim.settings({ statuses: [
    { path: "/api/tpp/v1/screens/1/layers", status: 503, body: { message: "busy" }, times: 1 },
    { path: "/api/tpp/v1/auxiliary-screens/*", method: "GET", status: 404, body: "Not found" },
    { path: "/auth/login", status: 500 },
  ] });
  const first = await get(sim, "/api/tpp/v1/screens/1/layers");
  assert.deepEqual([first.status, first.body], [503, { message: "busy" }]);
  assert.equal((await get(sim, "/api/tpp/v1/screens/1/layers")).status, 200, "the forced status was for one answer");
  const text = await get(sim, "/api/tpp/v1/auxiliary-screens/1/layers/1/presets/program/source");
  assert.deepEqual([text.status, text.text, text.headers.get("content-type")], [404, "Not found", "text/plain; charset=utf-8"]);
  assert.equal((await get(sim, "/api/tpp/v1/auxiliary-screens")).status, 200, "a prefix rule matches below its prefix only");
  assert.equal((await get(sim, "/auth/login?identifier=a&password=b", { method: "POST" })).status, 500);
  assert.equal(sim.settings().statuses.length, 2);

  sim.settings({ statuses: [], delays: [{ path: "/api/tpp/v1/inputs", ms: 20 }] });
  assert.equal((await get(sim, "/api/tpp/v1/inputs")).status, 200, "a delayed answer still comes");
  // An answer held back is not sent while others are, and closing the simulator drops it.
  const held = await start(t);
  held.settings({ delays: [{ path: "/api/stores/device", ms: 600000 }] });
  let answered = false;
  const slow = get(held, "/api/stores/device").then(() => { answered = true; });
  await once(held.events, "request");
  assert.equal((await get(held, "/api/tpp/v1/system")).status, 200);
  assert.equal(answered, false);
  await held.close();
  await assert.rejects(slow);

  const settled = (await control(sim, "/__sim/settings", { refuseSocket: true })).body;
  assert.equal(settled.refuseSocket, true);
  await assert.rejects(connect(sim.wsUrl), { status: 403 });
  sim.settings({ refuseSocket: false });
  const a = await connect(sim.wsUrl);
  assert.deepEqual((await control(sim, "/__sim/socket/close", { mode: "close" })).body, { closed: 1 });
  assert.equal(await a.closed, 1001);
  const b = await connect(sim.wsUrl);
  assert.deepEqual((await control(sim, "/__sim/socket/close", { mode: "terminate" })).body, { closed: 1 });
  assert.equal(await b.closed, 1006);

  const refused = await start(t, { scenario: "refuse-socket" });
  await assert.rejects(connect(refused.wsUrl), { status: 403 });
});

test("a stalled device answers nothing and drops what it received; after the stall it answers again", TIMEOUT, async (t) => {
  const sim = await start(t);
  const client = await connect(sim.wsUrl);
  const answered = (promise) => Promise.race([promise.then(() => true, () => true), new Promise((r) => setTimeout(() => r(false), 300))]);

  assert.equal((await control(sim, "/__sim/settings", { stalled: true })).body.stalled, true, "the control interface still answers");
  const during = get(sim, "/api/tpp/v1/system");
  during.catch(() => {});
  const upgrade = connect(sim.wsUrl);
  upgrade.catch(() => {});
  client.ws.send("0x9");
  assert.equal(sim.change({ path: "screens/1/label", value: "Unseen" }).length, 1);
  assert.equal(await answered(during), false, "no answer to a read");
  assert.equal(await answered(upgrade), false, "no answer to a socket upgrade");
  assert.deepEqual(sim.log().filter((e) => e.kind === "http").map((e) => [e.path, e.status]), [["/api/tpp/v1/system", null]]);

  sim.settings({ stalled: false });
  const after = await get(sim, "/api/tpp/v1/screens");
  assert.equal(after.status, 200);
  assert.equal(rows(after.body).find((r) => r.id === 1).label, "Unseen", "changes made during the stall are served");
  assert.equal(await answered(during), false, "what the stalled device received stays unanswered");
  sim.emit("marker");
  assert.equal(await client.next(), "marker", "nothing was sent during the stall, the keep-alive answer included");
  await connect(sim.wsUrl);
  assert.throws(() => sim.settings({ stalled: "yes" }), /stalled must be true or false/);
});

test("a held socket leaves every upgrade unanswered while the reads are answered, until it is released", TIMEOUT, async (t) => {
  const sim = await start(t);
  const answered = (promise) => Promise.race([promise.then(() => true, () => true), new Promise((r) => setTimeout(() => r(false), 300))]);
  assert.equal((await control(sim, "/__sim/settings", { holdSocket: true })).body.holdSocket, true);
  const held = connect(sim.wsUrl);
  held.catch(() => {});
  assert.equal((await get(sim, "/api/tpp/v1/system")).status, 200, "a read is answered");
  assert.equal(await answered(held), false, "the upgrade is not");
  sim.settings({ holdSocket: false });
  await connect(sim.wsUrl);
  assert.equal(await answered(held), false, "an upgrade held stays unanswered");
  assert.throws(() => sim.settings({ holdSocket: 1 }), /holdSocket must be true or false/);
});

test("bad input gets a JSON error with the right status and the simulator keeps answering", TIMEOUT, async (t) => {
  const sim = await start(t);
  const json = "application/json";
  const cases = [
    ["GET", "/nope", undefined, undefined, 404],
    ["GET", "/api/tpp/v1/system/", undefined, undefined, 404],
    ["GET", "/api/tpp/v1/screens/abc/layers", undefined, undefined, 404],
    ["GET", "/api/tpp/v1/screens/1/layers/9/presets/program", undefined, undefined, 404],
    ["GET", "/api/tpp/v1/screens/1/layers/1/presets/aux", undefined, undefined, 404],
    ["GET", "/api/tpp/v1/screens/1/layers/1/presets/program/source", undefined, undefined, 404],
    ["POST", "/api/tpp/v1/system", undefined, undefined, 405],
    ["PUT", "/api/stores/device", undefined, undefined, 405],
    ["DELETE", "/auth/login", undefined, undefined, 405],
    ["GET", "/__sim/nope", undefined, undefined, 404],
    ["GET", "/__sim/change", undefined, undefined, 405],
    ["GET", "/__sim/log?since=x", undefined, undefined, 400],
    ["POST", "/__sim/change", "text/plain", '{"path":"vpus","value":2}', 415],
    ["POST", "/__sim/change", json, "{not json", 400],
    ["POST", "/__sim/emit", json, "{}", 400],
    ["POST", "/__sim/socket/close", json, '{"mode":"explode"}', 400],
    ["POST", "/__sim/change", json, JSON.stringify({ path: "vpus", value: "x".repeat(2 << 20) }), 413],
  ];
  for (const [method, p, type, body, status] of cases) {
    const res = await get(sim, p, { method, headers: type ? { "content-type": type } : {}, body });
    assert.equal(res.status, status, `${method} ${p}`);
    assert.equal(typeof res.body.error, "string", `${method} ${p}`);
  }
  const settings = [
    { unknown: 1 }, { silent: "yes" }, { telemetryMs: -1 }, { delays: [{ path: "api", ms: 1 }] },
    { delays: [{ path: "/api/", ms: 1e9 }] }, { statuses: [{ path: "/api/", status: 99 }] },
    { statuses: [{ path: "/api/", status: 500, method: "PATCH" }] }, { statuses: [{ path: "/api/", status: 500, times: 0 }] },
  ];
  for (const s of settings) assert.equal((await control(sim, "/__sim/settings", s)).status, 400, JSON.stringify(s));
  await assert.rejects(connect(`${sim.url.replace("http", "ws")}/other`), { status: 404 });
  assert.equal((await get(sim, "/api/tpp/v1/system")).status, 200);
  assert.equal((await connect(sim.wsUrl)).ws.readyState, WebSocket.OPEN);
});

test("the log shows every request, upgrade and socket message the device received", TIMEOUT, async (t) => {
  const sim = await start(t);
  await get(sim, "/api/tpp/v1/system", { headers: { accept: "application/json", "cache-control": "no-cache" } });
  await get(sim, "/api/tpp/v1/system");
  await get(sim, "/auth/login?identifier=a&password=b", { method: "POST" });
  const client = await connect(sim.wsUrl, { origin: "http://127.0.0.1:3000" });
  client.ws.send("0x9");
  await client.next();
  await control(sim, "/__sim/change", { path: "screens/1/label", value: "Logged" });

  const entries = (await get(sim, "/__sim/log")).body.entries;
  assert.deepEqual(entries.map((e) => [e.kind, e.method ?? null, e.path ?? null, e.status ?? null]), [
    ["http", "GET", "/api/tpp/v1/system", 200],
    ["http", "GET", "/api/tpp/v1/system", 200],
    ["http", "POST", "/auth/login", 200],
    ["upgrade", "GET", "/", 101],
    ["ws-message", null, null, null],
  ], "control requests are not device traffic");
  assert.deepEqual(entries[0].headers, { accept: "application/json", "cache-control": "no-cache", "user-agent": "node" });
  assert.equal(entries[3].headers.origin, "http://127.0.0.1:3000");
  assert.deepEqual((await get(sim, "/__sim/counts")).body, { "GET /api/tpp/v1/system": 2, "POST /auth/login": 1, "GET /": 1 });
  assert.deepEqual((await get(sim, `/__sim/log?since=${entries[3].seq}`)).body.entries.map((e) => e.data), ["0x9"]);
  assert.deepEqual((await control(sim, "/__sim/log/clear", {})).body, { cleared: 5 });
  assert.deepEqual(sim.log(), []);
});

test("reset brings back the scenario as started and publishes the way back", TIMEOUT, async (t) => {
  const sim = await start(t);
  const original = (await get(sim, "/api/stores/device")).text;
  const client = await connect(sim.wsUrl);
  sim.change([{ path: "screens/1/label", value: "Changed" }, { path: "vpus", value: 2 }]);
  sim.settings({ refuseSocket: true, statuses: [{ path: "/api/*", status: 500 }] });
  await client.next();
  await client.next();
  await client.next();
  const res = await control(sim, "/__sim/reset", {});
  assert.equal(res.status, 200);
  assert.deepEqual([...new Set(res.body.events.map((e) => e.data.path.slice(0, 6).join("/")))].sort(),
    ["device/screenList/items/S1/control/pp", "device/system/deviceList/items/1/hardware"]);
  assert.equal((await get(sim, "/api/stores/device")).text, original);
  assert.deepEqual([sim.settings().refuseSocket, sim.settings().statuses], [false, []]);
});

test("the store can be padded to a given size and keeps its content", TIMEOUT, async (t) => {
  const plain = await start(t);
  const base = (await get(plain, "/api/stores/device")).body;
  for (const size of [1000, base.device ? JSON.stringify(base).length + 50 : 0, 3_000_000]) {
    const sim = await start(t, { padStore: size });
    const res = await get(sim, "/api/stores/device");
    assert.equal(Number(res.headers.get("content-length")), Buffer.byteLength(res.text));
    assert.equal(Buffer.byteLength(res.text), Math.max(size, JSON.stringify(base).length), `padded to ${size}`);
    const { presetBank, ...device } = res.body.device;
    assert.deepEqual(device, base.device);
  }
  await assert.rejects(startSimulator({ port: 0, padStore: -1 }), /padStore/);
});

test("scenarios with faults are refused with the member at fault", () => {
  const base = { inputs: [{ id: 1, format: { width: 1920, height: 1080, rate: 60 } }],
    outputs: [{ id: 1, format: { width: 1920, height: 1080, rate: 60 } }], screens: [{ id: 1, layers: [] }] };
  const cases = [
    [{ inputs: [{ id: 1, format: { width: 1920, height: 1080, rate: 60 } }, { id: 1, format: { width: 1, height: 1, rate: 1 } }] }, /inputs\[1\]\.id: 1 is used twice/],
    [{ inputs: [{ id: 1, format: { width: 1920, height: 0, rate: 60 } }] }, /inputs\[0\]\.format\.height: must be a positive number/],
    [{ outputs: [{ id: 1, format: base.outputs[0].format, destination: "S2" }] }, /outputs\[0\]\.destination: S2 is not in this scenario/],
    [{ outputs: [{ id: 1, format: base.outputs[0].format, destination: "X1" }] }, /must be "S<n>", "A<n>" or null/],
    [{ screens: [{ id: 1, layers: [{ id: 1, program: { type: "input", id: 5 } }] }] }, /screens\[0\]\.layers\[0\]\.program\.id: names no input/],
    [{ screens: [{ id: 1, layers: [{ id: 1, program: { type: "video" } }] }] }, /program\.type: must be one of/],
    [{ screens: [{ id: 1, regions: [0], layers: [] }] }, /screens\[0\]\.regions\[0\]: must be a region number/],
    [{ tpp: { wrap: { inputs: "rows" } } }, /tpp\.wrap\.inputs/],
    [{ auxListName: "auxList" }, /auxListName/],
    [{ auth: { identifier: "x" } }, /auth: needs a non-empty identifier and password/],
  ];
  assert.doesNotThrow(() => normalizeScenario(base));
  for (const [patch, message] of cases) assert.throws(() => normalizeScenario({ ...base, ...patch }), message);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "sim-scenario-"));
  const file = path.join(dir, "loop.json");
  fs.writeFileSync(file, JSON.stringify({ extends: "default", vpus: 3 }));
  assert.equal(normalizeScenario(loadScenario(file)).vpus, 3, "a file may extend a named scenario");
  fs.writeFileSync(file, "{");
  assert.throws(() => loadScenario(file), /is not JSON/);
  assert.throws(() => loadScenario("no-such-scenario"), /unknown scenario "no-such-scenario" \(known: auth, /);
  fs.rmSync(dir, { recursive: true });
});

function run(args) {
  const child = spawn(process.execPath, [SIMULATOR, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { err += d; });
  const exit = once(child, "exit").then(([code]) => ({ code, out, err }));
  return { child, exit, line: () => new Promise((resolve) => {
    const check = () => { if (out.includes("\n")) resolve(out.split("\n")[0]); };
    child.stdout.on("data", check);
    check();
  }) };
}

test("the command line starts a listening simulator and refuses bad options", TIMEOUT, async () => {
  const sim = run(["--port", "0", "--scenario", "bridge", "--telemetry-ms", "0"]);
  const line = await Promise.race([sim.line(), sim.exit.then((r) => { throw new Error(r.err); })]);
  const m = /^listening on (http:\/\/127\.0\.0\.1:\d+) \(scenario bridge\)$/.exec(line);
  assert.ok(m, line);
  assert.equal((await (await fetch(`${m[1]}/api/tpp/v1/system`)).json()).type, "AQL RS2");
  sim.child.kill("SIGTERM");
  assert.equal((await sim.exit).code, 0);

  const cases = [
    [["--port", "x"], 2, /--port needs a non-negative integer/],
    [["--bogus"], 2, /unknown option --bogus/],
    [["--scenario"], 2, /--scenario needs a value/],
    [["--port", "0", "--host", "0.0.0.0"], 1, /loopback interface only/],
    [["--port", "0", "--scenario", "nope"], 1, /unknown scenario "nope"/],
    [["--port", "0", "--require-login"], 1, /requireLogin needs a scenario with auth credentials/],
  ];
  for (const [args, code, message] of cases) {
    const r = await run(args).exit;
    assert.equal(r.code, code, args.join(" "));
    assert.match(r.err, message);
  }
  const printed = await run(["--print-store", "--scenario", "regions"]).exit;
  assert.equal(printed.code, 0);
  assert.deepEqual(Object.keys(JSON.parse(printed.out).device.screenList.items), ["S1", "S2"]);
});
