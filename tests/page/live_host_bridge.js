// A Node stand-in for the host's `live_premier_request`, for page tests against the device
// simulator: the same URL, method and read-only checks and messages, the host's two request
// headers, one cookie jar for all requests, no redirects followed, and the reduction of the device
// store to its snapshot (lists cut to the blocks the page reads, keys in byte order).
"use strict";
const http = require("node:http");

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

// Compact JSON with every object's keys in ascending order (JSON.stringify would put
// integer-like keys first).
function writeSorted(v) {
  if (Array.isArray(v)) return `[${v.map(writeSorted).join(",")}]`;
  if (isObject(v)) return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${writeSorted(v[k])}`).join(",")}}`;
  return JSON.stringify(v);
}

function pick(item, names) {
  const kept = {};
  for (const n of names) {
    const block = item[n];
    if (isObject(block)) kept[n] = Object.hasOwn(block, "pp") ? { pp: block.pp } : block;
  }
  return kept;
}

function reduceList(list, names, extra = () => ({})) {
  if (!isObject(list)) return { items: {} };
  const items = {};
  if (isObject(list.items)) {
    for (const key of Object.keys(list.items).sort()) {
      const item = list.items[key];
      if (isObject(item)) items[key] = { ...pick(item, names), ...extra(item) };
    }
  }
  return Object.hasOwn(list, "itemKeys") ? { itemKeys: list.itemKeys, items } : { items };
}

function hardwareSummary(device) {
  const entries = device.system?.deviceList?.items;
  if (!isObject(device.system) || !isObject(device.system.deviceList) || !isObject(entries)) return null;
  const key = Object.keys(entries).sort().find((k) => {
    const pp = entries[k]?.pp;
    return isObject(entries[k]) && isObject(pp) && typeof pp.dev === "string" && pp.dev !== "NLC_DBG";
  });
  if (key === undefined) return null;
  const entry = entries[key];
  const cards = entry.hardware?.cardList?.items;
  if (!isObject(entry.hardware) || !isObject(entry.hardware.cardList) || !isObject(cards)) return null;
  const count = (prefix, type) => Object.entries(cards).filter(([k, c]) => k.startsWith(prefix) && isObject(c?.pp) &&
    c.pp.isAvailable === true && c.pp.isPlugged === true && c.pp.isEnabled === true && c.pp.type === type).length;
  return {
    inputCardCount: count("IN_", "IN"),
    label: Object.hasOwn(entry.pp, "label") ? entry.pp.label : null,
    model: entry.pp.dev,
    outputCardCount: count("OUT_", "OUT"),
    vpuCount: count("PROC_", "PROC"),
  };
}

function reduceDeviceStore(text) {
  let root;
  try {
    root = JSON.parse(text);
  } catch {
    throw "LivePremier returned unreadable device data.";
  }
  if (!isObject(root) || !isObject(root.device)) return text;
  const device = root.device;
  const out = {};
  const summary = hardwareSummary(device);
  if (summary) out.hardwareSummary = summary;
  if (Object.hasOwn(device, "inputList")) out.inputList = reduceList(device.inputList, ["control", "status"]);
  if (Object.hasOwn(device, "outputList")) {
    out.outputList = reduceList(device.outputList, ["mapping", "control", "status"], (item) => {
      const canvas = isObject(item.canvas) ? pick(item.canvas, ["status"]) : {};
      return Object.keys(canvas).length ? { canvas } : {};
    });
  }
  if (Object.hasOwn(device, "screenList")) {
    out.screenList = reduceList(device.screenList, ["control", "status"], (item) =>
      (Object.hasOwn(item, "layerList") ? { layerList: reduceList(item.layerList, ["status"]) } : {}));
  }
  const aux = Object.hasOwn(device, "auxiliaryList") ? "auxiliaryList" : "auxiliaryScreenList";
  if (Object.hasOwn(device, aux)) out[aux] = reduceList(device[aux], ["control", "status"]);
  return writeSorted({ device: out });
}

// The fake interface object: `invoke("live_premier_request", {request})` performs the request.
function hostBridge() {
  const jar = new Map(); // host:port → Map(name → value)
  let sent = 0;

  async function liveRequest({ url, method }) {
    let u;
    try {
      u = new URL(url);
    } catch {
      throw "Enter a valid LivePremier address.";
    }
    if ((u.protocol !== "http:" && u.protocol !== "https:") || !u.hostname) throw "The LivePremier address must use HTTP or HTTPS.";
    if (u.username || u.password || String(url).includes("#")) throw "The application blocked an invalid LivePremier request.";
    const m = String(method).replace(/[a-z]/g, (c) => c.toUpperCase());
    if (m !== "GET" && m !== "POST") throw "The application blocked an unsupported request method.";
    const inside = m === "GET" ? u.pathname.startsWith("/api/") : u.pathname === "/auth/login";
    if (!inside) throw "The application blocked a request outside its read-only boundary.";
    if (u.protocol !== "http:") throw "The application could not connect to LivePremier at that address.";

    const cookies = jar.get(u.host) ?? new Map();
    const headers = { Accept: "application/json", "Cache-Control": "no-cache" };
    if (cookies.size) headers.Cookie = [...cookies].map(([k, v]) => `${k}=${v}`).join("; ");
    sent++;
    const { status, body, setCookies } = await new Promise((resolve, reject) => {
      const req = http.request({ method: m, hostname: u.hostname, port: u.port || 80, path: u.pathname + u.search, headers }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks), setCookies: res.headers["set-cookie"] ?? [] }));
        res.on("error", () => reject("LivePremier returned an unreadable response."));
      });
      req.on("error", () => reject("The application could not connect to LivePremier at that address."));
      req.end();
    });
    for (const line of setCookies) {
      const [pair] = line.split(";");
      const eq = pair.indexOf("=");
      if (eq > 0) cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
    jar.set(u.host, cookies);
    let text;
    try {
      text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(body);
    } catch {
      throw "LivePremier returned text in an unsupported encoding.";
    }
    if (u.pathname === "/api/stores/device") text = reduceDeviceStore(text);
    return { status, body: text };
  }

  return {
    invoke(command, args = {}) {
      if (command !== "live_premier_request") return Promise.reject(`Unknown command ${command}.`);
      return liveRequest(args.request ?? {});
    },
    listen: async () => async () => {},
    get sent() {
      return sent;
    },
  };
}

module.exports = { hostBridge, reduceDeviceStore };
