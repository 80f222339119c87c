// Page shell: the two views, the page zoom, the global listeners and the one full redraw.

const APP_ZOOM_LEVELS = [0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
const ZOOM_WHEEL_GAP_MS = 70;

let appView = "connect";
let appZoom = 1;
let zoomWheelAt = 0;

// widgetMode is widget mode's own variable; without it the page is never in widget mode.
function widgetModeShown() {
  return typeof widgetMode !== "undefined" && !!widgetMode;
}

function setAppView(view) {
  appView = view === "capacity" ? "capacity" : "connect";
  document.body.setAttribute("data-view", appView);
  $("#connection-screen").hidden = appView !== "connect";
  $("#capacity-screen").hidden = appView !== "capacity";
}

function hasNativeWidgetBridge() {
  return typeof window.__PLATFORM__?.invoke === "function";
}

async function setNativeAppZoom(scale) {
  const webview = window.__PLATFORM__?.webview;
  if (!webview || typeof webview.setZoom !== "function") return;
  await webview.setZoom(scale);
}

function nudgeAppZoom(direction) {
  if (widgetModeShown() || !hasNativeWidgetBridge()) return;
  let best = 0;
  for (let i = 1; i < APP_ZOOM_LEVELS.length; i++) {
    if (Math.abs(APP_ZOOM_LEVELS[i] - appZoom) < Math.abs(APP_ZOOM_LEVELS[best] - appZoom)) best = i;
  }
  const next = Math.min(APP_ZOOM_LEVELS.length - 1, Math.max(0, best + direction));
  appZoom = APP_ZOOM_LEVELS[next];
  setNativeAppZoom(appZoom).catch((error) => console.warn("Ondrel could not change zoom.", error));
}

function resetAppZoom() {
  if (widgetModeShown() || !hasNativeWidgetBridge()) return;
  appZoom = 1;
  setNativeAppZoom(1).catch((error) => console.warn("Ondrel could not reset zoom.", error));
}

function swallowZoomEvent(e) {
  e.preventDefault();
  e.stopPropagation();
}

function onZoomKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  const key = String(e.key).toLowerCase();
  if (!["+", "=", "-", "_", "0"].includes(key)) return;
  if (widgetModeShown()) return swallowZoomEvent(e);
  if (!hasNativeWidgetBridge()) return;
  swallowZoomEvent(e);
  if (key === "0") resetAppZoom();
  else nudgeAppZoom(key === "-" || key === "_" ? -1 : 1);
}

function onZoomWheel(e) {
  if (!(e.ctrlKey || e.metaKey)) return;
  if (widgetModeShown()) return swallowZoomEvent(e);
  if (!hasNativeWidgetBridge()) return;
  swallowZoomEvent(e);
  const now = performance.now();
  if (now - zoomWheelAt < ZOOM_WHEEL_GAP_MS) return;
  zoomWheelAt = now;
  nudgeAppZoom(e.deltaY < 0 ? 1 : -1);
}

function onZoomGesture(e) {
  if (widgetModeShown()) swallowZoomEvent(e);
}

function installZoomListeners() {
  window.addEventListener("keydown", onZoomKey, { capture: true });
  window.addEventListener("wheel", onZoomWheel, { capture: true, passive: false });
  for (const type of ["gesturestart", "gesturechange", "gestureend"]) {
    window.addEventListener(type, onZoomGesture, { capture: true, passive: false });
  }
}

// The handlers below belong to the connection view and to widget mode; each call checks that its
// handler is present, and the checks go once those views are part of the page.
function onDocumentClick(e) {
  const start = e.target instanceof Element ? e.target : e.target?.parentElement;
  const button = start ? start.closest("button[data-act]") : null;
  if (!button || button.disabled) return;
  switch (button.getAttribute("data-act")) {
    case "lp-connect":
      if (typeof connectLivePremier === "function") connectLivePremier();
      break;
    case "lp-change":
      if (typeof disconnectLivePremier === "function") disconnectLivePremier();
      break;
    case "widget-enter":
      if (typeof setWidgetMode === "function") setWidgetMode(true);
      break;
    case "widget-exit":
      if (typeof setWidgetMode === "function") setWidgetMode(false);
      break;
    case "widget-view-prev":
    case "widget-view-next":
      if (typeof setWidgetView === "function") {
        setWidgetView(typeof widgetView !== "undefined" && widgetView === "grid" ? "capacity" : "grid");
      }
      break;
  }
}

const CONNECT_KEY_FIELDS = ["lp-address", "lp-username", "lp-password"];

function onDocumentKeydown(e) {
  if (e.key === "Enter" && e.target instanceof Element && CONNECT_KEY_FIELDS.includes(e.target.id)) {
    if (typeof connectLivePremier === "function") connectLivePremier();
    return;
  }
  if (e.key === "Escape" && widgetModeShown() && typeof setWidgetMode === "function") setWidgetMode(false);
}

function render() {
  $("#tip").style.display = "none";
  const layout = computeLayout(state);
  renderMatrix(layout);
  renderStats(layout);
  // renderWidget and renderLivePremier belong to the widget and connection views; the checks go
  // once both are part of the page.
  if (typeof renderWidget === "function") renderWidget(layout);
  if (typeof renderLivePremier === "function") renderLivePremier();
  bindHover(layout);
}
