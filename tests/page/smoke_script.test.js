// The self-test script run to its verdict in the page (jsdom, fake clock), with reads and the socket
// answered by the test and a fake host that resizes the viewport as the real window would. jsdom
// lays nothing out, so the run fails on its layout checks; what is checked is that a failing report
// names exactly the conditions that failed.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { socketHost, sessionPage, snapshot } = require("./live_session_fixtures");

const SCRIPT = fs.readFileSync(path.join(__dirname, "..", "..", "src", "selftest", "smoke_script.js"), "utf8");
const MAIN = { width: 1280, height: 800 };

// faults: { zoom: false } makes zoom keys change nothing; { decorated: true } keeps the widget
// window decorated; { lag: ms } makes every change of the window (mode, size, zoom) take effect that
// long after the command, as on a loaded machine; { repaintMs: ms } has the window's fresh repaint
// narrow the view by a pixel on each side for that long, answered once the width is back;
// { silentRepaint: true } takes every repaint_widget and never answers it; { readMs: ms } has the
// device answer each read that long after it is asked; { widgetZoom: true } lets a zoom key shrink
// the widget window 100 ms later; { wallStep: ms } steps the wall clock forward by ms at every 50 ms
// of the run, as adjustments of the system clock would; page(window) patches page globals before the
// script starts. Answers the verdict and the run's time on the page's clock.
async function selfTest({ zoom = true, decorated = false, lag = 0, repaintMs = 0, silentRepaint = false, readMs = 0,
  widgetZoom = false, wallStep = 0, page: patch } = {}) {
  const host = socketHost();
  const reports = [];
  let widgetWindow = false;
  let view = null;
  // The window's size, and the repaint running: the resolvers of the requests it answers at its end,
  // while it narrows the view by a pixel on each side; else null.
  let windowSize = MAIN;
  let repaint = null;
  // The view takes the window's size, less the repaint's narrowing, as a window's does: with a
  // resize event.
  const size = (s = windowSize) => {
    windowSize = s;
    const width = s.width - (repaint ? 2 : 0);
    const { innerWidth, innerHeight } = view.window;
    Object.assign(view.window, { innerWidth: width, innerHeight: s.height });
    if (innerWidth !== width || innerHeight !== s.height) view.window.dispatchEvent(new view.window.Event("resize"));
  };
  const later = (change) => (lag > 0 ? view.window.setTimeout(change, lag) : change());
  const invoke = host.invoke;
  host.invoke = (command, args = {}) => {
    switch (command) {
      case "smoke_report":
        reports.push({ ...args, at: view.clock.now });
        return Promise.resolve(null);
      case "set_widget_mode":
        later(() => {
          widgetWindow = args.enabled;
          size(args.enabled ? args : MAIN);
        });
        return Promise.resolve(null);
      case "resize_widget":
        later(() => size(args));
        return Promise.resolve(null);
      case "window_mode_state":
        return Promise.resolve({ resizable: true, decorated: !widgetWindow || decorated, maximized: false });
      case "repaint_widget":
        if (silentRepaint) return new Promise(() => {});
        if (repaintMs === 0) return Promise.resolve(null);
        return new Promise((resolve) => {
          if (repaint) return repaint.push(resolve);
          repaint = [resolve];
          size();
          view.window.setTimeout(() => {
            const answers = repaint;
            repaint = null;
            size();
            for (const answer of answers) answer(null);
          }, repaintMs);
        });
      default:
        return invoke(command, args);
    }
  };
  const zoomed = (scale) => size({ width: Math.round(MAIN.width / scale), height: Math.round(MAIN.height / scale) });
  host.webview = { setZoom: async (scale) => { if (zoom) later(() => zoomed(scale)); } };
  host.window = { startResizeDragging: async () => {}, startDragging: async () => {} };

  view = sessionPage({ host, address: "" });
  const { window, clock, reads } = view;
  size(MAIN);
  if (widgetZoom) {
    const dispatch = window.dispatchEvent.bind(window);
    window.dispatchEvent = (e) => {
      if (widgetWindow && e.type === "keydown" && e.key === "=") {
        window.setTimeout(() => size({ width: window.innerWidth - 40, height: window.innerHeight }), 100);
      }
      return dispatch(e);
    };
  }
  if (patch) patch(window);
  window.eval(SCRIPT);

  let opened = 0;
  const begun = clock.now;
  for (let t = 0; t < 300000 && reports.length === 0; t += 50) {
    clock.stepWall(wallStep);
    for (const read of reads) read.due ??= t + readMs;
    while (reads.length > 0 && reads[0].due <= t) reads.shift().resolve(snapshot({ screens: 2 }));
    if (host.connects.length > opened) {
      opened = host.connects.length;
      host.open();
    }
    await clock.advance(50);
    await clock.frame();
  }
  assert.equal(reports.length, 1, "the run reports once");
  return { ok: reports[0].ok, report: JSON.parse(reports[0].report), ms: reports[0].at - begun };
}

// The report member a group decides: "widget.boundaryResize" is report.widget.boundaryResize.
function member(report, group) {
  return group.split(".").reduce((v, key) => v?.[key], report);
}

let baseline;
test.before(async () => {
  baseline = await selfTest();
});

// The conditions a run names that the baseline does not.
const added = (report) => report.failedChecks.filter((name) => !baseline.report.failedChecks.includes(name));

test("a failing report names each failed condition under the member it decides, and keeps its first and last keys", () => {
  const { ok, report } = baseline;
  assert.equal(ok, false);
  const keys = Object.keys(report);
  assert.deepEqual([keys[0], keys[1], keys.at(-1)], ["runtime", "failedChecks", "layoutProblems"]);
  assert.ok(report.failedChecks.length > 0);
  for (const name of report.failedChecks) {
    const group = name.slice(0, name.lastIndexOf("."));
    if (group === "verdict") continue;
    assert.equal(member(report, group), false, name);
  }
  // What jsdom can do holds, and is named nowhere.
  for (const group of ["zoom.ready", "sync.ready", "rotationMathReady", "bridgeMathReady", "screenIdentityReady",
    "cutFillMathReady", "regionMathReady", "capacityVisible", "manualControlsGone", "statsInline",
    "widget.scaling", "widget.zoomLocked", "widget.restored", "widget.repeatRestore"]) {
    assert.equal(member(report, group), true, group);
    assert.ok(!report.failedChecks.some((name) => name.startsWith(`${group}.`)), group);
  }
  // Without layout the widget's boxes fail, by name.
  assert.ok(report.failedChecks.includes("widget.alignment.cardHeight"), report.failedChecks.join(", "));
});

test("one fault adds exactly the conditions it breaks", async () => {
  const cases = [
    { fault: { zoom: false }, names: ["zoom.ready.zoomedIn"] },
    // The zoom lock watches for a while: a width that changes after the key is caught.
    { fault: { widgetZoom: true }, names: ["widget.zoomLocked.width"] },
    { fault: { decorated: true }, names: ["widget.ready.windowUndecorated", "widget.repeatRestore.widgetWindowUndecorated"] },
    {
      fault: { page: (window) => { window.scheduleLiveRefresh = () => {}; } },
      names: ["sync.ready.eventRead", "sync.ready.recoveryRead"],
    },
    {
      // One cell too many on the first VPU, in the bridge probe's layout only.
      fault: {
        page: (window) => {
          const cells = window.usedCellsByVpu;
          window.usedCellsByVpu = (L) => {
            const used = cells(L);
            return L.placed.some((p) => p.s.id === 9202) ? { ...used, 0: used[0] + 1 } : used;
          };
        },
      },
      names: ["bridgeMathReady.cellsVpu0"],
    },
  ];
  for (const { fault, names } of cases) {
    const { ok, report } = await selfTest(fault);
    assert.equal(ok, false);
    assert.deepEqual(added(report), names);
    for (const name of names) assert.equal(member(report, name.slice(0, name.lastIndexOf("."))), false, name);
  }
});

test("a window, zoom or page that takes its time is waited for, not failed", async () => {
  const cases = [
    // Every window change lands 1.5 s late: beyond any fixed pause and the page's own viewport wait.
    { lag: 1500 },
    // The window's fresh repaint keeps the view narrowed for 1.5 s whenever the widget changes, as on
    // a busy machine: what is measured in the widget is measured once it is over.
    { repaintMs: 1500 },
    { repaintMs: 1500, lag: 700 },
    // The waits and the reads timed run on the monotonic clock: the wall clock stepped forward by a
    // minute at every tick neither cuts short a wait for the late window or the slow device nor
    // stretches a read.
    { lag: 1500, readMs: 400, wallStep: 60000 },
    {
      // Evaluated while the document still loads: the page's script (its listeners, its names) runs
      // 2 s later.
      page: (window) => {
        let loading = true;
        Object.defineProperty(window.document, "readyState", { get: () => (loading ? "loading" : "complete") });
        const connect = window.connectLivePremier;
        window.connectLivePremier = undefined;
        window.setTimeout(() => {
          window.connectLivePremier = connect;
          loading = false;
        }, 2000);
      },
    },
  ];
  for (const fault of cases) {
    const { report } = await selfTest(fault);
    assert.deepEqual(report.failedChecks, baseline.report.failedChecks, JSON.stringify(fault));
  }
});

test("a widget that never settles fails the run by name, and each wait for it ends at its deadline", async () => {
  // Every wait for the widget to settle runs out, one after another; the other checks run as they do
  // without the fault.
  const { ok, report, ms } = await selfTest({ silentRepaint: true });
  assert.equal(ok, false);
  assert.deepEqual(added(report), ["widget.ready.settled"]);
  assert.equal(report.widget.ready, false);
  // The end-to-end tests stop the real program after 120 s: the waits that run out must leave a run
  // on a loaded machine the time to print its verdict before that.
  assert.ok(ms <= 70000, `the run took ${ms} ms`);
});
