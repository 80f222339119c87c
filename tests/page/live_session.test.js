// Live session control and the connection view on a fake clock: Connect, disconnect, settings
// changes, the read pass with its apply step and settle retries, and what the panel draws.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { sessionPage, snapshot, ENDPOINT, DEVICE, APPLIED, SOCKET_READY, SOCKET_WAITING } = require("./live_session_fixtures");

const READING = "Reading LivePremier REST resources…";

test("Connect reads visibly, applies the first clean model, shows the capacity view and opens the socket", async () => {
  const s = sessionPage();
  s.el("lp-target").value = "preview";
  s.el("lp-username").value = "  operator ";
  s.el("lp-password").value = " secret ";
  s.fn.setAppView("capacity");
  s.fn.connectLivePremier();
  const link = s.link();
  assert.equal(s.fn.appView, "connect");
  assert.deepEqual([link.auto, link.busy, link.visibleBusy, link.status, link.message], [true, true, true, "busy", READING]);
  assert.equal(s.el("pip-live").textContent, "reading");
  assert.equal(s.el("lp-status").className, "live-status busy");
  assert.equal(s.el("lp-status").textContent, READING);
  assert.equal(s.el("lp-connect").disabled, true);
  assert.equal(s.reads.length, 1);
  const { target, username, password, refresh, previous } = s.reads[0];
  assert.deepEqual({ target, username, password, refresh, previous },
    { target: "preview", username: "operator", password: " secret ", refresh: { full: true, paths: [], revision: 0 }, previous: null });
  assert.deepEqual(JSON.parse(s.window.localStorage.getItem("aquilon.livepremier.runtime.v1")), { target: "preview", address: "127.0.0.1:3000" });

  s.reads[0].resolve(snapshot({ label: "Front", target: "preview" }));
  await s.clock.advance(0);
  assert.deepEqual([link.busy, link.visibleBusy, link.status], [false, false, "ready"]);
  assert.equal(link.message, "Connected read-only · preview bus · reads succeed; waiting for the live socket…",
    "the socket is still connecting");
  assert.deepEqual([link.lastReadAt, link.lastReadMonoAt], [s.window.Date.now(), s.window.performance.now()]);
  assert.equal(s.fn.appView, "capacity");
  assert.equal(s.fn.state.screens[0].label, "Front");
  assert.equal(link.appliedFingerprint, JSON.stringify(s.fn.state));
  assert.equal(s.el("lp-connect").disabled, false);
  assert.equal(s.el("pip-live").textContent, "syncing");
  assert.equal(s.renders(), 1, "the full redraw is done when the pass ends, without waiting for a frame");
  await s.clock.frame();
  assert.equal(s.renders(), 1, "and no frame draws again");
  assert.match(s.el("matrix").textContent, /Front/);
  assert.deepEqual(s.host.connects.map((c) => c.url), ["ws://127.0.0.1:3000"]);
  s.host.open();
  assert.equal(link.message, SOCKET_READY);
  assert.equal(s.el("pip-live").textContent, "live");
  assert.equal(s.el("pip-live").className, "count-pip live-pip ready");
});

test("a clean read of the applied model keeps the message, the view and the drawing", async () => {
  const s = sessionPage();
  await s.connected();
  const link = s.link();
  s.fn.setAppView("connect");
  const fingerprint = link.appliedFingerprint;
  const model = s.fn.state;
  s.fn.scheduleLiveRefresh(true, true);
  await s.clock.advance(0);
  assert.equal(link.visibleBusy, false, "a pass with a snapshot is silent");
  assert.equal(s.el("pip-live").textContent, "live");
  s.reads[1].resolve(snapshot());
  await s.clock.advance(0);
  await s.clock.frame();
  assert.deepEqual([link.status, link.message, s.fn.appView, s.renders()], ["ready", SOCKET_READY, "connect", 1]);
  assert.equal(s.fn.state, model);
  assert.equal(link.appliedFingerprint, fingerprint);
  assert.equal(s.reads[1].previous.screens[0].label, "Main", "the previous snapshot is handed on");

  // A changed model is applied by a silent pass and drawn as the pass ends.
  s.fn.scheduleLiveRefresh(true, true);
  await s.clock.advance(0);
  s.reads[2].resolve(snapshot({ label: "Renamed" }));
  await s.clock.advance(0);
  assert.deepEqual([link.message, s.fn.appView, s.fn.state.screens[0].label], [APPLIED, "capacity", "Renamed"]);
  assert.equal(s.renders(), 2);
});

test("a model with problems is never applied; its notes and the error are shown", async (t) => {
  const cases = [
    [snapshot({ screens: 9 }), "Snapshot read, but 1 item cannot be represented safely. Nothing was applied."],
    [snapshot({ screens: 9, inputs: 65 }), "Snapshot read, but 2 items cannot be represented safely. Nothing was applied."],
  ];
  for (const [snap, message] of cases) {
    await t.test(message, async () => {
      const s = sessionPage();
      const before = s.fn.state;
      await s.connected(snap, { open: false });
      const link = s.link();
      assert.deepEqual([link.status, link.message, link.appliedFingerprint], ["error", message, ""]);
      assert.equal(s.fn.state, before);
      assert.equal(s.fn.appView, "connect");
      assert.equal(s.renders(), 0);
      assert.equal(s.el("lp-status").className, "live-status error");
      const bad = [...s.document.querySelectorAll("#lp-warnings .live-warning.bad")].map((e) => e.textContent);
      assert.deepEqual(bad, s.plain(link.built.problems));
      assert.match(bad.at(-1), /9 Program Screens were returned/);
      assert.equal(s.host.connects.length, 1, "the socket is opened anyway");
      assert.equal(s.el("lp-summary").style.display, "grid");
    });
  }
});

test("a failed read shows its text and keeps what was there", async (t) => {
  const network = `LivePremier is not responding at ${ENDPOINT}. Start the simulator or check the device address.`;
  const cases = [
    ["a host refusal, unchanged", "The application could not connect to LivePremier at that address.", "The application could not connect to LivePremier at that address.", "key"],
    ["an error's message", new Error("Enter both username and password, or leave both blank."), "Enter both username and password, or leave both blank.", "key"],
    ["network in any case", "NETWORK is down", network, "key"],
    ["failed to fetch", new Error("Failed to fetch"), network, "key"],
    ["a fault of the script", new TypeError("x is undefined"), network, "key"],
    ["HTTP 403 clears the login key", new Error("LivePremier returned HTTP 403 for /api/tpp/v1/system"), "LivePremier returned HTTP 403 for /api/tpp/v1/system", ""],
    ["HTTP 401 clears the login key", "LivePremier returned HTTP 401 for /auth/login — Invalid identifier or password.", "LivePremier returned HTTP 401 for /auth/login — Invalid identifier or password.", ""],
    ["HTTP 404 keeps it", new Error("LivePremier returned HTTP 404 for /api/tpp/v1/inputs"), "LivePremier returned HTTP 404 for /api/tpp/v1/inputs", "key"],
    ["no text at all", new Error(""), "LivePremier connection failed.", "key"],
  ];
  for (const [name, failure, message, authKey] of cases) {
    await t.test(name, async () => {
      const s = sessionPage();
      await s.connected();
      const link = s.link();
      const { snapshot: snap, built, appliedFingerprint } = link;
      const model = s.fn.state;
      link.authKey = "key";
      s.fn.scheduleLiveRefresh(true, true);
      await s.clock.advance(0);
      const error = failure instanceof Error ? new s.window[failure.name](failure.message) : failure;
      s.reads[1].reject(error);
      await s.clock.advance(0);
      assert.deepEqual([link.status, link.message, link.authKey], ["error", message, authKey]);
      assert.equal(s.el("lp-status").textContent, message);
      assert.deepEqual([link.snapshot, link.built, link.appliedFingerprint, s.fn.state], [snap, built, appliedFingerprint, model]);
      assert.equal(link.socket.readyState, 1);
      assert.notEqual(link.reconcile, null);
      assert.equal(link.busy, false);
    });
  }
  await t.test("a network failure with an address that does not normalise", async () => {
    const s = sessionPage({ address: "ws://10.0.0.5" });
    s.fn.connectLivePremier();
    s.reads[0].reject("network");
    await s.clock.advance(0);
    assert.equal(s.link().message, "LivePremier is not responding at that address. Start the simulator or check the device address.");
    // A first read that fails leaves nothing running.
    assert.deepEqual([s.link().socket, s.link().reconcile, s.link().timer], [null, null, null]);
    assert.deepEqual(s.clock.armed(), []);
  });
});

test("a pass orphaned by Connect, disconnect or a settings change changes nothing", async (t) => {
  const actions = {
    Connect: (s) => s.fn.connectLivePremier(),
    disconnect: (s) => s.fn.disconnectLivePremier(),
    "bus change": (s) => s.change("lp-target", "preview"),
    "address change": (s) => s.change("lp-address", "127.0.0.1:3001"),
  };
  for (const [name, act] of Object.entries(actions)) {
    for (const outcome of ["resolves", "fails"]) {
      await t.test(`${name}, then the old pass ${outcome}`, async () => {
        const s = sessionPage();
        await s.connected();
        const link = s.link();
        s.host.message(1, DEVICE("screenList/items/S1/x"));
        await s.clock.advance(100);
        const orphan = s.reads[1];
        s.host.message(1, DEVICE("screenList/items/S1/y")); // marks the orphan dirty
        act(s);
        link.authKey = "key";
        const before = JSON.stringify({ ...link, timer: undefined, socket: link.socket?.id, reconcile: undefined, pendingPaths: [...link.pendingPaths] });
        const model = s.fn.state;
        const renders = s.renders();
        const panel = s.el("connection-screen").innerHTML;
        const reads = s.reads.length;
        assert.equal(orphan.signal.aborted, true, "the orphan's read sends nothing further");
        if (outcome === "resolves") orphan.resolve(snapshot({ label: "Stale", screens: 9 }));
        else orphan.reject("LivePremier returned HTTP 401 for /api/tpp/v1/system");
        await s.clock.advance(0);
        await s.clock.frame();
        assert.equal(JSON.stringify({ ...link, timer: undefined, socket: link.socket?.id, reconcile: undefined, pendingPaths: [...link.pendingPaths] }), before);
        assert.equal(s.fn.state, model);
        assert.equal(s.renders(), renders);
        assert.equal(s.el("connection-screen").innerHTML, panel);
        assert.equal(s.reads.length, reads, "no successor");
      });
    }
  }
});

test("a pass whose session ended resolves at once, without waiting for its read", async () => {
  const s = sessionPage();
  const first = s.fn.connectLivePremier();
  let ended = false;
  first.then(() => { ended = true; });
  s.fn.connectLivePremier();
  await s.clock.advance(0);
  assert.equal(ended, true);
  assert.deepEqual(s.reads.map((r) => r.signal.aborted), [true, false]);
  s.reads[1].resolve(snapshot({ label: "Second" }));
  await s.clock.advance(0);
  assert.equal(s.fn.state.screens[0].label, "Second");
});

// A session whose reconcile read hangs on the device; its first read took lastPassMs. The socket is
// lost while the read hangs ("while"), or before it starts, its reconnect still connecting
// ("before"), or it stays open (null).
async function stuckPass(s, { lastPassMs = 0, lose = "while" } = {}) {
  const lost = () => s.host.emit(1, "close", { message: "The LivePremier socket stopped responding." });
  s.fn.connectLivePremier();
  await s.clock.advance(lastPassMs);
  s.reads[0].resolve(snapshot({ label: "Before" }));
  await s.clock.advance(0);
  s.host.open();
  if (lose === "before") {
    await s.clock.advance(1000);
    lost();
    await s.clock.advance(1500); // the reconnect
    await s.clock.advance(2500); // the first reconcile tick
    assert.equal(s.link().socket?.readyState, 0, "the reconnect is still connecting as the read starts");
  } else {
    await s.clock.advance(5000); // the first reconcile tick
  }
  assert.equal(s.reads.length, 2);
  if (lose === "while") lost();
  return s.reads[1];
}

test("a full read asked for while a read hangs on a lost link replaces it; the hung read is ignored", async (t) => {
  const cases = [
    ["the socket lost while the read hangs", "while"],
    ["the read started while the socket reconnects", "before"],
  ];
  for (const [name, lose] of cases) {
    await t.test(name, async () => {
      const s = sessionPage();
      const link = s.link();
      const hung = await stuckPass(s, { lose });
      // Kept while it is younger than the silence a quick device is allowed, replaced at the first
      // tick after.
      await s.clock.advance(10000);
      assert.deepEqual([s.reads.length, hung.signal.aborted], [2, false]);
      await s.clock.advance(5000);
      assert.equal(s.reads.length, 3, "the next pass starts at once");
      assert.equal(hung.signal.aborted, true);
      assert.deepEqual(s.reads[2].refresh, { full: true, paths: [], revision: 0 });
      assert.deepEqual([link.busy, link.dirty], [true, false]);
      s.reads[2].resolve(snapshot({ label: "After" }));
      await s.clock.advance(0);
      assert.equal(s.fn.state.screens[0].label, "After");
      assert.equal(link.status, "ready");
      const renders = s.renders();
      hung.resolve(snapshot({ label: "Stale" }));
      await s.clock.advance(0);
      assert.equal(s.fn.state.screens[0].label, "After");
      assert.equal(s.renders(), renders);
      assert.equal(s.reads.length, 3, "the hung pass has no successor");
    });
  }
});

test("the catch-up of a socket that opens again replaces a read that hung while it was down", async () => {
  const s = sessionPage();
  const hung = await stuckPass(s);
  await s.clock.advance(1500); // the reconnect
  s.host.open(2);
  await s.clock.advance(0);
  assert.equal(hung.signal.aborted, true);
  assert.equal(s.reads.length, 3);
  s.reads[2].resolve(snapshot({ label: "After" }));
  await s.clock.advance(0);
  assert.equal(s.fn.state.screens[0].label, "After");
});

test("a read is kept while the link is sound, or until it has waited twice as long as the device's slowest answer", async (t) => {
  // [name, how long the first read took, how the socket is lost, the ticks at which it is kept]
  const cases = [
    ["the socket stays open", 0, null, 6],
    ["the first read took 8 s", 8000, "while", 3],
    ["the first read took 20 s, the bound at its ceiling", 20000, "while", 5],
  ];
  for (const [name, lastPassMs, lose, kept] of cases) {
    await t.test(name, async () => {
      const s = sessionPage();
      const link = s.link();
      const slow = await stuckPass(s, { lastPassMs, lose });
      for (let tick = 1; tick <= kept; tick++) {
        await s.clock.advance(5000);
        assert.deepEqual([slow.signal.aborted, s.reads.length], [false, 2], `kept at tick ${tick}`);
        assert.deepEqual([link.dirty, link.pendingFull], [true, true], "the tick asks for a successor instead");
      }
      if (lose === null) return;
      await s.clock.advance(5000);
      assert.deepEqual([slow.signal.aborted, s.reads.length], [true, 3], "replaced at the next tick");
    });
  }
});

test("disconnect blanks the model and the session, keeps the form but the password", async () => {
  const s = sessionPage();
  s.el("lp-username").value = "operator";
  s.el("lp-password").value = "secret";
  s.el("lp-target").value = "preview";
  await s.connected(snapshot({ target: "preview" }));
  s.host.message(1, DEVICE("screenList/items/S1/x"));
  s.fn.queueLiveRender();
  s.fn.disconnectLivePremier();
  const link = s.link();
  assert.deepEqual(
    [link.auto, link.busy, link.snapshot, link.built, link.status, link.appliedFingerprint, link.socket, link.reconcile, link.timer,
      link.lastReadAt, link.lastReadMonoAt, link.eventRevision, link.pendingPaths.size, link.authKey],
    [false, false, null, null, "idle", "", null, null, null, 0, 0, 0, 0, ""]);
  assert.equal(s.fn.liveRedrawQueued, false, "a queued redraw is dropped");
  assert.equal(link.message, "Enter a simulator or Aquilon address, then connect.");
  assert.deepEqual(s.plain(s.fn.liveDeviceCache), { value: null, at: 0, endpoint: "", monoAt: 0 });
  const st = s.fn.state;
  assert.deepEqual([st.vpus, st.inputs.length, st.outputs.length, st.screens.length], [1, 8, 8, 0]);
  assert.deepEqual(["lp-password", "lp-username", "lp-address", "lp-target"].map((id) => s.el(id).value), ["", "operator", "127.0.0.1:3000", "preview"]);
  assert.equal(s.fn.appView, "connect");
  assert.equal(s.el("pip-live").textContent, "offline");
  assert.equal(s.el("pip-live").className, "count-pip live-pip idle");
  assert.equal(s.el("lp-summary").style.display, "none");
  assert.equal(s.el("lp-summary").innerHTML, "");
  assert.equal(s.el("capacity-connection").textContent, "preview bus · read-only · http://127.0.0.1:3000");
  assert.deepEqual(s.clock.armed(), []);
  assert.equal(s.clock.pendingFrames(), 0);
  assert.deepEqual(s.host.disconnects(), [1]);
  // The Connection button in the capacity head disconnects.
  await s.connected();
  s.document.querySelector('.capacity-head [data-act="lp-change"]').click();
  assert.equal(s.link().auto, false);
});

test("Enter restarts the session even during a visible read; the disabled button does nothing", async () => {
  const s = sessionPage();
  s.el("lp-connect").click();
  assert.equal(s.reads.length, 1);
  assert.equal(s.el("lp-connect").disabled, true);
  s.el("lp-connect").click();
  assert.equal(s.reads.length, 1);
  const generation = s.link().generation;
  s.key("lp-username", "Enter");
  assert.equal(s.reads.length, 2);
  assert.equal(s.link().generation, generation + 1);
  s.reads[0].resolve(snapshot({ label: "Stale" }));
  await s.clock.advance(0);
  assert.equal(s.link().status, "busy");
  s.reads[1].resolve(snapshot({ label: "Fresh" }));
  await s.clock.advance(0);
  assert.equal(s.fn.state.screens[0].label, "Fresh");
});

test("Enter in an edited address field is not undone by the field's change event", async () => {
  const s = sessionPage({ address: "127.0.0.1:3000" });
  s.el("lp-address").value = "127.0.0.1:3001";
  s.key("lp-address", "Enter");
  s.el("lp-address").dispatchEvent(new s.window.Event("change", { bubbles: true }));
  assert.equal(s.link().visibleBusy, true);
  s.reads[0].resolve(snapshot({ endpoint: "http://127.0.0.1:3001" }));
  await s.clock.advance(0);
  assert.equal(s.link().status, "ready");
  assert.equal(s.fn.appView, "capacity");
  assert.equal(JSON.parse(s.window.localStorage.getItem("aquilon.livepremier.runtime.v1")).address, "127.0.0.1:3001");
});

test("settings changes: the bus keeps the socket, the address stops it, other fields do nothing", async (t) => {
  await t.test("bus", async () => {
    const s = sessionPage();
    await s.connected();
    const link = s.link();
    const generation = link.generation;
    s.change("lp-target", "preview");
    assert.deepEqual([link.generation, link.snapshot, link.built, link.status, link.appliedFingerprint], [generation + 1, null, null, "idle", ""]);
    assert.equal(link.message, "Connection settings changed. Connect when ready.");
    assert.equal(s.el("lp-status").textContent, link.message);
    assert.equal(s.el("pip-live").textContent, "offline");
    assert.equal(link.socket.readyState, 1);
    assert.notEqual(link.reconcile, null);
    assert.equal(link.auto, true);
    assert.equal(JSON.parse(s.window.localStorage.getItem("aquilon.livepremier.runtime.v1")).target, "preview");
    // The next reconcile tick reads the new bus as a visible first pass and applies it.
    await s.clock.advance(5000);
    assert.equal(link.visibleBusy, true);
    assert.equal(s.reads[1].target, "preview");
    assert.equal(s.reads[1].previous, null);
    s.reads[1].resolve(snapshot({ target: "preview" }));
    await s.clock.advance(0);
    assert.equal(link.message, "Connected read-only · preview bus · live sync and auto-apply active.");
  });
  await t.test("address", async () => {
    const s = sessionPage();
    await s.connected();
    const link = s.link();
    s.fn.liveDeviceCache.value = {};
    s.change("lp-address", "10.0.0.5");
    assert.deepEqual([link.socket, link.reconcile, s.fn.liveDeviceCache.value, link.status], [null, null, null, "idle"]);
    assert.deepEqual(s.host.disconnects(), [1]);
    assert.equal(link.auto, true);
    assert.equal(s.el("capacity-connection").textContent, "program bus · read-only · http://10.0.0.5");
  });
  await t.test("user name or password", async () => {
    const s = sessionPage();
    await s.connected();
    const generation = s.link().generation;
    const message = s.link().message;
    s.change("lp-username", "someone");
    s.change("lp-password", "x");
    assert.equal(s.link().generation, generation);
    assert.deepEqual([s.link().status, s.link().message], ["ready", message]);
  });
});

test("a settings change drops a first read still running: Connect is usable again and reads the new settings", async (t) => {
  const CHANGED = "Connection settings changed. Connect when ready.";
  // [name, field, value, whether a first read runs as it changes]
  const cases = [
    ["the bus", "lp-target", "preview", true],
    ["the address", "lp-address", "10.0.0.5", true],
    ["the address before any read", "lp-address", "10.0.0.5", false],
  ];
  for (const [name, field, value, reading] of cases) {
    await t.test(name, async () => {
      const s = sessionPage();
      if (reading) {
        s.el("lp-connect").click();
        assert.deepEqual([s.el("lp-connect").disabled, s.el("lp-status").textContent], [true, "Reading LivePremier REST resources…"]);
      }
      s.change(field, value);
      // Nothing reads any more, whatever the device does with the dropped read.
      await s.clock.advance(60000);
      assert.equal(s.reads.length, reading ? 1 : 0);
      assert.deepEqual([s.el("lp-connect").disabled, s.el("lp-status").textContent, s.el("pip-live").textContent],
        [false, CHANGED, "offline"]);
      s.reads[0]?.resolve(snapshot());
      await s.clock.advance(0);
      assert.equal(s.el("lp-status").textContent, CHANGED, "the dropped read changes nothing");

      s.el("lp-connect").click();
      const read = s.reads.at(-1);
      assert.equal(s.reads.length, reading ? 2 : 1);
      assert.deepEqual([read.target, s.fn.liveEndpoint()],
        field === "lp-target" ? ["preview", "http://127.0.0.1:3000"] : ["program", "http://10.0.0.5"], "the new settings are read");
      read.resolve(snapshot({ target: read.target, endpoint: s.fn.liveEndpoint() }));
      await s.clock.advance(0);
      assert.equal(s.link().status, "ready");
      assert.equal(s.fn.appView, "capacity");
    });
  }
});

test("an unchanged incremental read is retried twice, 180 ms after each pass; a new event restarts the count", async () => {
  const s = sessionPage();
  await s.connected();
  const link = s.link();
  const path = "screenList/items/S1/layerList/items/L1/status";
  s.host.message(1, DEVICE(path));
  await s.clock.advance(100);
  const expect = { full: false, paths: [path], revision: 1 };
  for (let attempt = 1; attempt <= 2; attempt++) {
    s.reads.at(-1).resolve(snapshot());
    await s.clock.advance(179);
    assert.equal(s.reads.length, 1 + attempt);
    await s.clock.advance(1);
    assert.equal(s.reads.length, 2 + attempt, `retry ${attempt}`);
    assert.deepEqual(s.reads.at(-1).refresh, expect);
    assert.equal(link.settleAttempts, attempt);
  }
  s.reads.at(-1).resolve(snapshot());
  await s.clock.advance(1000);
  assert.equal(s.reads.length, 4, "retries spent");
  assert.deepEqual([link.appliedEventRevision, link.settleAttempts], [1, 0]);

  // A device event accepted between two passes resets the count and joins the retry.
  s.host.message(1, DEVICE(path));
  await s.clock.advance(100);
  s.reads.at(-1).resolve(snapshot());
  await s.clock.advance(50);
  assert.equal(link.settleAttempts, 1);
  s.host.message(1, DEVICE("screenList/items/S2/x"));
  assert.equal(link.settleAttempts, 0);
  await s.clock.advance(130);
  assert.deepEqual(s.reads.at(-1).refresh, { full: false, paths: [path, "screenList/items/S2/x"], revision: 3 });
  // A change ends the retries.
  s.reads.at(-1).resolve(snapshot({ label: "Changed" }));
  await s.clock.advance(1000);
  assert.equal(s.reads.length, 6);
  assert.deepEqual([link.appliedEventRevision, link.settleAttempts], [3, 0]);
});

test("a pass that applies a change redraws once as it ends, keeping the scroll position; an unchanged one draws nothing", async () => {
  const s = sessionPage();
  await s.connected();
  let scrolled = null;
  s.window.scrollTo = (x, y) => { scrolled = [x, y]; };
  const render = s.window.render;
  s.window.render = () => { render(); s.window.scrollY = 300; };
  const pass = async (label) => {
    s.fn.scheduleLiveRefresh(true, true);
    await s.clock.advance(0);
    s.reads.at(-1).resolve(snapshot({ label }));
    await s.clock.advance(0);
  };
  const before = s.renders();
  s.window.scrollY = 120;
  await pass("One");
  assert.equal(s.renders(), before + 1);
  await s.clock.frame();
  assert.equal(s.renders(), before + 1, "no frame is waited for, and none draws again");
  assert.deepEqual(scrolled, [0, 120]);
  assert.match(s.el("matrix").textContent, /One/);
  // An event during the pass: the pass draws once, its successor once more.
  s.fn.scheduleLiveRefresh(true, true);
  await s.clock.advance(0);
  s.host.message(1, DEVICE("screenList/items/S1/control"));
  s.reads.at(-1).resolve(snapshot({ label: "Two" }));
  await s.clock.advance(0);
  assert.equal(s.renders(), before + 2);
  assert.match(s.el("matrix").textContent, /Two/);
  s.reads.at(-1).resolve(snapshot({ label: "Three" }));
  await s.clock.advance(0);
  assert.equal(s.renders(), before + 3);
  await pass("Three");
  assert.equal(s.renders(), before + 3);
});

test("the notes: problems first and marked bad, at most ten, the same in both places", async () => {
  const s = sessionPage();
  const link = s.link();
  const notes = (problems, warnings) => {
    link.built = s.window.JSON.parse(JSON.stringify({ state: {}, problems, warnings, stats: { inputs: 1, outputs: 2, screens: 3, aux: 4, model: "M", vpus: 1, rotatedOutputs: 0, rotationReservedPlugs: 0 } }));
    s.fn.renderLivePremier();
    return s.el("lp-warnings");
  };
  const texts = (n, prefix) => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`);
  for (const [count, more] of [[10, null], [11, "+ 1 more note"], [12, "+ 2 more notes"]]) {
    const box = notes(texts(2, "P"), texts(count - 2, "W"));
    assert.equal(box.querySelectorAll(".live-warning").length, 10, `${count} notes`);
    assert.equal(box.querySelector(".hint")?.textContent ?? null, more);
    assert.equal(s.el("capacity-warnings").innerHTML, box.innerHTML);
  }
  const box = notes(["<b>bad</b>"], ["a & b"]);
  assert.equal(box.innerHTML, '<div class="live-warning bad">&lt;b&gt;bad&lt;/b&gt;</div><div class="live-warning">a &amp; b</div>');
  assert.deepEqual([...s.el("lp-summary").children].map((e) => [e.className, e.firstElementChild.tagName, e.textContent]),
    [["live-stat", "B", "1Inputs"], ["live-stat", "B", "2Outputs"], ["live-stat", "B", "3Screens"], ["live-stat", "B", "4Aux"]]);
  link.built = null;
  s.fn.renderLivePremier();
  assert.equal(s.el("lp-warnings").innerHTML, "");
  assert.equal(s.el("capacity-warnings").innerHTML, "");
});

test("the identity line", () => {
  const s = sessionPage();
  const link = s.link();
  const line = (stats, { endpoint, address = "127.0.0.1:3000", bus = "program" } = {}) => {
    s.el("lp-address").value = address;
    s.el("lp-target").value = bus;
    link.built = stats ? s.window.JSON.parse(JSON.stringify({ problems: [], warnings: [], stats: { model: "AQL RS1", inputs: 1, outputs: 1, rotatedOutputs: 0, rotationReservedPlugs: 0, ...stats } })) : null;
    link.snapshot = endpoint ? { endpoint } : null;
    s.fn.renderLivePremier();
    return s.el("capacity-connection").textContent;
  };
  assert.equal(line(null), "program bus · read-only · http://127.0.0.1:3000");
  assert.equal(line(null, { address: "10.0.0.5:99999" }), "");
  assert.equal(line({ vpus: 1 }, { endpoint: "http://10.1.1.1" }), "AQL RS1 · 1 VPU · 1 inputs · 1 outputs · program bus · read-only · http://10.1.1.1");
  assert.equal(line({ vpus: 0 }, { bus: "preview" }), "AQL RS1 · 0 VPUs · 1 inputs · 1 outputs · preview bus · read-only · http://127.0.0.1:3000");
  assert.equal(line({ vpus: 2, rotatedOutputs: 2, rotationReservedPlugs: 2 }),
    "AQL RS1 · 2 VPUs · 1 inputs · 1 outputs · 2 rotated / 2 reserved · program bus · read-only · http://127.0.0.1:3000");
  // The model and the address come from outside: each stands isolated, so a direction mark in one
  // cannot reorder the rest of the line.
  line({ vpus: 1, model: "\u202eAQL RS1" }, { endpoint: "http://10.1.1.1" });
  assert.deepEqual([...s.el("capacity-connection").querySelectorAll("bdi")].map((b) => b.textContent), ["\u202eAQL RS1", "http://10.1.1.1"]);
});

test("the pip and the status line follow the status", () => {
  const s = sessionPage();
  const link = s.link();
  const cases = [
    [{ status: "idle" }, "offline", "live-status idle"],
    [{ status: "busy" }, "offline", "live-status busy"],
    [{ status: "ready", socket: null }, "syncing", "live-status ready"],
    [{ status: "ready", socket: { native: true, id: 9, endpoint: ENDPOINT, readyState: 0 } }, "syncing", "live-status ready"],
    [{ status: "ready", socket: { native: true, id: 9, endpoint: ENDPOINT, readyState: 1 } }, "live", "live-status ready"],
    [{ status: "error" }, "error", "live-status error"],
    [{ status: "error", visibleBusy: true }, "reading", "live-status busy"],
  ];
  for (const [fields, pip, line] of cases) {
    Object.assign(link, { socket: null, visibleBusy: false, ...fields });
    s.fn.renderLivePremier();
    assert.equal(s.el("pip-live").textContent, pip, JSON.stringify(fields));
    assert.equal(s.el("pip-live").className, `count-pip live-pip ${fields.status}`);
    assert.equal(s.el("lp-status").className, line);
    assert.equal(s.el("lp-connect").disabled, !!fields.visibleBusy);
  }
  link.socket = null;
});

test("the connection view draws the record it is given, as the session's own drawing of the same values", () => {
  const s = sessionPage();
  const drawn = () => [
    ...["pip-live", "lp-status", "lp-connect", "lp-summary", "lp-warnings", "capacity-warnings", "capacity-connection"]
      .map((id) => s.el(id).outerHTML),
  ];
  const record = {
    status: "ready", visibleBusy: false, message: "Shown <here>", socket: { readyState: 1 },
    snapshot: { endpoint: "http://10.1.1.1" },
    built: { problems: ["P"], warnings: ["W"], stats: { inputs: 1, outputs: 2, screens: 3, aux: 4, model: "M", vpus: 2, rotatedOutputs: 0, rotationReservedPlugs: 0 } },
  };
  const idle = drawn();
  // The session's link stays idle while the record is drawn.
  s.fn.drawLiveConnection(s.window.JSON.parse(JSON.stringify(record)), { bus: "preview", endpoint: "http://10.1.1.1" });
  const given = drawn();
  assert.notDeepEqual(given, idle);
  assert.equal(s.link().status, "idle");
  Object.assign(s.link(), s.window.JSON.parse(JSON.stringify(record)));
  s.el("lp-target").value = "preview";
  s.fn.renderLivePremier();
  assert.deepEqual(drawn(), given);
  s.link().socket = null;
});

test("the connection section's markup", () => {
  const { document } = sessionPage();
  const card = document.querySelector("#connection-screen.app-screen.connection-shell > .card.connection-card");
  assert.ok(card);
  assert.equal(card.querySelector("h2.connection-title").textContent, "Connect to LivePremier");
  assert.equal(card.querySelector("p.connection-copy").textContent,
    "Enter the simulator or Aquilon address. The app reads the current device configuration and continuously keeps the capacity view in sync. LivePremier remains read-only.");
  assert.deepEqual([...card.querySelectorAll(".live-runtime > span")].map((e) => e.id || e.textContent), ["TRANSPORT", "lp-origin"]);
  assert.equal(document.getElementById("lp-origin").textContent, "Ondrel · REST + WebSocket");
  const fields = [...card.querySelectorAll(".live-form > label.live-field")];
  assert.deepEqual(fields.map((f) => [f.className, f.firstChild.textContent, f.lastElementChild.id]), [
    ["live-field address", "Device address", "lp-address"], ["live-field", "Bus", "lp-target"],
    ["live-field", "Username", "lp-username"], ["live-field", "Password", "lp-password"],
  ]);
  const attrs = (id, names) => names.map((n) => document.getElementById(id).getAttribute(n));
  assert.deepEqual(attrs("lp-address", ["placeholder", "autocomplete", "spellcheck"]), ["127.0.0.1:3000 or 192.168.2.140", "url", "false"]);
  assert.deepEqual(attrs("lp-username", ["placeholder", "autocomplete", "type"]), ["optional", "username", "text"]);
  assert.deepEqual(attrs("lp-password", ["placeholder", "autocomplete", "type"]), ["optional", "current-password", "password"]);
  assert.deepEqual([...document.getElementById("lp-target").options].map((o) => [o.value, o.text]), [["program", "Program"], ["preview", "Preview"]]);
  const connect = card.querySelector(".connect-action > button#lp-connect");
  assert.deepEqual([connect.getAttribute("data-act"), connect.textContent], ["lp-connect", "Connect"]);
  assert.deepEqual([...card.children].slice(-3).map((e) => `${e.id}.${e.className}`),
    ["lp-status.live-status idle", "lp-summary.live-summary", "lp-warnings.live-warnings"]);
  assert.equal(document.getElementById("lp-status").textContent, "Start the simulator or enter an Aquilon address, then connect.");
  assert.equal(document.getElementById("lp-summary").style.display, "none");
});
