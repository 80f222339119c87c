// The widget in the real window under a window manager: quick clicks on it (the release reaching the
// display server before the program handles the press) leave it where it is, and a held drag moves it.
// The probe turns the page into the widget and then asks this test, through the host's read-only proxy,
// to use the pointer; the program keeps running until this test answers.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// x: the program's display and its authority file, as xvfb-run set them.
function display([name, authority]) {
  const env = { ...process.env, DISPLAY: name, XAUTHORITY: authority };
  const xdotool = (...args) =>
    new Promise((resolve, reject) =>
      execFile("xdotool", args.map(String), { env }, (error, stdout) => (error ? reject(error) : resolve(stdout))));
  return { xdotool };
}

async function geometry(x, id) {
  const shell = await x.xdotool("getwindowgeometry", "--shell", id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, "m"))[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

async function until(what, condition, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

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

async function usePointer(x) {
  const results = {};
  const id = await until("the widget window", async () => {
    const ids = (await x.xdotool("search", "--onlyvisible", "--name", "^Ondrel$").catch(() => "")).split("\n").filter(Boolean);
    for (const candidate of ids) {
      const g = await geometry(x, candidate);
      if (g.width === 200 && g.height === 190) return candidate;
    }
    return null;
  });
  for (const gesture of QUICK) {
    const before = await geometry(x, id);
    await x.xdotool(...gesture.input(gesture.at(before)));
    // The pointer wanders off; the widget must stay put all the while (a fixed watch, since what is
    // watched for must not happen).
    for (const [px, py] of [[1500, 700], [1000, 500], [300, 200]]) {
      await x.xdotool("mousemove", px, py);
      await pause(200);
    }
    await pause(800);
    results[gesture.what] = { before, after: await geometry(x, id) };
    if (!same(before, results[gesture.what].after)) return results;  // the pointer no longer tells a drag
  }

  // A drag held by a hand: the widget follows once the move has begun, and keeps following.
  const start = await geometry(x, id);
  let [px, py] = [start.x + 60, start.y + 100];
  await x.xdotool("mousemove", px, py, "mousedown", 1);
  await until("the widget to start following the held drag", async () => {
    px = Math.max(0, px - 4);
    py = Math.max(0, py - 3);
    await x.xdotool("mousemove", px, py);
    await pause(30);
    return (await geometry(x, id)).x !== start.x;
  });
  const began = await geometry(x, id);
  for (let i = 0; i < 10; i++) {
    px -= 30;
    py -= 20;
    await x.xdotool("mousemove", px, py);
    await pause(30);
  }
  await x.xdotool("mouseup", 1);
  results.drag = {
    start,
    began,
    end: await until("the widget to follow the drag to its end and stop", async () => {
      const g = await geometry(x, id);
      if (g.x > began.x - 300 || g.y > began.y - 200) return null;
      await pause(200);
      return same(g, await geometry(x, id)) ? g : null;
    }),
  };
  // Released: the pointer moves on without it.
  await x.xdotool("mousemove", 1500, 900);
  await pause(800);
  results.afterDrag = await geometry(x, id);
  return results;
}

test("quick clicks leave the widget where it is, and a held drag moves it", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-widget-drag-"));
  const displayFile = path.join(dir, "display");
  let results = null;
  let failure = null;
  const server = http.createServer(async (req, res) => {
    try {
      results = await usePointer(display(fs.readFileSync(displayFile, "utf8").trim().split("\n")));
    } catch (e) {
      failure = e;
    }
    res.writeHead(200, { "content-type": "application/json" }).end("{}");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const { code, stdout, stderr } = await runUnderXvfb(
      "sh",
      ["-c", 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0"; exec "$@"', displayFile,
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
    assert.ok(results.drag, "the held drag ran");
    assert.ok(same(results.drag.end, results.afterDrag), `the widget followed the pointer after the drag: ${JSON.stringify(results)}`);
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
