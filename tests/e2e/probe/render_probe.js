// Evaluated in the real page after load: draws models as the page does, measures the layout the real
// webview made of them, and between two drawings asks the test (through the host's read-only proxy,
// at the origin the probe program is given) to photograph the screen. Reports what it measured
// through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = {};
  // Two frames: the drawing is in a frame the webview has made. The test waits for it to reach the
  // screen before it photographs.
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
  };
  const shot = (name) => host.invoke("live_premier_request", { request: { url: `__FOREIGN_ORIGIN__/api/tpp/v1/shot?name=${name}`, method: "GET" } });
  const layer = { src: { type: "slot", cap: 1 }, capacity: 1, mode: "mix", region: "all" };
  const model = (vpus, screens) => {
    const st = blankState();
    st.vpus = vpus;
    st.inSlots = st.outSlots = DEF_SLOTS(vpus);
    resizeSlots(st);
    st.screens = screens.map(([id, out, n], i) => ({
      id, label: `Screen ${id}`, colorIdx: i, outs: [st.outputs[out].id], regions: [], outRegion: {},
      layers: Array.from({ length: n }, () => ({ ...layer })),
    }));
    return st;
  };
  try {
    setAppView("capacity");
    // One VPU: the panel should be centred in the matrix card and as wide as its cap allows.
    state = model(1, [[1, 0, 2]]);
    render();
    await frames();
    out.single = { matrix: box(document.getElementById("matrix")), panel: box(document.querySelector("#matrix .vpu-panel")) };

    // Two VPUs, the second screen bridged onto VPU 2: its outlines on both panels glow together.
    state = model(2, [[1, 0, 6], [2, 1, 4]]);
    render();
    await frames();
    out.outlines = [...document.querySelectorAll('#matrix g.screen-g[data-screen-g="2"] .scr-outline')].map(box);
    // The title the pointer finds at the centre of each screen badge: the hit element's own, or that
    // of its nearest ancestor with one, as the webview's tooltip looks it up.
    const titleAt = (x, y) => {
      for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
        const title = [...el.children].find((c) => c.tagName.toLowerCase() === "title");
        if (title) return title.textContent;
      }
      return null;
    };
    out.badges = [...document.querySelectorAll("#matrix g.screen-g circle")].map((circle) => {
      const r = circle.getBoundingClientRect();
      return { own: circle.querySelector("title").textContent, atCentre: titleAt(r.left + r.width / 2, r.top + r.height / 2) };
    });
    out.plain = await shot("plain");
    setScreenGlow(2);
    await frames();
    out.glow = await shot("glow");
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
