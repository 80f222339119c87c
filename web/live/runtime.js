// The page side of the device link: its run-time record, the cached device store, the timing
// constants, the socket variables, the saved connection settings, the endpoint rules and the one
// road to the device's HTTP interface (the host's read-only proxy).

const LIVE_CONFIG_KEY = "aquilon.livepremier.runtime.v1";
const LIVE_DEFAULT_ADDRESS = "127.0.0.1:3000";

const LIVE_DEVICE_CACHE_MS = 5000;
const LIVE_EVENT_SYNC_MS = 100;
const LIVE_EVENT_RETRY_MS = 180;
const LIVE_EVENT_RETRY_LIMIT = 2;
const LIVE_RECONCILE_MS = 5000;
const LIVE_SOCKET_STALE_MS = 12000;

// Created once and changed in place; other code keeps references to it. `socketSeenAt` and
// `lastReadAt` are times for whoever reads them, milliseconds since the epoch; every duration the
// link measures is on performance.now() (the fields ending in "MonoAt", the requests' times in
// pace.js), a clock that a change of the wall clock does not step.
const liveLink = {
  busy: false,
  visibleBusy: false,
  auto: false,
  timer: null,
  snapshot: null,
  built: null,
  dirty: false,
  socket: null,
  socketEndpoint: "",
  heartbeat: null,
  reconnect: null,
  reconcile: null,
  manualClose: false,
  socketSeenAt: 0,
  // Why the socket last failed since it was last open: the close or refusal text, else empty.
  socketFault: "",
  lastReadAt: 0,
  // When the last read was accepted, on the monotonic clock: the catch-up on open measures from it.
  lastReadMonoAt: 0,
  // The armed watch on the reads while the socket is down (sync.js), or null.
  readWatch: null,
  // The text of the last read's failure (a failed read, one with problems, reads that stopped
  // answering); empty after a clean read.
  readFault: "",
  generation: 0,
  appliedFingerprint: "",
  eventRevision: 0,
  appliedEventRevision: 0,
  pendingFull: false,
  pendingPaths: new Set(),
  settleAttempts: 0,
  authKey: "",
  status: "idle",
  message: "Start the simulator or enter an Aquilon address, then connect.",
};

// The `device` of the last store read, patched in place by device events. `at` is the epoch time of
// that read or patch, `monoAt` the same moment on the monotonic clock, which the cache's age is
// measured on.
const liveDeviceCache = { value: null, at: 0, endpoint: "", monoAt: 0 };

// The cache's value was read or patched now.
function stampLiveDeviceCache() {
  liveDeviceCache.at = Date.now();
  liveDeviceCache.monoAt = performance.now();
}

// A socket handle's ready states: the standard WebSocket numbers.
const LIVE_SOCKET_CONNECTING = 0;
const LIVE_SOCKET_OPEN = 1;
const LIVE_SOCKET_CLOSED = 3;

// Whether the link's socket is open; a handle still connecting is not.
function liveSocketOpen(link) {
  return link.socket?.readyState === LIVE_SOCKET_OPEN;
}

let nativeLiveSocketSequence = 0;
let nativeLiveSocketUnlisten = null;
let nativeLiveSocketListenPromise = null;

// ---- connection settings ---------------------------------------------------

// The value of a form field, or the empty text when the field is not in the document.
function liveFieldValue(id) {
  const el = document.getElementById(id);
  return el && typeof el.value === "string" ? el.value : "";
}

function readLiveConfig() {
  const defaults = { target: "program", address: LIVE_DEFAULT_ADDRESS };
  try {
    const text = window.localStorage.getItem(LIVE_CONFIG_KEY);
    const stored = text === null ? {} : JSON.parse(text);
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return defaults;
    const { target, address } = stored;
    const blank = address === undefined || address === null || address === false || address === 0 || address === "";
    return { target: target === "preview" ? "preview" : "program", address: blank ? LIVE_DEFAULT_ADDRESS : String(address) };
  } catch {
    return defaults;
  }
}

// User name and password never go into storage.
function saveLiveConfig() {
  try {
    const record = { target: liveFieldValue("lp-target"), address: liveFieldValue("lp-address").trim() };
    window.localStorage.setItem(LIVE_CONFIG_KEY, JSON.stringify(record));
  } catch {
    // Settings are a convenience; a full or missing storage must not stop a read.
  }
}

function initLiveFields() {
  const { target, address } = readLiveConfig();
  const targetField = document.getElementById("lp-target");
  const addressField = document.getElementById("lp-address");
  const origin = document.getElementById("lp-origin");
  if (targetField) targetField.value = target;
  if (addressField) addressField.value = address;
  if (origin) origin.textContent = "Ondrel · REST + WebSocket";
}

// ---- endpoint --------------------------------------------------------------

// The device's origin from the address field, computed afresh at every call.
function liveEndpoint() {
  let text = liveFieldValue("lp-address").trim() || LIVE_DEFAULT_ADDRESS;
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text)) {
    // The simulator's port is the default only for a bare local address.
    if (/^(?:localhost|127\.\d+\.\d+\.\d+)$/i.test(text)) text += ":3000";
    text = "http://" + text;
  }
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error("Enter a valid LivePremier address, such as 127.0.0.1:3000 or 192.168.2.140.");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new Error("The LivePremier address must use HTTP or HTTPS.");
  }
  return url.origin;
}

// ---- requests through the host ----------------------------------------------

// One HTTP exchange through the host's read-only proxy. The status is not judged here; a host
// refusal rejects with the host's own message text.
async function nativeLiveRequest(url, options = {}) {
  const method = options?.method || "GET";
  const answer = await hostInvoke("live_premier_request", {
    request: { url, method, headers: { Accept: "application/json" } },
  }, "The native LivePremier request bridge is unavailable.");
  const n = typeof answer?.status === "number" ? answer.status : Number.NaN;
  const status = Number.isFinite(n) ? n : 0;
  const body = answer?.body == null ? "" : String(answer.body);
  return { status, ok: status >= 200 && status <= 299, text: async () => body };
}
