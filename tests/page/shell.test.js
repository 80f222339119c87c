"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { JSDOM } = require("jsdom");
const { loadPage, pageHtml } = require("./harness");
const { fakeHost, openPage, bridgedModel, show } = require("./capacity_models");

function key(page, k, mods = {}, target = page.document.body) {
  const e = new page.window.KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(e);
  return e;
}

function wheel(page, deltaY, mods = { ctrlKey: true }) {
  const e = new page.window.WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true, ...mods });
  page.document.body.dispatchEvent(e);
  return e;
}

// Records calls of a page handler that another view provides, by its global name.
function spy(page, name) {
  const calls = [];
  page.window[name] = (...args) => { calls.push(args); };
  return calls;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("start-up shows the connection view and has drawn the blank model", () => {
  const page = openPage();
  const doc = page.document;
  assert.deepEqual(page.warnings, []);
  assert.equal(page.get("appView"), "connect");
  assert.equal(page.get("appZoom"), 1);
  assert.equal(doc.body.getAttribute("data-view"), "connect");
  assert.equal(doc.getElementById("capacity-screen").hidden, true);
  assert.equal(doc.getElementById("connection-screen").hidden, false);
  assert.equal(doc.querySelectorAll("#matrix .vpu-panel").length, 1);
  assert.equal(doc.querySelectorAll("#stats > .stat").length, 6);
  assert.equal(doc.getElementById("tip").style.display, "none");
  // The statistics share their parent with the capacity head.
  assert.equal(doc.getElementById("stats").parentElement, doc.querySelector(".capacity-head").parentElement);
});

test("the document as shipped carries the shell's structure and texts", () => {
  // Parsed without running the script: later redraws rewrite some of these elements.
  const doc = new JSDOM(pageHtml()).window.document;
  assert.equal(doc.body.getAttribute("data-view"), "connect");
  assert.equal(doc.getElementById("capacity-screen").hidden, true);
  assert.equal(doc.getElementById("empty-note").hidden, true);
  assert.equal(doc.documentElement.lang, "en");
  assert.equal(doc.title, "Ondrel");
  assert.equal(doc.querySelector('meta[name="viewport"]').content, "width=device-width, initial-scale=1.0");
  assert.equal(doc.querySelector('link[rel="icon"]').getAttribute("href"), "favicon.png");
  assert.equal(doc.querySelector("header .head-text h1").textContent, "Ondrel");
  assert.equal(doc.querySelector(".step-line").getAttribute("aria-label"), "App steps");
  assert.deepEqual([...doc.querySelectorAll(".step-pill")].map((p) => p.textContent), ["1Connection", "2Capacity"]);
  const head = doc.querySelector(".capacity-head");
  assert.deepEqual([...head.children].map((e) => e.id || e.className || e.tagName),
    ["H2", "pip-live", "capacity-connection", "spacer", "widget-enter", "ghost"]);
  assert.equal(doc.getElementById("pip-live").className, "count-pip live-pip");
  assert.equal(doc.getElementById("pip-live").textContent, "offline");
  assert.equal(doc.getElementById("capacity-warnings").className, "live-warnings capacity-warnings");
  assert.equal(doc.getElementById("empty-note").textContent,
    "LivePremier is connected, but this bus has no active Program Screen allocation.");
  assert.equal(doc.getElementById("widget-shell").hidden, true);
  assert.equal(doc.querySelectorAll("[data-open], [data-act=\"reset\"]").length, 0);
  const acts = new Set(["lp-connect", "lp-change", "widget-enter", "widget-exit", "widget-view-prev", "widget-view-next"]);
  for (const el of doc.querySelectorAll("[data-act]")) assert.ok(acts.has(el.getAttribute("data-act")));
});

test("setAppView shows exactly one view and marks the body", () => {
  const page = openPage();
  const setAppView = page.get("setAppView");
  const doc = page.document;
  for (const [asked, shown] of [["capacity", "capacity"], ["connect", "connect"], ["Capacity", "connect"], ["widget", "connect"], [undefined, "connect"]]) {
    setAppView("capacity");
    setAppView(asked);
    assert.equal(page.get("appView"), shown, String(asked));
    assert.equal(doc.body.getAttribute("data-view"), shown);
    assert.equal(doc.getElementById("capacity-screen").hidden, shown !== "capacity");
    assert.equal(doc.getElementById("connection-screen").hidden, shown !== "connect");
  }
});

test("a click dispatches on the nearest data-act button, not on a disabled one", () => {
  const page = openPage();
  const doc = page.document;
  const connect = spy(page, "connectLivePremier");
  const disconnect = spy(page, "disconnectLivePremier");
  const widgetMode = spy(page, "setWidgetMode");
  const widgetView = spy(page, "setWidgetView");
  doc.body.insertAdjacentHTML("beforeend",
    '<button data-act="lp-connect" id="go"><b>Con<i>nect</i></b></button>' +
    '<button data-act="lp-connect" id="off" disabled><span>Connect</span></button>' +
    '<button data-act="widget-exit" id="exit">x</button>' +
    '<button data-act="widget-view-prev" id="prev">‹</button><button data-act="widget-view-next" id="next">›</button>' +
    '<button data-act="unknown" id="other">?</button><span data-act="lp-connect" id="span">not a button</span>');

  doc.querySelector("#go i").click();
  doc.querySelector("#off span").click();
  doc.getElementById("span").click();
  doc.getElementById("other").click();
  assert.equal(connect.length, 1);

  doc.querySelector('.capacity-head [data-act="lp-change"]').click();
  assert.equal(disconnect.length, 1);

  doc.getElementById("widget-enter").click();
  doc.getElementById("exit").click();
  assert.deepEqual(widgetMode, [[true], [false]]);

  page.window.eval('widgetView = "grid"');
  doc.getElementById("prev").click();
  page.window.eval('widgetView = "capacity"');
  doc.getElementById("next").click();
  assert.deepEqual(widgetView, [["capacity"], ["grid"]]);
});

test("Enter in a connection field connects; Escape leaves widget mode only in widget mode", () => {
  const page = openPage();
  const doc = page.document;
  const connect = spy(page, "connectLivePremier");
  const widgetMode = spy(page, "setWidgetMode");
  for (const id of ["lp-address", "lp-username", "lp-password"]) {
    if (!doc.getElementById(id)) doc.body.insertAdjacentHTML("beforeend", `<input id="${id}">`);
  }
  doc.body.insertAdjacentHTML("beforeend", '<input id="elsewhere">');

  key(page, "Enter", {}, doc.getElementById("lp-password"));
  key(page, "Enter", {}, doc.getElementById("lp-address"));
  key(page, "Enter", {}, doc.getElementById("elsewhere"));
  key(page, "a", {}, doc.getElementById("lp-username"));
  assert.equal(connect.length, 2);

  page.window.eval("widgetMode = false");
  key(page, "Escape");
  assert.deepEqual(widgetMode, []);
  page.window.eval("widgetMode = true");
  key(page, "Escape");
  assert.deepEqual(widgetMode, [[false]]);
});

test("zoom keys step through the levels and clamp at both ends", async () => {
  const host = fakeHost();
  const page = loadPage({ host });
  for (let i = 0; i < 10; i++) key(page, "=", { ctrlKey: true });
  assert.equal(page.get("appZoom"), 2);
  assert.deepEqual(host.zoom, [1.1, 1.25, 1.5, 1.75, 2, 2, 2, 2, 2, 2]);
  key(page, "0", { ctrlKey: true });
  assert.equal(page.get("appZoom"), 1);
  for (let i = 0; i < 10; i++) key(page, "-", { metaKey: true });
  assert.equal(page.get("appZoom"), 0.5);
  await settle();
  assert.deepEqual(page.warnings, []);
});

test("which keys zoom, and which are left alone", () => {
  const cases = [
    // key, modifiers, zoom after one press from 1, swallowed
    ["=", { ctrlKey: true }, 1.1, true],
    ["+", { ctrlKey: true }, 1.1, true],
    ["+", { metaKey: true, shiftKey: true }, 1.1, true],
    ["-", { ctrlKey: true }, 0.9, true],
    ["_", { ctrlKey: true }, 0.9, true],
    ["0", { ctrlKey: true }, 1, true],
    ["=", { ctrlKey: true, altKey: true }, 1, false],
    ["=", {}, 1, false],
    ["a", { ctrlKey: true }, 1, false],
  ];
  for (const [k, mods, zoom, swallowed] of cases) {
    const page = openPage();
    const e = key(page, k, mods);
    assert.equal(page.get("appZoom"), zoom, `${k} ${JSON.stringify(mods)}`);
    assert.equal(e.defaultPrevented, swallowed, `${k} ${JSON.stringify(mods)}`);
  }
});

test("the nearest level decides the step, the smaller level winning a tie", () => {
  const page = openPage();
  const nudge = page.get("nudgeAppZoom");
  for (const [from, direction, to] of [[1.625, 1, 1.75], [1.625, -1, 1.25], [1.875, 1, 2], [0.7, 1, 0.8], [3, -1, 1.75], [0.1, -1, 0.5]]) {
    page.window.eval(`appZoom = ${from}`);
    nudge(direction);
    assert.equal(page.get("appZoom"), to, `${from} ${direction}`);
  }
});

test("zoom keys are swallowed in widget mode and ignored without the bridge", () => {
  const host = fakeHost();
  const page = loadPage({ host });
  page.window.eval("widgetMode = true");
  const swallowed = key(page, "=", { ctrlKey: true });
  assert.equal(swallowed.defaultPrevented, true);
  assert.equal(wheel(page, -1).defaultPrevented, true);
  page.get("resetAppZoom")();
  assert.equal(page.get("appZoom"), 1);
  assert.deepEqual(host.zoom, []);

  const bare = loadPage();
  assert.equal(key(bare, "=", { ctrlKey: true }).defaultPrevented, false);
  assert.equal(wheel(bare, -1).defaultPrevented, false);
  assert.equal(bare.get("appZoom"), 1);
  assert.equal(bare.get("hasNativeWidgetBridge")(), false);
});

test("the wheel steps the zoom at most once per 70 ms and swallows the rest", () => {
  const host = fakeHost();
  const page = loadPage({ host });
  let now = 1000;
  page.window.performance.now = () => now;
  const steps = [];
  for (let i = 0; i < 6; i++, now += 30) {
    assert.equal(wheel(page, -120).defaultPrevented, true);
    steps.push(page.get("appZoom"));
  }
  // Events at 1000, 1030, … 1150: only those at 1000 and 1090 are 70 ms or more after the last step.
  assert.deepEqual(steps, [1.1, 1.1, 1.1, 1.25, 1.25, 1.25]);
  now += 100;
  wheel(page, 0);
  assert.equal(page.get("appZoom"), 1.1, "a zero delta steps out");
  assert.equal(wheel(page, -120, {}).defaultPrevented, false, "without Control the wheel scrolls");
  assert.deepEqual(host.zoom, [1.1, 1.25, 1.1]);
});

test("gestures are swallowed only in widget mode", () => {
  const page = openPage();
  const gesture = (type) => {
    const e = new page.window.Event(type, { bubbles: true, cancelable: true });
    page.document.body.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.deepEqual(["gesturestart", "gesturechange", "gestureend"].map(gesture), [false, false, false]);
  page.window.eval("widgetMode = true");
  assert.deepEqual(["gesturestart", "gesturechange", "gestureend"].map(gesture), [true, true, true]);
});

test("a refused zoom change warns and keeps the new level", async () => {
  const host = fakeHost({ setZoom: async () => { throw "zoom refused"; } });
  const page = loadPage({ host });
  key(page, "=", { ctrlKey: true });
  key(page, "0", { ctrlKey: true });
  await settle();
  assert.equal(page.get("appZoom"), 1);
  assert.deepEqual(page.warnings, [["Ondrel could not change zoom.", "zoom refused"], ["Ondrel could not reset zoom.", "zoom refused"]]);
});

test("render hides the tooltip and hands one layout to every view", () => {
  const page = openPage();
  const seen = [];
  page.window.renderWidget = (layout) => seen.push(["widget", layout]);
  page.window.renderLivePremier = (...args) => seen.push(["live", args.length]);
  page.document.getElementById("tip").style.display = "block";
  show(page, bridgedModel(page));
  assert.equal(page.document.getElementById("tip").style.display, "none");
  assert.equal(seen.length, 2);
  assert.equal(seen[0][0], "widget");
  assert.deepEqual([...seen[0][1].rowCursor], [16, 4]);
  assert.deepEqual(seen[1], ["live", 0]);
  assert.equal(page.document.querySelectorAll("#matrix .vpu-panel").length, 2);
});
