// The Xvfb display a program of ours runs on, reached from the test while it runs: the shell command
// the test runs writes the display's name and authority file (WRITE_DISPLAY_SH), and the test then
// runs X clients there to photograph the screen or drive the pointer.
"use strict";
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const { promisify } = require("node:util");

const execFileAsync = promisify(execFile);

// Shell: writes $DISPLAY and $XAUTHORITY to the file named by "$0", whole or not at all.
const WRITE_DISPLAY_SH = 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0.part" && mv "$0.part" "$0"';

// The environment of an X client on that display, or null while the file is not there yet.
function displayEnv(file) {
  if (!fs.existsSync(file)) return null;
  const [display, authority] = fs.readFileSync(file, "utf8").trim().split("\n");
  return { ...process.env, DISPLAY: display, XAUTHORITY: authority };
}

// Runs an X client on the display; answers its standard output (a Buffer when encoding is "buffer").
async function xClient(env, program, args, encoding = "utf8") {
  const { stdout } = await execFileAsync(program, args, { env, encoding, maxBuffer: 64 << 20 });
  return stdout;
}

// Runs xdotool on the display (numbers among the arguments become text); answers its output.
const xdotool = (env, ...args) => xClient(env, "xdotool", args.map(String));

// The whole screen, 8-bit RGB, row after row.
const photograph = (env) => xClient(env, "import", ["-window", "root", "-depth", "8", "rgb:-"], "buffer");

// The program's window: the largest one named Ondrel (GTK also makes a small leader window), with
// its id, its size and where it lies on the screen.
async function programWindow(env) {
  const tree = await xClient(env, "xwininfo", ["-root", "-tree"]);
  const [w] = [...tree.matchAll(/(0x[0-9a-f]+) "Ondrel".*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/g)]
    .map((m) => ({ id: m[1], width: Number(m[2]), height: Number(m[3]), x: Number(m[4]), y: Number(m[5]) }))
    .sort((a, b) => b.width * b.height - a.width * a.height);
  return w;
}

module.exports = { WRITE_DISPLAY_SH, displayEnv, xClient, xdotool, photograph, programWindow };
