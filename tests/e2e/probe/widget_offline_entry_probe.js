// Evaluated in the real page after load: connects to the device (the test's simulator), has the test
// stop it, and once the page shows it offline enters widget mode three times, then with the device
// back, then hovers the open-full-view button six times; after each, asks the test (through the
// host's read-only proxy, at the origin the probe program is given) to look at the real window.
// Reports what the page measured through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = { steps: {} };
  const ask = async (path) => {
    const answer = await host.invoke("live_premier_request", { request: { url: `__FOREIGN_ORIGIN__/api/tpp/v1/${path}`, method: "GET" } });
    if (answer.status !== 200) throw new Error(`the test answered ${path} with ${answer.status}: ${answer.body}`);
    return JSON.parse(answer.body);
  };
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
  const until = async (what, holds, ms = 60000) => {
    const deadline = performance.now() + ms;
    while (!holds()) {
      if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}: ${liveLink.status} ${liveLink.message}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const box = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  // Hands the test what the page laid out in the widget and where it asked the host to put it.
  const look = async (name) => {
    const size = widgetWindowSize();
    const reached = await waitForWidgetViewport(size.width, size.height, 5000);
    await repainted(size);
    const step = { reached, viewport: { width: innerWidth, height: innerHeight }, card: box(".widget-card"),
      rail: box(".widget-rail"), placed: widgetWindowPosition(size), offline: !document.getElementById("widget-offline").hidden };
    out.steps[name] = step;
    await ask(`look?name=${encodeURIComponent(name)}&page=${encodeURIComponent(JSON.stringify(step))}`);
  };
  try {
    const { address } = await ask("config");
    document.getElementById("lp-address").value = address;
    connectLivePremier();
    await until("the device", () => liveLink.status === "ready" && liveSocketOpen(liveLink));
    await ask("act?do=stop-device");
    await until("the device shown offline", () => liveLink.status === "error");
    await new Promise((r) => setTimeout(r, 2000));
    for (const entry of [1, 2, 3]) {
      await setWidgetMode(true);
      await look(`offline entry ${entry}`);
      if (entry < 3) await setWidgetMode(false);
    }
    await ask("act?do=start-device");
    await until("the device back", () => liveLink.status === "ready" && document.getElementById("widget-offline").hidden);
    await look("device back");
    // Offline again, so the rail is orange under the button's light.
    await ask("act?do=stop-device");
    await until("the device shown offline again", () => liveLink.status === "error");
    const arrow = box('[data-act="widget-exit"]');
    for (let i = 0; i < 6; i++) {
      await ask(`act?do=hover&x=${Math.round((arrow.left + arrow.right) / 2)}&y=${Math.round((arrow.top + arrow.bottom) / 2)}`);
      await ask("act?do=away");
    }
    await look("open-full-view hovered six times");
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
