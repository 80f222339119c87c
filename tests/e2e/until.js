// Waiting for a condition: re-checked until it holds or a deadline passes, in the tests themselves
// and in the shell commands they run under Xvfb. A wait that runs out does not fail by itself; the
// check that follows judges what it then finds.
"use strict";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Answers whether holds() (it may answer a promise) held before timeoutMs had passed.
async function until(holds, { timeoutMs = 60000, everyMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await holds()) return true;
    if (Date.now() >= deadline) return false;
    await sleep(everyMs);
  }
}

// The same as a shell function: "until_ok <seconds> <command> [<argument>...]" runs the command
// every 0.1 s until it succeeds, and fails once the seconds have passed.
const UNTIL_OK_SH = `until_ok() {
  deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt "$deadline" ] || return 1; sleep 0.1; done
}`;

module.exports = { until, sleep, UNTIL_OK_SH };
