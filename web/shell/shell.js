// Page shell: the page zoom, the global listeners and the one full redraw. The view shown and the
// zoom factor are kept in shell/view.js, where the session and the widget read them.

const APP_ZOOM_LEVELS = [0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];
const ZOOM_WHEEL_GAP_MS = 70;

let zoomWheelAt = 0;

function nudgeAppZoom(direction) {
  if (widgetMode || !hasNativeWidgetBridge()) return;
  let best = 0;
  for (let i = 1; i < APP_ZOOM_LEVELS.length; i++) {
    if (Math.abs(APP_ZOOM_LEVELS[i] - appZoom) < Math.abs(APP_ZOOM_LEVELS[best] - appZoom)) best = i;
  }
  const next = Math.min(APP_ZOOM_LEVELS.length - 1, Math.max(0, best + direction));
  appZoom = APP_ZOOM_LEVELS[next];
  setNativeAppZoom(appZoom).catch((error) => console.warn("Ondrel could not change zoom.", error));
}

function resetAppZoom() {
  if (widgetMode || !hasNativeWidgetBridge()) return;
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
  if (widgetMode) return swallowZoomEvent(e);
  if (!hasNativeWidgetBridge()) return;
  swallowZoomEvent(e);
  if (key === "0") resetAppZoom();
  else nudgeAppZoom(key === "-" || key === "_" ? -1 : 1);
}

function onZoomWheel(e) {
  if (!(e.ctrlKey || e.metaKey)) return;
  if (widgetMode) return swallowZoomEvent(e);
  if (!hasNativeWidgetBridge()) return;
  swallowZoomEvent(e);
  const now = performance.now();
  if (now - zoomWheelAt < ZOOM_WHEEL_GAP_MS) return;
  zoomWheelAt = now;
  nudgeAppZoom(e.deltaY < 0 ? 1 : -1);
}

function onZoomGesture(e) {
  if (widgetMode) swallowZoomEvent(e);
}

function installZoomListeners() {
  window.addEventListener("keydown", onZoomKey, { capture: true });
  window.addEventListener("wheel", onZoomWheel, { capture: true, passive: false });
  for (const type of ["gesturestart", "gesturechange", "gestureend"]) {
    window.addEventListener(type, onZoomGesture, { capture: true, passive: false });
  }
}

function onDocumentClick(e) {
  const start = e.target instanceof Element ? e.target : e.target?.parentElement;
  const button = start ? start.closest("button[data-act]") : null;
  if (!button || button.disabled) return;
  switch (button.getAttribute("data-act")) {
    case "lp-connect":
      connectLivePremier();
      break;
    case "lp-change":
      disconnectLivePremier();
      break;
    case "widget-enter":
      setWidgetMode(true);
      break;
    case "widget-exit":
      setWidgetMode(false);
      break;
    case "widget-view-prev":
    case "widget-view-next":
      setWidgetView(widgetView === "grid" ? "capacity" : "grid");
      break;
  }
}

const CONNECT_KEY_FIELDS = ["lp-address", "lp-username", "lp-password"];

function onDocumentKeydown(e) {
  if (e.key === "Enter" && e.target instanceof Element && CONNECT_KEY_FIELDS.includes(e.target.id)) {
    connectLivePremier();
    return;
  }
  if (e.key === "Escape" && widgetMode) setWidgetMode(false);
}

// The one redraw that reads the page's model; every view draws the model and layout handed to it.
function render() {
  // A panel left unchanged keeps its nodes, so the hover glow is dropped here as a rewrite would.
  hideScreenTip();
  setScreenGlow(null);
  const st = state;
  const layout = computeLayout(st);
  renderMatrix(layout, st);
  renderStats(layout, st);
  renderWidget(layout, st);
  renderLivePremier();
  bindHover(layout, () => state);
}
