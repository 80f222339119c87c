// The live session against the device simulator, end to end on the page: Connect, a change made in
// the simulator arriving as a socket event and redrawn, a dropped socket and its reconnect. A Node
// stand-in plays the host: its request command (live_host_bridge) and its socket relay below.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const WebSocket = require("ws");
const { startSimulator } = require("../../tools/simulator/simulator.js");
const { hostBridge } = require("./live_host_bridge");
const { loadPage } = require("./harness");

// The host's socket side: one current session, its events relayed as "live-premier-socket", a
// newer connect replacing the older session, the disconnect of the current id, and a deadline for
// the connect (the host's is 10 s). (No keep-alive: the test is over long before the device would
// count the socket as silent.)
function socketRelay(requests, { deadlineMs = 10000 } = {}) {
  let handler = null;
  let current = null; // {id, ws, opened, fail}
  const emit = (socketId, kind, data = null, message = null) => handler?.({ socketId, kind, data, message });
  const end = (session) => {
    if (current === session) current = null;
    if (session.opened) {
      session.ws.close();
    } else {
      session.ws.terminate();
      session.fail("The LivePremier socket connection was cancelled.");
    }
  };
  const connect = ({ url, socketId }) => new Promise((resolve, reject) => {
    const u = new URL(url);
    if (u.protocol !== "ws:") return reject("The LivePremier socket address must use WS or WSS.");
    if (current) end(current);
    const ws = new WebSocket(u.href, { headers: { Origin: `http://${u.host}` }, handshakeTimeout: deadlineMs });
    const session = { id: socketId, ws, opened: false, timedOut: false, fail: reject };
    current = session;
    ws.on("open", () => {
      if (current !== session) return;
      session.opened = true;
      emit(socketId, "open");
      resolve(null);
    });
    ws.on("message", (data) => emit(socketId, "message", data.toString("utf8")));
    ws.on("error", (e) => {
      if (/timed out/.test(e.message)) session.timedOut = true;
    });
    ws.on("close", () => {
      if (current === session) current = null;
      if (session.opened) emit(socketId, "close");
      else if (session.timedOut) reject("LivePremier did not open its socket before the connection timed out.");
      else reject("Ondrel could not open the authenticated LivePremier socket.");
    });
  });
  return {
    invoke(command, args = {}) {
      if (command === "live_premier_socket_connect") return connect(args);
      if (command === "live_premier_socket_disconnect") {
        if (current && current.id === args.socketId) end(current);
        return Promise.resolve(null);
      }
      return requests.invoke(command, args);
    },
    listen: async (name, fn) => {
      if (name === "live-premier-socket") handler = fn;
      return async () => {};
    },
    close: () => current && end(current),
  };
}

// Waits for a condition of the page, checked whenever the event loop has turned.
async function until(what, condition, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Every value the status pip's text, its title (the status line's text) and the offline overlay's
// visibility took since the watch began, however briefly: the old value of every change, then the
// value now.
function watchStatus(page) {
  const pip = page.document.getElementById("pip-live");
  const overlay = page.document.getElementById("widget-offline");
  const pips = [];
  const titles = [];
  const overlays = [];
  const take = (records) => {
    for (const r of records) {
      if (r.target === overlay) overlays.push(r.oldValue === null ? "shown" : "hidden");
      else if (r.type === "attributes") titles.push(r.oldValue);
      else if (r.type === "characterData") pips.push(r.oldValue);
      else if (r.removedNodes.length) pips.push([...r.removedNodes].map((n) => n.textContent).join(""));
    }
  };
  const observer = new page.window.MutationObserver(take);
  observer.observe(pip, { childList: true, characterData: true, characterDataOldValue: true, subtree: true,
    attributeFilter: ["title"], attributeOldValue: true });
  observer.observe(overlay, { attributes: true, attributeFilter: ["hidden"], attributeOldValue: true });
  return () => {
    take(observer.takeRecords());
    observer.disconnect();
    return {
      pips: [...pips, pip.textContent],
      titles: [...titles, pip.title],
      overlays: [...overlays, overlay.hidden ? "hidden" : "shown"],
    };
  };
}

const REFUSED = "Ondrel could not open the authenticated LivePremier socket.";
const SILENT = "LivePremier has not answered a read for 12 s; retrying…";
// The pip's text and whether the widget's offline overlay shows.
const offlineShown = (el) => [el("pip-live").textContent, el("widget-offline").hidden ? "hidden" : "shown"];
const retrying = (reason) => `Connected read-only · program bus · reads succeed; live socket: ${reason} Retrying…`;
const READY_MS = 5000 + 10000; // a reconcile interval, and time for a slow read
const WATCH_MS = 3 * 5000 + 500; // several reconcile intervals
// A device that answers again while the read in flight waits on requests it lost: that read is given
// up at the first tick after they have waited the 12 s a quick device is allowed, and the next is read.
const BACK_MS = 12000 + 5000 + 10000;

// The page, its socket host and the device simulator, the address filled in; all closed afterwards.
async function withSession(body, relay = {}) {
  const host = socketRelay(hostBridge(), relay);
  const page = loadPage({ host });
  const sim = await startSimulator({ port: 0, scenario: "default", telemetryMs: 0 });
  try {
    const el = (id) => page.document.getElementById(id);
    el("lp-address").value = sim.url;
    await body({ page, sim, link: page.get("liveLink"), el });
  } finally {
    page.get("disconnectLivePremier")();
    host.close();
    page.window.close();
    await sim.close();
  }
}

test("a change in the simulator reaches the page through the socket and is redrawn; a dropped socket reconnects", () =>
  withSession(async ({ page, sim, link, el }) => {
    el("lp-connect").click();
    await until("the first model and an open socket", () => link.status === "ready" && link.socket?.readyState === 1);
    assert.equal(link.message, `Connected read-only to ${sim.url} · Web RCS live socket ready.`);
    assert.equal(page.get("appView"), "capacity");
    await until("the first drawing", () => /Main Wall/.test(el("matrix").textContent));
    assert.equal(el("pip-live").textContent, "live");
    assert.match(el("capacity-connection").textContent, /^AQL RS1 · 1 VPU · 4 inputs · 8 outputs · program bus · read-only · /);

    // A socket that opened late brings a catch-up read; let it end before counting requests, and
    // keep the 5 s reconcile's full read out of the count on a slow machine (the reconnect below
    // starts it again).
    await until("the session to settle", () => !link.busy && link.timer === null);
    page.get("stopLiveReconcile")();
    sim.clearLog();
    sim.change({ path: "screens/1/label", value: "Front Wall" });
    await until("the change drawn", () => /Front Wall/.test(el("matrix").textContent));
    assert.equal(page.get("state").screens[0].label, "Front Wall");
    await until("the pass to end", () => !link.busy);
    // The event is patched into the cached store, so only the TPP lists and the named screen are read.
    assert.deepEqual(Object.keys(sim.counts()).sort(), [
      "GET /api/tpp/v1/auxiliary-screens",
      "GET /api/tpp/v1/inputs",
      "GET /api/tpp/v1/screens",
      "GET /api/tpp/v1/screens/1/layers",
      "GET /api/tpp/v1/screens/1/layers/1/presets/program",
      "GET /api/tpp/v1/screens/1/layers/2/presets/program",
      "GET /api/tpp/v1/screens/1/layers/3/presets/program",
      "GET /api/tpp/v1/system",
    ]);

    const firstId = link.socket.id;
    sim.closeSockets("close");
    await until("the close shown", () => link.status === "error");
    assert.equal(link.message, `Live socket disconnected from ${sim.url}; reconnecting…`);
    assert.equal(el("pip-live").textContent, "error");
    await until("the reconnect", () => link.status === "ready" && link.socket?.readyState === 1, 5000);
    assert.equal(link.socket.id, firstId + 1);
    assert.notEqual(link.reconcile, null);
    assert.ok(sim.log().every((e) => e.kind === "upgrade" || (e.method === "GET" && e.path.startsWith("/api/"))), "reads only");
  }));

test("a device answering a maintenance page for its screens fails the session's reads with that reason and keeps the model", () =>
  withSession(async ({ page, sim, link, el }) => {
    const UNREADABLE = "LivePremier returned unreadable data for /api/tpp/v1/screens";
    const maintenance = { statuses: [{ path: "/api/tpp/v1/screens", status: 200, body: "<html>maintenance</html>" }] };
    const pip = () => [el("pip-live").textContent, el("pip-live").title];

    // A first read that fails: no model, no socket, the reason shown.
    sim.settings(maintenance);
    el("lp-connect").click();
    await until("the first read to fail", () => link.status === "error" && !link.busy);
    assert.equal(link.message, UNREADABLE);
    assert.deepEqual(pip(), ["error", UNREADABLE]);
    assert.equal(el("lp-status").textContent, UNREADABLE);
    assert.deepEqual([link.built, link.socket, page.get("appView")], [null, null, "connect"]);

    // The device recovers, then answers the maintenance page again: the model and the view stay.
    sim.settings({ statuses: [] });
    el("lp-connect").click();
    await until("a model and an open socket", () => link.status === "ready" && link.socket?.readyState === 1 && !link.busy);
    const model = JSON.stringify(page.get("state"));
    sim.settings(maintenance);
    page.get("scheduleLiveRefresh")(true, true);
    await until("the read to fail", () => link.status === "error" && !link.busy);
    assert.equal(link.message, UNREADABLE);
    assert.deepEqual(pip(), ["error", UNREADABLE]);
    assert.equal(JSON.stringify(page.get("state")), model);
    assert.equal(page.get("appView"), "capacity");
    assert.match(el("matrix").textContent, /Main Wall/);
  }));

test("while the device refuses, then holds, every socket upgrade and its reads answer, the status settles once", () =>
  withSession(async ({ page, sim, link, el }) => {
    const upgrades = (status) => sim.log().filter((e) => e.kind === "upgrade" && e.status === status).length;
    el("lp-connect").click();
    await until("the first model and an open socket", () => link.status === "ready" && link.socket?.readyState === 1);

    for (const [setting, reason, status] of [
      [{ refuseSocket: true }, REFUSED, 403],
      [{ refuseSocket: false, holdSocket: true }, "LivePremier did not open its socket before the connection timed out.", null],
    ]) {
      sim.settings(setting);
      sim.closeSockets("close");
      // Only a clean read after the failure can give this line.
      await until(`a clean read and the socket's reason: ${reason}`, () => link.message === retrying(reason), READY_MS);
      const before = upgrades(status);
      const seen = watchStatus(page);
      await new Promise((resolve) => setTimeout(resolve, WATCH_MS));
      const { pips, titles, overlays } = seen();
      assert.deepEqual([...new Set(pips)], ["syncing"], `the pip while ${JSON.stringify(setting)}`);
      assert.deepEqual([...new Set(titles)], [retrying(reason)], `the line while ${JSON.stringify(setting)}`);
      assert.deepEqual([...new Set(overlays)], ["hidden"], `the overlay while ${JSON.stringify(setting)}`);
      assert.equal(link.message, retrying(reason));
      assert.equal(el("lp-status").textContent, link.message);
      assert.ok(upgrades(status) - before >= 2, "the device went on failing reconnects meanwhile");
    }

    sim.settings({ holdSocket: false });
    await until("live again", () => el("pip-live").textContent === "live", READY_MS);
    assert.equal(link.message, `Connected read-only to ${sim.url} · Web RCS live socket ready.`);
  }, { deadlineMs: 2000 }));

// Connected with an open socket, which the device then closes and refuses from there on; the reads
// go on cleanly.
async function connectThenRefuseSocket({ sim, link, el }) {
  el("lp-connect").click();
  await until("the first model and an open socket", () => link.status === "ready" && link.socket?.readyState === 1);
  sim.settings({ refuseSocket: true });
  sim.closeSockets("close");
  await until("a clean read with the socket refused", () => link.message === retrying(REFUSED), READY_MS);
}

test("the socket refused, a device that stops answering its reads shows offline within 20 s and stays so until they answer", () =>
  withSession(async ({ page, sim, link, el }) => {
    const shown = () => offlineShown(el);
    const refusals = () => sim.log().filter((e) => e.kind === "upgrade" && e.status === 403).length;
    await connectThenRefuseSocket({ sim, link, el });

    const seen = watchStatus(page);
    const heldAt = Date.now();
    sim.settings({ delays: [{ path: "/api/*", ms: 600000 }] });
    await until("the device shown offline", () => shown().join() === "error,shown", 20000 + 1000);
    const offlineAfter = Date.now() - heldAt;
    const before = refusals();
    await new Promise((resolve) => setTimeout(resolve, WATCH_MS));
    assert.ok(refusals() - before >= 2, "the reconnects went on failing meanwhile");
    assert.deepEqual(seen(), { pips: ["syncing", "error"], titles: [retrying(REFUSED), SILENT], overlays: ["hidden", "shown"] },
      `offline ${offlineAfter} ms after the reads were held, then nothing changed`);
    assert.equal(el("lp-status").textContent, SILENT);

    const back = watchStatus(page);
    sim.settings({ delays: [] });
    await until("a clean read again", () => shown().join() === "syncing,hidden", BACK_MS);
    await new Promise((resolve) => setTimeout(resolve, 2 * 5000 + 500));
    assert.deepEqual(back(), { pips: ["error", "syncing"], titles: [SILENT, retrying(REFUSED)], overlays: ["shown", "hidden"] },
      "ready again, and it stays so while the socket is refused");
  }, { deadlineMs: 2000 }));

test("the socket refused, a device that answers every request 2 s late stays syncing and what changes on it is read", () =>
  withSession(async ({ page, sim, link, el }) => {
    await connectThenRefuseSocket({ sim, link, el });

    const seen = watchStatus(page);
    const slowFrom = Date.now();
    sim.settings({ delays: [{ path: "/api/*", ms: 2000 }] });
    sim.change({ path: "screens/1/label", value: "Renamed Wall" });
    const renamed = () => page.get("state").screens.some((screen) => screen.label === "Renamed Wall");
    await until("the renamed screen read", renamed, 45000);
    const readAfter = Date.now() - slowFrom;
    // Watched for 45 s in all: the reads stay slow, and nothing may change.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, 45000 - readAfter)));
    assert.deepEqual(seen(), { pips: ["syncing"], titles: [retrying(REFUSED)], overlays: ["hidden"] },
      `the renamed screen was read ${readAfter} ms after the device turned slow`);
    assert.match(el("matrix").textContent, /Renamed Wall/);
  }, { deadlineMs: 2000 }));

test("the socket refused, a device that never answers one request shows offline within 25 s and is read again once it does", () =>
  withSession(async ({ page, sim, link, el }) => {
    const shown = () => offlineShown(el);
    await connectThenRefuseSocket({ sim, link, el });

    const seen = watchStatus(page);
    const hungAt = Date.now();
    // The layer list of one screen is held for good; everything else answers at once.
    sim.settings({ delays: [{ path: "/api/tpp/v1/screens/3/layers", ms: 600000 }] });
    await until("the device shown offline", () => shown().join() === "error,shown", 25000 + 2000);
    const offlineAfter = Date.now() - hungAt;
    sim.change({ path: "screens/1/label", value: "Renamed Wall" });
    await new Promise((resolve) => setTimeout(resolve, 2 * 5000 + 500));
    assert.deepEqual(seen(), { pips: ["syncing", "error"], titles: [retrying(REFUSED), SILENT], overlays: ["hidden", "shown"] },
      `offline ${offlineAfter} ms after the request was held, then nothing changed`);
    const renamed = () => page.get("state").screens.some((screen) => screen.label === "Renamed Wall");
    assert.equal(renamed(), false, "nothing is applied while a read cannot end");

    sim.settings({ delays: [] });
    const backFrom = Date.now();
    await until("syncing again, the change made meanwhile read", () => shown().join() === "syncing,hidden" && renamed(), BACK_MS);
    assert.equal(el("lp-status").textContent, retrying(REFUSED), `back ${Date.now() - backFrom} ms after the request answers`);
    assert.match(el("matrix").textContent, /Renamed Wall/);
  }, { deadlineMs: 2000 }));

test("the socket refused, a device whose store takes 15 s stays syncing after its first answer and what changes on it is read", () =>
  withSession(async ({ page, sim, link, el }) => {
    await connectThenRefuseSocket({ sim, link, el });
    // Every store request, and whether one came while an earlier one was still unanswered.
    const storeReads = [];
    let overlapping = 0;
    sim.events.on("request", (entry) => {
      if (entry.path !== "/api/stores/device") return;
      if (storeReads.some((e) => e.status === null)) overlapping++;
      storeReads.push(entry);
    });
    sim.settings({ delays: [{ path: "/api/stores/device", ms: 15000 }] });
    await until("the first slow store answer", () => storeReads.some((e) => e.status !== null), 40000);
    await until("syncing", () => offlineShown(el).join() === "syncing,hidden", 5000);

    const seen = watchStatus(page);
    const overlappingBefore = overlapping;
    sim.change({ path: "screens/1/label", value: "Renamed Wall" });
    const renamed = () => page.get("state").screens.some((screen) => screen.label === "Renamed Wall");
    await until("the renamed screen read", renamed, 2 * 20000);
    // Watched for two store reads more.
    const answered = storeReads.filter((e) => e.status !== null).length;
    await until("two more store reads", () => storeReads.filter((e) => e.status !== null).length >= answered + 2, 2 * 20000 + 5000);
    assert.deepEqual(seen(), { pips: ["syncing"], titles: [retrying(REFUSED)], overlays: ["hidden"] });
    assert.match(el("matrix").textContent, /Renamed Wall/);
    assert.equal(overlapping - overlappingBefore, 0, "the store is not asked while its read still runs");
  }, { deadlineMs: 2000 }));
