"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const { runUnderXvfb } = require("./run_program");

// A second origin the probe tries to take the page to; if the page ever got there, this page would
// report a failure through the bridge it should never reach.
function startForeignOrigin() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.setHeader("Content-Type", "text/html");
    res.end(`<!DOCTYPE html><script>
      window.__PLATFORM__ && window.__PLATFORM__.invoke("smoke_report", { ok: false, report: "a foreign page reached the bridge" });
    </script>`);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, requests })));
}

test("a page in the real webview reaches the host only through the bridge and the policy", async () => {
  const { server, requests } = await startForeignOrigin();
  const foreign = `http://127.0.0.1:${server.address().port}`;
  let run;
  try {
    run = await runUnderXvfb(process.env.ONDREL_BRIDGE_PROBE, [process.env.ONDREL_PROBE_SCRIPT, foreign]);
  } finally {
    server.close();
  }
  const { code, stdout, stderr } = run;
  assert.equal(code, 0, stderr);
  const lines = stdout.split("\n").filter(Boolean);
  assert.equal(lines.length, 1, stdout);
  assert.ok(lines[0].startsWith("SMOKE_OK "), lines[0]);
  const r = JSON.parse(lines[0].slice("SMOKE_OK ".length));
  assert.equal(r.exception, undefined);
  assert.equal(r.hasHost, true);
  assert.deepEqual(r.echo, { ok: true, value: { a: 1, text: "é" } });
  assert.deepEqual(r.modeKeys, ["resizable", "decorated", "maximized"], "records keep their member order");
  assert.deepEqual(r.unknown, { ok: false, error: "command no_such_command not found", type: "string" });
  assert.equal(r.smokeBadArg.ok, false);
  assert.equal(r.smokeBadArg.type, "string");
  assert.match(r.smokeBadArg.error, /`ok`.*`smoke_report`/);
  assert.equal(r.listenStop, "function");
  assert.deepEqual(r.event, { n: 7 });
  assert.deepEqual(r.zoom, { ok: true, value: null });
  assert.equal(r.startDragging.ok, false);
  assert.match(r.startDragging.error, /not allowed/);
  assert.equal(r.setSize.ok, false);
  assert.match(r.setSize.error, /not allowed/);
  assert.equal(r.fetchOther.ok, false, "a fetch to another origin is refused");
  assert.equal(r.fetchOwn.ok, false, "the page connects nowhere, not even to its own origin");
  assert.ok(r.violations.includes("connect-src"), JSON.stringify(r.violations));
  assert.ok(r.violations.includes("style-src-elem"), "a style element without the nonce is refused");
  assert.equal(r.styleApplied, "0px", "the page's own nonced style applies, the rogue one does not");
  assert.equal(r.inlineStyleAttr, 123, "inline style attributes are allowed");
  assert.deepEqual(r.foreign, {
    openReturned: null,
    stayed: true,
    framePostType: "function",
    pagePostType: "undefined",
    frameAnswer: "no answer",
    frameEvent: false,
  }, "location changes, links, forms and new windows leave the page in place; a frame's message is refused");
  assert.deepEqual(requests, [], "the other origin never sees a request");
  assert.equal(r.title, "Ondrel");
  assert.equal(r.innerWidth, 1380);
  assert.equal(r.innerHeight, 900);
});
