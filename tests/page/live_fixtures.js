// Shared by the device-link tests: a page with a fake host whose `live_premier_request` is
// answered by a test's device function, and the connection form fields.
"use strict";
const { loadPage } = require("./harness");

// The form fields the device link reads. The connection view owns their markup; a page built
// before that view exists gets minimal stand-ins so the link can be tested on its own.
function ensureConnectionFields(document) {
  if (document.getElementById("lp-address")) return;
  const form = document.createElement("div");
  form.innerHTML =
    '<span id="lp-origin"></span><input id="lp-address"><select id="lp-target">' +
    '<option value="program">Program</option><option value="preview">Preview</option></select>' +
    '<input id="lp-username"><input id="lp-password" type="password">';
  (document.getElementById("connection-screen") || document.body).append(form);
}

// device({url: URL, method, path}) answers one request: {status, body}, or throws a text to
// refuse it the way the host does. Every request is logged in `requests`.
function livePage({ device = () => ({ status: 404, body: "" }), storage, host: extraHost = {} } = {}) {
  const requests = [];
  const invoked = [];
  const host = {
    invoke(command, args = {}) {
      invoked.push({ command, args });
      if (command !== "live_premier_request") return Promise.reject(`unexpected command ${command}`);
      const { url, method } = args.request;
      const parsed = new URL(url);
      requests.push({ method, url, path: parsed.pathname + parsed.search });
      return new Promise((resolve, reject) => {
        setImmediate(() => {
          try {
            resolve(device({ url: parsed, method, path: parsed.pathname }));
          } catch (e) {
            reject(e);
          }
        });
      });
    },
    listen: async () => async () => {},
    ...extraHost,
  };
  const page = loadPage({
    host,
    beforeParse(window) {
      if (storage !== undefined) window.localStorage.setItem("aquilon.livepremier.runtime.v1", storage);
    },
  });
  ensureConnectionFields(page.document);
  const { Map: PageMap, Set: PageSet } = page.window;
  const plain = (v) =>
    JSON.parse(JSON.stringify(v, (_k, x) => (x instanceof PageMap || x instanceof PageSet ? [...x] : x)) ?? "null");
  const fn = new Proxy({}, { get: (_t, name) => page.get(name) });
  const setFields = (fields) => {
    for (const [id, value] of Object.entries(fields)) page.document.getElementById(`lp-${id}`).value = value;
  };
  return { page, fn, plain, requests, invoked, setFields };
}

// A device from a table of routes, "METHOD /path" → a JSON value (answered 200), a reply
// {status, body} (body text as given), a function of the request, or an Error to refuse.
function routeDevice(routes) {
  return (req) => {
    const route = routes[`${req.method} ${req.path}`];
    if (route === undefined) return { status: 404, body: "Not found" };
    const value = typeof route === "function" ? route(req) : route;
    if (value instanceof Refusal) throw value.text;
    if (value instanceof Reply) return { status: value.status, body: value.body };
    return { status: 200, body: JSON.stringify(value) };
  };
}

class Reply {
  constructor(status, body = "") {
    this.status = status;
    this.body = typeof body === "string" ? body : JSON.stringify(body);
  }
}

class Refusal {
  constructor(text) {
    this.text = text;
  }
}

// The rejection of a page promise, whatever it is (an Error of the page's realm or a text).
async function failureOf(promise) {
  try {
    await promise;
  } catch (e) {
    return typeof e === "string" ? e : e.message;
  }
  throw new Error("expected the promise to fail");
}

module.exports = { livePage, routeDevice, Reply, Refusal, failureOf, ensureConnectionFields };
