// Widget mode: the switch between the full page and the compact widget window, the switch between
// the widget's two views, its window size per view, fitting the card to the window, the queue of
// window resizes, the fresh repaint of the window, and the widget's pointer rules (resize edges, free
// dragging).

let widgetMode = false;
let widgetTransition = false;
let widgetSwitch = null;  // the running switch of mode: {entering, over: a promise of its end}, or null
let widgetResizeQueue = Promise.resolve();
let widgetResizeRevision = 0;
let widgetFitFrame = null;
let widgetWindowTarget = null;  // the size last asked of the host for the window: on entering, or queued
let widgetDragPress = null;  // screen position of a left press that moves the window once the pointer does
// What the window was last repainted afresh for (widgetPaintKey), or null: a new state asks again.
let widgetPaintedFor = null;
let widgetRepaintFailedFor = null;  // what the last repaint that failed was asked for, or null
let widgetRepaintTimer = null;
// While the host repaints the window: the viewport it had before the view was narrowed for that, and
// how many of the page's requests the host has not answered yet (it answers once the view has its
// width back); else null.
let widgetRepaintHold = null;

const WIDGET_HEIGHT = 190;
const WIDGET_SCREEN_MARGIN = 16;
const WIDGET_CARD_INSET = 12;  // 6 px between the card and each window edge
const WIDGET_VIEWPORT_SLACK = 2;
// How long the card's size, place and offline state must hold before the window is repainted afresh.
const WIDGET_REPAINT_QUIET_MS = 150;
// Presses on these never move the window: they are controls or the resize edges.
const WIDGET_NO_DRAG = '.widget-resize-edge, button, input, select, textarea, a[href], [contenteditable="true"]';

// Margins, one 145 px card per VPU with 8 px between them, and the 36 px rail after a 7 px gap.
function widgetWindowSize(view = widgetView, vpus = state.vpus) {
  const n = typeof vpus === "number" && !Number.isNaN(vpus) ? vpus : 1;
  const count = Math.min(4, Math.max(1, n));
  const grid = 47 + 153 * count;
  return { width: view === "capacity" ? Math.max(506, grid) : grid, height: WIDGET_HEIGHT };
}

// 16 px from the bottom-right corner of the screen's available area.
function widgetWindowPosition(size) {
  const s = window.screen || {};
  const number = (v) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const left = number(s.availLeft) ?? 0;
  const top = number(s.availTop) ?? 0;
  const width = number(s.availWidth) || number(s.width) || size.width;
  const height = number(s.availHeight) || number(s.height) || size.height;
  return {
    x: Math.round(left + width - size.width - WIDGET_SCREEN_MARGIN),
    y: Math.round(top + height - size.height - WIDGET_SCREEN_MARGIN),
  };
}

const WIDGET_UNAVAILABLE = "Widget mode is unavailable.";

function widgetInvoke(command, args) {
  return hostInvoke(command, args, WIDGET_UNAVAILABLE);
}

function showWidgetDom(enabled) {
  widgetMode = Boolean(enabled);
  document.body.classList.toggle("widget-mode", widgetMode);
  $("#widget-shell").hidden = !widgetMode;
  $("#widget-enter")?.setAttribute("aria-pressed", widgetMode ? "true" : "false");
}

async function setWidgetMode(enabled) {
  const entering = Boolean(enabled);
  if (widgetTransition || entering === widgetMode) return;
  if (entering && appView !== "capacity") return;
  widgetTransition = true;
  let over;
  widgetSwitch = { entering, over: new Promise((resolve) => (over = resolve)) };
  try {
    // Leaving sends the numbers too: the host checks them in both directions.
    const size = widgetWindowSize(widgetView, state.vpus);
    const at = widgetWindowPosition(size);
    const args = { enabled: entering, x: at.x, y: at.y, width: size.width, height: size.height };
    try {
      if (entering) {
        widgetWindowTarget = size;
        await setNativeAppZoom(1);  // appZoom keeps the user's factor for the way back
        showWidgetDom(true);
        shellHooks.redraw();
        await widgetInvoke("set_widget_mode", args);
        // The window manager gives the window its size and place a little later. A resize sent
        // before then would anchor on the normal window's corner and could throw the widget off
        // screen, so the queue first waits for the window to reach the widget's size.
        widgetResizeQueue = widgetResizeQueue.then(() => waitForWidgetViewport(size.width, size.height));
      } else {
        await widgetResizeQueue.catch(() => {});
        await widgetInvoke("set_widget_mode", args);
        showWidgetDom(false);
        await setNativeAppZoom(appZoom);
        shellHooks.redraw();
      }
    } catch (error) {
      showWidgetDom(!entering);
      if (entering) setNativeAppZoom(appZoom).catch(() => {});
      shellHooks.redraw();
      const first = entering ? "Ondrel could not enter widget mode." : "Ondrel could not leave widget mode.";
      window.alert(`${first}\n\n${hostFailureText(error, WIDGET_UNAVAILABLE)}`);
    }
  } finally {
    widgetTransition = false;
    widgetSwitch = null;
    over();
  }
  // The VPU count may have changed while the host was entering.
  followWidgetWindowSize();
  queueWidgetRepaint();
}

// Scales the card uniformly into whatever size the window has; at the view's own window size the
// scale is exactly 1.
function fitWidgetToViewport() {
  const card = $(".widget-card");
  if (!widgetMode || !card) return;
  const fit = widgetFit(widgetFitViewport());
  card.style.setProperty("--widget-base-width", fit.baseWidth + "px");
  card.style.setProperty("--widget-fit", String(fit.scale));
  queueWidgetRepaint();
}

// The card's base width for the current view and VPU count, and its scale in a viewport.
function widgetFit(viewport) {
  const base = widgetWindowSize();
  const baseWidth = base.width - WIDGET_CARD_INSET;
  const baseHeight = base.height - WIDGET_CARD_INSET;
  const scale = Math.max(0.2, Math.min(2, (viewport.width - WIDGET_CARD_INSET) / baseWidth,
    (viewport.height - WIDGET_CARD_INSET) / baseHeight));
  return { baseWidth, scale };
}

// The viewport the card is fitted to. To repaint the window the host narrows the view by a pixel on
// each side for a moment; the card keeps the size it has in the window meanwhile, so nothing moves.
function widgetFitViewport() {
  const live = { width: window.innerWidth, height: window.innerHeight };
  const hold = widgetRepaintHold;
  if (!hold) return live;
  const narrowed = live.width === hold.width - 2 && live.height === hold.height;
  const unchanged = live.width === hold.width && live.height === hold.height;
  if (narrowed || (unchanged && hold.asked > 0)) return { width: hold.width, height: hold.height };
  // Back once the host has answered, or resized by the user meanwhile: the viewport is the window's.
  widgetRepaintHold = null;
  return live;
}

// Whether what is measured in the widget holds: widget mode with no switch running, no fresh repaint
// of the window running or due, and the card fitted to the window's own size.
function widgetSettled() {
  const card = $(".widget-card");
  if (!widgetMode || widgetTransition || widgetRepaintHold || !card) return false;
  if (widgetRepaintTimer !== null && !widgetPaintedAlike(widgetPaintKey(), widgetPaintedFor)) return false;
  const fit = widgetFit({ width: window.innerWidth, height: window.innerHeight });
  return card.style.getPropertyValue("--widget-base-width") === fit.baseWidth + "px" &&
    card.style.getPropertyValue("--widget-fit") === String(fit.scale);
}

// At most one fit per animation frame. Outside widget mode a fit does nothing, so no frame is asked
// for; entering redraws the widget, which queues the first fit.
function queueWidgetFit() {
  if (!widgetMode || widgetFitFrame !== null) return;
  widgetFitFrame = window.requestAnimationFrame(() => {
    widgetFitFrame = null;
    fitWidgetToViewport();
  });
}

function widgetViewportIs(width, height) {
  return Math.abs(window.innerWidth - width) <= WIDGET_VIEWPORT_SLACK &&
    Math.abs(window.innerHeight - height) <= WIDGET_VIEWPORT_SLACK;
}

async function waitForWidgetViewport(width, height, timeout = 900) {
  const deadline = performance.now() + timeout;
  while (performance.now() <= deadline) {
    if (widgetViewportIs(width, height)) return true;
    await new Promise((resolve) => window.requestAnimationFrame(resolve));
  }
  return widgetViewportIs(width, height);
}

// Of a burst of view changes only the newest size reaches the host: an overtaken step does nothing.
function syncWidgetWindowSize(view = widgetView) {
  const size = widgetWindowSize(view, state.vpus);
  widgetWindowTarget = size;
  const revision = ++widgetResizeRevision;
  widgetResizeQueue = widgetResizeQueue.then(async () => {
    try {
      if (revision !== widgetResizeRevision || !widgetMode) return;
      await widgetInvoke("resize_widget", { width: size.width, height: size.height });
      if (revision !== widgetResizeRevision) return;
      if (!(await waitForWidgetViewport(size.width, size.height))) {
        await widgetInvoke("resize_widget", { width: size.width, height: size.height });
        await waitForWidgetViewport(size.width, size.height);
      }
      // The card fits the window as soon as the page sees its size, not a frame after its resize event.
      fitWidgetToViewport();
    } catch (error) {
      // Not asked any more: the next redraw asks again.
      if (revision === widgetResizeRevision) widgetWindowTarget = null;
      console.warn("Ondrel widget could not resize for this view.", error);
    }
  });
  return widgetResizeQueue;
}

// A redraw for another VPU count (a device whose configuration now spans more or fewer VPUs) gives
// the window the view's size for it, through the same queue as a view switch. The size is compared
// with the one last asked for, not with the window's, so a size the user gave by hand stays; after a
// resize that failed none counts as asked, so the redraw asks again.
function followWidgetWindowSize() {
  if (!widgetMode || widgetTransition) return;
  const size = widgetWindowSize();
  const asked = widgetWindowTarget;
  if (!asked || size.width !== asked.width || size.height !== asked.height) syncWidgetWindowSize();
}

// Every redraw of the widget: the window follows the VPU count, and the card is fitted to it.
function widgetDrawn() {
  followWidgetWindowSize();
  queueWidgetFit();
}

// Switches the widget's view: redrawn at once, then the window takes the view's size. The resize
// is queued before the redraw, whose own check then finds the size already asked for. A switch asked
// for while the widget is being entered waits until it is; while it is being left, it is dropped.
async function setWidgetView(view) {
  const running = widgetSwitch;
  if (running) {
    if (!running.entering) return;
    await running.over;
    if (!widgetMode) return;
  }
  widgetView = view === "capacity" ? "capacity" : "grid";
  const resized = syncWidgetWindowSize(widgetView);
  if (widgetLayout) renderWidget(widgetLayout);
  else shellHooks.redraw();
  await resized;
  // The window may reach its new size before the queued fit's frame comes round; fit now so the
  // card matches the window whenever the switch has settled.
  fitWidgetToViewport();
}

// What the widget's picture depends on beyond what is drawn inside the card: the viewport (within the
// slack, so the repaint's own brief narrowing does not count), the card's base width and whether the
// offline overlay is up.
function widgetPaintKey() {
  const card = $(".widget-card");
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    base: card ? card.style.getPropertyValue("--widget-base-width") : "",
    offline: !$("#widget-offline")?.hidden,
  };
}

function widgetPaintedAlike(a, b) {
  return a !== null && b !== null && Math.abs(a.width - b.width) <= WIDGET_VIEWPORT_SLACK &&
    Math.abs(a.height - b.height) <= WIDGET_VIEWPORT_SLACK && a.base === b.base && a.offline === b.offline;
}

// Where the window is transparent the webview paints each change over its old picture instead of
// replacing it: a card drawn larger or elsewhere a moment before (entering, a resize) or an overlay
// that went would stay around the card. So once the card's size, place and offline state have held
// for a moment, in widget mode with no switch running, the host repaints the window from a clear
// surface, once for each new state (a state whose repaint failed is asked once more); `again` asks
// for one whatever the state, as the end of a hover on the rail does: a frame that repaints the
// hovered button with the overlay's pulse repaints all between them, and each such repaint darkens
// the rail's half-transparent rounded edges.
function queueWidgetRepaint(again = false) {
  clearTimeout(widgetRepaintTimer);
  widgetRepaintTimer = null;
  if (!widgetMode || again) widgetPaintedFor = null;
  if (!widgetMode) return;
  widgetRepaintTimer = setTimeout(repaintWidgetIfChanged, WIDGET_REPAINT_QUIET_MS);
}

async function repaintWidgetIfChanged() {
  widgetRepaintTimer = null;
  if (!widgetMode) return;
  if (widgetTransition) return;  // the switch's end asks again
  const key = widgetPaintKey();
  if (widgetPaintedAlike(key, widgetPaintedFor)) return;
  widgetPaintedFor = key;
  // A request while the host still repaints joins that repaint's hold: the view's own width is the
  // one it had before.
  const hold = widgetRepaintHold || { width: window.innerWidth, height: window.innerHeight, asked: 0 };
  widgetRepaintHold = hold;
  hold.asked += 1;
  try {
    await widgetInvoke("repaint_widget");
    widgetRepaintFailedFor = null;
  } catch (error) {
    // The next drawing asks once more; a second failure for the same state waits for a new one.
    if (!widgetPaintedAlike(key, widgetRepaintFailedFor)) widgetPaintedFor = null;
    widgetRepaintFailedFor = key;
    console.warn("Ondrel widget could not be repainted.", error);
  }
  hold.asked -= 1;
  // The host has given the view its width back: the next fit ends the hold once the page sees it.
  if (hold.asked === 0) queueWidgetFit();
}

// A left press on a resize edge starts the framework's native resize drag from that edge.
function requestWidgetResize(e) {
  if (!widgetMode || e.button !== 0) return false;
  const edge = e.target instanceof Element ? e.target.closest(".widget-resize-edge") : null;
  if (!edge) return false;
  e.preventDefault();
  e.stopPropagation();
  const direction = edge.getAttribute("data-widget-resize");
  Promise.resolve()
    .then(() => hostWindow().startResizeDragging(direction))
    .catch((error) => console.warn("Ondrel widget resize could not start.", error));
  return true;
}

// A press with only the left button held, anywhere but on a control, moves the window once the pointer
// moves with that button still held. A click never asks: a move started after its release would wait
// for a release that already came, and the widget would follow the pointer until the next click.
function requestWidgetDrag(e) {
  if (e.type !== "mousemove") {
    const armed = e.type === "mousedown" && widgetMode && e.button === 0 && e.buttons === 1 &&
      !(e.target instanceof Element && e.target.closest(WIDGET_NO_DRAG));
    widgetDragPress = armed ? { x: e.screenX, y: e.screenY } : null;
    return;
  }
  const press = widgetDragPress;
  if (!press || (e.screenX === press.x && e.screenY === press.y)) return;
  widgetDragPress = null;
  if (!widgetMode || e.buttons !== 1) return;
  widgetInvoke("start_widget_drag").catch((error) => console.warn("Ondrel widget drag could not start.", error));
}

function installWidgetListeners() {
  const shell = $("#widget-shell");
  shell.addEventListener("selectstart", (e) => e.preventDefault());
  shell.addEventListener("dragstart", (e) => e.preventDefault());
  shell.addEventListener("mousedown", (e) => {
    if (!requestWidgetResize(e)) requestWidgetDrag(e);
  });
  // On the window: a drag that leaves the widget's blocks still moves it.
  window.addEventListener("mousemove", requestWidgetDrag);
  window.addEventListener("mouseup", requestWidgetDrag);
  window.addEventListener("resize", queueWidgetFit);
  $(".widget-rail").addEventListener("mouseleave", () => queueWidgetRepaint(true));
  $("#widget-enter")?.setAttribute("aria-pressed", "false");
}
