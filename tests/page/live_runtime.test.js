"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { livePage, failureOf } = require("./live_fixtures");

const KEY = "aquilon.livepremier.runtime.v1";

test("timing constants, the initial runtime record and the socket variables", () => {
  const { fn, plain } = livePage();
  assert.deepEqual(
    [fn.LIVE_DEVICE_CACHE_MS, fn.LIVE_EVENT_SYNC_MS, fn.LIVE_EVENT_RETRY_MS, fn.LIVE_EVENT_RETRY_LIMIT, fn.LIVE_RECONCILE_MS, fn.LIVE_SOCKET_STALE_MS],
    [5000, 100, 180, 2, 5000, 12000],
  );
  assert.equal(fn.LIVE_CONFIG_KEY, KEY);
  const link = fn.liveLink;
  assert.deepEqual(Object.keys(link), [
    "busy", "visibleBusy", "auto", "timer", "snapshot", "built", "dirty", "socket", "socketEndpoint", "heartbeat",
    "reconnect", "reconcile", "manualClose", "socketSeenAt", "socketFault", "lastReadAt", "lastReadMonoAt", "readWatch",
    "readFault", "generation",
    "appliedFingerprint", "eventRevision", "appliedEventRevision", "pendingFull", "pendingPaths", "settleAttempts",
    "authKey", "status", "message",
  ]);
  assert.equal(link.status, "idle");
  assert.deepEqual([link.socketFault, link.readWatch, link.readFault], ["", null, ""]);
  assert.equal(link.message, "Start the simulator or enter an Aquilon address, then connect.");
  assert.equal(link.pendingPaths.size, 0);
  assert.deepEqual(plain(fn.liveDeviceCache), { value: null, at: 0, endpoint: "", monoAt: 0 });
  assert.deepEqual([fn.nativeLiveSocketSequence, fn.nativeLiveSocketUnlisten, fn.nativeLiveSocketListenPromise], [0, null, null]);
});

test("liveEndpoint normalises the typed address to the device's origin", () => {
  const { fn, setFields } = livePage();
  const cases = [
    ["", "http://127.0.0.1:3000"],
    ["   ", "http://127.0.0.1:3000"],
    ["localhost", "http://localhost:3000"],
    ["LOCALHOST", "http://localhost:3000"],
    ["127.0.0.1", "http://127.0.0.1:3000"],
    [" 127.0.0.1 ", "http://127.0.0.1:3000"],
    ["127.1.2.3:8080", "http://127.1.2.3:8080"],
    ["localhost:3001", "http://localhost:3001"],
    ["192.168.2.140", "http://192.168.2.140"],
    ["192.168.2.140:3000", "http://192.168.2.140:3000"],
    ["https://10.0.0.5:8443/web?x=1#y", "https://10.0.0.5:8443"],
    ["HTTPS://10.0.0.5:443", "https://10.0.0.5"],
    ["http://10.0.0.5:80", "http://10.0.0.5"],
    ["http://admin:secret@10.0.0.5:3000/x", "http://10.0.0.5:3000"],
    ["admin:secret@10.0.0.5", "http://10.0.0.5"],
    ["localhost/web", "http://localhost"],
    ["127.0.0.1/web", "http://127.0.0.1"],
  ];
  for (const [address, want] of cases) {
    setFields({ address });
    assert.equal(fn.liveEndpoint(), want, JSON.stringify(address));
  }
});

test("liveEndpoint refuses addresses that are not HTTP or do not parse", () => {
  const { fn, setFields } = livePage();
  const cases = [
    ["ws://10.0.0.5", "The LivePremier address must use HTTP or HTTPS."],
    ["file:///etc/passwd", "The LivePremier address must use HTTP or HTTPS."],
    ["10.0.0.5:99999", "Enter a valid LivePremier address, such as 127.0.0.1:3000 or 192.168.2.140."],
    ["http://", "Enter a valid LivePremier address, such as 127.0.0.1:3000 or 192.168.2.140."],
    ["exa mple.com", "Enter a valid LivePremier address, such as 127.0.0.1:3000 or 192.168.2.140."],
  ];
  for (const [address, message] of cases) {
    setFields({ address });
    assert.throws(() => fn.liveEndpoint(), (e) => e.message === message, address);
  }
});

test("readLiveConfig: stored settings and their defaults", () => {
  const cases = [
    [undefined, { target: "program", address: "127.0.0.1:3000" }],
    [JSON.stringify({ target: "preview", address: "10.0.0.5" }), { target: "preview", address: "10.0.0.5" }],
    [JSON.stringify({ target: "PREVIEW" }), { target: "program", address: "127.0.0.1:3000" }],
    [JSON.stringify({ target: "preview", address: "" }), { target: "preview", address: "127.0.0.1:3000" }],
    [JSON.stringify({ address: 0 }), { target: "program", address: "127.0.0.1:3000" }],
    [JSON.stringify({ address: false }), { target: "program", address: "127.0.0.1:3000" }],
    [JSON.stringify({ address: null }), { target: "program", address: "127.0.0.1:3000" }],
    [JSON.stringify({ address: 8080 }), { target: "program", address: "8080" }],
    ["null", { target: "program", address: "127.0.0.1:3000" }],
    ["[1,2]", { target: "program", address: "127.0.0.1:3000" }],
    ["{broken", { target: "program", address: "127.0.0.1:3000" }],
  ];
  for (const [storage, want] of cases) {
    const { fn, plain } = livePage({ storage });
    assert.deepEqual(plain(fn.readLiveConfig()), want, String(storage));
  }
});

test("saveLiveConfig stores exactly the bus and the trimmed address, never the credentials", () => {
  const { fn, page, setFields } = livePage();
  setFields({ target: "preview", address: "  192.168.2.140:3000 ", username: "admin", password: "secret" });
  fn.saveLiveConfig();
  const text = page.window.localStorage.getItem(KEY);
  assert.equal(text, '{"target":"preview","address":"192.168.2.140:3000"}');
  assert.ok(!/admin|secret/.test(JSON.stringify({ ...page.window.localStorage })));

  // A storage that refuses to write is skipped silently.
  page.window.Storage.prototype.setItem = () => {
    throw new Error("quota");
  };
  assert.doesNotThrow(() => fn.saveLiveConfig());
});

test("initLiveFields restores the saved settings and names the transport", () => {
  const { fn, page } = livePage({ storage: JSON.stringify({ target: "preview", address: "10.1.1.1" }) });
  fn.initLiveFields();
  const $ = (id) => page.document.getElementById(id);
  assert.equal($("lp-target").value, "preview");
  assert.equal($("lp-address").value, "10.1.1.1");
  assert.equal($("lp-origin").textContent, "Ondrel · REST + WebSocket");
});

test("nativeLiveRequest sends one bridge call and turns the answer into a reply", async () => {
  const answers = [
    [{ status: 200, body: '{"a":1}' }, 200, true, '{"a":1}'],
    [{ status: 204 }, 204, true, ""],
    [{ status: 299, body: "" }, 299, true, ""],
    [{ status: 300, body: "moved" }, 300, false, "moved"],
    [{ status: 199, body: "" }, 199, false, ""],
    [{ body: "x" }, 0, false, "x"],
    [{ status: "200", body: "x" }, 0, false, "x"],
    [null, 0, false, ""],
  ];
  for (const [answer, status, ok, text] of answers) {
    const { fn, invoked } = livePage({ device: () => answer });
    const reply = await fn.nativeLiveRequest("http://127.0.0.1:3000/api/tpp/v1/system", { method: "POST" });
    assert.deepEqual([reply.status, reply.ok, await reply.text()], [status, ok, text], JSON.stringify(answer));
    assert.deepEqual(JSON.parse(JSON.stringify(invoked)), [{
      command: "live_premier_request",
      args: { request: { url: "http://127.0.0.1:3000/api/tpp/v1/system", method: "POST", headers: { Accept: "application/json" } } },
    }]);
  }
  const { fn, invoked } = livePage({ device: () => ({ status: 200 }) });
  await fn.nativeLiveRequest("http://127.0.0.1:3000/api/x");
  assert.equal(invoked[0].args.request.method, "GET", "GET when no method is given");
});

test("nativeLiveRequest passes a host refusal on as the host's own text", async () => {
  const refusal = "The application blocked a request outside its read-only boundary.";
  const { fn } = livePage({ device: () => { throw refusal; } });
  let rejected;
  await fn.nativeLiveRequest("http://127.0.0.1:3000/x").catch((e) => { rejected = e; });
  assert.equal(rejected, refusal);
});

test("without a host bridge the request fails with a clear message", async () => {
  const { fn } = livePage({ host: { invoke: undefined } });
  assert.equal(fn.hasNativeLiveBridge(), false);
  assert.equal(await failureOf(fn.nativeLiveRequest("http://127.0.0.1:3000/api/x")), "The native LivePremier request bridge is unavailable.");
  assert.equal(livePage().fn.hasNativeLiveBridge(), true);
});
