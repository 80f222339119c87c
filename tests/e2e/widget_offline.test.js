// The offline overlay's pill as the real webview lays it out: on one line, centred in the overlay and
// clear of its edges, in the narrowest widget (one VPU, grid view) as in the capacity view; the
// overlay's pulse; and, on screen under a compositor, the overlay's corners.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { until, sleep } = require("./until");
const { WRITE_DISPLAY_SH, displayEnv, xdotool, photograph, programWindow } = require("./x_display");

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

// The offline card on screen under a compositor: at its corners, once the pulse has repainted it many
// times, nothing much darker than both its orange and the desktop around it. The rim of the dark
// card beneath, when it shows there, is a dark grey-blue 60 and more luminance levels below both.
const DARKER = 32;
const CORNER = 20; // the side of the square looked at on each corner of the overlay: its 16 px radius and more
const WIDTH = 1920; // the screen run_program gives Xvfb
const STEP = { timeoutMs: 8000, everyMs: 100 }; // well within the host's 60 s for the probe's request
const pixel = (rgb, x, y) => {
  const i = (y * WIDTH + x) * 3;
  return [rgb[i], rgb[i + 1], rgb[i + 2]];
};
const luminance = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;

// The overlay's corners (client box) over one cycle of the pulse: in the square on each corner,
// grown by 2 px for the edges' smoothing, the pixels much darker than both the desktop beside the
// window and the orange just inside the overlay's side edges, in any of the photographs.
async function darkCorners(env, box) {
  let win = null, rgb = null, desktop = null;
  // A compositor's desktop shows only once it runs.
  await until(async () => {
    win = await programWindow(env);
    rgb = await photograph(env);
    desktop = pixel(rgb, win.x - 20, win.y + (win.height >> 1));
    return !desktop.every((v) => v === 0);
  }, STEP);
  const squares = {
    "top-left": [box.left - 2, box.top - 2],
    "top-right": [box.right + 2 - CORNER, box.top - 2],
    "bottom-left": [box.left - 2, box.bottom + 2 - CORNER],
    "bottom-right": [box.right + 2 - CORNER, box.bottom + 2 - CORNER],
  };
  const seen = { desktop, corners: {} };
  for (const name of Object.keys(squares)) seen.corners[name] = { count: 0, first: [] };
  // Six photographs 400 ms apart, over one cycle of the pulse: a fixed watch, since a rim must not
  // appear at any of its levels.
  for (let shot = 0; shot < 6; shot++) {
    if (shot > 0) {
      await sleep(400);
      rgb = await photograph(env);
    }
    const at = (x, y) => pixel(rgb, win.x + x, win.y + y);
    const middle = Math.round((box.top + box.bottom) / 2);
    const orange = [at(Math.ceil(box.left) + 4, middle), at(Math.floor(box.right) - 5, middle)];
    const bound = Math.min(luminance(desktop), ...orange.map(luminance)) - DARKER;
    seen.orange = orange;
    for (const [name, [left, top]] of Object.entries(squares)) {
      const corner = seen.corners[name];
      for (let y = Math.floor(top); y < Math.floor(top) + CORNER; y++) {
        for (let x = Math.floor(left); x < Math.floor(left) + CORNER; x++) {
          const p = at(x, y);
          if (luminance(p) >= bound) continue;
          if (corner.count++ < 3) corner.first.push({ x, y, p, shot });
        }
      }
    }
  }
  return seen;
}

// Answers the probe's requests: looks at the overlay's corners, or narrows the window.
function cornerObserver(displayFile) {
  const seen = {};
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://probe");
    try {
      const env = displayEnv(displayFile);
      if (url.pathname.endsWith("/look")) {
        const page = JSON.parse(url.searchParams.get("page"));
        seen[url.searchParams.get("name")] = { page, ...(await darkCorners(env, page.overlay)) };
      } else if (url.searchParams.get("do") === "narrow") {
        const win = await programWindow(env);
        await xdotool(env, "windowsize", win.id, 300, 190);
        await until(async () => (await programWindow(env)).width === 300, STEP);
      }
      res.writeHead(200, { "content-type": "application/json" }).end("{}");
    } catch (e) {
      seen.failure = String(e.stack || e);
      res.writeHead(500).end(String(e));
    }
  });
  return { server, seen };
}

test("under a compositor the offline card's corners show only its orange and the desktop, in both views and narrowed", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-widget-corners-"));
  const displayFile = path.join(dir, "display");
  const { server, seen } = cornerObserver(displayFile);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { code, stdout, stderr } = await runUnderXvfb("sh",
      ["-c", `${WRITE_DISPLAY_SH} && exec "$@"`, displayFile, process.env.ONDREL_BRIDGE_PROBE,
        process.env.ONDREL_WIDGET_OFFLINE_CORNERS_PROBE, `http://127.0.0.1:${server.address().port}`],
      { windowManager: true, compositor: true });
    assert.equal(code, 0, stderr);
    const r = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
    assert.equal(r.exception, undefined, stdout);
    assert.equal(seen.failure, undefined);
    // How many pixels were much darker, per step and corner where there were any.
    const dark = {};
    for (const name of ["one-VPU grid", "two-VPU capacity", "capacity narrowed"]) {
      const s = seen[name];
      const what = `${name}: ${JSON.stringify(s)}`;
      assert.ok(s?.page.shown, `the overlay shows, ${what}`);
      assert.ok(!s.desktop.every((v) => v === 0), `the compositor shows the desktop, ${what}`);
      for (const [corner, { count }] of Object.entries(s.corners)) if (count > 0) dark[`${name}, ${corner}`] = count;
    }
    assert.deepEqual(dark, {}, `a dark rim at the corners: ${JSON.stringify(seen)}`);
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
