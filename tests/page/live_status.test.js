// The link's status reaches everything that shows it: the pip (with the status text as its tooltip and
// accessible label) and the widget's offline overlay, as soon as it changes and without a full redraw.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { sessionPage, snapshot, APPLIED, SOCKET_READY, SOCKET_WAITING } = require("./live_session_fixtures");

const HTTP_500 = "LivePremier returned HTTP 500 for /api/tpp/v1/screens";

// A connected session whose status drawings are recorded, each as it showed.
async function watchedSession() {
  const s = sessionPage();
  await s.connected();
  const drawings = [];
  const draw = s.window.renderLivePremier;
  s.window.renderLivePremier = () => {
    draw();
    drawings.push(shown());
  };
  const shown = () => {
    const pip = s.el("pip-live");
    return {
      pip: pip.textContent,
      title: pip.title,
      label: pip.getAttribute("aria-label"),
      offline: s.document.querySelector(".widget-card").classList.contains("offline"),
      overlay: !s.el("widget-offline").hidden,
    };
  };
  // One silent pass of the reconcile, answered with a snapshot or failed with a text.
  const pass = async (answer) => {
    s.fn.scheduleLiveRefresh(true, true);
    await s.clock.advance(0);
    const read = s.reads.at(-1);
    if (typeof answer === "string") read.reject(answer);
    else read.resolve(answer);
    await s.clock.advance(0);
    await s.clock.frame();
  };
  return { s, shown, pass, drawn: () => drawings.length, history: () => drawings };
}

test("a failed pass and the clean one after it redraw the pip and the widget overlay, not the views", async () => {
  const { s, shown, pass, drawn } = await watchedSession();
  const renders = s.renders();
  assert.deepEqual(shown(), { pip: "live", title: SOCKET_READY, label: `Connection live: ${SOCKET_READY}`, offline: false, overlay: false });

  await pass(HTTP_500);
  assert.deepEqual(shown(), { pip: "error", title: HTTP_500, label: `Connection error: ${HTTP_500}`, offline: true, overlay: true });
  assert.equal(drawn(), 1);

  await pass(snapshot());
  assert.equal(s.link().status, "ready");
  assert.deepEqual(shown(), { pip: "live", title: APPLIED, label: `Connection live: ${APPLIED}`, offline: false, overlay: false },
    "the recovered link no longer shows the failure's text");
  assert.equal(drawn(), 2, "a status change with the same model draws the status");

  await pass(snapshot());
  await pass(snapshot());
  assert.equal(drawn(), 2, "an unchanged successful pass draws nothing");
  assert.equal(s.renders(), renders, "no full redraw for a status change alone");
});

test("the widget overlay follows the socket: shown when it drops, cleared when it opens again", async () => {
  const { s, shown } = await watchedSession();
  s.fn.setWidgetView("grid");
  s.host.emit(1, "close", { message: "The LivePremier socket stopped responding." });
  assert.deepEqual(shown(), {
    pip: "error",
    title: "The LivePremier socket stopped responding.",
    label: "Connection error: The LivePremier socket stopped responding.",
    offline: true,
    overlay: true,
  });
  await s.clock.advance(1500);
  s.host.open(2);
  await s.clock.advance(0);
  assert.deepEqual(shown(), { pip: "live", title: SOCKET_READY, label: `Connection live: ${SOCKET_READY}`, offline: false, overlay: false });
});

test("while the socket stays down and the reads are clean, the status settles once; a failed reconnect changes only the line", async () => {
  const { s, shown, pass, history } = await watchedSession();
  const error = (title) => ({ pip: "error", title, label: `Connection error: ${title}`, offline: true, overlay: true });
  const syncing = (title) => ({ pip: "syncing", title, label: `Connection syncing: ${title}`, offline: false, overlay: false });
  const retrying = (reason) => `Connected read-only · program bus · reads succeed; live socket: ${reason} Retrying…`;
  const lost = "The LivePremier socket stopped responding.";
  const refused = "Ondrel could not open the authenticated LivePremier socket.";
  const timedOut = "LivePremier did not open its socket before the connection timed out.";
  const reconnect = async () => {
    await s.clock.advance(1500);
    assert.equal(s.link().socket.readyState, 0, "a reconnect is pending");
  };
  const fail = async (reason) => {
    s.host.connects.at(-1).reject(reason);
    await s.clock.advance(0);
  };

  s.host.emit(1, "close", { message: lost });
  assert.deepEqual(shown(), error(lost), "right after the close");

  await pass(snapshot());
  const settled = history().length;
  assert.deepEqual(shown(), syncing(retrying(lost)), "a clean read, the socket closed");
  await pass(snapshot({ label: "Renamed" }));
  assert.equal(s.fn.state.screens[0].label, "Renamed");
  assert.deepEqual(shown(), syncing(retrying(lost)), "a changed model, the socket closed");

  let before = lost;
  for (const reason of [refused, refused, timedOut, refused]) {
    await reconnect();
    await pass(snapshot({ label: "Renamed" }));
    assert.deepEqual(shown(), syncing(retrying(before)), "a read while the reconnect is pending");
    await fail(reason);
    assert.deepEqual(shown(), syncing(retrying(reason)), `the reconnect failed: ${reason}`);
    before = reason;
  }
  const since = history().slice(settled);
  assert.deepEqual(since.filter((drawn) => drawn.pip !== "syncing" || drawn.overlay), [],
    "no drawing since the first clean read showed anything but syncing");

  // A failed read is shown at once; a reconnect that fails before the next clean read keeps the error.
  await pass("LivePremier returned HTTP 500 for /api/tpp/v1/screens");
  assert.equal(shown().pip, "error");
  await reconnect();
  await fail(refused);
  assert.deepEqual(shown(), error(refused));
  await pass(snapshot({ label: "Renamed" }));
  assert.deepEqual(shown(), syncing(retrying(refused)));

  await reconnect();
  s.host.open();
  await s.clock.advance(0);
  assert.deepEqual(shown(), { pip: "live", title: SOCKET_READY, label: `Connection live: ${SOCKET_READY}`, offline: false, overlay: false });
  await pass(snapshot({ label: "Open" }));
  assert.deepEqual(shown(), { pip: "live", title: APPLIED, label: `Connection live: ${APPLIED}`, offline: false, overlay: false });

  // A later loss names its own reason, not one of the outage before.
  s.host.emit(s.link().socket.id, "close", { message: null });
  await pass(snapshot({ label: "Open" }));
  assert.deepEqual(shown(), syncing(retrying("LivePremier closed the socket.")));
});

test("a new session or address starts without the old socket's reason; a refusal before the socket ever opened is an error", async (t) => {
  const restarts = [
    ["Connect", async (s) => {
      s.fn.connectLivePremier();
      s.reads.at(-1).resolve(snapshot());
    }],
    ["an address change", async (s) => {
      s.change("lp-address", "127.0.0.1:3001");
      s.fn.scheduleLiveRefresh(true, true);
      await s.clock.advance(0);
      s.reads.at(-1).resolve(snapshot({ endpoint: "http://127.0.0.1:3001" }));
    }],
  ];
  for (const [name, restart] of restarts) {
    await t.test(name, async () => {
      const s = sessionPage();
      await s.connected();
      s.host.emit(1, "close", { message: "The LivePremier socket stopped responding." });
      await restart(s);
      await s.clock.advance(0);
      const shown = () => [s.link().status, s.link().message, s.el("pip-live").textContent, s.el("widget-offline").hidden];
      assert.deepEqual(shown(), ["ready", SOCKET_WAITING, "syncing", true]);
      const refused = "Ondrel could not open the authenticated LivePremier socket.";
      s.host.connects.at(-1).reject(refused);
      await s.clock.advance(0);
      assert.deepEqual(shown(), ["error", refused, "error", false]);
    });
  }
});
