// Evaluated in the real page after load; reports every finding through smoke_report.
(async () => {
  if (window.__probeStarted) return;
  window.__probeStarted = true;
  const host = window.__PLATFORM__;
  const out = {};
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error, type: typeof error }));
  try {
    out.hasHost = typeof host?.invoke === "function";
    out.echo = await settle(host.invoke("probe_echo", { a: 1, text: "é" }));
    out.modeKeys = Object.keys(await host.invoke("window_mode_state", {}));
    out.unknown = await settle(host.invoke("no_such_command", {}));
    out.smokeBadArg = await settle(host.invoke("smoke_report", { ok: 1, report: "" }));
    const got = new Promise((resolve) => {
      host.listen("probe-event", (payload) => resolve(payload)).then((stop) => {
        out.listenStop = typeof stop;
        host.invoke("probe_emit", { n: 7 });
      });
    });
    out.event = await Promise.race([got, new Promise((r) => setTimeout(() => r("timeout"), 3000))]);
    out.zoom = await settle(host.webview.setZoom(1));
    out.startDragging = await settle(host.window.startDragging());
    out.setSize = await settle(host.window.setSize(500, 500));
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const rogue = document.createElement("style");
    rogue.textContent = "body { margin: 17px !important; }";
    document.head.appendChild(rogue);
    out.fetchOther = await settle(fetch("http://127.0.0.1:9/api/").then((r) => r.status));
    await new Promise((r) => setTimeout(r, 50));
    out.violations = violations;
    out.styleApplied = getComputedStyle(document.body).margin;
    const probe = document.createElement("div");
    probe.setAttribute("style", "width: 123px");
    document.body.appendChild(probe);
    out.inlineStyleAttr = probe.getBoundingClientRect().width;
    out.title = document.title;
    out.innerWidth = window.innerWidth;
    out.innerHeight = window.innerHeight;
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
