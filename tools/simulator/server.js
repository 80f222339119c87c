// The simulated processor: HTTP (login, TPP reads, device store), the WebSocket at "/", and the
// control interface under "/__sim/" that tests use to change the configuration, inject faults and
// read the log of what the device received.
"use strict";
const http = require("node:http");
const crypto = require("node:crypto");
const { EventEmitter } = require("node:events");
const { WebSocketServer } = require("ws");
const { loadScenario, normalizeScenario, isRecord } = require("./scenario");
const { buildStore, tppAnswer } = require("./views");
const { applyChange, storeEvents } = require("./changes");
const { paddedStore, MAX_PAD } = require("./padding");

const SESSION_COOKIE = "sid";
const LOG_LIMIT = 10000;
const CONTROL_BODY_LIMIT = 1 << 20;
const LOG_ENTRY_LIMIT = 20;

function isLoopback(host) {
  return host === "localhost" || host === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

const sha = (t) => crypto.createHash("sha256").update(String(t)).digest();
const sameSecret = (a, b) => crypto.timingSafeEqual(sha(a), sha(b));

function cookieValue(header, name) {
  for (const part of String(header ?? "").split(";")) {
    const eq = part.indexOf("=");
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return null;
}

// The query as logged: every value kept but the password's.
function loggedQuery(url) {
  const q = {};
  for (const [k, v] of url.searchParams) q[k] = k.toLowerCase() === "password" ? "[redacted]" : v;
  return q;
}

function pathRule(rule, method, pathname) {
  if (rule.method && rule.method !== method) return false;
  return rule.path.endsWith("*") ? pathname.startsWith(rule.path.slice(0, -1)) : pathname === rule.path;
}

function checkSettings(patch, hasCredentials) {
  if (!isRecord(patch)) throw new Error("settings must be an object");
  const known = ["requireLogin", "refuseSocket", "holdSocket", "silent", "stalled", "telemetryMs", "delays", "statuses"];
  for (const k of Object.keys(patch)) if (!known.includes(k)) throw new Error(`unknown setting "${k}"`);
  for (const k of ["requireLogin", "refuseSocket", "holdSocket", "silent", "stalled"]) {
    if (patch[k] !== undefined && typeof patch[k] !== "boolean") throw new Error(`${k} must be true or false`);
  }
  if (patch.requireLogin && !hasCredentials) throw new Error("requireLogin needs a scenario with auth credentials");
  if (patch.telemetryMs !== undefined && !(Number.isInteger(patch.telemetryMs) && patch.telemetryMs >= 0 && patch.telemetryMs <= 3600000)) {
    throw new Error("telemetryMs must be an integer from 0 to 3600000");
  }
  const rules = (name, check) => {
    if (patch[name] === undefined) return;
    if (!Array.isArray(patch[name])) throw new Error(`${name} must be a list`);
    patch[name].forEach((r, i) => {
      const where = `${name}[${i}]`;
      if (!isRecord(r) || typeof r.path !== "string" || !r.path.startsWith("/")) throw new Error(`${where}.path must be a path starting with "/"`);
      if (r.method !== undefined && !["GET", "POST"].includes(r.method)) throw new Error(`${where}.method must be "GET" or "POST"`);
      check(r, where);
    });
  };
  rules("delays", (r, where) => {
    if (!(Number.isInteger(r.ms) && r.ms >= 0 && r.ms <= 600000)) throw new Error(`${where}.ms must be an integer from 0 to 600000`);
  });
  rules("statuses", (r, where) => {
    if (!(Number.isInteger(r.status) && r.status >= 100 && r.status <= 599)) throw new Error(`${where}.status must be an HTTP status`);
    if (r.times !== undefined && !(Number.isInteger(r.times) && r.times > 0)) throw new Error(`${where}.times must be a positive integer`);
  });
}

function resolveScenario(scenario) {
  if (scenario === undefined || scenario === null) return normalizeScenario(loadScenario("default"));
  if (typeof scenario === "string") return normalizeScenario(loadScenario(scenario));
  return normalizeScenario(scenario);
}

// Starts a simulator. Options: port (0 for any free port), host (a loopback address),
// scenario (a name, a file path or a scenario object), requireLogin, refuseSocket, silent,
// telemetryMs, padStore (bytes). Resolves to the handle described at the end of this function.
async function startSimulator(options = {}) {
  const host = options.host ?? "127.0.0.1";
  if (!isLoopback(host)) throw new Error(`the simulator listens on the loopback interface only, not on ${host}`);
  const port = options.port ?? 0;
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error("port must be an integer from 0 to 65535");
  const padStore = options.padStore ?? 0;
  if (!Number.isInteger(padStore) || padStore < 0 || padStore > MAX_PAD) throw new Error(`padStore must be an integer from 0 to ${MAX_PAD}`);

  const initial = resolveScenario(options.scenario);
  const initialSettings = {
    requireLogin: options.requireLogin ?? initial.auth?.required ?? false,
    refuseSocket: options.refuseSocket ?? initial.socket.refuse,
    holdSocket: false,
    silent: options.silent ?? false,
    stalled: false,
    telemetryMs: options.telemetryMs ?? initial.telemetryMs,
    delays: [],
    statuses: [],
  };
  checkSettings({ ...initialSettings }, Boolean(initial.auth));

  const events = new EventEmitter();
  let model = initial;
  let store = buildStore(model);
  let storeBody = null;
  let settings = structuredClone(initialSettings);
  const sessions = new Set();
  let log = [];
  let logSeq = 0;
  let eventSeq = 0;
  let telemetryTick = 0;
  let telemetryTimer = null;
  const clients = new Set();
  const pending = new Set();
  const heldUpgrades = new Set();

  const record = (entry) => {
    const e = { seq: ++logSeq, at: Date.now(), ...entry };
    log.push(e);
    if (log.length > LOG_LIMIT) log.splice(0, log.length - LOG_LIMIT);
    return e;
  };

  const authenticated = (req) => {
    const token = cookieValue(req.headers.cookie, SESSION_COOKIE);
    return token !== null && sessions.has(token);
  };

  // A stalled device says nothing, not even the keep-alive answer.
  const quiet = () => settings.silent || settings.stalled;

  const broadcast = (text) => {
    if (quiet()) return 0;
    let n = 0;
    for (const ws of clients) if (ws.readyState === ws.OPEN) { ws.send(text); n++; }
    return n;
  };

  const publish = (changes) => {
    const messages = changes.map((data) => ({ channel: "DEVICE", seq: ++eventSeq, data }));
    for (const m of messages) broadcast(JSON.stringify(m));
    return messages;
  };

  // Re-derives the store from the model; telemetry is not configuration and carries over.
  const setModel = (next) => {
    const before = store;
    const after = buildStore(next);
    after.device.system.sensors = before.device.system.sensors;
    after.device.logs = before.device.logs;
    model = next;
    store = after;
    storeBody = null;
    return publish(storeEvents(before, after));
  };

  const restartTelemetry = () => {
    clearInterval(telemetryTimer);
    telemetryTimer = settings.telemetryMs > 0 ? setInterval(telemetry, settings.telemetryMs) : null;
    telemetryTimer?.unref();
  };

  // What a processor's socket carries besides configuration: sensor readings, log lines and
  // statistics. None of it concerns the screen configuration.
  function telemetry() {
    if (clients.size === 0 || quiet()) return;
    telemetryTick++;
    const temp = store.device.system.sensors.items.TEMP_1.status.pp;
    const oldValue = temp.value;
    temp.value = 41 + (telemetryTick % 3);
    const entries = store.device.logs.entries;
    const key = String(telemetryTick);
    const line = { time: new Date().toISOString(), level: "INFO", text: `Heartbeat ${telemetryTick}` };
    entries[key] = line;
    const changes = [
      { path: ["device", "system", "sensors", "items", "TEMP_1", "status", "pp", "value"], operation: "replace", oldValue, newValue: temp.value },
      { path: ["device", "logs", "entries", key], operation: "add", value: line },
    ];
    const oldest = String(telemetryTick - LOG_ENTRY_LIMIT);
    if (Object.hasOwn(entries, oldest)) {
      changes.push({ path: ["device", "logs", "entries", oldest], operation: "remove", oldValue: entries[oldest] });
      delete entries[oldest];
    }
    storeBody = null;
    publish(changes);
    broadcast(JSON.stringify({ channel: "STATISTICS", data: { cpuLoad: 12 + (telemetryTick % 5), memoryUsed: 0.41 } }));
  }

  const send = (res, status, body, headers = {}) => {
    if (res.writableEnded || res.destroyed) return;
    const isText = typeof body === "string";
    const payload = isText ? body : JSON.stringify(body);
    res.writeHead(status, {
      "Content-Type": isText ? "text/plain; charset=utf-8" : "application/json; charset=utf-8",
      "Content-Length": Buffer.byteLength(payload),
      "Cache-Control": "no-store",
      ...headers,
    });
    res.end(payload);
  };

  const later = (ms, fn) => {
    const t = setTimeout(() => { pending.delete(t); fn(); }, ms);
    pending.add(t);
  };

  // --- device HTTP -----------------------------------------------------------------------------

  const deviceRequest = (req, res, url) => {
    const method = req.method;
    const pathname = url.pathname;
    const entry = record({ kind: "http", method, path: pathname, query: loggedQuery(url),
      headers: { accept: req.headers.accept ?? null, "cache-control": req.headers["cache-control"] ?? null,
        "user-agent": req.headers["user-agent"] ?? null },
      cookie: cookieValue(req.headers.cookie, SESSION_COOKIE) !== null, status: null });
    events.emit("request", entry);
    const answer = (status, body, headers) => {
      entry.status = status;
      send(res, status, body, headers);
    };
    req.resume();
    // A stalled device drops what it receives: the request is never answered, even after the stall.
    if (settings.stalled) return;
    const delay = settings.delays.find((r) => pathRule(r, method, pathname));
    const go = () => {
      const forced = settings.statuses.find((r) => pathRule(r, method, pathname));
      if (forced) {
        if (forced.times !== undefined && --forced.times === 0) settings.statuses.splice(settings.statuses.indexOf(forced), 1);
        answer(forced.status, forced.body ?? { error: `Simulated HTTP ${forced.status}` });
        return;
      }
      if (pathname === "/auth/login") return login(req, url, answer);
      if (!pathname.startsWith("/api/")) return answer(404, { error: `No resource at ${pathname}` });
      if (method !== "GET") return answer(405, { error: `${method} is not allowed on ${pathname}` }, { Allow: "GET" });
      if (settings.requireLogin && !authenticated(req)) return answer(401, { error: "Authentication required." });
      if (pathname === "/api/stores/device") return sendStore(res, entry);
      const tpp = tppAnswer(model, pathname);
      if (!tpp) return answer(404, { error: `No resource at ${pathname}` });
      answer(tpp.status, tpp.body);
    };
    if (delay && delay.ms > 0) later(delay.ms, go); else go();
  };

  const login = (req, url, answer) => {
    if (req.method !== "POST") return answer(405, { error: "Use POST to log in." }, { Allow: "POST" });
    const identifier = url.searchParams.get("identifier");
    const password = url.searchParams.get("password");
    if (identifier === null || password === null) return answer(400, { error: "identifier and password are required." });
    const auth = model.auth;
    // Without configured credentials the device has authentication off and accepts any login.
    // Both compared in full whatever the first gives, so the timing tells nothing.
    const matches = auth ? [sameSecret(identifier, auth.identifier), sameSecret(password, auth.password)] : [true];
    if (!matches.every(Boolean)) {
      return answer(401, { error: "Invalid identifier or password." });
    }
    const token = crypto.randomBytes(32).toString("hex");
    sessions.add(token);
    answer(200, { ok: true }, { "Set-Cookie": `${SESSION_COOKIE}=${token}; Path=/; HttpOnly; SameSite=Strict` });
  };

  const sendStore = (res, entry) => {
    if (!storeBody) storeBody = paddedStore(JSON.stringify(store), padStore);
    entry.status = 200;
    res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Length": storeBody.length, "Cache-Control": "no-store" });
    for (const chunk of storeBody.chunks) res.write(chunk);
    res.end();
  };

  // --- control interface -----------------------------------------------------------------------

  const readJson = (req) => new Promise((resolve, reject) => {
    const type = String(req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    // Requiring JSON keeps browsers' simple cross-site posts (forms, text/plain) away from it.
    if (type !== "application/json") { req.resume(); return reject(Object.assign(new Error("send the control request as application/json"), { status: 415 })); }
    const chunks = [];
    let size = 0;
    // An oversized body is read to its end but not kept, so the client still gets its answer.
    req.on("data", (c) => {
      size += c.length;
      if (size <= CONTROL_BODY_LIMIT) chunks.push(c);
    });
    req.on("end", () => {
      if (size > CONTROL_BODY_LIMIT) return reject(Object.assign(new Error("control request too large"), { status: 413 }));
      const text = Buffer.concat(chunks).toString("utf8");
      try { resolve(text.trim() === "" ? {} : JSON.parse(text)); } catch (e) { reject(Object.assign(new Error(`malformed JSON: ${e.message}`), { status: 400 })); }
    });
    req.on("error", reject);
  });

  const api = {
    change(changes) {
      const list = Array.isArray(changes) ? changes : [changes];
      let next = model;
      list.forEach((c, i) => {
        try { next = applyChange(next, c); } catch (e) { throw new Error(list.length > 1 ? `change ${i}: ${e.message}` : e.message); }
      });
      return setModel(next);
    },
    emit(message) {
      return broadcast(typeof message === "string" ? message : JSON.stringify(message));
    },
    settings(patch) {
      if (patch !== undefined) {
        checkSettings(patch, Boolean(model.auth));
        const copy = structuredClone(patch);
        settings = { ...settings, ...copy };
        if (patch.telemetryMs !== undefined) restartTelemetry();
      }
      return structuredClone(settings);
    },
    closeSockets(mode = "close") {
      if (mode !== "close" && mode !== "terminate") throw new Error('mode must be "close" or "terminate"');
      const n = clients.size;
      for (const ws of clients) if (mode === "close") ws.close(1001, "Going away"); else ws.terminate();
      return n;
    },
    reset() {
      settings = structuredClone(initialSettings);
      sessions.clear();
      restartTelemetry();
      const published = setModel(initial);
      log = [];
      return published;
    },
    log: (since = 0) => log.filter((e) => e.seq > since),
    clearLog() { const n = log.length; log = []; return n; },
    counts() {
      const counts = {};
      for (const e of log) if (e.kind !== "ws-message") counts[`${e.method} ${e.path}`] = (counts[`${e.method} ${e.path}`] ?? 0) + 1;
      return counts;
    },
    model: () => structuredClone(model),
    store: () => structuredClone(store),
  };

  const controlRoutes = {
    "GET /__sim/state": () => ({ scenario: model.name, settings: api.settings(), sockets: clients.size, sessions: sessions.size, requests: log.length }),
    "GET /__sim/model": () => api.model(),
    "GET /__sim/store": () => api.store(),
    "GET /__sim/log": (url) => {
      const since = url.searchParams.get("since") ?? "0";
      if (!/^[0-9]+$/.test(since)) throw Object.assign(new Error("since must be a sequence number"), { status: 400 });
      return { entries: api.log(Number(since)) };
    },
    "POST /__sim/log/clear": () => ({ cleared: api.clearLog() }),
    "GET /__sim/counts": () => api.counts(),
    "POST /__sim/change": (url, body) => ({ events: api.change(isRecord(body) && Array.isArray(body.changes) ? body.changes : body) }),
    "POST /__sim/emit": (url, body) => {
      if (!isRecord(body) || (typeof body.text !== "string" && !Object.hasOwn(body, "message"))) {
        throw new Error('emit needs {"text": "..."} or {"message": <JSON>}');
      }
      return { sent: api.emit(typeof body.text === "string" ? body.text : body.message) };
    },
    "GET /__sim/settings": () => api.settings(),
    "POST /__sim/settings": (url, body) => api.settings(body),
    "POST /__sim/socket/close": (url, body) => ({ closed: api.closeSockets(isRecord(body) ? body.mode : undefined) }),
    "POST /__sim/reset": () => ({ events: api.reset() }),
  };

  const controlRequest = async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    const route = controlRoutes[key];
    if (!route) {
      req.resume();
      const known = Object.keys(controlRoutes).some((k) => k.endsWith(` ${url.pathname}`));
      return known ? send(res, 405, { error: `${req.method} is not allowed on ${url.pathname}` })
        : send(res, 404, { error: `No control resource at ${url.pathname}` });
    }
    try {
      const body = req.method === "POST" ? await readJson(req) : (req.resume(), undefined);
      send(res, 200, route(url, body));
    } catch (e) {
      send(res, e.status ?? 400, { error: e.message });
    }
  };

  // --- WebSocket -------------------------------------------------------------------------------

  const wss = new WebSocketServer({ noServer: true, autoPong: false });

  const refuseUpgrade = (socket, status, reason, body) => {
    const payload = JSON.stringify(body);
    socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(payload)}\r\n\r\n${payload}`);
  };

  const upgrade = (req, socket, head) => {
    socket.on("error", () => {});
    let url;
    try { url = new URL(req.url, "http://device.invalid"); } catch { return refuseUpgrade(socket, 400, "Bad Request", { error: "Bad request target" }); }
    const entry = record({ kind: "upgrade", method: req.method, path: url.pathname, query: loggedQuery(url),
      headers: { origin: req.headers.origin ?? null, "user-agent": req.headers["user-agent"] ?? null },
      cookie: cookieValue(req.headers.cookie, SESSION_COOKIE) !== null, status: null });
    events.emit("request", entry);
    const refuse = (status, reason, error) => { entry.status = status; refuseUpgrade(socket, status, reason, { error }); };
    if (settings.stalled || settings.holdSocket) {
      // Never answered, as a request is; the client's deadline or the simulator's close ends it.
      heldUpgrades.add(socket);
      socket.on("close", () => heldUpgrades.delete(socket));
      return;
    }
    if (url.pathname !== "/") return refuse(404, "Not Found", `No socket at ${url.pathname}`);
    if (settings.refuseSocket) return refuse(403, "Forbidden", "The socket is refused.");
    if (settings.requireLogin && !authenticated(req)) return refuse(401, "Unauthorized", "Authentication required.");
    wss.handleUpgrade(req, socket, head, (ws) => {
      entry.status = 101;
      clients.add(ws);
      ws.on("error", () => {});
      ws.on("ping", (data) => { if (!quiet()) ws.pong(data); });
      ws.on("message", (data, isBinary) => {
        const text = data.toString("utf8");
        const e = record({ kind: "ws-message", binary: isBinary, data: text.length > 200 ? `${text.slice(0, 200)}…` : text });
        events.emit("ws-message", e);
        // The processor's keep-alive: "0x9" in, "0xA" out.
        if (!isBinary && text === "0x9" && !quiet()) ws.send("0xA");
      });
      ws.on("close", () => { clients.delete(ws); events.emit("ws-close", ws); });
      events.emit("ws-connection", ws);
    });
  };

  // --- server ----------------------------------------------------------------------------------

  const server = http.createServer((req, res) => {
    res.on("error", () => {});
    let url;
    try {
      url = new URL(req.url, "http://device.invalid");
    } catch {
      req.resume();
      return send(res, 400, { error: "Bad request target" });
    }
    const handle = url.pathname.startsWith("/__sim/") ? controlRequest : deviceRequest;
    Promise.resolve().then(() => handle(req, res, url)).catch((e) => send(res, 500, { error: `Simulator fault: ${e.message}` }));
  });
  server.on("upgrade", (req, socket, head) => {
    try { upgrade(req, socket, head); } catch (e) { socket.destroy(); }
  });
  server.on("clientError", (err, socket) => { if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"); else socket.destroy(); });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => { server.off("error", reject); resolve(); });
  });
  restartTelemetry();
  const bound = server.address().port;
  const urlHost = host.includes(":") ? `[${host}]` : host;

  let closing = null;
  return {
    port: bound,
    host,
    url: `http://${urlHost}:${bound}`,
    wsUrl: `ws://${urlHost}:${bound}/`,
    scenario: initial.name,
    events,
    ...api,
    close() {
      closing ??= new Promise((resolve) => {
        clearInterval(telemetryTimer);
        for (const t of pending) clearTimeout(t);
        pending.clear();
        for (const ws of clients) ws.terminate();
        for (const socket of heldUpgrades) socket.destroy();
        wss.close();
        server.close(() => resolve());
        server.closeAllConnections();
      });
      return closing;
    },
  };
}

module.exports = { startSimulator, isLoopback };
