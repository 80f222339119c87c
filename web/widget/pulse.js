// The offline overlay's pulse: its opacity rises from .78 to 1 over 1.15 s with an ease-in-out curve
// and falls back, endlessly, while the widget shows the overlay, and holds still when the user prefers
// reduced motion.
//
// The page steps it with a timer instead of a CSS animation. Painting is software: a smooth pulse
// repaints the overlay and everything under it every frame, and even a stepped CSS animation keeps the
// display refresh ticking in both processes between its steps. The timer wakes only to change the
// level, ten times a cycle.

// One cycle as [opacity, ms held]: six levels .044 apart, too close to be seen as steps, each begun
// where the ease-in-out curve passes halfway to it, up and then down; the ends are held on both passes.
const WIDGET_PULSE = [
  [0.78, 506], [0.824, 184], [0.868, 138], [0.912, 138], [0.956, 184],
  [1, 506], [0.956, 184], [0.912, 138], [0.868, 138], [0.824, 184],
];
const WIDGET_REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

let widgetPulseTimer = null;

// The reduced-motion query, or null in a page that cannot ask; such a page holds still.
function widgetReducedMotionQuery() {
  return typeof window.matchMedia === "function" ? window.matchMedia(WIDGET_REDUCED_MOTION) : null;
}

function widgetMotionAllowed() {
  const query = widgetReducedMotionQuery();
  return query !== null && !query.matches;
}

// Starts or stops the pulse to match what is shown: it runs only in widget mode, with the overlay up
// and motion allowed. Stopping leaves the overlay at its stylesheet's opacity.
function syncWidgetPulse() {
  const overlay = $("#widget-offline");
  const run = widgetMode && !overlay.hidden && widgetMotionAllowed();
  if (run === (widgetPulseTimer !== null)) return;
  if (!run) {
    clearTimeout(widgetPulseTimer);
    widgetPulseTimer = null;
    overlay.style.removeProperty("opacity");
    return;
  }
  const step = (i) => {
    const [opacity, ms] = WIDGET_PULSE[i];
    overlay.style.opacity = String(opacity);
    widgetPulseTimer = setTimeout(step, ms, (i + 1) % WIDGET_PULSE.length);
  };
  step(0);
}

// A change of the preference takes effect at once.
function installWidgetPulseListener() {
  widgetReducedMotionQuery()?.addEventListener("change", () => syncWidgetPulse());
}
