// Runs a program of ours under a private Xvfb display with throwaway data folders, and collects its
// standard output, standard error and exit code.
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { UNTIL_OK_SH } = require("./until");

// Starts openbox and waits until it has taken the screen (it names its check window on the root),
// then runs the program in its place.
const WITH_WINDOW_MANAGER = `${UNTIL_OK_SH}
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
openbox >/dev/null 2>&1 &
until_ok 60 wm_ready || echo "openbox did not take the screen within 60 s" >&2
[ -z "$ONDREL_E2E_COMPOSITOR" ] || { xcompmgr >/dev/null 2>&1 & }
exec "$0" "$@"`;

// windowManager: start openbox first, for what needs one (keep-above, maximize, frame extents);
// compositor: and a compositing manager (xcompmgr) beside it, as most desktops have, through which
// a transparent window shows the desktop.
function runUnderXvfb(program, args = [], { timeoutMs = 120000, env = {}, windowManager = false, compositor = false } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-e2e-"));
  return new Promise((resolve, reject) => {
    const command = windowManager || compositor ? ["sh", "-c", WITH_WINDOW_MANAGER, program, ...args] : [program, ...args];
    // The X authority file lives in our own throwaway folder: xvfb-run's own temporary folder can
    // fail to clean up while the display's last clients are still going, and then xvfb-run ends
    // with its own exit code instead of the program's.
    const authFile = path.join(home, "Xauthority");
    fs.writeFileSync(authFile, "");
    // xvfb-run -a takes the first free display from its starting number; tests started together
    // from the same number can both take it, and one of them then finds no display. Each test
    // process starts its search elsewhere.
    const firstDisplay = String(100 + (process.pid % 800) * 10);
    const child = spawn("xvfb-run", ["-a", "-n", firstDisplay, "-f", authFile, "-s", "-screen 0 1920x1080x24", ...command], {
      env: {
        ...process.env,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_RUNTIME_DIR: home,
        ONDREL_E2E_COMPOSITOR: compositor ? "1" : "",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${path.basename(program)} did not end within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    child.on("error", reject);
    child.on("close", (code) => {
      clearTimeout(timer);
      // Late helpers of the program may still be writing here; a folder left behind fails no run.
      try {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      } catch {
        // left for the system's temporary-file clean-up
      }
      resolve({ code, stdout, stderr });
    });
  });
}

module.exports = { runUnderXvfb };
