// The link's status reaches everything that shows it: the pip (with the status text as its tooltip and
// accessible label) and the widget's offline overlay, as soon as it changes and without a full redraw.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { sessionPage, snapshot, APPLIED, SOCKET_READY, SOCKET_WAITING } = require("./live_session_fixtures");

const HTTP_500 = "LivePremier returned HTTP 500 for /api/tpp/v1/screens";

// A connected session whose status drawings are counted.
async function watchedSession() {
  const s = sessionPage();
  await s.connected();
  let drawn = 0;
  const draw = s.window.renderLivePremier;
  s.window.renderLivePremier = () => {
    drawn++;
    draw();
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
  return { s, shown, pass, drawn: () => drawn };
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

test("while the socket is down a clean read says so; live sync is claimed only once it is open again", async () => {
  const { s, shown, pass } = await watchedSession();
  const syncing = (title) => ({ pip: "syncing", title, label: `Connection syncing: ${title}`, offline: false, overlay: false });
  const lost = "The LivePremier socket stopped responding.";
  s.host.emit(1, "close", { message: lost });
  assert.equal(shown().title, lost);

  await pass(snapshot());
  assert.deepEqual(shown(), syncing(SOCKET_WAITING), "an unchanged model, the socket closed");
  await pass(snapshot({ label: "Renamed" }));
  assert.equal(s.fn.state.screens[0].label, "Renamed");
  assert.deepEqual(shown(), syncing(SOCKET_WAITING), "a changed model, the socket closed");

  // The reconnect is refused, then hangs: neither a failure nor a pending connect is live sync.
  await s.clock.advance(1500);
  s.host.connects.at(-1).reject("The device refused the live socket.");
  await s.clock.advance(0);
  assert.equal(shown().title, "The device refused the live socket.");
  await pass(snapshot({ label: "Renamed" }));
  assert.deepEqual(shown(), syncing(SOCKET_WAITING), "recovered from the refusal");
  await s.clock.advance(1500);
  assert.equal(s.link().socket.readyState, 0, "a reconnect is pending");
  await pass(snapshot({ label: "Again" }));
  assert.deepEqual(shown(), syncing(SOCKET_WAITING), "a changed model, the socket connecting");

  s.host.open();
  await s.clock.advance(0);
  assert.deepEqual(shown().title, SOCKET_READY);
  await pass(snapshot({ label: "Open" }));
  assert.deepEqual(shown(), { pip: "live", title: APPLIED, label: `Connection live: ${APPLIED}`, offline: false, overlay: false });
});
