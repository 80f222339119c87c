// The widget's window in the real program under a window manager, with and without a compositing
// manager: it takes its view's size when the VPU count changes, stays on screen when a narrower view
// follows a wider one, keeps its whole card centred when narrowed below the card's base width, and
// leaves nothing of an earlier picture on screen (around the card after a change of size, on the
// rail after a hover). And, under the compositor, entered again and again with the device gone and
// then back, and with a rail button hovered over and over: nothing but the desktop around the card,
// and the window where the page asked for it. The probe makes each change in the page and then asks
// this test, through the host's read-only proxy, to look at the window or to stop or start the device.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { startSimulator } = require("../../tools/simulator/server");
const { loadScenario } = require("../../tools/simulator/scenario");
const { until } = require("./until");
const { WRITE_DISPLAY_SH, displayEnv, xdotool, photograph, programWindow } = require("./x_display");

const WIDTH = 1920, HEIGHT = 1080; // the screen run_program gives Xvfb
const STEP = { timeoutMs: 8000, everyMs: 100 }; // well within the host's 60 s for the probe's request

const pixel = (rgb, x, y) => {
  const i = (y * WIDTH + x) * 3;
  return [rgb[i], rgb[i + 1], rgb[i + 2]];
};
// Colours alike within a tolerance per channel. Around the card a compositor shows the faint edge of
// the rail buttons' shadows (3 levels); an earlier picture differs by far more.
const alike = (a, b, tolerance = 8) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
// A hovered button's light is 40 and more levels; the repaint after it may leave its smoothed corners
// a few levels off.
const HOVER_TOLERANCE = 24;

// The desktop's colour beside the window (the widget sits far from the screen's left edge).
const desktopBeside = (rgb, win) => pixel(rgb, win.x - 20, win.y + (win.height >> 1));

// Pixels of the window outside the card (client box, grown by a pixel for its edges' smoothing) that
// do not show the desktop: the first few, where and what, with their count.
function strayPixels(rgb, win, card, desktop) {
  const stray = { count: 0, first: [] };
  for (let y = 0; y < win.height; y++) {
    for (let x = 0; x < win.width; x++) {
      if (x >= card.left - 1 && x < card.right + 1 && y >= card.top - 1 && y < card.bottom + 1) continue;
      const p = pixel(rgb, win.x + x, win.y + y);
      if (alike(p, desktop)) continue;
      if (stray.count++ < 5) stray.first.push({ x, y, p });
    }
  }
  return stray;
}

// The pixels of a client box, each with its place.
function region(rgb, win, b) {
  const out = [];
  for (let y = Math.ceil(b.top); y < Math.floor(b.bottom); y++) {
    for (let x = Math.ceil(b.left); x < Math.floor(b.right); x++) out.push({ x, y, p: pixel(rgb, win.x + x, win.y + y) });
  }
  return out;
}
// The pixels of a region that differ from another photograph's: the first few, with their count.
function changed(now, before) {
  const differ = [];
  now.forEach((q, i) => {
    if (!before[i] || !alike(q.p, before[i].p, HOVER_TOLERANCE)) differ.push({ ...q, was: before[i]?.p });
  });
  return { count: differ.length, first: differ.slice(0, 5) };
}

// Answers the probe's requests: acts on the window or the device, or looks at the window and keeps
// what it saw. device: the simulator the probe connects to, when it has one.
function observer(displayFile, compositor, device = null) {
  const seen = {};
  let railBefore = null;
  async function look(env, name, page) {
    let win = null, rgb = null, desktop = null, stray = null;
    // What the page drew reaches the screen a little later, and a compositor's desktop only once it
    // runs: looks until the window shows nothing but the card, within the deadline.
    await until(async () => {
      win = await programWindow(env);
      rgb = await photograph(env);
      desktop = desktopBeside(rgb, win);
      if (compositor && alike(desktop, [0, 0, 0])) return false;
      stray = strayPixels(rgb, win, page.card, desktop);
      return stray.count === 0;
    }, STEP);
    const step = { window: win, desktop, stray };
    const rail = region(rgb, win, page.rail);
    if (name === "capacity to one-VPU grid") railBefore = rail;
    if (name === "hover ended") {
      // The hover's light must go once the pointer has left.
      await until(async () => (step.railChanged = changed(region(await photograph(env), win, page.rail), railBefore)).count === 0, STEP);
    }
    seen[name] = step;
  }
  async function act(env, what, params) {
    if (what === "stop-device") return device.stop();
    if (what === "start-device") return device.start();
    const win = await programWindow(env);
    if (what === "narrow") {
      await xdotool(env, "windowsize", win.id, 220, 190);
      await until(async () => (await programWindow(env)).width === 220, STEP);
    } else if (what === "hover") {
      await xdotool(env, "mousemove", win.x + Number(params.get("x")), win.y + Number(params.get("y")));
      // Long enough for the hover's light and the button's tooltip to show.
      await new Promise((r) => setTimeout(r, 1200));
    } else if (what === "away") {
      await xdotool(env, "mousemove", 200, 200);
    }
  }
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://probe");
    try {
      const env = displayEnv(displayFile);
      if (url.pathname.endsWith("/config")) {
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ address: device.address }));
        return;
      }
      if (url.pathname.endsWith("/look")) {
        await look(env, url.searchParams.get("name"), JSON.parse(url.searchParams.get("page")));
      } else {
        await act(env, url.searchParams.get("do"), url.searchParams);
      }
      res.writeHead(200, { "content-type": "application/json" }).end("{}");
    } catch (e) {
      seen.failure = String(e.stack || e);
      res.writeHead(500).end(String(e));
    }
  });
  return { server, seen };
}

async function runProbe(compositor, probe = process.env.ONDREL_WIDGET_WINDOW_PROBE, device = null) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-widget-window-"));
  const displayFile = path.join(dir, "display");
  const { server, seen } = observer(displayFile, compositor, device);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { code, stdout, stderr } = await runUnderXvfb("sh",
      ["-c", `${WRITE_DISPLAY_SH} && exec "$@"`, displayFile,
        process.env.ONDREL_BRIDGE_PROBE, probe, `http://127.0.0.1:${server.address().port}`],
      { windowManager: true, compositor });
    assert.equal(code, 0, stderr);
    const page = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
    assert.equal(page.exception, undefined, stdout);
    assert.equal(seen.failure, undefined);
    return { page: page.steps, seen };
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The window each step must end with, as the view and VPU count ask (the narrowed one as the user
// left it).
const SIZES = {
  "two VPUs": [353, 190],
  "two to one VPU": [200, 190],
  "one to two VPUs": [353, 190],
  "narrowed": [220, 190],
  "grid to capacity": [506, 190],
  "capacity to one-VPU grid": [200, 190],
  "hover ended": [200, 190],
};

for (const compositor of [false, true]) {
  test(`the widget's window follows its VPU count and view, keeps its card whole and on screen, and shows nothing of an earlier picture (${compositor ? "with" : "without"} a compositor)`, async () => {
    const { page, seen } = await runProbe(compositor);
    for (const [name, [width, height]] of Object.entries(SIZES)) {
      const s = seen[name], p = page[name];
      const what = `${name}: ${JSON.stringify({ seen: s, page: p })}`;
      assert.ok(s && p, what);
      assert.deepEqual([s.window.width, s.window.height], [width, height], what);
      assert.ok(s.window.x >= 0 && s.window.y >= 0 && s.window.x + s.window.width <= WIDTH && s.window.y + s.window.height <= HEIGHT, `on screen, ${what}`);
      // The whole card inside the window and centred in it, the rail included.
      const { card, rail, viewport } = p;
      assert.ok(card.left >= 0 && card.top >= 0 && card.right <= viewport.width && card.bottom <= viewport.height, `card inside, ${what}`);
      assert.ok(Math.abs(card.left - (viewport.width - card.right)) <= 1 && Math.abs(card.top - (viewport.height - card.bottom)) <= 1, `card centred, ${what}`);
      assert.ok(rail.left >= card.left && rail.right <= card.right, `rail on the card, ${what}`);
      assert.equal(s.stray.count, 0, `only the desktop around the card, ${what}`);
      if (compositor) assert.ok(!alike(s.desktop, [0, 0, 0]), `the compositor shows the desktop, ${what}`);
    }
    const { railChanged } = seen["hover ended"];
    assert.equal(railChanged.count, 0, `the rail looks as before the hover once the pointer has left: ${JSON.stringify(railChanged)}`);
  });
}

// A two-VPU device that the test stops and starts again on the same port.
async function stoppableDevice() {
  const scenario = { ...loadScenario("default"), vpus: 2 };
  let sim = await startSimulator({ port: 0, scenario, telemetryMs: 0 });
  const port = new URL(sim.url).port;
  return {
    address: `127.0.0.1:${port}`,
    async stop() {
      await sim?.close();
      sim = null;
    },
    async start() {
      sim = await startSimulator({ port: Number(port), scenario, telemetryMs: 0 });
    },
    close: () => sim?.close(),
  };
}

test("entered with the device gone, again and again, then with it back, and with a rail button hovered six times, the widget shows the desktop around its card and lies in the screen's bottom-right corner", async () => {
  const device = await stoppableDevice();
  try {
    const { page, seen } = await runProbe(true, process.env.ONDREL_WIDGET_OFFLINE_ENTRY_PROBE, device);
    const steps = ["offline entry 1", "offline entry 2", "offline entry 3", "device back", "open-full-view hovered six times"];
    for (const name of steps) {
      const s = seen[name], p = page[name];
      const what = `${name}: ${JSON.stringify({ seen: s, page: p })}`;
      assert.ok(s && p, what);
      assert.deepEqual([s.window.width, s.window.height], [353, 190], what);
      // 16 px from the screen's bottom-right corner (openbox keeps no panel), as the page asked.
      assert.deepEqual([p.placed.x, p.placed.y], [WIDTH - 353 - 16, HEIGHT - 190 - 16], what);
      assert.deepEqual([s.window.x, s.window.y], [p.placed.x, p.placed.y], `where the page asked, ${what}`);
      assert.equal(p.offline, name !== "device back", what);
      assert.ok(!alike(s.desktop, [0, 0, 0]), `the compositor shows the desktop, ${what}`);
      assert.equal(s.stray.count, 0, `only the desktop around the card, ${what}`);
    }
  } finally {
    await device.close();
  }
});
