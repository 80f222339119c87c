// Evaluated in the real page after load: takes the widget with no device (the offline overlay up)
// through changes of its VPU count, a window narrowed by hand, view switches and a hovered rail
// button, and after each asks the test (through the host's read-only proxy, at the origin the probe
// program is given) to look at the real window: its size and place, and what the screen shows in
// and around it. Reports what the page measured through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = { steps: {} };
  const ask = (path) => host.invoke("live_premier_request", { request: { url: `__FOREIGN_ORIGIN__/api/tpp/v1/${path}`, method: "GET" } });
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  // The window's picture settled: the view at the window's size, and the window's fresh repaint, if
  // one is due, asked for and over (the view narrowed for it and back), within a deadline.
  const repainted = async (size) => {
    const deadline = performance.now() + 5000;
    const settled = () => innerWidth === size.width && innerHeight === size.height &&
      widgetRepaintTimer === null && widgetRepaintHold === null;
    do await frames(); while (!settled() && performance.now() < deadline);
    await frames();
  };
  const box = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const model = (vpus) => {
    const st = blankState();
    st.vpus = vpus;
    st.inSlots = st.outSlots = DEF_SLOTS(vpus);
    resizeSlots(st);
    return st;
  };
  // Waits for the window to take the size the view asks for (it may never, which the test then sees),
  // and hands the test what the page laid out there.
  const look = async (name, size = widgetWindowSize()) => {
    const reached = await waitForWidgetViewport(size.width, size.height, 5000);
    await repainted(size);
    const step = { reached, viewport: { width: innerWidth, height: innerHeight }, card: box(".widget-card"), rail: box(".widget-rail") };
    out.steps[name] = step;
    await ask(`look?name=${name}&page=${encodeURIComponent(JSON.stringify(step))}`);
  };
  try {
    state = model(2);
    setAppView("capacity");
    render();
    await setWidgetMode(true);
    await look("two VPUs");
    // The device's configuration now spans one VPU, then two again.
    state = model(1);
    render();
    await look("two to one VPU");
    state = model(2);
    render();
    await look("one to two VPUs");
    // The user narrows the window below the card's base width.
    await ask("act?do=narrow");
    await look("narrowed", { width: 220, height: 190 });
    await setWidgetView("capacity");
    await look("grid to capacity");
    // Entered in the capacity view it was left in, then switched to the narrowest grid.
    await setWidgetMode(false);
    state = model(1);
    render();
    await setWidgetMode(true);
    await setWidgetView("grid");
    await look("capacity to one-VPU grid");
    // A rail button hovered, and the pointer gone from the window.
    const arrow = box('[data-act="widget-view-next"]');
    await ask(`act?do=hover&x=${Math.round((arrow.left + arrow.right) / 2)}&y=${Math.round((arrow.top + arrow.bottom) / 2)}`);
    await ask("act?do=away");
    await look("hover ended");
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
