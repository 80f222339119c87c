// Live synchronisation on a fake clock and a fake host: the socket handle and its events, the
// event filter and store patching, the refresh window, dirty successors, reconnects and reconcile.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { sessionPage, socketHost, snapshot, ENDPOINT, DEVICE } = require("./live_session_fixtures");

// A connected session with its first read and socket open, and the cache holding a small store.
async function live(options) {
  const s = sessionPage(options);
  await s.connected();
  return s;
}

function fillCache(s, value = { screenList: { items: { S1: { control: { pp: { label: "Main" } } } } }, inputList: { items: {} } }) {
  const cache = s.fn.liveDeviceCache;
  cache.value = s.window.JSON.parse(JSON.stringify(value));
  cache.at = 1;
  cache.monoAt = 1;
  cache.endpoint = ENDPOINT;
}

test("messages that are not device changes only renew socketSeenAt", async () => {
  const s = await live();
  const link = s.link();
  const ignored = [
    "0xA", "null", "5", "[1]", "{}", "not json", "",
    JSON.stringify({ channel: "device", data: { path: ["screenList"], value: 1 } }),
    JSON.stringify({ channel: "TELEMETRY", data: { path: ["screenList"], value: 1 } }),
    JSON.stringify(DEVICE("device/logs/entries/7")),
    JSON.stringify(DEVICE("system/temperature")),
  ];
  for (const text of ignored) {
    link.socketSeenAt = 0;
    await s.clock.advance(7);
    s.host.message(1, text);
    assert.equal(link.socketSeenAt, s.window.Date.now(), text);
  }
  assert.equal(link.eventRevision, 0);
  assert.equal(link.pendingPaths.size, 0);
  assert.deepEqual(s.clock.armed(), [5000 - 7 * ignored.length], "only the reconcile interval is armed");
});

test("accepted paths: the filter matches anywhere in the path, in any letter case", async () => {
  const s = await live();
  const link = s.link();
  const accepted = [
    "system/resourceUsage", // contains "source"
    "device/SCREENLIST/items/S1/control/pp/label",
    "inputList/items/IN_3/status/pp/sizeH",
    "screenList/items/S1/layerList/items/$layer_2/status",
    "system/deviceList/items/D1/hardware/cardList/items/PROC_1",
    "outputList/items/OUT_1/canvas/status/pp/usedInScreenAux",
  ];
  for (const path of accepted) s.host.message(1, DEVICE(path));
  assert.equal(link.eventRevision, accepted.length);
  assert.deepEqual([...link.pendingPaths], accepted);
  // A repeated path is carried once.
  s.host.message(1, DEVICE(accepted[0]));
  assert.equal(link.eventRevision, accepted.length + 1);
  assert.equal(link.pendingPaths.size, accepted.length);
});

test("a device event without a path is accepted, empties the cache and asks for every screen", async () => {
  const s = await live();
  fillCache(s);
  s.host.message(1, { channel: "DEVICE", data: { value: 1 } });
  assert.deepEqual([...s.link().pendingPaths], ["*"]);
  assert.equal(s.fn.liveDeviceCache.value, null);
  await s.clock.advance(100);
  assert.equal(s.reads.length, 2);
  const { refresh, previous } = s.reads[1];
  assert.deepEqual(refresh, { full: false, paths: ["*"], revision: 1 });
  assert.equal(s.fn.liveRefreshScope(refresh, previous).full, true);
});

test("events within the window make one read 100 ms after the first; later events do not postpone it", async () => {
  const s = await live();
  s.host.message(1, DEVICE("screenList/items/S1/control/pp/label"));
  await s.clock.advance(30);
  s.host.message(1, DEVICE("screenList/items/S2/control/pp/label"));
  await s.clock.advance(20);
  s.host.message(1, DEVICE("screenList/items/S1/control/pp/label"));
  await s.clock.advance(49);
  assert.equal(s.reads.length, 1, "no read before the window closes");
  assert.equal(s.clock.pendingFrames(), 0);
  await s.clock.advance(1);
  assert.equal(s.reads.length, 2);
  assert.equal(s.clock.pendingFrames(), 1, "the pass asks for a frame while its reads are out, so its redraw is not painted a frame late");
  assert.deepEqual(s.reads[1].refresh, {
    full: false, paths: ["screenList/items/S1/control/pp/label", "screenList/items/S2/control/pp/label"], revision: 3,
  });
  assert.equal(s.link().pendingPaths.size, 0);
  assert.equal(s.link().busy, true);
});

test("an event during a read gets exactly one immediate successor, serialized after it", async () => {
  const s = await live();
  s.host.message(1, DEVICE("screenList/items/S1/a"));
  await s.clock.advance(100);
  assert.equal(s.reads.length, 2);
  s.host.message(1, DEVICE("screenList/items/S1/b"));
  s.host.message(1, DEVICE("screenList/items/S2/c"));
  await s.clock.advance(500);
  assert.equal(s.reads.length, 2, "nothing starts while the read is in flight");
  assert.equal(s.link().dirty, true);
  s.link().dirty = false;
  s.fn.fetchLivePremier(true, { full: true, paths: [], revision: 0 });
  assert.equal(s.reads.length, 2, "a pass asked for directly folds in too");
  assert.equal(s.link().dirty, true);
  s.reads[1].resolve(snapshot({ label: "Changed" }));
  await s.clock.advance(0);
  assert.equal(s.reads.length, 3);
  assert.deepEqual(s.reads[2].refresh, { full: false, paths: ["screenList/items/S1/b", "screenList/items/S2/c"], revision: 3 });
  s.reads[2].resolve(snapshot({ label: "Changed again" }));
  await s.clock.advance(1000);
  assert.equal(s.reads.length, 3);
});

test("patching the cached store", async (t) => {
  const s = await live();
  const patch = (data) => s.fn.patchLiveDeviceCache(s.window.JSON.parse(JSON.stringify(data)));
  const store = () => s.plain(s.fn.liveDeviceCache.value);
  const base = { screenList: { items: { S1: { control: { pp: { label: "Main" } }, status: null, regionValidity: ["1"] } } } };
  const label = ["device", "screenList", "items", "S1", "control", "pp", "label"];
  const cases = [
    ["a value replaces the member; parts before the root are dropped", { path: label, value: "Wall" },
      true, (d) => { d.screenList.items.S1.control.pp.label = "Wall"; }],
    ["newValue is used without a value", { path: label, newValue: "Wall", value: undefined },
      true, (d) => { d.screenList.items.S1.control.pp.label = "Wall"; }],
    ["value wins over newValue", { path: label, value: "A", newValue: "B" },
      true, (d) => { d.screenList.items.S1.control.pp.label = "A"; }],
    ["a null value sets null", { path: label, value: null },
      true, (d) => { d.screenList.items.S1.control.pp.label = null; }],
    ["the root is found in any letter case, but the walk uses the parts as written",
      { path: ["SCREENLIST", "items", "S1", "x"], value: 1 }, false, null],
    ["a new last part adds the member", { path: ["screenList", "items", "S2"], value: { control: {} } },
      true, (d) => { d.screenList.items.S2 = { control: {} }; }],
    ["a remove in any letter case deletes even with a value", { path: label, value: "x", operation: "ReMoVe" },
      true, (d) => { delete d.screenList.items.S1.control.pp.label; }],
    ["op and type name the operation too", { path: ["screenList", "items", "S1", "status"], op: "unset" },
      true, (d) => { delete d.screenList.items.S1.status; }],
    ["an empty operation falls through to type", { path: ["screenList", "items", "S1", "status"], operation: "", type: "DELETE" },
      true, (d) => { delete d.screenList.items.S1.status; }],
    ["an array index walks into an array", { path: ["screenList", "items", "S1", "regionValidity", "0"], value: "2" },
      true, (d) => { d.screenList.items.S1.regionValidity[0] = "2"; }],
    ["neither a value nor a removing operation", { path: label, operation: "update" }, false, null],
    ["a path under system", { path: ["system", "deviceList", "x"], value: 1 }, false, null],
    ["no root in the path", { path: ["device", "logs", "7"], value: 1 }, false, null],
    ["a missing member on the way", { path: ["screenList", "items", "S9", "control"], value: 1 }, false, null],
    ["a null member on the way", { path: ["screenList", "items", "S1", "status", "x"], value: 1 }, false, null],
    ["a text member on the way", { path: [...label, "x"], value: 1 }, false, null],
    ["an inherited member on the way", { path: ["screenList", "items", "__proto__", "polluted"], value: 1 }, false, null],
  ];
  for (const [name, data, applied, edit] of cases) {
    await t.test(name, () => {
      fillCache(s, base);
      const want = JSON.parse(JSON.stringify(base));
      if (edit) edit(want);
      assert.equal(patch(data), applied);
      assert.deepEqual(store(), want);
      const { at, monoAt } = s.fn.liveDeviceCache;
      assert.deepEqual([at, monoAt], applied ? [s.window.Date.now(), s.window.performance.now()] : [1, 1], "a patch keeps the store fresh");
    });
  }
  assert.equal(s.window.eval("({}).polluted"), undefined);
  assert.equal(patch({ path: label, value: 1 }), true);
  s.fn.liveDeviceCache.value = null;
  assert.equal(patch({ path: label, value: 1 }), false, "nothing to patch without a store");
});

test("a patched event keeps the cache; one that cannot be patched empties it", async () => {
  const s = await live();
  fillCache(s);
  s.host.message(1, DEVICE("screenList/items/S1/control/pp/label", { value: "Wall" }));
  assert.equal(s.fn.liveDeviceCache.value.screenList.items.S1.control.pp.label, "Wall");
  s.host.message(1, DEVICE("system/deviceList/items/D1/label", { value: "x" }));
  assert.equal(s.fn.liveDeviceCache.value, null);
});

test("events count only for the current handle's id", async () => {
  const s = await live();
  const link = s.link();
  s.host.emit(2, "close");
  s.host.emit("01", "message", { data: JSON.stringify(DEVICE("screenList/x")) }); // 1 as a number
  assert.equal(link.socket.readyState, 1);
  assert.equal(link.eventRevision, 1);

  // A replaced handle's late events are dropped.
  s.fn.stopLiveSocket();
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  assert.equal(link.socket.id, 2);
  s.host.emit(1, "open");
  assert.equal(link.socket.readyState, 0, "an open for another id is ignored");
  s.host.emit(1, "close", { message: "The LivePremier socket disconnected." });
  assert.equal(link.status, "ready");
  assert.equal(link.socket.id, 2);
  s.host.emit(2, "bogus");
  s.host.emit(2, "open");
  assert.equal(link.socket.readyState, 1);
});

test("open: ready status with a clean model, idle otherwise unless in error", async (t) => {
  await t.test("clean model", async () => {
    const s = await live();
    assert.equal(s.link().status, "ready");
    assert.equal(s.link().message, `Connected read-only to ${ENDPOINT} · Web RCS live socket ready.`);
    assert.equal(s.link().heartbeat, "native");
    assert.equal(s.el("pip-live").textContent, "live");
  });
  await t.test("model with problems", async () => {
    const s = sessionPage();
    await s.connected(snapshot({ screens: 9 }));
    assert.equal(s.link().status, "error", "an error status stays");
    s.link().status = "busy";
    s.host.emit(1, "close");
    s.fn.connectLiveSocket();
    await s.clock.advance(0);
    s.link().status = "busy";
    s.host.open(2);
    assert.equal(s.link().status, "idle");
    assert.equal(s.link().message, "Live socket disconnected from http://127.0.0.1:3000; reconnecting…");
  });
});

test("a close reconnects 1500 ms later with the next id; the reason text is shown", async () => {
  const s = await live();
  const link = s.link();
  s.host.emit(1, "close", { message: null });
  assert.equal(link.socket, null);
  assert.equal(link.socketSeenAt, 0);
  assert.equal(link.heartbeat, null);
  assert.equal(link.status, "error");
  assert.equal(link.message, "Live socket disconnected from http://127.0.0.1:3000; reconnecting…");
  assert.equal(s.el("lp-status").textContent, link.message);
  assert.equal(s.el("pip-live").textContent, "error");
  await s.clock.advance(1499);
  assert.equal(s.host.connects.length, 1);
  await s.clock.advance(1);
  assert.equal(link.reconnect, null);
  assert.deepEqual(s.host.connects.map((c) => [c.url, c.socketId]), [["ws://127.0.0.1:3000", 1], ["ws://127.0.0.1:3000", 2]]);

  // The host's reason and a refused connect show their own texts and retry again.
  s.host.connects[1].reject("Ondrel could not open the authenticated LivePremier socket.");
  await s.clock.advance(0);
  assert.equal(link.message, "Ondrel could not open the authenticated LivePremier socket.");
  await s.clock.advance(1500);
  s.host.connects[2].reject(undefined);
  await s.clock.advance(0);
  assert.equal(link.message, "The native LivePremier socket failed.");
  await s.clock.advance(1500);
  s.host.open(4);
  s.host.emit(4, "close", { message: "The LivePremier socket stopped responding." });
  assert.equal(link.message, "The LivePremier socket stopped responding.");
  // The catch-up read of the late open, the reconcile tick and the next reconnect; the watch on the
  // reads waits for a request to watch.
  assert.deepEqual(s.clock.armed(), [0, 500, 1500]);
});

test("a reconnect that cannot compute the endpoint gives up until the next read", async () => {
  const s = await live();
  s.host.emit(1, "close");
  s.el("lp-address").value = "ws://10.0.0.5";
  await s.clock.advance(1500);
  assert.equal(s.host.connects.length, 1);
  assert.equal(s.link().reconnect, null);
  assert.deepEqual(s.page.warnings, []);
});

test("outside live mode a socket neither reads nor reports its close", async () => {
  const s = sessionPage();
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  s.host.open(1);
  fillCache(s);
  await s.clock.advance(5000);
  assert.notEqual(s.link().reconcile, null);
  assert.notEqual(s.fn.liveDeviceCache.value, null, "a reconcile tick outside live mode does nothing");
  assert.equal(s.reads.length, 0);
  s.host.emit(1, "close", { message: "x" });
  assert.equal(s.link().status, "idle");
  assert.equal(s.link().reconnect, null);
});

test("stopping the socket detaches and closes the handle and cancels a reconnect", async () => {
  const s = await live();
  const link = s.link();
  const ws = link.socket;
  s.fn.stopLiveSocket();
  assert.deepEqual([link.socket, ws.readyState, link.manualClose, link.socketEndpoint, link.socketSeenAt, link.heartbeat], [null, 3, true, "", 0, null]);
  assert.deepEqual(s.host.disconnects(), [1]);
  s.host.emit(1, "close");
  assert.equal(link.status, "ready", "the stopped session's close is no failure");

  // A stop while a reconnect is armed cancels it.
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  s.host.emit(2, "close");
  assert.notEqual(link.reconnect, null);
  s.fn.stopLiveSocket();
  await s.clock.advance(5000);
  assert.equal(s.host.connects.length, 2);
});

test("an open or connecting socket for the same endpoint stays; another endpoint replaces it", async () => {
  const s = await live();
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  assert.equal(s.host.connects.length, 1);
  s.el("lp-address").value = "https://10.0.0.5:8443/x";
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  s.fn.connectLiveSocket(); // still connecting: stays
  await s.clock.advance(0);
  assert.deepEqual(s.host.connects.map((c) => c.url), ["ws://127.0.0.1:3000", "wss://10.0.0.5:8443"]);
  assert.deepEqual(s.host.disconnects(), [1]);
  assert.equal(s.link().socketEndpoint, "https://10.0.0.5:8443");
  assert.equal(s.link().socket.readyState, 0);
  s.el("lp-address").value = "10.0.0.5:99999";
  assert.throws(() => s.fn.connectLiveSocket(), /Enter a valid LivePremier address/);
});

test("socket ids run on for the page's lifetime across Connect and disconnect", async () => {
  const s = await live();
  s.fn.disconnectLivePremier();
  await s.connected();
  s.fn.connectLivePremier();
  s.reads.at(-1).resolve(snapshot());
  await s.clock.advance(0);
  assert.deepEqual(s.host.connects.map((c) => c.socketId), [1, 2, 3]);
  assert.deepEqual(s.host.disconnects(), [1, 2]);
});

test("the socket is asked for the moment a read is accepted, before the model is built and drawn", async () => {
  const s = sessionPage();
  const order = [];
  for (const name of ["buildLiveState", "render"]) {
    const original = s.window[name];
    s.window[name] = (...args) => { order.push(name); return original(...args); };
  }
  const invoke = s.host.invoke;
  s.host.invoke = (command, args) => { order.push(command); return invoke(command, args); };
  s.fn.connectLivePremier();
  assert.deepEqual(s.host.listens, ["live-premier-socket"], "the subscription is made while the first read runs");
  await s.clock.advance(0);
  order.length = 0;
  s.reads[0].resolve(snapshot());
  await s.clock.advance(0);
  assert.deepEqual(order, ["live_premier_socket_connect", "buildLiveState", "render"]);
  // Opened at once, it brings no catch-up read.
  s.host.open();
  await s.clock.advance(0);
  assert.equal(s.reads.length, 1);
});

test("the catch-up read follows only an open more than 100 ms after the last read, whatever the wall clock does", async (t) => {
  const cases = [[80, 0, false], [100, 0, false], [150, 0, true], [80, 60000, false], [150, -3600000, true]];
  for (const [after, step, catchUp] of cases) {
    await t.test(`${after} ms, the wall clock stepped by ${step} ms`, async () => {
      const s = await live();
      s.fn.stopLiveSocket();
      s.fn.connectLiveSocket();
      s.clock.stepWall(step);
      await s.clock.advance(after);
      fillCache(s);
      s.host.open(2);
      await s.clock.advance(0);
      assert.equal(s.reads.length, catchUp ? 2 : 1);
      assert.equal(s.fn.liveDeviceCache.value === null, catchUp);
      if (catchUp) assert.deepEqual(s.reads[1].refresh, { full: true, paths: [], revision: 0 });
    });
  }
});

test("the reconcile: one interval per session, full reads every 5 s, also while the socket is down", async () => {
  const s = await live();
  const link = s.link();
  const interval = link.reconcile;
  s.host.emit(1, "close");
  await s.clock.advance(1500);
  s.host.open(2);
  assert.equal(link.reconcile, interval, "a second open keeps the running interval");
  await s.clock.advance(0);
  s.reads[1].resolve(snapshot()); // the catch-up read of the late open
  s.host.emit(2, "close", { message: "gone" });
  fillCache(s);
  await s.clock.advance(5000 - 1500);
  assert.equal(s.reads.length, 3);
  assert.deepEqual(s.reads[2].refresh, { full: true, paths: [], revision: 0 });
  assert.equal(s.fn.liveDeviceCache.value, null);

  // With the socket back, a tick during a read asks for a full successor.
  s.reads[2].resolve(snapshot());
  await s.clock.advance(0);
  s.host.open(3);
  await s.clock.advance(5000);
  assert.equal(s.reads.length, 4);
  await s.clock.advance(5000);
  assert.equal(s.reads.length, 4);
  assert.deepEqual([link.dirty, link.pendingFull], [true, true]);
  s.reads[3].resolve(snapshot());
  await s.clock.advance(0);
  assert.deepEqual(s.reads[4].refresh, { full: true, paths: [], revision: 0 });
  s.reads[4].resolve(snapshot());

  s.fn.disconnectLivePremier();
  assert.equal(link.reconcile, null);
  await s.clock.advance(20000);
  assert.equal(s.reads.length, 5);
  assert.deepEqual(s.clock.armed(), []);
});

test("scheduling: live mode off does nothing; an immediate request replaces an armed window; delays", async () => {
  const s = sessionPage();
  s.fn.scheduleLiveRefresh(true, true);
  assert.deepEqual(s.clock.armed(), []);
  assert.equal(s.link().pendingFull, false);

  await s.connected();
  s.fn.scheduleLiveRefresh();
  await s.clock.advance(40);
  s.fn.scheduleLiveRefresh(false, false, 10);
  assert.deepEqual(s.clock.armed(), [60, 4960], "an armed timer keeps its time");
  s.fn.scheduleLiveRefresh(true);
  assert.deepEqual(s.clock.armed(), [0, 4960]);
  await s.clock.advance(0);
  assert.equal(s.reads.length, 2);
  s.reads[1].resolve(snapshot());
  await s.clock.advance(0);
  s.fn.scheduleLiveRefresh(false, false, -5);
  assert.deepEqual(s.clock.armed(), [0, 4960]);
});

test("the event subscription is made once and shared by concurrent callers", async () => {
  let release;
  const host = socketHost();
  const listen = host.listen;
  let calls = 0;
  host.listen = (name, fn) => {
    calls++;
    return new Promise((resolve) => { release = () => resolve(listen(name, fn)); });
  };
  const s = sessionPage({ host });
  const a = s.fn.ensureNativeLiveSocketListener();
  const b = s.fn.ensureNativeLiveSocketListener();
  assert.notEqual(s.fn.nativeLiveSocketListenPromise, null);
  release();
  await Promise.all([a, b]);
  assert.equal(calls, 1);
  assert.equal(typeof s.fn.nativeLiveSocketUnlisten, "function");
  assert.equal(s.fn.nativeLiveSocketListenPromise, null);
  await s.fn.ensureNativeLiveSocketListener();
  assert.equal(calls, 1);
  assert.deepEqual(host.listens, ["live-premier-socket"]);
});

test("without an event bridge the socket attempt ends quietly; a failed subscription is retried later", async () => {
  let fail = true;
  const host = socketHost();
  const listen = host.listen;
  host.listen = (name, fn) => (fail ? Promise.reject("no events") : listen(name, fn));
  const s = sessionPage({ host });
  await s.connected(snapshot(), { open: false });
  assert.equal(s.link().socket, null);
  assert.equal(s.host.connects.length, 0);
  assert.equal(s.link().status, "ready");
  assert.equal(s.fn.nativeLiveSocketListenPromise, null);
  fail = false;
  s.fn.connectLiveSocket();
  await s.clock.advance(0);
  assert.equal(s.host.connects.length, 1);

  // A subscription that stands without a stop function still counts as made.
  let subscribed = 0;
  const quiet = sessionPage({ host: { ...socketHost(), listen: async () => { subscribed++; } } });
  await quiet.fn.ensureNativeLiveSocketListener();
  await quiet.fn.ensureNativeLiveSocketListener();
  assert.equal(subscribed, 1);

  const bare = sessionPage({ host: { ...socketHost(), listen: undefined } });
  await assert.rejects(bare.fn.ensureNativeLiveSocketListener(), { message: "The native LivePremier event bridge is unavailable." });
});
