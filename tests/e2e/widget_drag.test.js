// The widget in the real window under a window manager: quick clicks on it (the release reaching the
// display server before the program handles the press) leave it where it is, and a held drag moves
// or sizes it by the pointer's whole travel from the press, so the point grabbed stays under the
// pointer.
// The probe turns the page into the widget and then asks this test, through the host's read-only proxy,
// to use the pointer; the program keeps running until this test answers.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { until, sleep } = require("./until");
const { WRITE_DISPLAY_SH, displayEnv, xdotool } = require("./x_display");

// The pointer's whole use must end within the host's 60 s for the probe's request: a wait in it gets
// 20 s.
const STEP = { timeoutMs: 20000, everyMs: 50 };

// The first truthy value condition() answers within the step's deadline; fails the test without one.
async function waitFor(what, condition) {
  let value = null;
  assert.ok(await until(async () => (value = await condition()), STEP), `timed out waiting for ${what}`);
  return value;
}

async function geometry(env, id) {
  const shell = await xdotool(env, "getwindowgeometry", "--shell", id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, "m"))[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const near = (a, b) => ["x", "y", "width", "height"].every((k) => Math.abs(a[k] - b[k]) <= 2);

// Quick gestures whose release comes at once; none may leave the window manager moving or sizing
// the widget. at: where on the widget the gesture starts.
const QUICK = [
  { what: "a click on the body", at: (g) => [g.x + 60, g.y + 100], input: ([x, y]) => ["mousemove", x, y, "click", 1] },
  {
    what: "a press, a nudge and a release",
    at: (g) => [g.x + 60, g.y + 100],
    input: ([x, y]) => ["mousemove", x, y, "mousedown", 1, "mousemove", x + 6, y + 6, "mouseup", 1],
  },
  {
    what: "a click on the bottom-right resize corner",
    at: (g) => [g.x + g.width - 3, g.y + g.height - 3],
    input: ([x, y]) => ["mousemove", x, y, "click", 1],
  },
];

// A drag held by a hand: presses at at(widget) and moves the pointer by step, the first time together
// with the press (so the program hears of the drag only once the pointer has left the press), until
// the widget changes and then ten times more, and releases. expect(widget, travel) is where the
// widget belongs after the pointer's whole travel from the press; it is given a moment to get there.
// Then the pointer moves on without it.
async function heldDrag(env, id, at, [dx, dy], expect) {
  const before = await geometry(env, id);
  const press = at(before);
  let [px, py] = press;
  const move = () => ["mousemove", (px += dx), (py += dy)];
  await xdotool(env, "mousemove", ...press, "mousedown", 1, ...move());
  await waitFor("the widget to follow the held drag", async () => {
    await sleep(30);
    if (!same(before, await geometry(env, id))) return true;
    await xdotool(env, ...move());
    return false;
  });
  for (let i = 0; i < 10; i++) {
    await xdotool(env, ...move());
    await sleep(30);
  }
  await xdotool(env, "mouseup", 1);
  const expected = expect(before, [px - press[0], py - press[1]]);
  await until(async () => near(await geometry(env, id), expected), { timeoutMs: 5000, everyMs: 50 });
  const end = await geometry(env, id);
  // Released: the pointer moves on without it.
  await xdotool(env, "mousemove", 1500, 900);
  await sleep(800);
  return { before, press, pointer: [px, py], expected, end, afterRelease: await geometry(env, id) };
}

async function usePointer(env) {
  const results = {};
  const id = await waitFor("the widget window", async () => {
    const ids = (await xdotool(env, "search", "--onlyvisible", "--name", "^Ondrel$").catch(() => "")).split("\n").filter(Boolean);
    for (const candidate of ids) {
      const g = await geometry(env, candidate);
      if (g.width === 200 && g.height === 190) return candidate;
    }
    return null;
  });
  for (const gesture of QUICK) {
    const before = await geometry(env, id);
    await xdotool(env, ...gesture.input(gesture.at(before)));
    // The pointer wanders off; the widget must stay put all the while (a fixed watch, since what is
    // watched for must not happen).
    for (const [px, py] of [[1500, 700], [1000, 500], [300, 200]]) {
      await xdotool(env, "mousemove", px, py);
      await sleep(200);
    }
    await sleep(800);
    results[gesture.what] = { before, after: await geometry(env, id) };
    if (!same(before, results[gesture.what].after)) return results;  // the pointer no longer tells a drag
  }

  results.drag = await heldDrag(env, id, (g) => [g.x + 60, g.y + 100], [-30, -20],
    (g, [tx, ty]) => ({ ...g, x: g.x + tx, y: g.y + ty }));
  // From the top-left resize corner: that corner follows the pointer, the bottom-right one stays.
  results.resize = await heldDrag(env, id, (g) => [g.x + 3, g.y + 3], [-20, -12],
    (g, [tx, ty]) => ({ x: g.x + tx, y: g.y + ty, width: g.width - tx, height: g.height - ty }));
  return results;
}

test("quick clicks leave the widget where it is, and a held drag moves or sizes it with the pointer", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-widget-drag-"));
  const displayFile = path.join(dir, "display");
  let results = null;
  let failure = null;
  const server = http.createServer(async (req, res) => {
    try {
      results = await usePointer(displayEnv(displayFile));
    } catch (e) {
      failure = e;
    }
    res.writeHead(200, { "content-type": "application/json" }).end("{}");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { code, stdout, stderr } = await runUnderXvfb(
      "sh",
      ["-c", `${WRITE_DISPLAY_SH} && exec "$@"`, displayFile,
        process.env.ONDREL_BRIDGE_PROBE, process.env.ONDREL_WIDGET_PROBE, `http://127.0.0.1:${server.address().port}`],
      { windowManager: true },
    );
    assert.equal(code, 0, stderr);
    const r = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
    assert.equal(r.exception, undefined, stdout);
    assert.deepEqual([r.widgetMode, r.viewport], [true, true], stdout);
    if (failure) throw failure;
    assert.ok(results, "the probe asked for the pointer");

    for (const { what } of QUICK) {
      const { before, after } = results[what];
      assert.ok(same(before, after), `${what} moved or sized the widget: ${JSON.stringify({ before, after })}`);
    }
    for (const what of ["drag", "resize"]) {
      const r = results[what];
      assert.ok(r, `the held ${what} ran`);
      assert.ok(near(r.end, r.expected), `the ${what} did not keep the pressed point under the pointer: ${JSON.stringify(r)}`);
      assert.ok(same(r.end, r.afterRelease), `the widget followed the pointer after the ${what}: ${JSON.stringify(r)}`);
    }
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
