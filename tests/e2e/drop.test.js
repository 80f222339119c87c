// Another program drops a link to a second origin on the real window: the drop reaches the webview,
// the page stays as it was, and the other origin is never asked for anything.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { until, sleep, UNTIL_OK_SH } = require("./until");
const { WRITE_DISPLAY_SH, displayEnv, xdotool, photograph } = require("./x_display");

// The drag source (a window at the top-left corner) and Ondrel (centred, 1380 × 900 on the
// 1920 × 1080 screen), kept running until the test has driven the drop and made "$OUT/done".
const PROGRAMS = `${UNTIL_OK_SH}
${WRITE_DISPLAY_SH}
"$DRAG_SOURCE" "$LINK" > "$OUT/source.txt" &
source=$!
"$ONDREL" &
ondrel=$!
until_ok 480 test -e "$OUT/done"
kill $ondrel $source
`;

// Whether a window of that name is mapped. A search that meets a window going away under it fails
// with BadWindow; the next one does not.
const shown = (env, name) => xdotool(env, "search", "--onlyvisible", "--name", name).then(() => true, () => false);

// Whether the photograph holds at least n colours: a window whose page is not drawn yet is blank.
function hasColours(rgb, n) {
  const seen = new Set();
  for (let i = 0; i + 2 < rgb.length && seen.size < n; i += 3) seen.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size >= n;
}

// A photograph of the screen once it has held still for half a second with the page drawn. When it
// did not before the deadline: null, and what the last photographs showed.
async function stillScreen(env) {
  let last = null;
  let still = null;
  let seen = "no photograph";
  await until(async () => {
    const shot = await photograph(env);
    const drawn = hasColours(shot, 64);
    const same = last !== null && last.equals(shot);
    seen = `the page ${drawn ? "drawn" : "not drawn"}, the screen ${same ? "unchanged" : "changed"} since the photograph before`;
    if (same && drawn) still = shot;
    last = shot;
    return still !== null;
  }, { timeoutMs: 90000, everyMs: 500 });
  return { still, seen };
}

// Drags the link from the source onto the window's middle, each step once the one before it has
// happened; answers the photographs from before the drag and after it.
async function dragAndDrop(displayFile, said) {
  let env = null;
  assert.ok(await until(() => (env = displayEnv(displayFile)) !== null), "the display came up");
  assert.ok(await until(() => shown(env, "^drag source$")), "the drag source's window is shown");
  assert.ok(await until(() => shown(env, "^Ondrel$")), "Ondrel's window is shown");
  await xdotool(env, "mousemove", 800, 400);
  const before = await stillScreen(env);
  assert.ok(before.still, `the screen holds still with the page drawn (at last: ${before.seen})`);
  await xdotool(env, "mousemove", 100, 100, "mousedown", 1, "mousemove", 120, 400);
  const step = { timeoutMs: 30000 };
  assert.ok(await until(() => said("began"), step), "the drag began");
  for (const x of [160, 240, 360, 480, 600, 700, 800]) await xdotool(env, "mousemove", x, 400);
  assert.ok(await until(() => said("accepted"), step), "the window answered the drag");
  await xdotool(env, "mouseup", 1);
  assert.ok(await until(() => said("ended"), step), "the drag ended");
  await sleep(2000); // a window in which nothing may follow: no request, no other page
  const after = await stillScreen(env);
  assert.ok(after.still, `the screen holds still after the drop (at last: ${after.seen})`);
  return { before: before.still, after: after.still };
}

test("a link dropped from another program changes nothing on screen and is never fetched", async () => {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end("<!DOCTYPE html><h1>another origin</h1>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-drop-"));
  const source = () => {
    const file = path.join(out, "source.txt");
    return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
  };
  try {
    const programs = runUnderXvfb("sh", ["-c", PROGRAMS, path.join(out, "display")], {
      timeoutMs: 540000,
      env: {
        DRAG_SOURCE: process.env.ONDREL_DRAG_SOURCE,
        ONDREL: process.env.ONDREL_BIN,
        LINK: `http://127.0.0.1:${server.address().port}/dropped`,
        OUT: out,
      },
    });
    let shots;
    let failure = null;
    try {
      shots = await dragAndDrop(path.join(out, "display"), (step) => source().split("\n").includes(step));
    } catch (error) {
      failure = error;
    } finally {
      fs.writeFileSync(path.join(out, "done"), "");
    }
    const { stderr } = await programs;
    if (failure) {
      failure.message += `\n${stderr}`;
      throw failure;
    }
    assert.match(source(), /dropped/, `the drop reached the webview\n${stderr}`);
    assert.deepEqual(requests, [], "the other origin is never asked");
    assert.ok(shots.before.equals(shots.after), "the screen after the drop is the screen before it");
  } finally {
    server.close();
    fs.rmSync(out, { recursive: true, force: true });
  }
});
