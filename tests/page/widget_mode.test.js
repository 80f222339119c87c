"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { widgetHost, widgetPage, deferred, settle, resizeFollowsHost } = require("./widget_fixtures");
const { rack, show } = require("./capacity_models");
const { fakeClock } = require("./fake_clock");

function inCapacityView(page, vpus = 1) {
  show(page, rack(page, vpus));
  page.fn("setAppView")("capacity");
}

function mouse(page, target, init) {
  const e = new page.window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, buttons: 1, ...init });
  target.dispatchEvent(e);
  return e;
}

test("the widget window is sized per view and VPU count", () => {
  const page = widgetPage(widgetHost());
  const size = page.fn("widgetWindowSize");
  const widths = (view, list) => list.map((v) => size(view, v).width);
  assert.deepEqual(widths("grid", [1, 2, 3, 4]), [200, 353, 506, 659]);
  assert.deepEqual(widths("capacity", [1, 2, 3, 4]), [506, 506, 506, 659]);
  assert.deepEqual(widths("grid", [0, Number.NaN, "3", null, 9, -2]), [200, 200, 200, 200, 659, 200]);
  assert.equal(size("grid", 2).height, 190);
  // Defaults: the current view and the model's VPUs.
  show(page, rack(page, 3));
  assert.deepEqual(page.get("JSON.stringify(widgetWindowSize())"), '{"width":506,"height":190}');
});

test("entering sets zoom 1, draws the widget and only then asks the host, 16 px from the corner", async () => {
  const host = widgetHost();
  const page = widgetPage(host);
  inCapacityView(page);
  page.window.eval("appZoom = 1.25");
  let drawnBeforeHost = null;
  host.invoke = ((invoke) => (command, args) => {
    if (command === "set_widget_mode") drawnBeforeHost = page.document.querySelectorAll("#widget-vpus .widget-vpu").length;
    return invoke(command, args);
  })(host.invoke);

  await page.fn("setWidgetMode")(true);
  assert.deepEqual(host.log, [["zoom", 1],
    ["invoke", "set_widget_mode", { enabled: true, x: 1704, y: 834, width: 200, height: 190 }]]);
  assert.equal(drawnBeforeHost, 1);
  const doc = page.document;
  assert.equal(page.get("widgetMode"), true);
  assert.equal(page.get("widgetTransition"), false);
  assert.equal(page.get("appZoom"), 1.25, "the user's zoom is kept for the way back");
  assert.ok(doc.body.classList.contains("widget-mode"));
  assert.equal(doc.getElementById("widget-shell").hidden, false);
  assert.equal(doc.getElementById("widget-enter").getAttribute("aria-pressed"), "true");
});

test("the widget position falls back from the available area to the screen and to the widget", async () => {
  const cases = [
    [{ availLeft: -1920, availTop: 24, availWidth: 1920, availHeight: 1056 }, [-216, 874]],
    [{ availWidth: 0, availHeight: 0, width: 1280, height: 800 }, [1064, 594]],
    [{ availWidth: 0, availHeight: 0, width: 0, height: 0 }, [-16, -16]],
    [{ availLeft: 0.5, availWidth: 1000, availHeight: 700 }, [785, 494]],
  ];
  for (const [avail, [x, y]] of cases) {
    const host = widgetHost();
    const page = widgetPage(host, { avail });
    inCapacityView(page);
    await page.fn("setWidgetMode")(true);
    const [, , args] = page.invokes("set_widget_mode")[0];
    assert.deepEqual([args.x, args.y], [x, y], JSON.stringify(avail));
  }
});

test("widget mode is entered from the capacity view only, and a running switch drops new requests", async () => {
  const host = widgetHost();
  const page = widgetPage(host);
  show(page, rack(page, 1));
  await page.fn("setWidgetMode")(true);
  assert.deepEqual(host.log, []);
  assert.equal(page.get("widgetMode"), false);

  page.fn("setAppView")("capacity");
  const answer = deferred();
  host.invoke = ((invoke) => (command, args) => (invoke(command, args), answer.promise))(host.invoke);
  const first = page.fn("setWidgetMode")(true);
  await settle();
  assert.equal(page.get("widgetTransition"), true);
  await page.fn("setWidgetMode")(true);
  await page.fn("setWidgetMode")(false);
  // Escape while the switch runs does nothing either.
  page.document.body.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await settle();
  assert.equal(page.invokes().length, 1);
  answer.resolve(null);
  await first;
  assert.equal(page.get("widgetMode"), true);
  assert.equal(page.get("widgetTransition"), false);
});

test("leaving waits for pending resizes, asks the host, then restores the page and its zoom", async () => {
  const resize = deferred();
  const host = widgetHost({ answers: { resize_widget: () => resize.promise } });
  const page = widgetPage(host);
  resizeFollowsHost(host, page);
  inCapacityView(page, 2);
  page.window.eval("appZoom = 1.5");
  await page.fn("setWidgetMode")(true);
  page.fn("syncWidgetWindowSize")("capacity");
  const leaving = page.fn("setWidgetMode")(false);
  await settle();
  assert.deepEqual(page.invokes().map((e) => e[1]), ["set_widget_mode", "resize_widget"]);
  resize.reject("Ondrel could not resize the widget window: gone");  // a failed resize does not stop leaving
  await leaving;
  assert.deepEqual(host.log.slice(-2), [
    ["invoke", "set_widget_mode", { enabled: false, x: 1551, y: 834, width: 353, height: 190 }],
    ["zoom", 1.5],
  ]);
  const doc = page.document;
  assert.equal(page.get("widgetMode"), false);
  assert.equal(doc.getElementById("widget-shell").hidden, true);
  assert.ok(!doc.body.classList.contains("widget-mode"));
  assert.equal(doc.getElementById("widget-enter").getAttribute("aria-pressed"), "false");
  assert.deepEqual(page.alerts, []);
});

test("a failed switch returns the page to where it was and alerts with the reason", async () => {
  const cases = [
    { entering: true, refusal: "Ondrel could not update the widget window: no display",
      alert: "Ondrel could not enter widget mode.\n\nOndrel could not update the widget window: no display" },
    { entering: false, refusal: "Ondrel rejected an invalid widget window size or position.",
      alert: "Ondrel could not leave widget mode.\n\nOndrel rejected an invalid widget window size or position." },
    { entering: true, refusal: new Error("zoom refused"), alert: "Ondrel could not enter widget mode.\n\nzoom refused" },
    { entering: true, refusal: "", alert: "Ondrel could not enter widget mode.\n\nWidget mode is unavailable." },
  ];
  for (const c of cases) {
    let refuse = false;
    const host = widgetHost({ answers: { set_widget_mode: () => (refuse ? Promise.reject(c.refusal) : Promise.resolve(null)) } });
    const page = widgetPage(host);
    inCapacityView(page);
    page.window.eval("appZoom = 0.8");
    if (!c.entering) await page.fn("setWidgetMode")(true);
    refuse = true;
    host.log.length = 0;
    await page.fn("setWidgetMode")(c.entering);
    assert.deepEqual(page.alerts, [c.alert]);
    assert.equal(page.get("widgetMode"), !c.entering, c.alert);
    assert.equal(page.document.getElementById("widget-shell").hidden, c.entering);
    assert.equal(page.get("widgetTransition"), false);
    if (c.entering) assert.deepEqual(host.log.filter((e) => e[0] === "zoom").map((e) => e[1]), [1, 0.8]);
  }
  // A refused zoom change on the way in is a failed switch too.
  const host = widgetHost({ setZoom: (scale) => (scale === 1 ? Promise.reject(new Error("zoom refused")) : Promise.resolve()) });
  const page = widgetPage(host);
  inCapacityView(page);
  await page.fn("setWidgetMode")(true);
  assert.deepEqual(page.alerts, ["Ondrel could not enter widget mode.\n\nzoom refused"]);
  assert.deepEqual(page.invokes(), []);
  assert.equal(page.get("widgetMode"), false);
});

test("the card is scaled uniformly to the window, between a fifth and twice its size", async () => {
  const page = widgetPage(widgetHost());
  inCapacityView(page);
  const card = page.document.querySelector(".widget-card");
  const fit = page.fn("fitWidgetToViewport");
  page.window.innerWidth = 261;
  page.window.innerHeight = 240;
  fit();
  assert.equal(card.style.getPropertyValue("--widget-fit"), "", "nothing happens outside widget mode");

  await page.fn("setWidgetMode")(true);
  for (const [w, h, scale] of [[261, 240, 228 / 178], [200, 190, 1], [2000, 2000, 2], [30, 30, 0.2], [388, 190, 1]]) {
    page.window.innerWidth = w;
    page.window.innerHeight = h;
    fit();
    assert.equal(card.style.getPropertyValue("--widget-base-width"), "188px");
    assert.equal(Number(card.style.getPropertyValue("--widget-fit")), scale, `${w}x${h}`);
  }
  assert.ok(Math.abs(188 * (228 / 178) - 240.8) < 0.1);
});

test("window resize events fit the card once per animation frame", async () => {
  const page = widgetPage(widgetHost());
  inCapacityView(page);
  await page.fn("setWidgetMode")(true);
  await new Promise((resolve) => page.window.requestAnimationFrame(resolve));
  const card = page.document.querySelector(".widget-card");
  page.window.innerWidth = 400;
  page.window.innerHeight = 380;
  page.window.dispatchEvent(new page.window.Event("resize"));
  const pending = page.get("widgetFitFrame");
  assert.notEqual(pending, null);
  page.window.dispatchEvent(new page.window.Event("resize"));
  assert.equal(page.get("widgetFitFrame"), pending);
  await new Promise((resolve) => page.window.requestAnimationFrame(resolve));
  assert.equal(page.get("widgetFitFrame"), null);
  assert.equal(Number(card.style.getPropertyValue("--widget-fit")), 2);
});

test("waiting for the viewport answers whether it came within 2 px in time", async () => {
  const page = widgetPage(widgetHost(), { fastFrames: true });
  const wait = page.fn("waitForWidgetViewport");
  page.window.innerWidth = 201;
  page.window.innerHeight = 188;
  assert.equal(await wait(200, 190), true);
  assert.equal(await wait(200, 185, 300), false);
  setTimeout(() => { page.window.innerHeight = 187; }, 0);
  assert.equal(await wait(203, 185), true);
});

test("of a burst of view changes only the newest size reaches the host", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  resizeFollowsHost(host, page);
  inCapacityView(page, 1);
  await page.fn("setWidgetMode")(true);
  const sync = page.fn("syncWidgetWindowSize");
  await Promise.all(["capacity", "grid", "capacity", "grid", "capacity"].map((v) => sync(v)));
  assert.deepEqual(page.invokes("resize_widget").map((e) => e[2]), [{ width: 506, height: 190 }]);
  assert.equal(page.get("widgetResizeRevision"), 5);
});

test("a change of the VPU count in widget mode gives the window its view's size for the new count", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  resizeFollowsHost(host, page);
  inCapacityView(page, 2);
  await page.fn("setWidgetMode")(true);
  const resizes = async () => {
    await page.get("widgetResizeQueue");
    return page.invokes("resize_widget").map((e) => e[2].width);
  };
  // Both ways, in the grid and in the capacity view; a count the view's size does not tell apart
  // (1 and 2 VPUs in the capacity view) asks nothing.
  for (const [vpus, widths] of [[1, [200]], [2, [200, 353]], [4, [200, 353, 659]]]) {
    show(page, rack(page, vpus));
    assert.deepEqual(await resizes(), widths, `${vpus} VPUs`);
  }
  await page.fn("setWidgetView")("capacity");
  host.log.length = 0;
  for (const [vpus, widths] of [[1, [506]], [2, [506]], [3, [506]], [4, [506, 659]]]) {
    show(page, rack(page, vpus));
    assert.deepEqual(await resizes(), widths, `capacity view, ${vpus} VPUs`);
  }
  // A burst of changes: only the newest size reaches the host.
  host.log.length = 0;
  for (const vpus of [1, 2, 3]) show(page, rack(page, vpus));
  assert.deepEqual(await resizes(), [506]);
  // A redraw with the same count leaves a size the user gave by hand alone.
  host.log.length = 0;
  page.window.innerWidth = 700;
  show(page, rack(page, 3));
  assert.deepEqual(await resizes(), []);
});

// The window manager places and sizes the entered window a little later; the host anchors a resize
// on the window's corner, which until then is the normal window's.
test("a resize asked right after entering waits until the window has the widget's size", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  inCapacityView(page, 1);
  await page.fn("setWidgetMode")(true);
  const switched = page.fn("setWidgetView")("capacity");
  await settle();
  assert.deepEqual(page.invokes("resize_widget"), [], "nothing before the window is the widget");
  resizeFollowsHost(host, page);
  Object.assign(page.window, { innerWidth: 200, innerHeight: 190 });
  await switched;
  assert.deepEqual(page.invokes().map((e) => e[1]), ["set_widget_mode", "resize_widget"]);
  // A window manager that never gives the size holds the queue for the viewport wait only.
  const stuck = widgetHost();
  const other = widgetPage(stuck, { fastFrames: true });
  inCapacityView(other, 1);
  await other.fn("setWidgetMode")(true);
  await other.fn("setWidgetView")("capacity");
  assert.equal(other.invokes("resize_widget").length, 2, "sent, and once more as the viewport did not follow");
});

test("a change of the VPU count while the host enters widget mode is followed once it has", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  resizeFollowsHost(host, page);
  inCapacityView(page, 2);
  const answer = deferred();
  host.invoke = ((invoke) => (command, args) => (command === "set_widget_mode" ? (invoke(command, args), answer.promise) : invoke(command, args)))(host.invoke);
  const entering = page.fn("setWidgetMode")(true);
  await settle();
  show(page, rack(page, 1));
  await settle();
  assert.deepEqual(page.invokes().map((e) => e[1]), ["set_widget_mode"], "nothing is resized while the host enters");
  answer.resolve(null);
  await entering;
  await page.get("widgetResizeQueue");
  assert.deepEqual(page.invokes().map((e) => [e[1], e[2].width]), [["set_widget_mode", 353], ["resize_widget", 200]]);
  // Outside widget mode a change of the count resizes nothing.
  await page.fn("setWidgetMode")(false);
  host.log.length = 0;
  show(page, rack(page, 2));
  await page.get("widgetResizeQueue");
  assert.deepEqual(page.invokes("resize_widget"), []);
});

// The host answers set_widget_mode only when the test says so; everything else at once.
function holdModeSwitches(host) {
  const answers = [];
  host.invoke = ((invoke) => (command, args) => {
    const sent = invoke(command, args);
    if (command !== "set_widget_mode") return sent;
    const answer = deferred();
    answers.push(answer);
    return answer.promise;
  })(host.invoke);
  return answers;
}

test("a view switch waits until widget mode is entered, and is dropped while it is left", async () => {
  const host = widgetHost();
  const page = widgetPage(host, { fastFrames: true });
  resizeFollowsHost(host, page);
  const answers = holdModeSwitches(host);
  inCapacityView(page, 1);

  const entering = page.fn("setWidgetMode")(true);
  await settle();
  const switched = page.fn("setWidgetView")("capacity");
  await settle();
  assert.deepEqual(page.invokes().map((e) => e[1]), ["set_widget_mode"], "nothing reaches the host before it has entered");
  answers[0].resolve(null);
  await entering;
  await switched;
  assert.deepEqual(page.invokes().map((e) => [e[1], e[2].width]), [["set_widget_mode", 200], ["resize_widget", 506]]);

  host.log.length = 0;
  const leaving = page.fn("setWidgetMode")(false);
  await settle();
  const dropped = page.fn("setWidgetView")("grid");
  await settle();
  answers[1].resolve(null);
  await leaving;
  await dropped;
  await page.get("widgetResizeQueue");
  assert.deepEqual(page.invokes().map((e) => [e[1], e[2].enabled]), [["set_widget_mode", false]], "no resize after leaving");
  assert.equal(page.get("widgetView"), "capacity");
  assert.deepEqual(page.warnings, []);
});

test("a resize that failed is asked again by the next redraw", async () => {
  let failures = 1;
  const host = widgetHost({
    answers: { resize_widget: () => (failures-- > 0 ? Promise.reject("Ondrel could not resize the widget window: busy") : Promise.resolve(null)) },
  });
  const page = widgetPage(host, { fastFrames: true });
  inCapacityView(page, 2);
  await page.fn("setWidgetMode")(true);
  const resizes = async () => {
    await page.get("widgetResizeQueue");
    return page.invokes("resize_widget").length;
  };
  show(page, rack(page, 1));
  assert.equal(await resizes(), 1);
  assert.equal(page.warnings.length, 1);
  // The same count drawn again: the size was never given, so it is asked again (and, as this window
  // does not follow, once more after the wait).
  show(page, rack(page, 1));
  assert.equal(await resizes(), 3);
  // Asked and answered: a further redraw asks nothing.
  show(page, rack(page, 1));
  assert.equal(await resizes(), 3);
});

test("once the card's size, place or offline state has held for a moment, or a hover has left the rail, the widget is repainted afresh once", async () => {
  let fail = false;
  let running = null;  // a repaint the test answers itself, as the host does once the view is back
  const host = widgetHost({
    answers: { repaint_widget: () => (fail ? Promise.reject("gone") : running ? running.promise : Promise.resolve(null)) },
  });
  const clock = fakeClock();
  const page = widgetPage(host, { clock });
  resizeFollowsHost(host, page);
  inCapacityView(page, 1);
  const quiet = page.get("WIDGET_REPAINT_QUIET_MS");
  const resizeTo = async (width, height) => {
    Object.assign(page.window, { innerWidth: width, innerHeight: height });
    page.window.dispatchEvent(new page.window.Event("resize"));
    await clock.frame();
  };

  // Entering: nothing while the host enters, however long; once after the card has held still.
  const answers = holdModeSwitches(host);
  const entering = page.fn("setWidgetMode")(true);
  await clock.frame();
  await clock.advance(5 * quiet);
  assert.equal(host.repaints.length, 0, "not while the switch runs");
  answers[0].resolve(null);
  await clock.advance(0);
  await entering;
  await clock.frame();
  await clock.advance(quiet - 1);
  assert.equal(host.repaints.length, 0, "not before the card has held still");
  await clock.advance(1);
  assert.equal(host.repaints.length, 1);

  // Redraws of the same picture, and the repaint's own narrowing by a pixel on each side, ask nothing;
  // while narrowed the card keeps its size, and the repaint is over once the host has answered and
  // the view has its width back.
  const fit = () => page.document.querySelector(".widget-card").style.getPropertyValue("--widget-fit");
  const settled = page.fn("widgetSettled");
  await clock.frame();
  await clock.advance(3 * quiet);
  assert.equal(settled(), true);
  page.document.querySelector(".widget-rail").dispatchEvent(new page.window.MouseEvent("mouseleave"));
  running = deferred();
  await clock.advance(quiet);
  assert.equal(host.repaints.length, 2);
  assert.equal(settled(), false, "the host repaints");
  page.get("render")();
  await clock.frame();
  await resizeTo(198, 190);
  assert.equal(fit(), "1", "the card keeps its size while the host repaints");
  assert.equal(settled(), false);
  running.resolve(null);
  running = null;
  await clock.frame();
  assert.equal(fit(), "1", "the host has answered, the view is still narrowed");
  assert.equal(settled(), false);
  await resizeTo(200, 190);
  assert.equal(fit(), "1");
  assert.equal(page.get("widgetRepaintHold"), null);
  await clock.advance(3 * quiet);
  assert.equal(host.repaints.length, 2);
  assert.equal(settled(), true);

  // The offline overlay going, and a window the user resizes: once each, after the last step.
  page.window.eval(`liveLink.status = "ready"; renderLivePremier();`);
  await clock.advance(3 * quiet);
  assert.equal(host.repaints.length, 3, "the overlay went");
  await resizeTo(260, 220);
  await clock.advance(quiet / 2);
  await resizeTo(300, 240);
  await clock.advance(quiet / 2);
  assert.equal(host.repaints.length, 3, "not while the window keeps changing");
  await clock.advance(quiet);
  assert.equal(host.repaints.length, 4);

  // A repaint that fails is asked once more, with the next drawing, and then not at every drawing (a
  // refused socket redraws every 1.5 s): only for a new state, or a hover that left the rail.
  fail = true;
  await resizeTo(320, 240);
  await clock.advance(2 * quiet);
  assert.equal(host.repaints.length, 5);
  assert.equal(page.warnings.at(-1)[0], "Ondrel widget could not be repainted.");
  for (let i = 0; i < 5; i++) {
    page.get("render")();
    await clock.frame();
    await clock.advance(2 * quiet);
  }
  assert.equal(host.repaints.length, 6, "asked once more");
  assert.equal(settled(), true, "a repaint that fails holds nothing up");
  page.document.querySelector(".widget-rail").dispatchEvent(new page.window.MouseEvent("mouseleave"));
  await clock.advance(2 * quiet);
  page.get("render")();
  await clock.frame();
  await clock.advance(2 * quiet);
  assert.equal(host.repaints.length, 7, "the hover's end asks, a drawing after it does not");
  fail = false;
  await resizeTo(340, 240);
  await clock.advance(2 * quiet);
  assert.equal(host.repaints.length, 8, "a new state asks again");

  // The pointer leaving the rail after a hover asks for one, the picture unchanged.
  page.document.querySelector(".widget-rail").dispatchEvent(new page.window.MouseEvent("mouseleave"));
  await clock.advance(2 * quiet);
  assert.equal(host.repaints.length, 9);

  // Leaving: nothing more.
  const leaving = page.fn("setWidgetMode")(false);
  await clock.advance(0);
  answers[1].resolve(null);
  await clock.advance(0);
  await leaving;
  page.get("render")();
  await clock.advance(5 * quiet);
  assert.equal(host.repaints.length, 9);
});

test("a resize the viewport does not follow is sent once more; a failure is logged and the queue goes on", async () => {
  let fail = true;
  const host = widgetHost({ answers: { resize_widget: () => (fail ? Promise.reject("Ondrel could not resize the widget window: x") : Promise.resolve(null)) } });
  const page = widgetPage(host, { fastFrames: true });
  inCapacityView(page, 2);
  await page.fn("setWidgetMode")(true);
  await page.fn("syncWidgetWindowSize")("grid");
  assert.equal(page.warnings.length, 1);
  assert.equal(page.warnings[0][0], "Ondrel widget could not resize for this view.");
  assert.equal(page.warnings[0][1], "Ondrel could not resize the widget window: x");

  fail = false;
  host.log.length = 0;
  await page.fn("syncWidgetWindowSize")("capacity");
  assert.deepEqual(page.invokes("resize_widget").map((e) => e[2]), [{ width: 506, height: 190 }, { width: 506, height: 190 }]);

  // Outside widget mode a queued resize does nothing.
  await page.fn("setWidgetMode")(false);
  host.log.length = 0;
  await page.fn("syncWidgetWindowSize")("grid");
  assert.deepEqual(page.invokes("resize_widget"), []);
});

test("a left press on a resize edge starts a native resize drag from that edge", async () => {
  const host = widgetHost();
  const page = widgetPage(host);
  const doc = page.document;
  const edges = [...doc.querySelectorAll("[data-widget-resize]")];
  assert.deepEqual(edges.map((e) => e.getAttribute("data-widget-resize")),
    ["North", "NorthEast", "East", "SouthEast", "South", "SouthWest", "West", "NorthWest"]);
  assert.deepEqual(edges.map((e) => e.className), ["n", "ne", "e", "se", "s", "sw", "w", "nw"].map((c) => "widget-resize-edge " + c));
  const corner = doc.querySelector('[data-widget-resize="SouthEast"]');
  assert.equal(mouse(page, corner).defaultPrevented, false, "nothing outside widget mode");

  inCapacityView(page);
  await page.fn("setWidgetMode")(true);
  host.log.length = 0;
  let reachedDocument = false;
  doc.addEventListener("mousedown", () => { reachedDocument = true; }, { once: true });
  assert.equal(mouse(page, corner).defaultPrevented, true);
  assert.equal(reachedDocument, false, "the press stops at the widget");
  assert.equal(mouse(page, corner, { button: 2, buttons: 2 }).defaultPrevented, false);
  await settle();
  assert.deepEqual(host.log, [["resize-drag", "SouthEast"]]);
  assert.ok(page.fn("requestWidgetResize").toString().includes("startResizeDragging"));

  host.window.startResizeDragging = () => Promise.reject("window.startResizeDragging not allowed");
  mouse(page, corner);
  await settle();
  assert.deepEqual(page.warnings, [["Ondrel widget resize could not start.", "window.startResizeDragging not allowed"]]);
});

// One pointer gesture: a press on target, then each step as a move to [x, y] with the buttons held
// (the left one unless given), or "up" for the release.
function gesture(page, target, press, steps) {
  const at = { screenX: 500, screenY: 300 };
  mouse(page, target, { ...at, ...press });
  for (const step of steps) {
    const type = step === "up" ? "mouseup" : "mousemove";
    const [screenX, screenY, buttons = 1] = step === "up" ? [at.screenX, at.screenY, 0] : step;
    target.dispatchEvent(new page.window.MouseEvent(type, { bubbles: true, button: 0, buttons, screenX, screenY }));
  }
}

test("a left press moves the widget once the pointer moves with only that button held", async () => {
  const host = widgetHost();
  const page = widgetPage(host);
  const doc = page.document;
  inCapacityView(page, 2);
  const drags = () => page.invokes("start_widget_drag").length;
  gesture(page, doc.querySelector("#widget-vpus .widget-vpu"), {}, [[510, 300]]);
  assert.equal(drags(), 0, "nothing outside widget mode");

  await page.fn("setWidgetMode")(true);
  const card = () => doc.querySelector("#widget-vpus .widget-vpu");
  const link = doc.createElement("a");
  link.href = "#x";
  const editable = doc.createElement("span");
  editable.setAttribute("contenteditable", "true");
  const inner = doc.createElement("b");
  editable.append(inner);
  doc.querySelector(".widget-overview").append(link, editable);
  const cases = [
    // [what, target, press, steps, drags asked for]
    ["a drag on a card", card, {}, [[505, 300], [520, 310], [560, 330]], 1],
    ["a drag on a VPU name", () => doc.querySelector(".widget-vpu-name"), {}, [[500, 290]], 1],
    ["a drag on the rail", () => doc.querySelector(".widget-rail"), {}, [[501, 300]], 1],
    ["a click", card, {}, ["up", [510, 300, 0], [530, 300, 0]], 0],
    ["a press the pointer has not left", card, {}, [[500, 300], "up"], 0],
    ["a press whose button is up before the pointer moves", card, {}, [[510, 300, 0], [520, 300]], 0],
    ["a press with the right button held too", card, {}, [[510, 300, 3]], 0],
    ["a left press with a second button held", card, { buttons: 3 }, [[510, 300, 3], [520, 300]], 0],
    ["a middle press", card, { button: 1, buttons: 4 }, [[510, 300, 4], [520, 300]], 0],
    ["a drag on the exit button", () => doc.querySelector('[data-act="widget-exit"]'), {}, [[510, 300]], 0],
    ["a drag on the view button", () => doc.querySelector('[data-act="widget-view-next"]'), {}, [[510, 300]], 0],
    ["a drag on a link", () => link, {}, [[510, 300]], 0],
    ["a drag inside an editable element", () => inner, {}, [[510, 300]], 0],
    ["a drag on a resize edge", () => doc.querySelector('[data-widget-resize="West"]'), {}, [[510, 300]], 0],
  ];
  for (const [what, target, press, steps, expected] of cases) {
    const before = drags();
    gesture(page, target(), press, steps);
    assert.equal(drags() - before, expected, what);
  }
  assert.ok(page.fn("requestWidgetDrag").toString().includes("start_widget_drag"));

  host.invoke = () => Promise.reject("Ondrel only enables free dragging in widget mode.");
  gesture(page, card(), {}, [[510, 300]]);
  await settle();
  assert.deepEqual(page.warnings, [["Ondrel widget drag could not start.", "Ondrel only enables free dragging in widget mode."]]);
});

test("the widget shell blocks text selection and native drag-and-drop and carries the drag-region marker", () => {
  const page = widgetPage(widgetHost());
  const doc = page.document;
  const shell = doc.getElementById("widget-shell");
  assert.equal(shell.getAttribute("aria-label"), "VPU occupancy widget");
  for (const type of ["selectstart", "dragstart"]) {
    const e = new page.window.Event(type, { bubbles: true, cancelable: true });
    doc.querySelector(".widget-rail").dispatchEvent(e);
    assert.equal(e.defaultPrevented, true, type);
  }
  const marked = [...doc.querySelectorAll("[data-platform-drag-region]")].map((e) => e.id || e.className.split(" ")[0]);
  for (const block of ["widget-shell", "widget-card", "widget-main", "widget-vpus", "widget-overview", "widget-rail"]) {
    assert.ok(marked.includes(block), block);
  }
  assert.equal(doc.querySelectorAll("button[data-platform-drag-region], [data-widget-resize][data-platform-drag-region]").length, 0);
  assert.equal(doc.getElementById("widget-enter").getAttribute("aria-pressed"), "false");
});
