// Shared by the live-link benchmarks: runs a script inside the program's real page, window and
// command bridge (build/bridge_probe under Xvfb) while a device simulator runs in this process, and
// returns the JSON the script reported through smoke_report.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { runUnderXvfb } = require("../tests/e2e/run_program");

const probe = path.join(__dirname, "..", "build", "bridge_probe");

// body: the text of an async function of the page that returns a JSON-able result. It runs once per
// document, after the page has loaded.
async function runInPage(body, { timeoutMs = 180000 } = {}) {
  if (!fs.existsSync(probe)) throw new Error(`${probe} is missing: build the program first`);
  const script = `(async () => {
    if (window.__benchStarted) return;
    window.__benchStarted = true;
    let out;
    try {
      out = await (${body})();
    } catch (e) {
      out = { error: String(e) + (e && e.stack ? "\\n" + e.stack : "") };
    }
    window.__PLATFORM__.invoke("smoke_report", { ok: !out.error, report: JSON.stringify(out) });
  })();`;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-bench-"));
  const file = path.join(dir, "probe.js");
  fs.writeFileSync(file, script);
  try {
    const { stdout, stderr } = await runUnderXvfb(probe, [file], { timeoutMs });
    const line = stdout.split("\n").find((l) => l.startsWith("SMOKE_"));
    if (!line) throw new Error(`no report from the page\n${stderr}`);
    const result = JSON.parse(line.slice(line.indexOf(" ") + 1));
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const median = (list) => {
  if (!list.length) return NaN;
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Page helper text: waits until a condition of the page holds, checked every 5 ms.
const PAGE_UNTIL = `async (what, condition, ms = 30000) => {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}`;

module.exports = { runInPage, median, quantile, PAGE_UNTIL };
