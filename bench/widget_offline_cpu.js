// What the widget costs while it waits: the CPU time of the real program (build/ondrel, the host and
// every WebKit process under it) in widget mode, first connected to the device simulator and idle,
// then with the device gone and the offline overlay shown. Both states run in one program under Xvfb
// with openbox; each is measured over the same wall-clock window after the same settle time. The
// program is driven as a user would: the address typed into the connection form, Return, then Widget
// mode.
//
// Shapes: the default device (one VPU, the smallest widget) and the same device with four VPUs (the
// widest grid widget and the largest overlay).
//
//   node bench/widget_offline_cpu.js   (needs build/ondrel; BENCH_SETTLE_MS default 10000,
//                                       BENCH_WINDOW_MS default 30000, BENCH_VPUS default "1,4")
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startSimulator } = require("../tools/simulator/server");
const { loadScenario } = require("../tools/simulator/scenario");
const { runUnderXvfb } = require("../tests/e2e/run_program");
const { until, sleep, UNTIL_OK_SH } = require("../tests/e2e/until");
const { WRITE_DISPLAY_SH, displayEnv, xdotool, photograph } = require("../tests/e2e/x_display");

const program = path.join(__dirname, "..", "build", "ondrel");
const settleMs = Number(process.env.BENCH_SETTLE_MS || 10000);
const windowMs = Number(process.env.BENCH_WINDOW_MS || 30000);
const shapes = (process.env.BENCH_VPUS || "1,4").split(",").map(Number);
const WIDTH = 1920; // the screen run_program gives Xvfb
const TICKS = 100;  // USER_HZ: /proc counts CPU time in hundredths of a second on Linux
const STEP = { timeoutMs: 60000, everyMs: 200 };

// The program, its process id written to "$OUT/pid", kept running until "$OUT/done" is made.
const PROGRAM = `${UNTIL_OK_SH}
${WRITE_DISPLAY_SH}
"$ONDREL" &
echo $! > "$OUT/pid"
until_ok 3600 test -e "$OUT/done"
kill $!
`;

// CPU time (seconds) of the process and everything under it. A child that ended and was waited for
// has its time in its parent's cutime and cstime, so the sum does not drop when one goes.
function treeCpuSeconds(root) {
  const children = new Map();
  const times = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended while the list was read
    }
    // Fields after the command name, which is in parentheses and may hold any character.
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const pid = Number(name), ppid = Number(f[1]);
    times.set(pid, Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]));
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  let ticks = 0;
  const pending = [root];
  while (pending.length) {
    const pid = pending.pop();
    ticks += times.get(pid) ?? 0;
    pending.push(...(children.get(pid) ?? []));
  }
  return ticks / TICKS;
}

async function measure(pid) {
  await sleep(settleMs);
  const cpu0 = treeCpuSeconds(pid), t0 = performance.now();
  await sleep(windowMs);
  const cpu1 = treeCpuSeconds(pid), t1 = performance.now();
  return (100 * (cpu1 - cpu0)) / ((t1 - t0) / 1000); // percent of one core
}

async function windowGeometry(env) {
  const ids = (await xdotool(env, "search", "--onlyvisible", "--name", "^Ondrel$").catch(() => "")).split("\n").filter(Boolean);
  let best = null;
  for (const id of ids) {
    const shell = await xdotool(env, "getwindowgeometry", "--shell", id).catch(() => "");
    const value = (key) => Number((shell.match(new RegExp(`^${key}=(-?\\d+)$`, "m")) || [])[1]);
    const g = { id, x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
    if (g.width > 0 && (!best || g.width * g.height > best.width * best.height)) best = g;
  }
  return best;
}

// The window's pixels, 8-bit RGB, row after row.
async function windowPixels(env, g) {
  const rgb = await photograph(env);
  const rows = [];
  for (let y = g.y; y < g.y + g.height; y++) rows.push(rgb.subarray((y * WIDTH + g.x) * 3, (y * WIDTH + g.x + g.width) * 3));
  return Buffer.concat(rows);
}

// Pixels of the window in the offline overlay's orange.
async function orangePixels(env, g) {
  const rgb = await windowPixels(env, g);
  let n = 0;
  for (let i = 0; i < rgb.length; i += 3) if (rgb[i] > 170 && rgb[i + 1] > 60 && rgb[i + 1] < 130 && rgb[i + 2] < 70) n++;
  return n;
}

// Waits until the window holds still with something drawn, other than what was given; answers it.
async function stillWindow(env, g, other = null) {
  let last = null;
  let still = null;
  await must("the window to settle", async () => {
    const shot = await windowPixels(env, g);
    const drawn = new Set(Array.from({ length: shot.length / 3 }, (_, i) => shot.readUIntBE(3 * i, 3))).size >= 64;
    if (drawn && last?.equals(shot) && !other?.equals(shot)) still = shot;
    last = shot;
    return still !== null;
  });
  return still;
}

async function must(what, condition) {
  if (!(await until(condition, STEP))) throw new Error(`timed out waiting for ${what}`);
}

async function runShape(vpus) {
  const scenario = { ...loadScenario("default"), vpus };
  let sim = await startSimulator({ port: 0, scenario });
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "ondrel-bench-"));
  const displayFile = path.join(out, "display");
  const programs = runUnderXvfb("sh", ["-c", PROGRAM, displayFile],
    { windowManager: true, timeoutMs: 3600000, env: { ONDREL: program, OUT: out } });
  programs.catch(() => {});
  try {
    let env = null;
    await must("the display", () => (env = displayEnv(displayFile)) !== null);
    const pidFile = path.join(out, "pid");
    await must("the program", () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, "utf8").endsWith("\n"));
    const pid = Number(fs.readFileSync(pidFile, "utf8"));
    let full = null;
    await must("the window", async () => (full = await windowGeometry(env)) !== null && full.width > 1000);
    const form = await stillWindow(env, full);

    // The first Tab reaches the address field; Return in it connects.
    let connected = false;
    sim.events.once("ws-connection", () => (connected = true));
    await xdotool(env, "windowactivate", "--sync", full.id);
    await xdotool(env, "key", "Tab", "ctrl+a");
    await xdotool(env, "type", "--delay", 20, sim.url.replace(/^http:\/\//, ""));
    await xdotool(env, "key", "Return");
    await must("the program's socket to the simulator", () => connected);
    await stillWindow(env, full, form); // the capacity view
    // From the form, now hidden, the next Tab reaches the capacity view's first button: Widget mode.
    await xdotool(env, "key", "Tab", "Return");
    const widgetWidth = 47 + 153 * Math.min(4, vpus);
    let widget = null;
    await must("the widget window", async () => (widget = await windowGeometry(env)) !== null && widget.width === widgetWidth && widget.height === 190);
    await xdotool(env, "mousemove", 5, 5); // the pointer off the widget: no hover
    if ((await orangePixels(env, widget)) > 0) throw new Error("the live widget shows the offline overlay");
    const live = await measure(pid);

    await sim.close();
    sim = null;
    await must("the offline overlay", async () => (await orangePixels(env, widget)) > 1000);
    const offline = await measure(pid);
    return { live, offline };
  } finally {
    if (sim) await sim.close();
    fs.writeFileSync(path.join(out, "done"), "");
    await programs.catch(() => {});
    fs.rmSync(out, { recursive: true, force: true });
  }
}

(async () => {
  if (!fs.existsSync(program)) throw new Error(`${program} is missing: build the program first`);
  console.log(`widget CPU time, host and WebKit processes, ${windowMs / 1000} s windows after ${settleMs / 1000} s settling ` +
    `(percent of one core; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(2)} at start):`);
  for (const vpus of shapes) {
    const { live, offline } = await runShape(vpus);
    console.log(`${vpus} VPU${vpus === 1 ? "" : "s"}: live idle ${live.toFixed(1)} %, offline ${offline.toFixed(1)} %, ` +
      `offline / live ${(offline / live).toFixed(1)}×`);
  }
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
