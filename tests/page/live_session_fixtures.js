// Shared by the session and synchronisation tests: a page on a fake clock with a fake host that
// holds the socket commands and the "live-premier-socket" event, reads that the test answers one by
// one, small device snapshots, and the status texts they lead to.
"use strict";
const { loadPage } = require("./harness");
const { fakeClock } = require("./fake_clock");

// The host's socket side: connects wait until the test opens or refuses them; events are emitted
// by the test through the one subscribed handler. request: optional, answers live_premier_request
// with the request record, for a page that reads through the host.
function socketHost({ listen, request } = {}) {
  const calls = [];
  const connects = [];
  const listens = [];
  let handler = null;
  const host = {
    calls,
    connects,
    listens,
    invoke(command, args = {}) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === "live_premier_socket_connect") {
        return new Promise((resolve, reject) => connects.push({ url: args.url, socketId: args.socketId, resolve, reject }));
      }
      if (command === "live_premier_socket_disconnect") return Promise.resolve(null);
      if (command === "live_premier_request" && request) return request(args.request);
      return Promise.reject(`unexpected command ${command}`);
    },
    listen: listen ?? (async (name, fn) => {
      listens.push(name);
      handler = fn;
      return async () => {};
    }),
    emit(socketId, kind, extra = {}) {
      if (!handler) throw new Error("the page has not subscribed");
      handler({ socketId, kind, data: null, message: null, ...extra });
    },
    // The newest connect: open it (event first, then the command's answer, as the host does).
    open(socketId = connects.at(-1).socketId) {
      host.emit(socketId, "open");
      connects.find((c) => c.socketId === socketId).resolve(null);
    },
    message(socketId, data) {
      host.emit(socketId, "message", { data: typeof data === "string" ? data : JSON.stringify(data) });
    },
    disconnects: () => calls.filter((c) => c.command === "live_premier_socket_disconnect").map((c) => c.args.socketId),
  };
  return host;
}

// A page whose reads are answered by the test: each call of readLivePremierRuntime is recorded with
// its arguments (its abort signal too) and waits for resolve(snapshot), which is the device's answer,
// or reject(failure). Each read is one request to the device, answered by either. With realReads the
// page's own reader runs, through the host's request command.
function sessionPage({ host = socketHost(), address = "127.0.0.1:3000", realReads = false } = {}) {
  const clock = fakeClock();
  const page = loadPage({ host, beforeParse: (window) => clock.install(window) });
  const { window, document } = page;
  const reads = [];
  if (!realReads) {
    window.readLivePremierRuntime = (target, username, password, refresh, previous, signal, asked) =>
      new window.Promise((resolve, reject) => {
        const settle = asked?.("/read") ?? (() => {});
        reads.push({
          target, username, password, previous, signal,
          refresh: JSON.parse(JSON.stringify(refresh)),
          resolve: (snap) => {
            settle(true);
            resolve(window.JSON.parse(JSON.stringify(snap)));
          },
          reject: (failure) => {
            settle(true);
            reject(failure);
          },
        });
      });
  }
  let renders = 0;
  const render = window.render;
  window.render = () => {
    renders++;
    render();
  };
  document.getElementById("lp-address").value = address;
  const fn = new Proxy({}, { get: (_t, name) => page.get(name) });
  const el = (id) => document.getElementById(id);
  const link = () => page.get("liveLink");
  const change = (id, value) => {
    el(id).value = value;
    el(id).dispatchEvent(new window.Event("change", { bubbles: true }));
  };
  const key = (id, k) => el(id).dispatchEvent(new window.KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  // A connected session: Connect, its first read answered with snap, its socket opened.
  async function connected(snap = snapshot(), { open = true } = {}) {
    fn.connectLivePremier();
    reads.at(-1).resolve(snap);
    await clock.advance(0);
    await clock.frame();
    if (open) {
      host.open();
      await clock.advance(0);
    }
  }
  return {
    page, window, document, host, clock, reads, fn, el, link, change, key, connected,
    renders: () => renders,
    plain: (v) => JSON.parse(JSON.stringify(v)),
  };
}

const ENDPOINT = "http://127.0.0.1:3000";

// The status texts of a session that applied a model, and of one whose socket opened.
const APPLIED = "Connected read-only · program bus · live sync and auto-apply active.";
const SOCKET_READY = `Connected read-only to ${ENDPOINT} · Web RCS live socket ready.`;
// A clean read while the socket is not open.
const SOCKET_WAITING = "Connected read-only · program bus · reads succeed; waiting for the live socket…";

// A LiveSnapshot of n screens on one VPU, each with one output and one layer fed by input 1.
function snapshot({ screens = 1, inputs = 1, label = "Main", warnings = [], target = "program", endpoint = ENDPOINT, rotatedOutputs = 0 } = {}) {
  const outputs = [];
  for (let i = 1; i <= Math.max(screens, 1); i++) {
    outputs.push({
      label: `Out ${i}`, format: { width: 1920, height: 1080, rate: 60 }, destination: i <= screens ? { type: "screen", id: i } : null,
      region: "", capacity: 1, rotationEnabled: i <= rotatedOutputs, rotation: i <= rotatedOutputs ? "ROTATE_90" : "NONE", outputGroup: "1X1",
    });
  }
  return {
    endpoint, target,
    system: { type: "AQL RS1" },
    hardware: { model: "AQL RS1", vpuCount: 1 },
    inputs: Array.from({ length: inputs }, (_, i) => ({ id: i + 1, enabled: true, capacity: 1, label: `In ${i + 1}`, format: null })),
    outputs,
    screens: Array.from({ length: screens }, (_, i) => ({
      id: i + 1, enabled: true, label: i === 0 ? label : `Screen ${i + 1}`, outputCount: 1, regions: [],
      layers: [{ id: 1, capacity: 1, cutFill: false, source: { type: "input", id: 1 }, mixing: true, regions: null }],
    })),
    auxiliaryScreens: [],
    warnings,
  };
}

const DEVICE = (path, extra = {}) => ({ channel: "DEVICE", data: { path: path === null ? undefined : path.split("/"), value: 1, ...extra } });

module.exports = { socketHost, sessionPage, snapshot, ENDPOINT, DEVICE, APPLIED, SOCKET_READY, SOCKET_WAITING };
