
// Ondrel's self-test. The host evaluates this text in the page at every page-load notification; the
// once-guard keeps it to one run per document. It drives the real page against the device at
// 127.0.0.1:3000, probes the engine with models whose results are known exactly, checks the views,
// the live synchronisation and widget mode, and reports one verdict through smoke_report.
(() => {
  if (window.__ONDREL_SMOKE_STARTED__) return;
  window.__ONDREL_SMOKE_STARTED__ = true;

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // How long a wait for something to happen may take: far beyond what a healthy program needs even
  // on a loaded machine, so that running out of it means the program did not do it.
  const SETTLE_MS = 10000;
  // Re-checks a condition (it may answer a promise) until it holds or timeout ms have passed, and
  // answers whether it held. The check that follows judges what it then finds, as before.
  const until = async (holds, timeout = SETTLE_MS) => {
    const deadline = performance.now() + timeout;
    for (;;) {
      if (await holds()) return true;
      if (performance.now() >= deadline) return false;
      await wait(50);
    }
  };
  const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;
  const innerSize = () => ({ width: window.innerWidth, height: window.innerHeight });
  const within = (size, expected, tolerance) =>
    near(size.width, expected.width, tolerance) && near(size.height, expected.height, tolerance);
  const byId = (id) => document.getElementById(id);
  const shown = (el) => !!el && !el.hidden;
  const errorText = (error) => (error && error.message ? error.message : String(error));

  // The host also evaluates this as the document starts loading: start once the page's own script
  // has run, which installs the zoom keys' listener and defines every name the run uses.
  until(() => document.readyState !== "loading", 30000).then(run);

  function run() {
    const invoke = window.__PLATFORM__.invoke;
    const started = performance.now();
    let finished = false;
    const finish = (ok, report) => {
      if (finished) return;
      finished = true;
      invoke("smoke_report", { ok, report: String(report) });
    };
    const modifier = /mac/i.test(navigator.platform) ? "metaKey" : "ctrlKey";
    const zoomKey = (key) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key, [modifier]: true, bubbles: true, cancelable: true }));

    const r = { zoom: {} };
    let poll = null;

    // Every condition is recorded by its group (the report member it decides) and its own name, so
    // that a failing report says exactly which conditions failed rather than only which group. A
    // group holds when each of its conditions holds and each group it builds on holds; only
    // conditions are named, since a group it builds on has named its own.
    const failedChecks = [];
    const check = (group, conditions, builtOn = []) => {
      const failed = Object.keys(conditions).filter((name) => !conditions[name]);
      for (const name of failed) failedChecks.push(`${group}.${name}`);
      return failed.length === 0 && builtOn.every(Boolean);
    };

    (async () => {
      try {
        // Zoom keys.
        r.zoom.baseWidth = window.innerWidth;
        zoomKey("=");
        await until(() => window.innerWidth < r.zoom.baseWidth);
        r.zoom.zoomedWidth = window.innerWidth;
        zoomKey("0");
        await until(() => near(window.innerWidth, r.zoom.baseWidth, 1));
        r.zoom.resetWidth = window.innerWidth;
        r.zoom.ready = check("zoom.ready", {
          zoomedIn: r.zoom.zoomedWidth < r.zoom.baseWidth,
          reset: near(r.zoom.resetWidth, r.zoom.baseWidth, 1),
        });

        // Connect.
        byId("lp-address").value = "127.0.0.1:3000";
        connectLivePremier();

        // Readiness poll.
        let checking = false;
        poll = setInterval(() => {
          try {
            if (checking) return;
            const socket = liveLink.socket;
            r.socketReady = !!socket && socket.readyState === 1;
            r.nativeSocketReady = !!socket && socket.native === true;
            if (liveLink.built && liveLink.status === "ready" && !liveLink.busy && r.socketReady) {
              clearInterval(poll);
              checking = true;
              checks().catch((error) => finish(false, `Self-test failed during its checks: ${errorText(error)}`));
            } else if (liveLink.status === "error" && !liveLink.busy) {
              clearInterval(poll);
              finish(false, liveLink.message);
            } else if (performance.now() - started > 90000) {
              clearInterval(poll);
              finish(false, "Timed out waiting for LivePremier REST and WebSocket.");
            }
          } catch (error) {
            clearInterval(poll);
            finish(false, errorText(error));
          }
        }, 250);
      } catch (error) {
        if (poll) clearInterval(poll);
        finish(false, errorText(error));
      }
    })();

    async function checks() {
      engineProbes();
      viewChecks();
      await syncChecks();
      await widgetChecks();
      await leaveChecks();
      verdict();
    }

    // ---- Engine probes --------------------------------------------------------------------------
    function engineProbes() {
      r.rotationMathReady = rotationProbe();
      r.bridgeMathReady = bridgeProbe();
      r.screenIdentityReady = identityProbe();
      r.cutFillMathReady = cutFillProbe();
      r.regionMathReady = regionProbe();
    }

    function rotationProbe() {
      const st = blankState();
      const out = st.outputs[0];
      out.cap = 2;
      out.fmt = fmtOfCap(2);
      out.rotationEnabled = true;
      out.rotation = "90_DEGREE";
      out.outputGroup = "1X1";
      const disabled = rotationDisabledPlugs(st);
      const unavailable = unavailablePlugs(st);
      const unassigned = unassignedOutputs(st);
      const layout = computeLayout(st);
      const second = st.outputs[1];
      return check("rotationMathReady", {
        plugReserved: disabled.get(1) === 0,
        plugUnavailable: unavailable.get(1)?.kind === "rotation",
        secondOutputAssignable: !unassigned.some((o) => o === second || o.id === second.id),
        demandLinks: layout.demandLinks === 0,
        demandCells: layout.demandCells === 0,
        problems: layout.problems.length === 0,
      });
    }

    function probeLayers(n) {
      const layers = [];
      for (let i = 0; i < n; i++) layers.push({ src: { type: "slot", cap: 1 }, capacity: 1, mode: "mix", region: "all" });
      return layers;
    }

    function bridgeProbe() {
      const st = blankState();
      st.vpus = 2;
      st.inSlots = DEF_SLOTS(2);
      st.outSlots = DEF_SLOTS(2);
      resizeSlots(st);
      st.screens = [
        { id: 9201, label: "Six Rows", colorIdx: 0, outs: [st.outputs[0].id], regions: [], outRegion: {}, layers: probeLayers(6) },
        { id: 9202, label: "Four Rows", colorIdx: 1, outs: [st.outputs[1].id], regions: [], outRegion: {}, layers: probeLayers(4) },
      ];
      const L = computeLayout(st);
      const P = L.placed.find((p) => p.s.id === 9202);
      const cells = usedCellsByVpu(L);
      const pieces = [];
      if (P) for (const strip of stripsOf(P)) pieces.push(...segPieces(P, { c: strip.c, w: strip.w, r: strip.r, h: strip.h }));
      const segs = P ? P.segs : [];
      r.bridgeProbe = { segments: segs, cellsByVpu: cells, rowCursor: L.rowCursor, problems: L.problems };
      const seg = (s, c0, r0, hH) => !!s && s.c0 === c0 && s.r0 === r0 && s.hH === hH;
      const kinds = (kind) => L.linkSegs.filter((s) => s.kind === kind).length;
      return check("bridgeMathReady", {
        problems: L.problems.length === 0,
        demandLinks: L.demandLinks === 2,
        demandCells: L.demandCells === 10,
        rowCursorVpu0: L.rowCursor[0] === 16,
        rowCursorVpu1: L.rowCursor[1] === 4,
        segmentCount: segs.length === 2,
        firstSegment: seg(segs[0], 1, 12, 4),
        secondSegment: seg(segs[1], 8, 0, 4),
        firstSegmentPieces: pieces.filter((p) => p.seg === 0).length === 2,
        secondSegmentPieces: pieces.filter((p) => p.seg === 1).length === 2,
        cellsVpu0: cells[0] === 8,
        cellsVpu1: cells[1] === 2,
        pgmLinks: kinds("pgm") === 2,
        coreLinks: kinds("core") === 1,
      });
    }

    function probeSnapshot(parts) {
      return {
        hardware: { model: "AQL RS1", vpuCount: 1 },
        system: { type: "AQL RS1" },
        auxiliaryScreens: [],
        ...parts,
      };
    }

    function identityProbe() {
      const screen = (id) => ({ id, isEnabled: true, outputCount: 1, layers: [{ id: 1, capacity: 1, mixing: true }] });
      const B = buildLiveState(
        probeSnapshot({
          inputs: [{ id: 1, isEnabled: true, capacity: 1 }],
          outputs: [
            { id: 1, capacity: 1, destination: { type: "screen", id: 1 } },
            { id: 2, capacity: 1, destination: { type: "screen", id: 3 } },
          ],
          screens: [screen(1), screen(3)],
        }),
      );
      const L = computeLayout(B.state);
      const reversed = clone(B.state);
      reversed.screens.reverse();
      const R = computeLayout(reversed);
      const tags = B.state.screens.map((s) => s.tag);
      const placedTags = L.placed.map((p) => p.tag);
      const reorderedTags = R.placed.map((p) => p.tag);
      r.screenIdentityProbe = { tags, placed: placedTags, reordered: reorderedTags };
      return check("screenIdentityReady", {
        problems: B.problems.length === 0,
        layoutProblems: L.problems.length === 0,
        screenCount: B.state.screens.length === 2,
        tags: tags.join(",") === "S1,S3",
        placedTags: placedTags.join(",") === "S1,S3",
        secondScreenName: screenName(B.state, B.state.screens[1]?.id) === "S3",
        reorderedProblems: R.problems.length === 0,
        reorderedTags: reorderedTags.join(",") === "S3,S1",
      });
    }

    function cutFillProbe() {
      const st = blankState();
      const split = () => ({ src: { type: "slot", cap: 1 }, capacity: 1, mode: "split", region: "all" });
      const screen = { id: 9001, label: "Cut Fill Probe", colorIdx: 0, outs: [st.outputs[0].id], regions: [], outRegion: {}, layers: [split(), split()] };
      st.screens = [screen];
      const d1 = screenDims(st, screen);
      screen.layers[0].cutFill = true;
      // The layer's own height, and the cells of the whole screen it now takes.
      const d2 = screenDims(st, screen);
      screen.layers = [{ src: { type: "slot", cap: 2 }, capacity: 2, mode: "mix", cutFill: true, region: "all" }];
      const d3 = screenDims(st, screen);
      screen.layers = [{ src: { type: "slot", cap: 4 }, capacity: 4, mode: "mix", cutFill: true, region: "all" }];
      const L4 = computeLayout(st);
      const B = buildLiveState(
        probeSnapshot({
          inputs: [{ id: 1, isEnabled: true, capacity: 1 }],
          outputs: [{ id: 1, capacity: 1, destination: { type: "screen", id: 1 } }],
          screens: [{ id: 1, isEnabled: true, outputCount: 1, layers: [{ id: 1, capacity: 1, canUseMask: true, mixing: false }] }],
        }),
      );
      return check("cutFillMathReady", {
        splitCells: d1.cells === 1,
        cutFillRows: d2.layers[0].rows === 2,
        cutFillCells: d2.cells === 2,
        mixRows: d3.layers[0].rows === 8,
        mixCells: d3.cells === 4,
        capacity4Refused: L4.problems.some((p) => p.includes("Capacity 4 MIXING layer with Cut & Fill")),
        importedCutFill: B.state.screens[0]?.layers[0]?.cutFill === true,
        importedStats: B.stats.cutFillLayers === 1,
      });
    }

    function regionProbe() {
      const st = blankState();
      const ids = st.outputs.slice(0, 4).map((o) => o.id);
      const mixLayer = (extra) => ({ src: { type: "slot", cap: 2 }, capacity: 2, mode: "mix", ...extra });
      const M = {
        id: 9101,
        label: "Region Probe",
        colorIdx: 0,
        outs: ids,
        regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
        outRegion: { [ids[0]]: 1, [ids[1]]: 2, [ids[2]]: 1, [ids[3]]: 2 },
        layers: [mixLayer({ region: "all" }), mixLayer({ regions: [1] })],
      };
      st.screens = [M];
      const D = screenDims(st, M);
      const L = computeLayout(st);

      const I = buildLiveState(
        probeSnapshot({
          inputs: [{ id: 1, isEnabled: true, capacity: 1 }],
          outputs: ["1", "2", "1", "2"].map((region, i) => ({
            id: i + 1,
            capacity: 1,
            destination: { type: "screen", id: 1 },
            region,
          })),
          screens: [
            {
              id: 1,
              isEnabled: true,
              outputCount: 4,
              regions: ["1", "2"],
              layers: [
                { id: 1, capacity: 2, mixing: true, regions: ["1", "2"] },
                { id: 2, capacity: 2, mixing: true, regions: ["1"] },
              ],
            },
          ],
        }),
      );
      const IS = I.state.screens[0];
      const DI = IS ? screenDims(I.state, IS) : null;

      const Z = buildLiveState(
        probeSnapshot({
          inputs: [{ id: 1, isEnabled: true, capacity: 2 }],
          outputs: [{ id: 1, capacity: 1, destination: { type: "screen", id: 1 }, region: "1" }],
          screens: [
            { id: 1, isEnabled: true, outputCount: 1, regions: ["1", "2"], layers: [{ id: 1, capacity: 2, mixing: true, regions: ["2"] }] },
          ],
        }),
      );
      const ZS = Z.state.screens[0];
      const DZ = ZS ? screenDims(Z.state, ZS) : null;
      const LZ = computeLayout(Z.state);
      const zIds = DZ ? DZ.layers[0].regionIds : [];
      return check("regionMathReady", {
        manualCells: D.cells === 12,
        manualHeight: D.h === 8,
        manualRegionCount: D.regions.length === 2,
        manualFirstRegionWidth: D.regions[0]?.w === 2,
        manualFirstRegionSpans: D.regions[0]?.spans.length === 2,
        manualFirstLayerRegions: D.layers[0]?.regionIds.length === 2,
        manualSecondLayerRegions: D.layers[1]?.regionIds.length === 1,
        manualProblems: L.problems.length === 0,
        importedProblems: I.problems.length === 0,
        importedScreen: !!IS,
        importedRegionCount: IS?.regions.length === 2,
        importedCells: DI?.cells === 12,
        importedFirstRegionSpans: DI?.regions[0]?.spans.length === 2,
        importedFirstLayerRegions: DI?.layers[0]?.regionIds.length === 2,
        importedSecondLayerRegions: DI?.layers[1]?.regionIds.length === 1,
        dormantProblems: Z.problems.length === 0,
        dormantLayoutProblems: LZ.problems.length === 0,
        dormantScreen: !!DZ,
        dormantRegionCount: DZ?.regions.length === 2,
        dormantRegionWidth: DZ?.regions[1]?.w === 0,
        dormantRegionHeight: DZ?.regions[1]?.hR > 0,
        dormantLayerRegion: zIds.length === 1 && zIds[0] === 2,
        dormantHeight: DZ?.h === 0,
        dormantCells: DZ?.cells === 0,
        dormantDemandLinks: LZ.demandLinks === 1,
        dormantDemandCells: LZ.demandCells === 0,
      });
    }

    // ---- View checks ----------------------------------------------------------------------------
    function viewChecks() {
      r.capacityVisible = check("capacityVisible", {
        appView: appView === "capacity",
        capacityShown: shown(byId("capacity-screen")),
        connectionHidden: !shown(byId("connection-screen")),
      });
      const absent = (selector) => !document.querySelector(selector);
      r.manualControlsGone = check("manualControlsGone", {
        inputs: absent('[data-open="inputs"]'),
        outputs: absent('[data-open="outputs"]'),
        aux: absent('[data-open="aux"]'),
        screens: absent('[data-open="screens"]'),
        reset: absent('[data-act="reset"]'),
      });
      const stats = byId("stats");
      const head = document.querySelector(".capacity-head");
      r.statsInline = check("statsInline", {
        stats: !!stats,
        capacityHead: !!head,
        sameParent: !!stats && !!head && stats.parentElement === head.parentElement,
      });
      r.statsTiles = stats ? [...stats.children].filter((el) => el.classList.contains("stat")).length : 0;
    }

    // ---- Sync checks ----------------------------------------------------------------------------
    // On the monotonic clock, so that a step of the wall clock meanwhile neither hides the read nor
    // stretches its time.
    async function timedRead(start) {
      const before = liveLink.lastReadMonoAt;
      const t0 = performance.now();
      const left = () => 12000 - (performance.now() - t0);
      start();
      await until(() => liveLink.lastReadMonoAt > before, left());
      await until(() => !liveLink.busy, left());
      const ms = Math.round(performance.now() - t0);
      return { ready: liveLink.lastReadMonoAt > before && ms < 12000, ms };
    }

    let layout = null;

    async function syncChecks() {
      const event = await timedRead(() => scheduleLiveRefresh());
      const recovery = await timedRead(() => {
        invalidateLiveDeviceCache();
        scheduleLiveRefresh(true);
      });
      layout = computeLayout(state);
      r.sync = {
        ready: check("sync.ready", {
          eventRead: event.ready,
          recoveryRead: recovery.ready,
          nativeSocket: r.nativeSocketReady === true,
          reconcile: !!liveLink.reconcile,
          heartbeat: !!liveLink.heartbeat,
          socketSeen: liveLink.socketSeenAt > 0,
          lastRead: liveLink.lastReadAt > 0,
          eventCadence: LIVE_EVENT_SYNC_MS === 100,
          eventRetry: LIVE_EVENT_RETRY_MS === 180,
          eventRetryLimit: LIVE_EVENT_RETRY_LIMIT === 2,
          reconciliation: LIVE_RECONCILE_MS === 5000,
        }),
        eventCadenceMs: LIVE_EVENT_SYNC_MS,
        eventRetryMs: LIVE_EVENT_RETRY_MS,
        eventRetryLimit: LIVE_EVENT_RETRY_LIMIT,
        eventRoundTripMs: event.ms,
        reconciliationMs: LIVE_RECONCILE_MS,
        recoveryRoundTripMs: recovery.ms,
        socketStaleMs: LIVE_SOCKET_STALE_MS,
      };
    }

    // ---- Widget checks --------------------------------------------------------------------------
    const w = {};

    // What is measured in the widget is measured once its window has settled: the window's fresh
    // repaint narrows the view by a pixel on each side for a moment, and the card is fitted to the
    // window's size a frame after it changes. A wait for it that runs out fails widget.ready.settled:
    // a widget that never settles is a fault of its own, whatever is measured after the wait.
    const settledWhen = async (holds) => {
      if (!(await until(holds))) w.unsettled = true;
    };
    const settled = () => settledWhen(() => widgetSettled());

    // The page's own wait for the viewport gives up after 900 ms, and on a loaded machine the window
    // can take longer: wait for the size itself, and for the window to settle at it.
    const settleViewport = (size) => settledWhen(() => within(innerSize(), size, 2) && widgetSettled());

    // Waits until the host reports the window decorated as asked and the viewport has its size, and
    // answers the host's last report.
    async function windowBecomes(decorated, sized) {
      let report = null;
      await until(async () => {
        report = await invoke("window_mode_state", {});
        return report.decorated === decorated && sized();
      });
      return report;
    }
    const widgetWindow = (E) => windowBecomes(false, () => within(innerSize(), E, 2));
    const mainWindow = () => windowBecomes(true, () => window.innerWidth >= 900);

    async function widgetChecks() {
      const E = widgetWindowSize("grid", state.vpus);
      await setWidgetMode(true);
      const W1 = await widgetWindow(E);
      w.nativeWidgetWindow = W1;

      await settled();
      w.size = innerSize();
      w.sizes1to4 = [1, 2, 3, 4].map((v) => widgetWindowSize("grid", v));
      w.scaling = check("widget.scaling", {
        widths: w.sizes1to4.map((s) => s.width).join(",") === "200,353,506,659",
        heights: w.sizes1to4.every((s) => s.height === 190),
        size: within(w.size, E, 2),
      });

      const lockedWidth = window.innerWidth;
      zoomKey("=");
      await wait(300);
      await settled();
      w.zoomLocked = check("widget.zoomLocked", { width: near(window.innerWidth, lockedWidth, 1) });

      const directions = [...document.querySelectorAll("[data-widget-resize]")]
        .map((el) => el.getAttribute("data-widget-resize"))
        .join(",");
      const T = { width: Math.min(800, E.width + 61), height: 240 };
      w.resizedSize = T;
      await invoke("resize_widget", T);
      await settleViewport(T);
      const card = document.querySelector(".widget-card");
      const R = card ? card.getBoundingClientRect() : { width: NaN, height: NaN };
      const fit = Math.min(2, (T.width - 12) / (E.width - 12), (T.height - 12) / 178);
      const inner = innerSize();
      w.boundaryResize = check("widget.boundaryResize", {
        resizable: W1.resizable === true,
        directions: directions === "North,NorthEast,East,SouthEast,South,SouthWest,West,NorthWest",
        resizeDrag: typeof requestWidgetResize === "function" && String(requestWidgetResize).includes("startResizeDragging"),
        size: within(inner, T, 2),
        cardWidth: near(R.width, (E.width - 12) * fit, 2),
        cardFitsWidth: R.width <= inner.width,
        cardFitsHeight: R.height <= inner.height,
      });

      await invoke("resize_widget", E);
      await settleViewport(E);

      const vpus = byId("widget-vpus");
      const cards = vpus ? [...vpus.children].filter((el) => el.classList.contains("widget-vpu")) : [];
      w.cards = cards.length;
      const last = cards[cards.length - 1];
      const shell = byId("widget-shell");
      const rail = shell ? shell.querySelector(".widget-rail") : null;
      w.controlsIntegrated = check("widget.controlsIntegrated", {
        lastCard: !!last,
        rail: !!rail,
        exitInRail: !!rail?.querySelector('[data-act="widget-exit"]'),
        previousInRail: !!rail?.querySelector('[data-act="widget-view-prev"]'),
        nextInRail: !!rail?.querySelector('[data-act="widget-view-next"]'),
        railRightOfCards: !!last && !!rail && rail.getBoundingClientRect().left >= last.getBoundingClientRect().right,
        noExitOnCard: !last?.querySelector('[data-act="widget-exit"]'),
        noLiveBadge: !document.querySelector(".widget-live"),
      });

      const cardStyle = last ? getComputedStyle(last) : null;
      const glassStyle = last ? getComputedStyle(last, "::after") : null;
      const railStyle = rail ? getComputedStyle(rail) : null;
      w.glassCards = check("widget.glassCards", {
        noMeter: !document.querySelector(".widget-meter"),
        cardRadius: !!cardStyle && parseFloat(cardStyle.borderTopLeftRadius) > 0,
        cardBackground: !!cardStyle && cardStyle.backgroundImage !== "none",
      });
      w.doubleGlass = check("widget.doubleGlass", {
        glassBackground: !!glassStyle && glassStyle.backgroundImage !== "none",
        glassTop: !!glassStyle && parseFloat(glassStyle.top) > 0,
      });
      w.backdropSlabGone = check("widget.backdropSlabGone", {
        cardShadow: !!cardStyle && !cardStyle.boxShadow.includes("40px"),
        railShadow: !!railStyle && !railStyle.boxShadow.includes("38px"),
      });

      const faces = [...document.querySelectorAll(".widget-allocation-face")];
      const outlines = [...document.querySelectorAll(".widget-screen-outline")];
      const faceFill = /^rgba\(\d+,\d+,\d+,(0\.24|0\.42)\)$/;
      const hasRegion = layout.placed.some((p) => (p.regions || []).some((g) => g.w > 0 && g.hR > 0));
      w.regionPaint = check("widget.regionPaint", {
        faces: layout.demandCells === 0 ? faces.length === 0 : faces.length > 0,
        outlines: layout.demandCells === 0 || outlines.length > 0,
        faceFills: faces.every((f) => faceFill.test(f.getAttribute("fill") || "")),
        outlineStrokes: outlines.every((o) => ACCENTS.includes(o.getAttribute("stroke"))),
        noFilter: !document.querySelector(".widget-map filter"),
        noShine: !document.querySelector(".widget-allocation-shine"),
        regionOutline: !hasRegion || !!document.querySelector(".widget-region-outline"),
      });

      w.draggable = check("widget.draggable", {
        dragCall: typeof requestWidgetDrag === "function" && String(requestWidgetDrag).includes("start_widget_drag"),
      });

      await setWidgetView("capacity");
      await settleViewport(widgetWindowSize("capacity", state.vpus));
      w.capacitySize = innerSize();
      w.viewSizing = check("widget.viewSizing", {
        capacitySize: within(w.capacitySize, widgetWindowSize("capacity", state.vpus), 2),
      });
      capacityChecks();

      const status = liveLink.status;
      liveLink.status = "error";
      renderWidget(layout);
      const widgetCard = document.querySelector(".widget-card");
      const offline = byId("widget-offline");
      w.offlineState = check("widget.offlineState", {
        offlineCard: !!widgetCard && widgetCard.classList.contains("offline"),
        offlineShown: shown(offline),
        offlineText: !!offline && offline.textContent.includes("Connection offline"),
      });
      liveLink.status = status;
      renderWidget(layout);

      await setWidgetView("grid");
      await Promise.all(["capacity", "grid", "capacity", "grid", "capacity", "grid"].map((v) => setWidgetView(v)));
      await settleViewport(E);
      w.settledSize = innerSize();
      const settledCards = vpus ? [...vpus.children].filter((el) => el.classList.contains("widget-vpu")) : [];
      // Each card's box, head and map; null for a card that lacks its head or map.
      const boxes = settledCards.map((c) => {
        const head = c.querySelector(".widget-vpu-head");
        const map = c.querySelector(".widget-map");
        if (!head || !map) return null;
        return { card: c.getBoundingClientRect(), head: head.getBoundingClientRect(), map: map.getBoundingClientRect() };
      });
      const everyBox = (holds) => boxes.every((b) => !b || holds(b));
      w.alignment = check("widget.alignment", {
        cards: settledCards.length > 0,
        headsAndMaps: boxes.every(Boolean),
        cardHeight: everyBox((b) => near(b.card.height, 178, 1)),
        squareMap: everyBox((b) => near(b.map.width, b.map.height, 1)),
        mapHeight: everyBox((b) => near(b.map.height, 129, 1)),
        mapBelowHead: everyBox((b) => near(b.map.top - b.head.bottom, 6, 1)),
        settledSize: within(w.settledSize, E, 2),
      });

      w.ready = check(
        "widget.ready",
        {
          widgetMode: widgetMode === true,
          settled: !w.unsettled,
          shellShown: shown(shell),
          bodyClass: document.body.classList.contains("widget-mode"),
          cardPerVpu: w.cards === state.vpus,
          windowResizable: W1.resizable === true,
          windowUndecorated: W1.decorated === false,
        },
        [
          w.controlsIntegrated,
          w.draggable,
          w.glassCards,
          w.doubleGlass,
          w.backdropSlabGone,
          w.regionPaint,
          w.capacityView,
          w.offlineState,
          w.scaling,
          w.viewSizing,
          w.alignment,
          w.zoomLocked,
          w.boundaryResize,
        ],
      );
    }

    function capacityChecks() {
      const budget = widgetOutputBudget();
      const meter = (id, expected) => {
        const el = byId(id);
        const fills = el ? [...el.querySelectorAll(".widget-meter-fill")] : [];
        const width = el ? el.getBoundingClientRect().width : 0;
        const logical = fills.reduce((sum, f) => sum + Number(f.getAttribute("width")), 0) / 1000;
        const pixels = width > 0 ? fills.reduce((sum, f) => sum + f.getBoundingClientRect().width, 0) / width : 0;
        return { el, fills, logical, pixels, expected };
      };
      const outputs = meter("widget-output-meter", (budget.program + budget.aux) / budget.total);
      const layers = meter("widget-layer-meter", layout.demandCells / layout.totalCells);
      const orange = (c) => String(c || "").toLowerCase() === "#ea580c";
      const outAux = outputs.el ? outputs.el.querySelector(".out-aux") : null;
      w.auxOrangeOnly = check("widget.auxOrangeOnly", {
        accents: !ACCENTS.some(orange),
        layerFills: !layers.fills.some((f) => orange(f.getAttribute("fill"))),
        outputAux: !outAux || orange(outAux.getAttribute("fill")),
      });
      const hex = /^#[0-9a-fA-F]{6}$/;
      const meterChecks = (name, m) => ({
        [`${name}Fills`]: m.expected === 0 ? m.fills.length === 0 : m.fills.length > 0,
        [`${name}Colours`]: m.fills.every((f) => hex.test(f.getAttribute("fill") || "")),
        [`${name}Logical`]: near(m.logical, m.expected, 0.001),
        [`${name}Pixels`]: near(m.pixels, m.expected, 0.01),
      });
      const chips = [...document.querySelectorAll(".widget-screen-chip")];
      w.capacityPaint = check(
        "widget.capacityPaint",
        {
          ...meterChecks("outputMeter", outputs),
          ...meterChecks("layerMeter", layers),
          chipColours: chips.every((c) => getComputedStyle(c).backgroundColor !== "rgba(0, 0, 0, 0)"),
        },
        [w.auxOrangeOnly],
      );
      const rows = [...document.querySelectorAll(".widget-resource-row")];
      const second = rows.find((row) => row.parentElement && row.parentElement.children[1] === row);
      const track = document.querySelector(".widget-resource-track");
      w.capacityView = check(
        "widget.capacityView",
        {
          widgetView: widgetView === "capacity",
          overviewShown: shown(byId("widget-overview")),
          gridHidden: !shown(byId("widget-vpus")),
          resourceRows: rows.length === 2,
          screenChips: chips.length === state.screens.length + auxScreens(state).length,
          outputsRow: !!rows[0] && rows[0].textContent.includes("OUTPUTS"),
          layersRow: !!second && second.textContent.includes("LAYERS"),
          freeLabel: !!track && (track.getAttribute("aria-label") || "").includes(`${budget.free} free`),
        },
        [w.capacityPaint],
      );
    }

    // ---- Leaving widget mode --------------------------------------------------------------------
    async function leaveChecks() {
      await setWidgetMode(false);
      const W2 = await mainWindow();
      w.nativeMainWindow = W2;
      r.widgetRestored = check("widget.restored", {
        widgetMode: widgetMode === false,
        shellHidden: !shown(byId("widget-shell")),
        bodyClass: !document.body.classList.contains("widget-mode"),
        width: window.innerWidth >= 900,
        windowResizable: W2.resizable === true,
        windowDecorated: W2.decorated === true,
      });

      await setWidgetMode(true);
      const W3 = await widgetWindow(widgetWindowSize("grid", state.vpus));
      await setWidgetMode(false);
      const W4 = await mainWindow();
      w.repeatedWidgetWindow = W3;
      w.repeatedMainWindow = W4;
      r.widgetRepeatRestoreReady = check("widget.repeatRestore", {
        widgetMode: widgetMode === false,
        width: window.innerWidth >= 900,
        widgetWindowResizable: W3.resizable === true,
        widgetWindowUndecorated: W3.decorated === false,
        mainWindowResizable: W4.resizable === true,
        mainWindowDecorated: W4.decorated === true,
      });
    }

    // ---- Verdict --------------------------------------------------------------------------------
    function verdict() {
      const ok = check("verdict", { statsTiles: r.statsTiles === 6, layoutProblems: layout.problems.length === 0 }, [
        r.capacityVisible,
        r.manualControlsGone,
        r.statsInline,
        r.rotationMathReady,
        r.bridgeMathReady,
        r.screenIdentityReady,
        r.cutFillMathReady,
        r.regionMathReady,
        r.zoom.ready,
        r.sync.ready,
        w.ready,
        r.widgetRestored,
        r.widgetRepeatRestoreReady,
      ]);
      const built = liveLink.built || {};
      const report = {
        runtime: byId("lp-origin")?.textContent,
        // Only in a failing report, which then names each condition that did not hold.
        failedChecks: failedChecks.length > 0 ? failedChecks : undefined,
        status: liveLink.status,
        socketReady: r.socketReady,
        nativeSocketReady: r.nativeSocketReady,
        view: appView,
        capacityVisible: r.capacityVisible,
        manualControlsGone: r.manualControlsGone,
        statsInline: r.statsInline,
        statsTiles: r.statsTiles,
        zoom: { ready: r.zoom.ready, baseWidth: r.zoom.baseWidth, zoomedWidth: r.zoom.zoomedWidth, resetWidth: r.zoom.resetWidth },
        sync: r.sync,
        widget: {
          ready: w.ready,
          restored: r.widgetRestored,
          repeatRestore: r.widgetRepeatRestoreReady,
          zoomLocked: w.zoomLocked,
          boundaryResize: w.boundaryResize,
          nativeWidgetWindow: w.nativeWidgetWindow,
          nativeMainWindow: w.nativeMainWindow,
          repeatedWidgetWindow: w.repeatedWidgetWindow,
          repeatedMainWindow: w.repeatedMainWindow,
          cards: w.cards,
          controlsIntegrated: w.controlsIntegrated,
          draggable: w.draggable,
          glassCards: w.glassCards,
          doubleGlass: w.doubleGlass,
          backdropSlabGone: w.backdropSlabGone,
          regionPaint: w.regionPaint,
          capacityView: w.capacityView,
          capacityPaint: w.capacityPaint,
          auxOrangeOnly: w.auxOrangeOnly,
          offlineState: w.offlineState,
          scaling: w.scaling,
          viewSizing: w.viewSizing,
          alignment: w.alignment,
          sizes1to4: w.sizes1to4,
          size: w.size,
          resizedSize: w.resizedSize,
          capacitySize: w.capacitySize,
          settledSize: w.settledSize,
        },
        stats: built.stats,
        warnings: built.warnings,
        problems: built.problems,
        layerCounts: state.screens.map((s) => s.layers.length),
        demandLinks: layout.demandLinks,
        demandCells: layout.demandCells,
        rotationMathReady: r.rotationMathReady,
        bridgeMathReady: r.bridgeMathReady,
        bridgeProbe: r.bridgeProbe,
        screenIdentityReady: r.screenIdentityReady,
        screenIdentityProbe: r.screenIdentityProbe,
        cutFillMathReady: r.cutFillMathReady,
        regionMathReady: r.regionMathReady,
        layoutProblems: layout.problems,
      };
      finish(ok, JSON.stringify(report));
    }
  }
})();
