// Evaluated in the real page after load; reports every finding through smoke_report.
const FOREIGN = "__FOREIGN_ORIGIN__";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every way a page leaves for another origin, then a message from a frame that is not the app's page.
async function leaveForAnotherOrigin(host) {
  const result = {};
  const here = location.href;
  const marker = {};
  window.__probeDocument = marker;
  location.href = `${FOREIGN}/location`;
  await sleep(200);
  location.assign(`${FOREIGN}/assign`);
  await sleep(200);
  const link = document.createElement("a");
  link.href = `${FOREIGN}/link`;
  document.body.appendChild(link);
  link.click();
  await sleep(200);
  const popupLink = document.createElement("a");
  popupLink.href = `${FOREIGN}/link-blank`;
  popupLink.target = "_blank";
  document.body.appendChild(popupLink);
  popupLink.click();
  result.openReturned = window.open(`${FOREIGN}/open`) === null ? null : "a window";
  const form = document.createElement("form");
  form.method = "GET";
  form.action = `${FOREIGN}/form`;
  document.body.appendChild(form);
  form.submit();
  await sleep(800);
  result.stayed = window.__probeDocument === marker && location.href === here;

  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  const framePost = frame.contentWindow.__platformPost;
  result.framePostType = typeof framePost;
  result.pagePostType = typeof window.__platformPost;
  let frameEvent = false;
  await host.listen("probe-event", (payload) => {
    if (payload && payload.n === 9) frameEvent = true;
  });
  let frameAnswer = "no answer";
  framePost(JSON.stringify({ kind: "command", name: "probe_emit", args: { n: 9 } }), (text) => (frameAnswer = text));
  framePost(JSON.stringify({ kind: "command", name: "smoke_report", args: { ok: false, report: "a frame reached the host" } }),
    (text) => (frameAnswer = text));
  await sleep(1000);
  result.frameAnswer = frameAnswer;
  result.frameEvent = frameEvent;
  return result;
}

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
    out.event = await Promise.race([got, new Promise((r) => setTimeout(() => r("timeout"), 10000))]);
    out.zoom = await settle(host.webview.setZoom(1));
    out.startDragging = await settle(host.window.startDragging());
    out.setSize = await settle(host.window.setSize(500, 500));
    // Violation reports arrive as tasks of their own: wait for the two the steps below must cause.
    const violations = [];
    let reported;
    const bothReported = new Promise((resolve) => (reported = resolve));
    document.addEventListener("securitypolicyviolation", (e) => {
      violations.push(e.violatedDirective);
      if (violations.includes("connect-src") && violations.includes("style-src-elem")) reported();
    });
    const rogue = document.createElement("style");
    rogue.textContent = "body { margin: 17px !important; }";
    document.head.appendChild(rogue);
    out.fetchOther = await settle(fetch("http://127.0.0.1:9/api/").then((r) => r.status));
    out.fetchOwn = await settle(fetch("favicon.png").then((r) => r.status));
    await Promise.race([bothReported, new Promise((r) => setTimeout(r, 10000))]);
    out.violations = violations;
    out.styleApplied = getComputedStyle(document.body).margin;
    const probe = document.createElement("div");
    probe.setAttribute("style", "width: 123px");
    document.body.appendChild(probe);
    out.inlineStyleAttr = probe.getBoundingClientRect().width;
    out.foreign = await leaveForAnotherOrigin(host);
    out.title = document.title;
    out.innerWidth = window.innerWidth;
    out.innerHeight = window.innerHeight;
  } catch (e) {
    out.exception = String(e);
  }
  host.invoke("smoke_report", { ok: true, report: JSON.stringify(out) });
})();
