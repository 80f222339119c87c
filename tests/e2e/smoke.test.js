// The real program's self-test under Xvfb against the device simulator on 127.0.0.1:3000.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { runUnderXvfb } = require("./run_program");
const { startSimulator } = require(path.join(__dirname, "..", "..", "tools", "simulator", "simulator.js"));

const ondrel = process.env.ONDREL_BIN;

function verdict(stdout) {
  const lines = stdout.split("\n").filter(Boolean);
  assert.equal(lines.length, 1, `exactly one line on standard output:\n${stdout}`);
  const [, word, report] = lines[0].match(/^(SMOKE_OK|SMOKE_FAIL) ([\s\S]*)$/) || [];
  assert.ok(word, lines[0]);
  return { word, report };
}

// The conditions a failing report of a completed run names, as a line to put before the report.
function failedChecks(report) {
  try {
    const names = JSON.parse(report).failedChecks;
    return Array.isArray(names) ? `failed checks: ${names.join(", ")}\n` : "";
  } catch {
    return "";
  }
}

async function withSimulator(options, body) {
  const sim = await startSimulator({ port: 3000, ...options });
  try {
    return await body(sim);
  } finally {
    await sim.close();
  }
}

test("against the simulator every check passes", async () => {
  await withSimulator({ scenario: "default" }, async () => {
    const { code, stdout, stderr } = await runUnderXvfb(ondrel, ["--smoke-test"], { windowManager: process.env.ONDREL_E2E_WM === "1" });
    const { word, report } = verdict(stdout);
    assert.equal(word, "SMOKE_OK", `${failedChecks(report)}${report}\n${stderr}`);
    const r = JSON.parse(report);
    assert.equal(code, 0);
    assert.equal(r.failedChecks, undefined);
    assert.equal(r.runtime, "Ondrel · REST + WebSocket");
    assert.equal(r.statsTiles, 6);
    assert.equal(r.sync.ready, true);
    assert.ok(r.sync.eventRoundTripMs > 0 && r.sync.recoveryRoundTripMs > 0);
    assert.deepEqual(r.widget.sizes1to4.map((s) => s.width), [200, 353, 506, 659]);
    assert.deepEqual(Object.keys(r).slice(0, 1).concat(Object.keys(r).slice(-1)), ["runtime", "layoutProblems"]);
  });
});

test("without a device the run fails with the page's status text", async () => {
  const { code, stdout } = await runUnderXvfb(ondrel, ["--smoke-test"]);
  const { word, report } = verdict(stdout);
  assert.equal(word, "SMOKE_FAIL");
  assert.equal(code, 1);
  assert.ok(report.length > 0 && !report.startsWith("{"), report);
});

test("a device whose model has problems, or that refuses the socket, fails with the page's status text", async () => {
  for (const scenario of ["many-screens", "refuse-socket"]) {
    await withSimulator({ scenario }, async () => {
      const { code, stdout } = await runUnderXvfb(ondrel, ["--smoke-test"]);
      const { word, report } = verdict(stdout);
      assert.equal(word, "SMOKE_FAIL", scenario);
      assert.equal(code, 1, scenario);
      assert.ok(!report.startsWith("{") && report.length > 0, `${scenario}: ${report}`);
    });
  }
});
