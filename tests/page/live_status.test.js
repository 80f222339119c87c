// The link's status reaches everything that shows it: the pip (with the status text as its tooltip and
// accessible label) and the widget's offline overlay, as soon as it changes and without a full redraw.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { isDeepStrictEqual } = require("node:util");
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

  // A failed read is shown at once, and a reconnect that fails leaves the read's text on the line.
  await pass(HTTP_500);
  assert.deepEqual(shown(), error(HTTP_500));
  await reconnect();
  await fail(refused);
  assert.deepEqual(shown(), error(HTTP_500));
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
      // Without a socket ever open no reconcile reads, so no read is missed: the socket's text stands.
      await s.clock.advance(20000);
      assert.deepEqual(shown(), ["error", refused, "error", false]);
    });
  }
});

const REFUSED = "Ondrel could not open the authenticated LivePremier socket.";
const TIMED_OUT = "LivePremier did not open its socket before the connection timed out.";
const SILENT = "LivePremier has not answered a read for 12 s; retrying…";
const retrying = (reason) => `Connected read-only · program bus · reads succeed; live socket: ${reason} Retrying…`;
const errorShown = (title) => ({ pip: "error", title, label: `Connection error: ${title}`, offline: true, overlay: true });
const syncing = (title) => ({ pip: "syncing", title, label: `Connection syncing: ${title}`, offline: false, overlay: false });

// A watched session on the fake clock whose socket is lost and then fails at every reconnect, in
// turn refused at once and timed out at the host's 10 s deadline (with `held`, every one timed
// out), until openSocket() has the next one open. `answer` says how the device answers each read as it is sent: {after: ms, value: a
// snapshot or a failure text}, or nothing to leave it hanging for good.
async function refusedSession({ held: allHeld = false } = {}) {
  const watched = await watchedSession();
  const { s } = watched;
  const handled = new Set();
  const refusals = [];
  const due = [];
  let connects = 0;
  let opens = false;
  let answer = () => ({ after: 50, value: snapshot() });
  // Moves the clock by ms in steps of 100 ms, acting as the device at each.
  const run = async (ms, until = () => false) => {
    for (let t = 0; t < ms && !until(); t += 100) {
      for (const c of s.host.connects.filter((c) => !handled.has(c))) {
        handled.add(c);
        if (opens) {
          s.host.open(c.socketId);
          continue;
        }
        const held = allHeld || connects++ % 2 === 1;
        due.push({ at: s.clock.now + (held ? 10000 : 0), connect: c, settle: () => {
          refusals.push(held ? TIMED_OUT : REFUSED);
          c.reject(refusals.at(-1));
        } });
      }
      for (const r of s.reads.filter((r) => !handled.has(r))) {
        handled.add(r);
        const a = answer();
        if (a) due.push({ at: s.clock.now + a.after, settle: () => (typeof a.value === "string" ? r.reject(a.value) : r.resolve(a.value)) });
      }
      for (const d of due.filter((d) => d.at <= s.clock.now)) {
        due.splice(due.indexOf(d), 1);
        d.settle();
      }
      await s.clock.advance(100);
    }
    await s.clock.frame();
  };
  s.host.emit(1, "close", { message: "The LivePremier socket stopped responding." });
  await run(12000);
  assert.deepEqual(watched.shown(), syncing(retrying(refusals.at(-1))), "clean reads, the socket refused");
  // Opens the connect the device is holding, if any, and every later one.
  const openSocket = () => {
    opens = true;
    for (const d of due.filter((d) => d.connect)) {
      due.splice(due.indexOf(d), 1);
      s.host.open(d.connect.socketId);
    }
  };
  return { ...watched, run, refusals, answerBy: (fn) => { answer = fn; }, openSocket };
}

test("while the socket is refused, a read's failure holds the line, steady, until a read is clean again", async (t) => {
  const cases = [
    ["reads failing with HTTP 500", { after: 50, value: HTTP_500 }, HTTP_500, 5100],
    ["reads with problems", { after: 50, value: snapshot({ screens: 9 }) },
      "Snapshot read, but 1 item cannot be represented safely. Nothing was applied.", 5100],
    // Within 15 s of the device falling silent, wherever in the reconcile's period that falls; the
    // latest is right after a read.
    ["reads that hang", undefined, SILENT, 15000],
    ["reads that hang from right after a clean one", undefined, SILENT, 15000, true],
  ];
  for (const [name, reply, text, within, afterRead = false] of cases) {
    await t.test(name, async () => {
      const { s, shown, history, run, refusals, answerBy } = await refusedSession();
      const answered = s.link().answeredAt;
      if (afterRead) await run(5100, () => s.link().answeredAt > answered);
      const start = history().length;
      const silentAt = s.clock.now;
      answerBy(() => reply);
      await run(within + 100, () => shown().pip === "error");
      assert.deepEqual(shown(), errorShown(text), `the read's failure within ${within} ms`);
      assert.ok(s.clock.now - silentAt <= within, `shown after ${s.clock.now - silentAt} ms`);
      const failed = history().slice(start).findIndex((drawn) => drawn.pip === "error");
      assert.deepEqual(history().slice(start, start + failed).filter((drawn) => drawn.pip !== "syncing"), [],
        "nothing but syncing until the failure");

      // Six reconcile periods: the reconnects keep failing, the drawings keep showing the same.
      const attempts = refusals.length;
      await run(6 * 5000);
      assert.ok(refusals.length - attempts >= 4, `${refusals.length - attempts} reconnects failed meanwhile`);
      assert.deepEqual(history().slice(start + failed).filter((drawn) => !isDeepStrictEqual(drawn, errorShown(text))), [],
        "every drawing since shows the read's failure");

      answerBy(() => ({ after: 50, value: snapshot() }));
      await run(5100, () => shown().pip === "syncing");
      assert.deepEqual(shown(), syncing(retrying(refusals.at(-1))), "a clean read again");
    });
  }
});

test("a slow device that still answers stays ready while the socket is refused", async (t) => {
  const cases = [
    ["every read answers 4 s late", () => () => ({ after: 4000, value: snapshot() })],
    ["one read answers 9 s late, after quick ones", () => {
      let n = 0;
      return () => ({ after: n++ === 0 ? 9000 : 50, value: snapshot() });
    }],
    // Just within the silence a quick device is allowed.
    ["one read answers 11.9 s late, after quick ones", () => {
      let n = 0;
      return () => ({ after: n++ === 0 ? 11900 : 50, value: snapshot() });
    }],
  ];
  for (const [name, device] of cases) {
    await t.test(name, async () => {
      const { s, history, run, refusals, answerBy } = await refusedSession();
      const start = history().length;
      const attempts = refusals.length;
      answerBy(device());
      await run(6 * 5000);
      assert.ok(refusals.length - attempts >= 4, `${refusals.length - attempts} reconnects failed meanwhile`);
      assert.deepEqual(history().slice(start).filter((drawn) => drawn.pip !== "syncing" || drawn.overlay), []);
    });
  }
});

test("a step of the wall clock neither makes a device silent nor hides one that is", async (t) => {
  for (const [name, step] of [["60 s forward", 60000], ["an hour back", -3600000]]) {
    await t.test(name, async () => {
      const { s, shown, history, run, answerBy } = await refusedSession();
      const start = history().length;
      s.clock.stepWall(step);
      await run(4 * 5000);
      assert.deepEqual(history().slice(start).filter((drawn) => drawn.pip !== "syncing" || drawn.overlay), [],
        "the clock stepped while the reads answer");

      // The device falls silent, and the clock steps again before it is shown.
      answerBy(() => undefined);
      const silentAt = s.clock.now;
      await run(1000);
      s.clock.stepWall(step);
      await run(15100, () => shown().pip === "error");
      assert.deepEqual(shown(), errorShown(SILENT));
      const after = s.clock.now - silentAt;
      assert.ok(after >= 7000 && after <= 15000, `shown ${after} ms after the device fell silent`);
    });
  }
});

test("a bus change while the reads hang: once the silence shows, the passes leave the pip and the line alone", async (t) => {
  // The reads hang from some time before the change: long enough for the silence to show, or not.
  // With the silence shown and a reconnect held, nothing but the change itself draws the status for
  // the next 10 s: the silence must come back at once, not with the next failed reconnect.
  const cases = [
    ["the silence already shown, every reconnect held", 16000, 1000, true],
    ["the reads hanging for 2 s", 2000, 15000, false],
  ];
  for (const [name, hungFor, within, held] of cases) {
    await t.test(name, async () => {
      const { s, history, run, refusals, answerBy } = await refusedSession({ held });
      answerBy(() => undefined);
      await run(hungFor);
      const start = history().length;
      const changedAt = s.clock.now;
      s.change("lp-target", "preview");
      const since = () => history().slice(start);
      const error = () => since().findIndex((drawn) => drawn.pip === "error");
      await run(15000, () => error() >= 0);
      assert.ok(error() >= 0, "the silence is shown");
      const shownAt = s.clock.now;
      assert.ok(shownAt - changedAt <= within, `shown ${shownAt - changedAt} ms after the change`);

      const attempts = refusals.length;
      await run(25000);
      assert.ok(refusals.length - attempts >= 2, `${refusals.length - attempts} reconnects failed meanwhile`);
      assert.ok(s.reads.length >= 4, "the reconcile kept reading");
      assert.deepEqual(since().slice(error()).filter((drawn) => !isDeepStrictEqual(drawn, errorShown(SILENT))), [],
        "every drawing since shows the silence");
      assert.equal(s.el("lp-connect").disabled, false, "no read holds the Connect button");
    });
  }
});

test("the watch on the reads ends with the outage: no silence and no status after the socket opens or a disconnect", async (t) => {
  const cases = [
    ["the socket opens again", async ({ s, run, openSocket }) => {
      openSocket();
      await run(2000, () => s.link().socket?.readyState === 1);
      assert.equal(s.link().socket?.readyState, 1);
    }],
    ["disconnect", async ({ s }) => {
      s.fn.disconnectLivePremier();
      await s.clock.advance(0);
    }],
  ];
  for (const [name, end] of cases) {
    await t.test(name, async () => {
      const session = await refusedSession();
      const { s, history, run, answerBy } = session;
      // The reads hang: the watch is armed and would show the silence within 15 s.
      answerBy(() => undefined);
      await run(5000);
      assert.equal(s.link().status, "ready");
      assert.notEqual(s.link().readWatch, null, "the watch is armed");
      await end(session);
      assert.equal(s.link().readWatch, null, "the watch stops");

      const link = s.link();
      const writes = [];
      for (const field of ["status", "message", "readFault"]) {
        let value = link[field];
        Object.defineProperty(link, field, {
          configurable: true,
          get: () => value,
          set: (next) => {
            writes.push([field, next]);
            value = next;
          },
        });
      }
      const drawn = history().length;
      await run(20000);
      assert.deepEqual(writes, []);
      assert.deepEqual(history().slice(drawn), [], "nothing drawn");
    });
  }
});

test("a first read with problems and a socket that never opens: the line names both, the same at every attempt", async () => {
  const s = sessionPage();
  const problem = "Snapshot read, but 1 item cannot be represented safely. Nothing was applied.";
  const both = `${problem} Live socket: ${REFUSED} Retrying…`;
  s.fn.connectLivePremier();
  s.reads[0].resolve(snapshot({ screens: 9 }));
  await s.clock.advance(0);
  const lines = [];
  for (let attempt = 0; attempt < 4; attempt++) {
    s.host.connects.at(-1).reject(REFUSED);
    await s.clock.advance(0);
    lines.push([s.el("pip-live").textContent, s.el("lp-status").textContent]);
    await s.clock.advance(1500);
  }
  assert.equal(s.host.connects.length, 5);
  assert.deepEqual(lines, Array(4).fill(["error", both]));

  // Once the socket opens, its reason no longer holds; the read's does.
  s.host.open();
  await s.clock.advance(0);
  assert.deepEqual([s.link().status, s.el("lp-status").textContent], ["error", problem]);
});
