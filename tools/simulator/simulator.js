#!/usr/bin/env node
// Device simulator: a stand-in processor for development and tests. It answers the login, the
// TPP reads and the device store over HTTP and publishes configuration changes and telemetry on
// its WebSocket at "/", all on the loopback interface only.
//
//   node tools/simulator/simulator.js [options]
//     --port <n>            port to listen on (default 3000; 0 picks a free one)
//     --host <addr>         loopback address to listen on (default 127.0.0.1)
//     --scenario <name|file>  a scenario of tools/simulator/scenarios (default "default") or a JSON file
//     --require-login       every read and the socket need the session cookie of POST /auth/login
//                           (the scenario must carry auth credentials; the "auth" scenario does)
//     --refuse-socket       answer the WebSocket upgrade with 403
//     --silent              send nothing on the socket (no keep-alive answers, events or telemetry)
//     --telemetry-ms <n>    telemetry period on the socket (default from the scenario; 0 for none)
//     --pad-store <bytes>   pad the device store to this size
//     --print-store         print the scenario's device store as JSON and exit
//     --list-scenarios      print the scenario names and exit
//
// Once listening it prints "listening on http://<host>:<port> (scenario <name>)" on standard output.
//
// Control interface for tests (JSON in and out; POST bodies as application/json):
//   GET  /__sim/state | /__sim/model | /__sim/store | /__sim/settings | /__sim/counts
//   GET  /__sim/log[?since=<seq>]   requests, upgrades and socket messages received (password redacted)
//   POST /__sim/log/clear
//   POST /__sim/change      {path, value} | {path, op: "remove"} | {changes: [...]}  → {events}
//                           e.g. {"path": "screens/1/layers/2/mixing", "value": true}; emits "DEVICE" events
//   POST /__sim/emit        {text} | {message}  sends one raw frame to every socket client
//   POST /__sim/settings    {requireLogin, refuseSocket, holdSocket, silent, stalled, telemetryMs,
//                            delays: [{path, method?, ms}], statuses: [{path, method?, status, body?, times?}]}
//                           (a path ending in "*" matches by prefix). While stalled the device answers no
//                           request and no socket upgrade (not even after the stall: they are lost) and
//                           says nothing on its sockets; the control interface keeps answering.
//                           holdSocket leaves only the socket upgrades unanswered, in the same way,
//                           while the reads are answered.
//   POST /__sim/socket/close {mode: "close" | "terminate"}
//   POST /__sim/reset       back to the scenario as started, faults and sessions cleared
//
// In node tests: const { startSimulator } = require(".../tools/simulator/simulator.js");
//   const sim = await startSimulator({ port: 0, scenario: "default", telemetryMs: 0 });
//   sim.url, sim.wsUrl, sim.change(...), sim.settings({...}), sim.log(), sim.events, await sim.close()
"use strict";
const { startSimulator } = require("./server");
const { loadScenario, normalizeScenario, scenarioNames } = require("./scenario");
const { buildStore } = require("./views");

const USAGE = "usage: simulator.js [--port n] [--host addr] [--scenario name|file] [--require-login] [--refuse-socket] " +
  "[--silent] [--telemetry-ms n] [--pad-store bytes] [--print-store] [--list-scenarios]";

function parseArgs(argv) {
  const opts = { port: 3000 };
  const number = (flag, v) => {
    if (v === undefined || !/^[0-9]+$/.test(v)) throw new Error(`${flag} needs a non-negative integer`);
    return Number(v);
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case "--port": opts.port = number(a, value()); break;
      case "--host": opts.host = value(); break;
      case "--scenario": opts.scenario = value(); break;
      case "--require-login": opts.requireLogin = true; break;
      case "--refuse-socket": opts.refuseSocket = true; break;
      case "--silent": opts.silent = true; break;
      case "--telemetry-ms": opts.telemetryMs = number(a, value()); break;
      case "--pad-store": opts.padStore = number(a, value()); break;
      case "--print-store": opts.printStore = true; break;
      case "--list-scenarios": opts.listScenarios = true; break;
      case "--help": case "-h": opts.help = true; break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  return opts;
}

async function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (e) {
    process.stderr.write(`simulator: ${e.message}\n${USAGE}\n`);
    return 2;
  }
  if (opts.help) { process.stdout.write(`${USAGE}\n`); return 0; }
  if (opts.listScenarios) { process.stdout.write(`${scenarioNames().join("\n")}\n`); return 0; }
  try {
    if (opts.printStore) {
      process.stdout.write(`${JSON.stringify(buildStore(normalizeScenario(loadScenario(opts.scenario ?? "default"))))}\n`);
      return 0;
    }
    const { printStore, listScenarios, help, ...start } = opts;
    const sim = await startSimulator(start);
    process.stdout.write(`listening on ${sim.url} (scenario ${sim.scenario})\n`);
    const stop = () => { sim.close().then(() => process.exit(0)); };
    process.once("SIGINT", stop);
    process.once("SIGTERM", stop);
    return null;
  } catch (e) {
    const why = e.code === "EADDRINUSE" ? `port ${opts.port} is already in use` : e.message;
    process.stderr.write(`simulator: ${why}\n`);
    return 1;
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => { if (code !== null) process.exitCode = code; });
}

module.exports = { startSimulator };
