// The offline overlay's pill as the real webview lays it out: on one line, centred in the overlay and
// clear of its edges, in the narrowest widget (one VPU, grid view) as in the capacity view; and the
// overlay's pulse.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { runUnderXvfb } = require("./run_program");

const MARGIN = 6; // the least room, in pixels, between the pill and the overlay's left and right edges

test("the offline pill stays on one line, centred and clear of the overlay's edges, in both widget views, and the overlay pulses", async () => {
  const { code, stdout, stderr } = await runUnderXvfb(process.env.ONDREL_BRIDGE_PROBE, [process.env.ONDREL_WIDGET_OFFLINE_PROBE]);
  assert.equal(code, 0, stderr);
  const r = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
  assert.equal(r.exception, undefined, stdout);
  for (const view of ["grid", "capacity"]) {
    const v = r.views[view];
    const seen = `${view}: ${JSON.stringify(v)}`;
    assert.ok(v?.shown, `the overlay shows without a device, ${seen}`);
    assert.equal(v.lines, 1, seen);
    assert.ok(v.pill.left - v.overlay.left >= MARGIN && v.overlay.right - v.pill.right >= MARGIN, seen);
    assert.ok(v.pill.top > v.overlay.top && v.pill.bottom < v.overlay.bottom, seen);
    const centre = (b) => (b.left + b.right) / 2;
    assert.ok(Math.abs(centre(v.pill) - centre(v.overlay)) <= 1, seen);
  }
  // Over one cycle the overlay pulses through its levels, from .78 to 1.
  assert.ok(r.motionAllowed, "the webview allows motion");
  const levels = [...new Set(r.levels)].sort();
  assert.deepEqual(levels.map((l) => l.toFixed(3)), ["0.780", "0.824", "0.868", "0.912", "0.956", "1.000"], JSON.stringify(r.levels));
});
