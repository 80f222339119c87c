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

// The window opens centred (1380 × 900 on the 1920 × 1080 screen); the drag source sits at the
// top-left corner, clear of it.
const DRAG_SCRIPT = `
set -e
"$DRAG_SOURCE" "$LINK" > "$OUT/source.txt" &
source=$!
"$ONDREL" &
ondrel=$!
xdotool search --sync --onlyvisible --name '^Ondrel$' >/dev/null
sleep 3
xdotool mousemove 800 400
sleep 0.5
xwd -root -silent > "$OUT/before.xwd"
xdotool mousemove 100 100 mousedown 1
sleep 0.3
for x in 120 160 240 360 480 600 700 800; do xdotool mousemove $x 400; sleep 0.1; done
sleep 0.5
xdotool mouseup 1
sleep 2
xwd -root -silent > "$OUT/after.xwd"
kill $ondrel $source
`;

test("a link dropped from another program changes nothing on screen and is never fetched", async () => {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end("<!DOCTYPE html><h1>another origin</h1>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-drop-"));
  try {
    const { stderr } = await runUnderXvfb("sh", ["-c", DRAG_SCRIPT], {
      env: {
        DRAG_SOURCE: process.env.ONDREL_DRAG_SOURCE,
        ONDREL: process.env.ONDREL_BIN,
        LINK: `http://127.0.0.1:${server.address().port}/dropped`,
        OUT: out,
      },
    });
    const read = (name) => (fs.existsSync(path.join(out, name)) ? fs.readFileSync(path.join(out, name)) : null);
    assert.match(String(read("source.txt")), /dropped/, `the drop reached the webview\n${stderr}`);
    assert.deepEqual(requests, [], "the other origin is never asked");
    const before = read("before.xwd");
    const after = read("after.xwd");
    assert.ok(before && after, stderr);
    assert.ok(before.equals(after), "the screen after the drop is the screen before it");
  } finally {
    server.close();
    fs.rmSync(out, { recursive: true, force: true });
  }
});
