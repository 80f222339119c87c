// Evaluated in the real page after load: shows the page's first model (one VPU, the narrowest widget)
// as the widget with no device, so the offline overlay is up, and measures the overlay and its pill
// in each of the widget's views, then samples the overlay's opacity for one cycle of its pulse. Reports
// through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = { views: {} };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  try {
    setAppView("capacity");
    render();
    await setWidgetMode(true);
    for (const view of ["grid", "capacity"]) {
      await setWidgetView(view);
      await frames();
      const overlay = document.getElementById("widget-offline");
      const pill = overlay.firstElementChild;
      const text = document.createRange();
      text.selectNodeContents(pill);
      out.views[view] = {
        shown: !overlay.hidden,
        overlay: box(overlay),
        pill: box(pill),
        // The tops of the text's line boxes: one per line.
        lines: new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size,
      };
    }
    // Every 20 ms for 2.4 s: the levels it was drawn at.
    const overlay = document.getElementById("widget-offline");
    out.motionAllowed = !matchMedia("(prefers-reduced-motion: reduce)").matches;
    out.levels = [];
    for (let t = 0; t < 2400; t += 20) {
      out.levels.push(Number(getComputedStyle(overlay).opacity));
      await new Promise((r) => setTimeout(r, 20));
    }
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
