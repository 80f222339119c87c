// Live synchronisation: the page's side of the host-held device socket, the filter and in-place
// patching of device events, and the scheduler that folds bursts of events into few read passes.
// The socket carries telemetry too; only topology, routing, format and layer changes cause a read.

const LIVE_SOCKET_EVENT = "live-premier-socket";
const LIVE_SOCKET_RECONNECT_MS = 1500;

// Event paths that can change the planner model; anything else on the socket is telemetry.
const LIVE_EVENT_PATH_FILTER =
  /inputList|outputList|screenList|auxiliaryList|auxiliaryScreenList|preset|layerList|canUseMask|\$layer|source|mapping|canvas|format|system\/deviceList|hardware\/cardList/i;

// First path parts that root a patch in the cached store.
const LIVE_PATCH_ROOTS = ["inputlist", "outputlist", "screenlist", "auxiliarylist", "auxiliaryscreenlist", "system", "hardwaresummary"];

// Set once at start-up: how this side reaches session control, which runs the read passes and draws
// the link's status.
//   readPass(refresh): runs a read pass for the refresh request.
//   socketLost(): the socket closed on its own; a pass in flight may be stuck on the device link.
//   replaceStuckPass(): drops a pass in flight that looks stuck; true when it did, and the caller
//     starts the next pass at once.
//   statusChanged(): draws the link's status.
const liveSyncHooks = { readPass: null, socketLost: null, replaceStuckPass: null, statusChanged: null };

function invalidateLiveDeviceCache() {
  liveDeviceCache.value = null;
  liveDeviceCache.at = 0;
  liveDeviceCache.endpoint = "";
  liveDeviceCache.monoAt = 0;
}

// The event's path parts as texts, empty parts left out.
function liveEventPath(data) {
  if (!liveIsObject(data) || !Array.isArray(data.path)) return [];
  return data.path.map((part) => String(part)).filter((part) => part !== "");
}

// ---- the event subscription ----------------------------------------------------

function routeNativeLiveSocketEvent(payload) {
  const event = liveIsObject(payload) ? payload : {};
  const ws = liveLink.socket;
  if (!ws || Number(event.socketId) !== ws.id) return;
  const text = (value) => (value === undefined || value === null ? "" : String(value));
  switch (event.kind) {
    case "open":
      handleLiveSocketOpen(ws, ws.endpoint);
      break;
    case "message":
      handleLiveSocketMessage(text(event.data));
      break;
    case "close":
      handleLiveSocketClose(ws, ws.endpoint, text(event.message));
      break;
  }
}

// Subscribes once for the page's lifetime; concurrent callers share the pending subscription.
async function ensureNativeLiveSocketListener() {
  if (nativeLiveSocketUnlisten) return;
  if (nativeLiveSocketListenPromise) {
    await nativeLiveSocketListenPromise;
    return;
  }
  const pending = (async () => {
    const stop = await hostListen(LIVE_SOCKET_EVENT, routeNativeLiveSocketEvent,
      "The native LivePremier event bridge is unavailable.");
    // It marks the subscription as standing: without it every connect would subscribe once more.
    nativeLiveSocketUnlisten = typeof stop === "function" ? stop : () => {};
  })();
  nativeLiveSocketListenPromise = pending;
  try {
    await pending;
  } finally {
    nativeLiveSocketListenPromise = null;
  }
}

// ---- opening, open, close, stop ------------------------------------------------

// Opens the socket for the current endpoint unless one for it is open or opening. The endpoint's
// failure is thrown to the caller; everything after it is settled inside the returned promise.
function connectLiveSocket() {
  const endpoint = liveEndpoint();
  return connectNativeLiveSocket(endpoint);
}

async function connectNativeLiveSocket(endpoint) {
  // With the subscription standing the command goes out at once, before the caller's next step:
  // the catch-up rule counts the time to the open from the read that asked for it.
  if (!nativeLiveSocketUnlisten) {
    try {
      await ensureNativeLiveSocketListener();
    } catch {
      return; // without the event bridge no socket can be followed; the reads go on without one
    }
  }
  const current = liveLink.socket;
  if (current && liveLink.socketEndpoint === endpoint &&
      (current.readyState === LIVE_SOCKET_OPEN || current.readyState === LIVE_SOCKET_CONNECTING)) {
    return;
  }
  stopLiveSocket();
  liveLink.manualClose = false;
  liveLink.socketEndpoint = endpoint;
  const url = endpoint.replace(/^http:/i, "ws:").replace(/^https:/i, "wss:");
  // Current before the command goes out, so that its "open" always finds it.
  const ws = { native: true, id: ++nativeLiveSocketSequence, endpoint, readyState: LIVE_SOCKET_CONNECTING };
  liveLink.socket = ws;
  try {
    await hostInvoke("live_premier_socket_connect", { url, socketId: ws.id }, "The native LivePremier socket failed.");
  } catch (error) {
    handleLiveSocketClose(ws, endpoint, hostFailureText(error, "The native LivePremier socket failed."));
  }
}

function handleLiveSocketOpen(ws, endpoint) {
  if (liveLink.socket !== ws) return;
  ws.readyState = LIVE_SOCKET_OPEN;
  liveLink.socketSeenAt = Date.now();
  liveLink.heartbeat = "native";
  liveLink.socketFault = "";
  startLiveReconcile();
  // A reconnect may have missed device events; a socket opened right after its read has not.
  if (liveLink.snapshot && performance.now() - liveLink.lastReadMonoAt > LIVE_EVENT_SYNC_MS) {
    invalidateLiveDeviceCache();
    scheduleLiveRefresh(true, true);
  }
  if (liveLink.snapshot && liveLink.built && !liveLink.built.problems.length) {
    liveLink.status = "ready";
    liveLink.message = `Connected read-only to ${endpoint} · Web RCS live socket ready.`;
  } else if (liveLink.status !== "error") {
    liveLink.status = "idle";
  } else if (liveLink.readFault !== "") {
    // The line may have named the socket's reason beside the read's; only the read's still holds.
    liveLink.message = liveLink.readFault;
  }
  watchLiveReads();
  liveSyncHooks.statusChanged();
}

function handleLiveSocketClose(ws, endpoint, message) {
  if (liveLink.socket !== ws) return;
  const wasOpen = ws.readyState === LIVE_SOCKET_OPEN;
  liveLink.socket = null;
  liveLink.socketSeenAt = 0;
  liveLink.heartbeat = null;
  if (liveLink.manualClose) return;
  liveSyncHooks.socketLost();
  if (!liveLink.snapshot && !liveLink.auto) return;
  liveLink.socketFault = message || "LivePremier closed the socket.";
  if (!wasOpen && liveLink.reconcile === null && liveLink.status === "error" && liveLink.readFault !== "") {
    // The socket has not opened in this session, so no reconcile reads again: the line names the
    // last read's fault and then the socket's reason, the same at every attempt.
    liveLink.message = `${liveLink.readFault} Live socket: ${liveLink.socketFault} Retrying…`;
  } else if (!wasOpen && liveReadFailureShown()) {
    // A reconnect failed while the line shows why the reads fail: it stays, or the line would
    // alternate between the socket's reason and the read's with every attempt.
  } else if (!wasOpen && liveLink.status === "ready" && liveLink.reconcile !== null) {
    // A reconnect failed while the reconcile keeps reading cleanly: the device has not changed, so
    // the status stays and only the line names the socket's reason.
    liveLink.message = liveReadyMessage();
  } else {
    liveLink.status = "error";
    liveLink.message = message || `Live socket disconnected from ${endpoint}; reconnecting…`;
  }
  // "ready" stands only while the reads answer.
  watchLiveReads();
  liveSyncHooks.statusChanged();
  clearTimeout(liveLink.reconnect);
  liveLink.reconnect = setTimeout(() => {
    liveLink.reconnect = null;
    try {
      connectLiveSocket();
    } catch {
      // The address no longer normalises: the next read that yields a snapshot asks again.
    }
  }, LIVE_SOCKET_RECONNECT_MS);
}

// What a clean read says of the link. Live sync is claimed only while the socket is open: without
// it the page hears of no device change until the next reconcile.
function liveReadyMessage() {
  const bus = liveLink.snapshot?.target ?? "";
  if (liveSocketOpen(liveLink)) {
    return `Connected read-only · ${bus} bus · live sync and auto-apply active.`;
  }
  if (liveLink.socketFault) {
    return `Connected read-only · ${bus} bus · reads succeed; live socket: ${liveLink.socketFault} Retrying…`;
  }
  return `Connected read-only · ${bus} bus · reads succeed; waiting for the live socket…`;
}

// Whether the line shows why the reads fail, rather than the socket's reason.
function liveReadFailureShown() {
  return liveLink.status === "error" && liveLink.readFault !== "" && liveLink.message === liveLink.readFault;
}

function stopLiveSocket() {
  liveLink.manualClose = true;
  liveLink.heartbeat = null;
  clearTimeout(liveLink.reconnect);
  liveLink.reconnect = null;
  const ws = liveLink.socket;
  if (ws) {
    liveLink.socket = null;
    ws.readyState = LIVE_SOCKET_CLOSED;
    // The host's answer is not needed: the id rule drops whatever the old session still sends.
    hostInvoke("live_premier_socket_disconnect", { socketId: ws.id }, "The native LivePremier socket failed.").catch(() => {});
  }
  liveLink.socketEndpoint = "";
  liveLink.socketSeenAt = 0;
}

// ---- device events ---------------------------------------------------------------

function handleLiveSocketMessage(raw) {
  liveLink.socketSeenAt = Date.now();
  if (raw === "0xA") return;
  let event;
  try {
    event = JSON.parse(raw);
  } catch {
    return;
  }
  if (!liveIsObject(event) || Array.isArray(event) || event.channel !== "DEVICE") return;
  const path = liveEventPath(event.data).join("/");
  if (path !== "" && !LIVE_EVENT_PATH_FILTER.test(path)) return;
  liveLink.eventRevision += 1;
  liveLink.pendingPaths.add(path === "" ? "*" : path);
  liveLink.settleAttempts = 0;
  if (!patchLiveDeviceCache(event.data)) invalidateLiveDeviceCache();
  scheduleLiveRefresh();
}

// Applies one device event to the cached store in place; false when it cannot.
function patchLiveDeviceCache(data) {
  const store = liveDeviceCache.value;
  if (!liveIsObject(store) || !liveIsObject(data)) return false;
  const parts = liveEventPath(data);
  const root = parts.findIndex((part) => LIVE_PATCH_ROOTS.includes(part.toLowerCase()));
  if (root < 0) return false;
  const path = parts.slice(root);
  const own = (key) => Object.prototype.hasOwnProperty.call(data, key);
  const hasValue = own("value") || own("newValue");
  const opField = ["operation", "op", "type"].find((key) => liveIsSet(data[key]));
  const operation = opField === undefined ? "" : String(data[opField]).toLowerCase();
  const removes = /delete|remove|unset/.test(operation);
  if (!hasValue && !removes) return false;
  let node = store;
  for (const part of path.slice(0, -1)) {
    // Own members only: a path part such as "__proto__" must not reach the prototype chain.
    if (!Object.prototype.hasOwnProperty.call(node, part) || !liveIsObject(node[part])) return false;
    node = node[part];
  }
  const key = path[path.length - 1];
  if (removes) {
    delete node[key];
  } else {
    const value = own("value") ? data.value : data.newValue;
    // An own data member, so that a key such as "__proto__" is stored as a plain member.
    Object.defineProperty(node, key, { value: clone(value), writable: true, enumerable: true, configurable: true });
  }
  stampLiveDeviceCache();
  return true;
}

// ---- reconcile and scheduling ----------------------------------------------------

function startLiveReconcile() {
  if (liveLink.reconcile !== null) return;
  liveLink.reconcile = setInterval(() => {
    if (!liveLink.auto) return;
    // The authoritative full read repairs events that were dropped or misjudged.
    invalidateLiveDeviceCache();
    scheduleLiveRefresh(true, true);
  }, LIVE_RECONCILE_MS);
}

function stopLiveReconcile() {
  clearInterval(liveLink.reconcile);
  liveLink.reconcile = null;
  clearTimeout(liveLink.readWatch);
  liveLink.readWatch = null;
}

// While the socket is down the reconcile's reads are the one sign of the device, and a read that
// hangs never fails. So the reads are watched: once a request has waited on the device past the
// bound (pace.js), it counts as not answering until it answers again or a read ends. Armed for the
// oldest request that waits, as requests are sent and answered, at the end of every read, at every
// close and at a change of bus; the watch looks again when it fires, as the bound may have grown.
// Idle while the socket is open or no reconcile reads, and stopped with the reconcile.
function watchLiveReads() {
  clearTimeout(liveLink.readWatch);
  liveLink.readWatch = null;
  if (liveLink.reconcile === null || liveSocketOpen(liveLink)) return;
  const oldest = liveOldestWaiting();
  if (oldest === null) return;
  liveLink.readWatch = setTimeout(() => {
    liveLink.readWatch = null;
    if (liveReadsOverdue()) showLiveSilence();
    else watchLiveReads();
  }, Math.max(0, oldest.sentAt + liveReadBound() - performance.now()));
}

// The bound's floor, not the time since: the line stays as it is while the device stays silent.
const LIVE_READ_SILENCE_TEXT = `LivePremier has not answered a read for ${LIVE_READ_SILENCE_MS / 1000} s; retrying…`;

// Whether the device is shown as not answering the reads.
function liveSilenceShown() {
  return liveLink.status === "error" && liveLink.readFault === LIVE_READ_SILENCE_TEXT;
}

// The device answers again while it is shown not answering: with a model to show, the link is ready
// again at once; otherwise the read in flight says what holds when it ends.
function endLiveSilence() {
  if (!liveSilenceShown() || !liveLink.built || liveLink.built.problems.length) return;
  liveLink.status = "ready";
  liveLink.readFault = "";
  liveLink.message = liveReadyMessage();
  liveSyncHooks.statusChanged();
}

function showLiveSilence() {
  if (liveLink.status === "error" && liveLink.message === LIVE_READ_SILENCE_TEXT && !liveLink.visibleBusy) return;
  liveLink.status = "error";
  liveLink.message = LIVE_READ_SILENCE_TEXT;
  liveLink.readFault = LIVE_READ_SILENCE_TEXT;
  // A visible pass in flight no longer takes the line: the pip shows the silence, not a read.
  liveLink.visibleBusy = false;
  liveSyncHooks.statusChanged();
}

// The first event of a burst opens a 100 ms window that later events join but never postpone;
// while a pass is in flight a request only marks it dirty, for one serialized successor. A full
// request (reconcile, catch-up) instead replaces a pass that looks stuck on a failing device link.
function scheduleLiveRefresh(immediate = false, full = false, delayOverride = null) {
  if (!liveLink.auto) return;
  if (full) liveLink.pendingFull = true;
  if (liveLink.busy && !(full && liveSyncHooks.replaceStuckPass())) {
    liveLink.dirty = true;
    return;
  }
  if (liveLink.timer !== null) {
    if (!immediate) return;
    clearTimeout(liveLink.timer);
    liveLink.timer = null;
  }
  let delay;
  if (delayOverride !== null && delayOverride !== undefined) delay = Math.max(0, Number(delayOverride) || 0);
  else delay = immediate ? 0 : LIVE_EVENT_SYNC_MS;
  liveLink.timer = setTimeout(() => {
    liveLink.timer = null;
    const refresh = { full: liveLink.pendingFull, paths: [...liveLink.pendingPaths], revision: liveLink.eventRevision };
    liveLink.pendingFull = false;
    liveLink.pendingPaths.clear();
    liveSyncHooks.readPass(refresh);
  }, delay);
}
