// What only the real webview shows: the layout it makes of a single VPU panel, the title its hit
// test finds on a screen badge, and the pixels of the hover glow. The probe draws in the real page
// and asks this test, through the host's read-only proxy, to photograph the Xvfb screen between two
// drawings.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { until } = require("./until");
const { WRITE_DISPLAY_SH, displayEnv, photograph, programWindow } = require("./x_display");

const WIDTH = 1920, HEIGHT = 1080; // the screen run_program gives Xvfb

// The screen and where the program's window lies on it.
async function shoot(env) {
  const rgb = await photograph(env);
  const { x, y } = await programWindow(env);
  return { rgb, x, y };
}

// What the page drew reaches the screen some time after its frame: photographs until the screen
// has changed from the one given (when given) and then holds still, within the deadline; answers
// the last photograph.
async function settledShot(env, changedFrom) {
  let last = null;
  await until(async () => {
    const shot = await shoot(env);
    const settled = last !== null && last.rgb.equals(shot.rgb) && !(changedFrom && changedFrom.rgb.equals(shot.rgb));
    last = shot;
    return settled;
  }, { timeoutMs: 40000 }); // within the host's 60 s for the probe's request
  return last;
}

// Pixels of the box (client coordinates, grown by margin) that differ between two photographs.
function changedAround(a, b, box, margin) {
  let n = 0;
  for (let y = Math.floor(box.top - margin); y < Math.ceil(box.bottom + margin); y++) {
    for (let x = Math.floor(box.left - margin); x < Math.ceil(box.right + margin); x++) {
      const sx = a.x + x, sy = a.y + y;
      if (sx < 0 || sy < 0 || sx >= WIDTH || sy >= HEIGHT) continue;
      const i = (sy * WIDTH + sx) * 3;
      const d = Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]);
      if (d > 24) n++;
    }
  }
  return n;
}

test("in the real webview one VPU panel is centred at full width, a badge shows its title at its centre, and a hovered screen glows in every panel", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-render-"));
  const displayFile = path.join(dir, "display");
  const shots = {};
  // The glow is the one change the probe makes between its two photographs.
  const server = http.createServer(async (req, res) => {
    const name = new URL(req.url, "http://x").searchParams.get("name");
    try {
      shots[name] = await settledShot(displayEnv(displayFile), name === "glow" ? shots.plain : null);
      res.writeHead(200, { "content-type": "application/json" }).end("{}");
    } catch (e) {
      res.writeHead(500).end(String(e));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { code, stdout, stderr } = await runUnderXvfb("sh", ["-c", `${WRITE_DISPLAY_SH} && exec "$@"`, displayFile,
      process.env.ONDREL_BRIDGE_PROBE, process.env.ONDREL_RENDER_PROBE, `http://127.0.0.1:${server.address().port}`]);
    assert.equal(code, 0, stderr);
    const r = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
    assert.equal(r.exception, undefined);

    const { matrix, panel } = r.single;
    assert.ok(Math.abs((panel.left - matrix.left) - (matrix.right - panel.right)) <= 1, JSON.stringify(r.single));
    assert.ok(panel.width >= Math.min(matrix.width, 620) - 1, JSON.stringify(r.single));

    assert.ok(r.badges.length >= 3, JSON.stringify(r.badges));
    for (const badge of r.badges) assert.equal(badge.atCentre, badge.own, "the centre of a badge shows the badge's title");

    assert.deepEqual([r.plain?.status, r.glow?.status], [200, 200], JSON.stringify([r.plain, r.glow]));
    assert.equal(r.outlines.length, 2, "the bridged screen has an outline on each VPU");
    for (const outline of r.outlines) {
      assert.ok(changedAround(shots.plain, shots.glow, outline, 8) > 100, `the glow shows around ${JSON.stringify(outline)}`);
    }
    const elsewhere = { left: 10, top: 10, right: 200, bottom: 60 };
    assert.equal(changedAround(shots.plain, shots.glow, elsewhere, 0), 0, "nothing else changes");
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
