// Evaluated in the real page after load: turns the page into the widget and, each time once it has
// settled, asks the host for the window's fresh repaint, first alone and then twice in one turn (the
// second while the first runs). Notes every viewport size the page sees from the request on, and for
// each answer how many of those it had seen when the answer came; waits for the view to have its
// width back. Reports through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = { rounds: {} };
  const LIMIT_MS = 20000;  // for each wait: an answer, the width back, the widget settled
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const within = (promise) => Promise.race([promise, new Promise((r) => setTimeout(r, LIMIT_MS, null))]);
  let views = [];
  addEventListener("resize", () => views.push({ width: innerWidth, height: innerHeight }));
  const settled = async () => {
    const deadline = performance.now() + LIMIT_MS;
    do await frames(); while (!widgetSettled() && performance.now() < deadline);
    if (!widgetSettled()) throw new Error("the widget did not settle");
  };
  const repaint = async (requests) => {
    await settled();
    const before = { width: innerWidth, height: innerHeight };
    views = [];
    const answers = await Promise.all(Array.from({ length: requests }, () => within(host.invoke("repaint_widget").then(
      () => ({ viewsSeen: views.length }),
      (error) => ({ error: String(error) })))));
    // The resize event that gives the width back, which comes a little after innerWidth has it.
    const back = () => views.length > 0 && views[views.length - 1].width === before.width;
    const deadline = performance.now() + LIMIT_MS;
    while (!back() && performance.now() < deadline) await frames();
    return { before, answers, views: [...views] };
  };
  try {
    const st = blankState();
    st.vpus = 1;
    st.inSlots = st.outSlots = DEF_SLOTS(1);
    resizeSlots(st);
    state = st;
    setAppView("capacity");
    render();
    await setWidgetMode(true);
    out.rounds.alone = await repaint(1);
    out.rounds.twoInOneTurn = await repaint(2);
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
