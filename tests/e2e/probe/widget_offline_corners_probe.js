// Evaluated in the real page after load: shows the widget with no device, so the offline overlay is
// up and pulsing, in the one-VPU grid, the two-VPU capacity view and that view narrowed by the test
// (the card scaled, its edges between pixels). In each, once the window has been repainted afresh
// and the pulse has then repainted the overlay many times over, asks the test (through the host's
// read-only proxy, at the origin the probe program is given) to look at the overlay's corners on
// screen. Reports what the page measured through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = { steps: {} };
  const ask = async (path) => {
    const answer = await host.invoke("live_premier_request", { request: { url: `__FOREIGN_ORIGIN__/api/tpp/v1/${path}`, method: "GET" } });
    if (answer.status !== 200) throw new Error(`the test answered ${path} with ${answer.status}: ${answer.body}`);
  };
  // Re-checked every 20 ms, well within the shortest level of the pulse.
  const until = async (what, holds, ms = 30000) => {
    const deadline = performance.now() + ms;
    while (!holds()) {
      if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const model = (vpus) => {
    const st = blankState();
    st.vpus = vpus;
    st.inSlots = st.outSlots = DEF_SLOTS(vpus);
    resizeSlots(st);
    return st;
  };
  const overlay = document.getElementById("widget-offline");
  // Every level of the pulse repaints the overlay and what lies under it over the old picture.
  const pulseSteps = async (n) => {
    let last = overlay.style.opacity, seen = 0;
    await until(`${n} steps of the pulse`, () => {
      if (overlay.style.opacity !== last) (last = overlay.style.opacity), seen++;
      return seen >= n;
    }, 60000);
  };
  const look = async (name) => {
    await until("the widget settled", () => widgetSettled());
    await pulseSteps(24);
    const r = overlay.getBoundingClientRect();
    const step = { shown: !overlay.hidden, overlay: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
    out.steps[name] = step;
    await ask(`look?name=${encodeURIComponent(name)}&page=${encodeURIComponent(JSON.stringify(step))}`);
  };
  try {
    state = model(1);
    setAppView("capacity");
    render();
    await setWidgetMode(true);
    await look("one-VPU grid");
    state = model(2);
    render();
    await setWidgetView("capacity");
    await look("two-VPU capacity");
    await ask("act?do=narrow");
    await until("the narrowed window", () => innerWidth === 300);
    await look("capacity narrowed");
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
