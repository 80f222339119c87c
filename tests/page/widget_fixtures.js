// A page with a recording fake of the injected interface object, for the widget tests.
"use strict";
const { loadPage } = require("./harness");

// answers: command → (args) => promise; commands without one answer null. Every call, zoom
// change and resize drag is logged in order; the window's fresh repaints, which come once the widget
// has held still for a moment and so follow the clock rather than a test's steps, are counted apart.
function widgetHost({ answers = {}, setZoom } = {}) {
  const log = [];
  const repaints = [];
  return {
    log,
    repaints,
    invoke(command, args) {
      if (command === "repaint_widget") {
        repaints.push(args);
        return answers[command] ? answers[command](args) : Promise.resolve(null);
      }
      // A copy in this realm, so that assertions compare plain values.
      log.push(["invoke", command, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
      return answers[command] ? answers[command](args) : Promise.resolve(null);
    },
    listen: async () => async () => {},
    webview: {
      setZoom(scale) {
        log.push(["zoom", scale]);
        return setZoom ? setZoom(scale) : Promise.resolve(null);
      },
    },
    window: {
      startResizeDragging: async (direction) => { log.push(["resize-drag", direction]); },
      startDragging: async () => {},
      toggleMaximize: async () => {},
    },
  };
}

// The screen's available area as the page sees it, and alerts recorded instead of shown. A fast
// clock (every animation frame is 100 ms later) lets the viewport waits time out quickly; a fake
// clock (fake_clock.js) takes the page's timers and frames instead.
function widgetPage(host, { avail = { availWidth: 1920, availHeight: 1040 }, fastFrames = false, clock = null } = {}) {
  const alerts = [];
  const page = loadPage({
    host,
    beforeParse(window) {
      for (const [k, v] of Object.entries(avail)) Object.defineProperty(window.screen, k, { value: v, configurable: true });
      window.alert = (text) => alerts.push(String(text));
      clock?.install(window);
      if (fastFrames) {
        let now = 0;
        window.performance.now = () => now;
        window.requestAnimationFrame = (fn) => window.setTimeout(() => fn((now += 100)), 0);
      }
    },
  });
  page.alerts = alerts;
  page.fn = (name) => page.get(name);
  page.invokes = (command) => host.log.filter((e) => e[0] === "invoke" && (!command || e[1] === command));
  return page;
}

// A promise with its resolve and reject handles, for host answers the test releases itself.
function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
};

// The window takes every size the page asks the host for, at once, entering included.
function resizeFollowsHost(host, page) {
  host.invoke = ((invoke) => (command, args) => {
    if (command === "resize_widget" || (command === "set_widget_mode" && args.enabled)) {
      Object.assign(page.window, { innerWidth: args.width, innerHeight: args.height });
    }
    return invoke(command, args);
  })(host.invoke);
}

module.exports = { widgetHost, widgetPage, deferred, settle, resizeFollowsHost };
