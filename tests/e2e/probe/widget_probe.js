// Evaluated in the real page after load: shows a one-VPU model as the widget, then asks the test
// (through the host's read-only proxy, at the origin the probe program is given) to use the pointer
// on the real window, and reports what it saw through smoke_report once the test answers.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = {};
  try {
    const st = blankState();
    st.vpus = 1;
    st.inSlots = st.outSlots = DEF_SLOTS(1);
    resizeSlots(st);
    state = st;
    setAppView("capacity");
    render();
    await setWidgetMode(true);
    out.widgetMode = widgetMode;
    out.viewport = await waitForWidgetViewport(200, 190, 10000);
    out.pointer = await host.invoke("live_premier_request", { request: { url: "__FOREIGN_ORIGIN__/api/tpp/v1/pointer", method: "GET" } });
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
