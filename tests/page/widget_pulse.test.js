// The offline overlay's pulse: an eased rise from .78 to 1 over 1.15 s and back, held in few steps,
// running only while the widget shows the overlay and the user allows motion.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");
const { fakeClock } = require("./fake_clock");
const { widgetHost, resizeFollowsHost } = require("./widget_fixtures");
const { rack, show } = require("./capacity_models");

const HALF = 1150; // ms from .78 to 1

// CSS's ease-in-out, cubic-bezier(.42, 0, .58, 1), at u in [0, 1].
function easeInOut(u) {
  const x = (s) => 3 * (1 - s) ** 2 * s * 0.42 + 3 * (1 - s) * s * s * 0.58 + s ** 3;
  let lo = 0, hi = 1;
  for (let i = 0; i < 50; i++) {
    const mid = (lo + hi) / 2;
    if (x(mid) < u) lo = mid;
    else hi = mid;
  }
  const s = (lo + hi) / 2;
  return 3 * (1 - s) * s * s + s ** 3;
}

// A page on a fake clock whose reduced-motion query answers `reduce` (a list of its change listeners
// is kept), connected to nothing, in the capacity view of a one-VPU model.
function pulsePage({ reduce = false } = {}) {
  const clock = fakeClock();
  const media = { matches: reduce, listeners: [] };
  const host = widgetHost();
  const page = loadPage({
    host,
    beforeParse(window) {
      clock.install(window);
      window.matchMedia = (query) => {
        assert.equal(query, "(prefers-reduced-motion: reduce)");
        return {
          get matches() { return media.matches; },
          addEventListener: (type, fn) => type === "change" && media.listeners.push(fn),
        };
      };
    },
  });
  resizeFollowsHost(host, page);
  show(page, rack(page, 1));
  page.get("setAppView")("capacity");
  const overlay = page.document.getElementById("widget-offline");
  // Every opacity the overlay is given, with the time it was given.
  const writes = [];
  new page.window.MutationObserver(() => writes.push([clock.now, overlay.style.opacity])).observe(overlay, { attributeFilter: ["style"] });
  const setReduce = (value) => {
    media.matches = value;
    for (const fn of media.listeners) fn({ matches: value });
  };
  return { page, clock, overlay, writes, setReduce };
}

async function enterWidget({ page, clock }) {
  const entering = page.get("setWidgetMode")(true);
  await clock.advance(0);
  await entering;
  assert.equal(page.get("widgetMode"), true);
}

test("the pulse follows the eased curve within half a level, in ten steps a cycle", async () => {
  const p = pulsePage();
  await enterWidget(p);
  const { clock, overlay, writes } = p;
  assert.equal(overlay.hidden, false);
  const start = writes[0][0];
  const levels = new Set();
  const cycle = 2 * HALF;
  // The cycle starts at the middle of the bottom level's hold; two cycles sampled every 5 ms.
  for (let t = 0; t < 2 * cycle; t += 5) {
    await clock.advance(start + t - clock.now);
    const phase = (((t - HALF * 0.22) % cycle) + cycle) % cycle;
    const u = phase < HALF ? phase / HALF : (cycle - phase) / HALF;
    const want = 0.78 + 0.22 * easeInOut(u);
    const shown = Number(overlay.style.opacity);
    levels.add(shown);
    assert.ok(Math.abs(shown - want) <= 0.0225, `at ${t} ms: ${shown}, the curve ${want.toFixed(3)}`);
  }
  assert.deepEqual([...levels].sort(), [0.78, 0.824, 0.868, 0.912, 0.956, 1]);
  // Only the changes are written: ten a cycle.
  const inWindow = writes.filter(([at]) => at >= start && at < start + 2 * cycle);
  assert.equal(inWindow.length, 20);
  assert.ok(inWindow.every(([, v], i) => i === 0 || v !== inWindow[i - 1][1]), JSON.stringify(inWindow));
});

// The link's status drawn as session control draws it, with every drawing of the offline state.
const drawStatus = (p, status) => p.page.window.eval(`liveLink.status = ${JSON.stringify(status)}; renderLivePremier();`);

test("the pulse runs only while the widget shows the overlay and motion is allowed, and again at the next outage", async (t) => {
  const cases = [
    {
      name: "the link becomes ready: the overlay hides and the pulse stops",
      act: (p) => drawStatus(p, "ready"),
      undo: (p) => drawStatus(p, "error"),
    },
    {
      name: "leaving widget mode stops it",
      act: async (p) => {
        const leaving = p.page.get("setWidgetMode")(false);
        await p.clock.advance(0);
        await leaving;
      },
      undo: enterWidget,
    },
    {
      name: "the user comes to prefer reduced motion",
      act: (p) => p.setReduce(true),
      undo: (p) => p.setReduce(false),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = pulsePage();
      // Offline in the full view: the overlay is up but not seen, and nothing pulses.
      assert.equal(p.overlay.hidden, false);
      await p.clock.advance(3000);
      assert.deepEqual(p.writes, []);
      await enterWidget(p);
      await p.clock.advance(1000);
      assert.ok(p.writes.length >= 2, JSON.stringify(p.writes));
      await c.act(p);
      await p.clock.advance(0);
      assert.equal(p.overlay.style.opacity, "", "the stylesheet's opacity is back");
      const seen = p.writes.length;
      await p.clock.advance(5000);
      assert.equal(p.writes.length, seen, "no step after it stopped");
      assert.deepEqual(p.clock.armed().filter((ms) => ms <= 2300), [], "no pulse timer is left armed");

      await c.undo(p);
      assert.equal(p.overlay.hidden, false);
      await p.clock.advance(HALF);
      assert.deepEqual(p.writes.slice(seen).map(([, v]) => v), ["0.78", "0.824", "0.868", "0.912", "0.956", "1"],
        "the next outage pulses from the start");
    });
  }

  await t.test("each drawing of the offline state while it pulses keeps the one timer chain", async () => {
    const p = pulsePage();
    await enterWidget(p);
    await p.clock.advance(300);
    const armed = p.clock.armed().length;
    for (let i = 0; i < 5; i++) {
      drawStatus(p, "error");
      p.page.get("render")();
      await p.clock.advance(50);
    }
    await p.clock.advance(200);  // past the window's repaint after the last drawing
    assert.equal(p.clock.armed().length, armed, JSON.stringify(p.clock.armed()));
    const from = p.writes.length;
    await p.clock.advance(2 * HALF);
    assert.equal(p.writes.length - from, 10, "ten steps a cycle");
  });

  await t.test("with reduced motion the overlay holds still, and pulses once motion is allowed", async () => {
    const p = pulsePage({ reduce: true });
    await enterWidget(p);
    assert.equal(p.overlay.hidden, false);
    await p.clock.advance(5000);
    assert.deepEqual(p.writes, []);
    p.setReduce(false);
    await p.clock.advance(HALF);
    assert.deepEqual(p.writes.map(([, v]) => v), ["0.78", "0.824", "0.868", "0.912", "0.956", "1"]);
  });
});
