// Runs a program of ours on an Xvfb display of its own with throwaway data folders, and collects its
// standard output, standard error and exit code.
"use strict";
const { spawn, execFile } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { UNTIL_OK_SH } = require("./until");

const execFileAsync = promisify(execFile);

// Starts openbox and waits until it has taken the screen (it names its check window on the root) or
// has given up, then runs the program in its place.
const WITH_WINDOW_MANAGER = `${UNTIL_OK_SH}
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
openbox >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
wm=$!
wm_settled() { wm_ready || ! kill -0 "$wm" 2>/dev/null; }
until_ok 120 wm_settled
wm_ready || { echo "openbox did not take the screen:" >&2; cat "$XDG_RUNTIME_DIR/openbox.log" >&2; }
[ -z "$ONDREL_E2E_COMPOSITOR" ] || { xcompmgr >/dev/null 2>&1 & }
exec "$0" "$@"`;

// Starts an Xvfb that is the test's alone. It listens only on its abstract socket, which belongs to
// the test's network namespace, so it leaves nothing on the file system that tests in other
// namespaces share (the displays' lock files and sockets under /tmp): it takes the first display
// number free in the namespace and names it once it accepts connections (-displayfd). A number
// picked beforehand by looking for free lock files could be taken by another test between the look
// and the start. The server admits only clients with the authority file's cookie. Answers the
// server's process and its display.
function startXvfb(authFile) {
  const cookie = crypto.randomBytes(16).toString("hex");
  // The server reads the cookie at start, whatever display the entry names; clients look for their
  // display's, added once it is known.
  const addCookie = (display) => execFileAsync("xauth", ["-f", authFile, "add", display, ".", cookie]);
  return addCookie(":0").then(() => new Promise((resolve, reject) => {
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-nolisten", "unix",
      "-auth", authFile],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    let said = "", errors = "";
    server.stderr.on("data", (d) => (errors += d));
    const failed = (why) => reject(new Error(`Xvfb ${why}\n${errors}`));
    server.on("error", (e) => failed(e.message));
    server.on("exit", (code, signal) => failed(`ended before naming its display (${signal || code})`));
    server.stdio[3].on("data", (d) => {
      said += d;
      if (!said.includes("\n")) return;
      server.removeAllListeners("exit");
      const display = `:${said.trim()}`;
      addCookie(display).then(() => resolve({ server, display }), (e) => {
        server.kill();
        reject(e);
      });
    });
  }));
}

// Ends the server and waits until it has (killed outright if it has not within 10 s): its display's
// lock and socket are free again once it has.
async function stopServer(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  const ended = new Promise((resolve) => server.once("exit", resolve));
  server.kill();
  const stuck = setTimeout(() => server.kill("SIGKILL"), 10000);
  await ended;
  clearTimeout(stuck);
}

// windowManager: start openbox first, for what needs one (keep-above, maximize, frame extents);
// compositor: and a compositing manager (xcompmgr) beside it, as most desktops have, through which
// a transparent window shows the desktop.
async function runUnderXvfb(program, args = [], { timeoutMs = 120000, env = {}, windowManager = false, compositor = false } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-e2e-"));
  const authFile = path.join(home, "Xauthority");
  let x = null;
  try {
    x = await startXvfb(authFile);
    return await new Promise((resolve, reject) => {
      const command = windowManager || compositor ? ["sh", "-c", WITH_WINDOW_MANAGER, program, ...args] : [program, ...args];
      const child = spawn(command[0], command.slice(1), {
        env: {
          ...process.env,
          DISPLAY: x.display,
          XAUTHORITY: authFile,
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
        resolve({ code, stdout, stderr });
      });
    });
  } finally {
    // The display goes with the program: helpers it leaves behind lose their connection and end.
    if (x) await stopServer(x.server);
    // Late helpers of the program may still be writing here; a folder left behind fails no run.
    try {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch {
      // left for the system's temporary-file clean-up
    }
  }
}

module.exports = { runUnderXvfb };
