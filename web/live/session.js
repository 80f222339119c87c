// Live session control: Connect, disconnect and settings changes, the serialized read pass with
// its apply step and settle retries. What they show is drawn by the connection view, which this
// side hands the link and what the form says, and by the widget's offline state.
// Every pass remembers the session generation it started in and acts on its result only while
// that generation is still current.

// The settings the visible pass in flight read at its start (see onLiveSettingsChange).
let liveVisibleReadSettings = null;

// The pass in flight that still counts: {suspect, reader}, or null. `suspect`: the socket was not
// open when it started, or was lost while it ran; `reader` abandons it.
let liveReadPass = null;

// A full redraw asked for by the apply step, done once when the pass ends.
let liveRedrawQueued = false;

function liveFingerprint(value) {
  return JSON.stringify(value);
}

function liveSettingsNow() {
  return { target: liveFieldValue("lp-target"), address: liveFieldValue("lp-address") };
}

// The counters and requests of a session, cleared by Connect and disconnect alike.
function resetLiveSessionCounters() {
  liveLink.lastReadAt = 0;
  liveLink.lastReadMonoAt = 0;
  liveLink.dirty = false;
  liveLink.pendingFull = false;
  liveLink.pendingPaths.clear();
  liveLink.eventRevision = 0;
  liveLink.appliedEventRevision = 0;
  liveLink.settleAttempts = 0;
  liveLink.authKey = "";
  liveLink.socketFault = "";
  liveLink.readFault = "";
  resetLivePace();
}

function dropLiveSnapshot() {
  liveLink.snapshot = null;
  liveLink.built = null;
  liveLink.status = "idle";
  liveLink.appliedFingerprint = "";
}

function cancelLiveRefreshTimer() {
  clearTimeout(liveLink.timer);
  liveLink.timer = null;
}

// The pass in flight resolves as stale at once and its read sends no further requests. Those still
// out go on waiting for the device: one that never ends still says it does not answer.
function abandonLiveReadPass() {
  const pass = liveReadPass;
  liveReadPass = null;
  if (pass) pass.reader.abort();
}

function markLiveReadPassSuspect() {
  if (liveReadPass) liveReadPass.suspect = true;
}

// Replaces a stuck pass: it is dropped as stale and the caller starts the next pass at once. While
// the socket is down a pass is stuck once a request of its own has waited past the bound; a slow
// device's pass runs on. Once the socket is open again its catch-up is not held up by a pass that
// hung meanwhile: that one is stuck once it has waited twice the device's pace.
function supersedeStuckLiveReadPass() {
  const pass = liveReadPass;
  if (!pass || !pass.suspect) return false;
  const limit = liveSocketOpen(liveLink) ? 2 * livePaceMs() : liveReadBound();
  if (!liveWaitedLonger(limit, pass)) return false;
  abandonLiveReadPass();
  liveLink.busy = false;
  liveLink.visibleBusy = false;
  liveVisibleReadSettings = null;
  return true;
}

// ---- session control -------------------------------------------------------------

// What Connect and disconnect both do first: a new generation, so that nothing of the session in
// hand acts any more, and its pass, timers, socket, counters, cached store and snapshot gone.
function endLiveSession() {
  liveLink.generation += 1;
  abandonLiveReadPass();
  liveLink.busy = false;
  liveLink.visibleBusy = false;
  cancelLiveRefreshTimer();
  stopLiveReconcile();
  resetLiveSessionCounters();
  stopLiveSocket();
  invalidateLiveDeviceCache();
  dropLiveSnapshot();
}

function connectLivePremier() {
  endLiveSession();
  liveLink.auto = true;
  setAppView("connect");
  // The event subscription is made while the first read runs, so that the socket can be asked
  // for the moment that read is accepted.
  ensureNativeLiveSocketListener().catch(() => {});
  return fetchLivePremier(true, { full: true, paths: [], revision: 0 });
}

function disconnectLivePremier() {
  endLiveSession();
  liveLink.auto = false;
  liveRedrawQueued = false;
  liveLink.message = "Enter a simulator or Aquilon address, then connect.";
  state = blankState();
  const password = document.getElementById("lp-password");
  if (password) password.value = "";
  setAppView("connect");
  shellHooks.redraw();
}

function onLiveSettingsChange(e) {
  const id = e.target instanceof Element ? e.target.id : "";
  if (id !== "lp-target" && id !== "lp-address") return;
  // Enter in the address field starts Connect before the field reports its change; that first
  // read already uses the new value, so the change must not orphan it.
  const now = liveSettingsNow();
  const seen = liveVisibleReadSettings;
  if (liveLink.visibleBusy && seen && seen.target === now.target && seen.address === now.address) {
    saveLiveConfig();
    return;
  }
  liveLink.generation += 1;
  abandonLiveReadPass();
  liveLink.busy = false;
  liveLink.visibleBusy = false;
  liveVisibleReadSettings = null;
  saveLiveConfig();
  if (id === "lp-address") {
    stopLiveReconcile();
    stopLiveSocket();
    liveLink.socketFault = "";
    invalidateLiveDeviceCache();
    resetLivePace();
  }
  // What the panel showed may describe a read that no longer runs: it shows the link as it now is,
  // with Connect usable.
  dropLiveSnapshot();
  liveLink.message = "Connection settings changed. Connect when ready.";
  renderLivePremier();
  // After a change of bus the reconcile reads on: a device that has stopped answering is shown so
  // again, and the passes leave that line alone.
  watchLiveReads();
}

// ---- the read pass -----------------------------------------------------------------

async function fetchLivePremier(fromAuto = false, refresh = { full: true, paths: [], revision: 0 }) {
  if (liveLink.busy) {
    if (fromAuto) liveLink.dirty = true;
    return;
  }
  wakeFrameClock();
  const generation = liveLink.generation;
  const reader = new AbortController();
  const abandoned = new Promise((resolve) => reader.signal.addEventListener("abort", () => resolve(null)));
  const pass = { suspect: !liveSocketOpen(liveLink), reader };
  liveReadPass = pass;
  const current = () => liveLink.generation === generation && !reader.signal.aborted;
  // Every request is timed for the device's pace and watched; an answer that counts as the device
  // answering ends a silence shown meanwhile.
  const asked = (path) => {
    const settle = liveRequestSent(path, pass);
    if (liveLink.readWatch === null) watchLiveReads();
    return (answered) => {
      if (settle(answered)) endLiveSilence();
      watchLiveReads();
    };
  };
  // While the line says why the reads fail, a pass does not take it: it holds until a read ends.
  const visible = !(fromAuto && liveLink.snapshot !== null) && !liveReadFailureShown();
  const request = {
    full: refresh?.full === true,
    paths: Array.isArray(refresh?.paths) ? refresh.paths.map(String) : [],
    revision: Number(refresh?.revision) || 0,
  };
  liveLink.dirty = false;
  liveLink.busy = true;
  liveLink.visibleBusy = visible;
  liveVisibleReadSettings = visible ? liveSettingsNow() : null;
  if (visible) {
    liveLink.status = "busy";
    liveLink.message = "Reading LivePremier REST resources…";
    renderLivePremier();
  }

  let problems = false;
  let failed = false;
  let retry = false;
  try {
    saveLiveConfig();
    const read = readLivePremierRuntime(
      liveFieldValue("lp-target"),
      liveFieldValue("lp-username").trim(),
      liveFieldValue("lp-password"),
      request,
      liveLink.snapshot,
      reader.signal,
      asked,
    );
    const snapshot = await Promise.race([read, abandoned]);
    if (current() && !(fromAuto && !liveLink.auto)) {
      liveLink.lastReadAt = Date.now();
      liveLink.lastReadMonoAt = performance.now();
      liveLink.snapshot = snapshot;
      // The socket before anything else of this pass: one that opens more than 100 ms after this
      // read brings a full catch-up read, so building the model and the redraw come after it.
      // It follows the device this read came from.
      connectNativeLiveSocket(snapshot.endpoint);
      liveLink.built = buildLiveState(snapshot);
      const n = liveLink.built.problems.length;
      if (n) {
        problems = true;
        liveLink.status = "error";
        liveLink.message = `Snapshot read, but ${n} item${n === 1 ? "" : "s"} cannot be represented safely. Nothing was applied.`;
      } else {
        const recovering = liveLink.status !== "ready";
        liveLink.status = "ready";
        const before = liveLink.appliedFingerprint;
        applyLiveBuilt(true);
        const changed = liveLink.appliedFingerprint !== before;
        // Once the device reads cleanly again, the last failure's text no longer describes the link.
        if (recovering && !changed) liveLink.message = liveReadyMessage();
        retry = settleLiveEvents(request, changed);
      }
    }
  } catch (error) {
    if (current()) {
      failed = true;
      showLiveFailure(error);
    }
  }

  if (!current()) return;
  liveReadPass = null;
  liveLink.busy = false;
  liveLink.visibleBusy = false;
  liveVisibleReadSettings = null;
  liveReadEnded();
  liveLink.readFault = problems || failed ? liveLink.message : "";
  watchLiveReads();
  if (liveLink.dirty && liveLink.auto) {
    scheduleLiveRefresh(true);
  } else if (retry && liveLink.auto) {
    for (const path of request.paths) liveLink.pendingPaths.add(path);
    scheduleLiveRefresh(false, false, LIVE_EVENT_RETRY_MS);
  }
  // The full redraw draws the connection view too.
  if (liveRedrawQueued) drawQueuedLiveRender();
  else if (visible || problems || failed || liveStatusKey(liveLink) !== liveShownStatus) renderLivePremier();
}

// The webview starts its frame clock on demand, and after an idle spell the first frame comes a whole
// frame late. A frame asked for as a pass starts has the clock running by the time the pass redraws,
// so the redraw is painted in the next frame instead of one frame later. The frame draws nothing.
function wakeFrameClock() {
  window.requestAnimationFrame(() => {});
}

// Incremental reads only: whether the newest events show in the applied model, or are retried.
// Returns true when a settle retry is due.
function settleLiveEvents(request, changed) {
  if (request.full || !(request.revision > liveLink.appliedEventRevision)) return false;
  if (changed) {
    liveLink.appliedEventRevision = request.revision;
    liveLink.settleAttempts = 0;
    return false;
  }
  if (request.revision !== liveLink.eventRevision) return false; // newer events: the successor reads them
  if (liveLink.settleAttempts < LIVE_EVENT_RETRY_LIMIT) {
    liveLink.settleAttempts += 1;
    return true;
  }
  // Retries spent: the event counts as settled without a visible change.
  liveLink.appliedEventRevision = request.revision;
  liveLink.settleAttempts = 0;
  return false;
}

// A failed pass keeps its snapshot, model and socket; it only says what went wrong.
function showLiveFailure(error) {
  const text = hostFailureText(error);
  if (text.includes("HTTP 401") || text.includes("HTTP 403")) liveLink.authKey = "";
  liveLink.status = "error";
  const network = error instanceof TypeError || error?.name === "TypeError" || /failed to fetch|network|load failed/i.test(text);
  if (network) {
    let endpoint;
    try {
      endpoint = liveEndpoint();
    } catch {
      endpoint = "that address";
    }
    liveLink.message = `LivePremier is not responding at ${endpoint}. Start the simulator or check the device address.`;
  } else {
    liveLink.message = text || "LivePremier connection failed.";
  }
}

// ---- apply and redraw ----------------------------------------------------------------

// Everything that shows the link as it is now: the connection view and the widget's offline state,
// so the overlay follows the connection without waiting for the next full redraw.
function renderLivePremier() {
  drawLiveConnection(liveLink, liveShownPlace(liveLink));
  renderWidgetStatus(liveLink.status === "ready");
}

// The bus chosen in the form, and the device's address: the one the last snapshot was read from,
// else the form's, else none when the form's does not normalise.
function liveShownPlace(link) {
  let endpoint = link.snapshot?.endpoint || "";
  if (!endpoint) {
    try {
      endpoint = liveEndpoint();
    } catch {
      endpoint = "";
    }
  }
  return { bus: liveFieldValue("lp-target"), endpoint };
}

function applyLiveBuilt(fromAuto = false) {
  const built = liveLink.built;
  if (!built || built.problems.length) return false;
  const next = clone(built.state);
  if (computeLayout(next).problems.length) return false;
  const fingerprint = liveFingerprint(next);
  if (fingerprint === liveLink.appliedFingerprint) {
    liveLink.status = "ready";
    return true;
  }
  state = next;
  liveLink.appliedFingerprint = fingerprint;
  liveLink.status = "ready";
  liveLink.message = liveReadyMessage();
  setAppView("capacity");
  queueLiveRender();
  return true;
}

// The apply step's full redraw is done when its pass ends rather than a frame later: one redraw
// per pass, however often it applied. The scroll position stays.
function queueLiveRender() {
  liveRedrawQueued = true;
}

function drawQueuedLiveRender() {
  liveRedrawQueued = false;
  const y = window.scrollY;
  shellHooks.redraw();
  if (window.scrollY !== y) window.scrollTo(0, y);
}
