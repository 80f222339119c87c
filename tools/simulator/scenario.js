// Scenario files: the simulated processor's configuration as one small JSON record, from which
// both of the device's views (the TPP REST resources and the device store) are derived, so the
// two can never disagree.
//
// A scenario holds (every member optional unless noted):
//   extends        name of another scenario; members given here replace its members whole
//   description    free text
//   system         {type (model text, e.g. "AQL RS1"), label}
//   vpus           processing cards that are available, plugged and enabled
//   inputs         [{id, label, enabled, format: {width, height, rate}, capacity}]
//   outputs        [{id, label, active, format, capacity, destination ("S3", "A1" or null),
//                    region (1..32 or null), rotationEnabled, rotation, group}]   (plug order)
//   screens        [{id, label, enabled, outputCount, regions: [n], layers}]
//   auxScreens     [{id, label, enabled, layers}]
//   layers         screen layers [{id, capacity (0 = unused), canUseMask, mixing, regions: [n],
//                    program, preview}]; aux layers [{id, capacity, program, preview}]
//   a source       {type: "input"|"screen"|"image"|"color"|"timer"|"clock", id, status} or null
//   auxListName    "auxiliaryList" (default) or "auxiliaryScreenList"
//   tpp            {wrap: {inputs|screens|auxiliary-screens|layers|aux-layers: null|"content"|"items"|"data"},
//                   labels (false: rows carry no label), auxSourcePath (false: ".../source" answers 404)}
//   store          {itemKeys (false: lists carry no itemKeys)}
//   socket         {refuse (true: the WebSocket upgrade is refused)}
//   auth           {identifier, password, required}
//   telemetryMs    period of the telemetry the socket carries (0: none)
// A capacity left out is derived from the format's size and rate; a screen's outputCount left out is the
// number of outputs whose destination names it.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const SCENARIO_DIR = path.join(__dirname, "scenarios");
const NAME_RE = /^[a-z0-9][a-z0-9-]*$/;
const SOURCE_TYPES = new Set(["input", "screen", "image", "color", "timer", "clock"]);
const WRAPS = new Set([null, "content", "items", "data"]);
const WRAP_KEYS = ["inputs", "screens", "auxiliary-screens", "layers", "aux-layers"];

function scenarioNames() {
  return fs.readdirSync(SCENARIO_DIR).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5)).sort();
}

// Reads a scenario by name (a file of the scenarios folder) or by file path, following `extends`.
function loadScenario(ref, seen = []) {
  const file = NAME_RE.test(ref) ? path.join(SCENARIO_DIR, `${ref}.json`) : path.resolve(ref);
  if (seen.includes(file)) throw new Error(`scenario ${ref} extends itself`);
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (e) {
    throw new Error(NAME_RE.test(ref) ? `unknown scenario "${ref}" (known: ${scenarioNames().join(", ")})`
      : `cannot read scenario file ${file}: ${e.message}`);
  }
  let raw;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    throw new Error(`scenario file ${file} is not JSON: ${e.message}`);
  }
  if (!isRecord(raw)) throw new Error(`scenario file ${file} must hold a JSON object`);
  const name = path.basename(file, ".json");
  if (raw.extends === undefined) return { ...raw, name };
  if (typeof raw.extends !== "string" || !NAME_RE.test(raw.extends)) {
    throw new Error(`scenario ${name}: "extends" must name a scenario`);
  }
  const base = loadScenario(raw.extends, [...seen, file]);
  const merged = { ...base, ...raw, name };
  delete merged.extends;
  return merged;
}

function isRecord(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

const PIX = [2048 * 1080, 4096 * 2160, 8192 * 4320];

// The capacity class a format falls into: the larger of its pixel class and its pixel-rate class.
function capacityOfFormat(f) {
  if (!f || !(f.width > 0) || !(f.height > 0) || !(f.rate > 0)) return null;
  const px = f.width * f.height;
  const cls = (v, bounds) => (v <= bounds[0] ? 1 : v <= bounds[1] ? 2 : v <= bounds[2] ? 4 : null);
  const a = cls(px, PIX);
  const b = cls(px * f.rate, PIX.map((p) => p * 60));
  return a === null || b === null ? null : Math.max(a, b);
}

// Checks a scenario (or a changed model) and fills in defaults. Returns the normalised model or
// throws an Error whose message names the offending member.
function normalizeScenario(s) {
  if (!isRecord(s)) throw new Error("the scenario must be a JSON object");
  const fail = (where, what) => { throw new Error(`${where}: ${what}`); };
  const bool = (v, dflt, where) => {
    if (v === undefined) return dflt;
    if (typeof v !== "boolean") fail(where, "must be true or false");
    return v;
  };
  const text = (v, dflt, where) => {
    if (v === undefined || v === null) return dflt;
    if (typeof v !== "string") fail(where, "must be a string");
    return v;
  };
  const count = (v, dflt, max, where) => {
    if (v === undefined) return dflt;
    if (!Number.isInteger(v) || v < 0 || v > max) fail(where, `must be an integer from 0 to ${max}`);
    return v;
  };
  const list = (v, where) => {
    if (v === undefined) return [];
    if (!Array.isArray(v)) fail(where, "must be a list");
    return v;
  };
  const ids = (rows, where) => {
    const seen = new Set();
    rows.forEach((r, i) => {
      if (!isRecord(r)) fail(`${where}[${i}]`, "must be an object");
      if (!Number.isInteger(r.id) || r.id < 1) fail(`${where}[${i}].id`, "must be a positive integer");
      if (seen.has(r.id)) fail(`${where}[${i}].id`, `${r.id} is used twice`);
      seen.add(r.id);
    });
    return seen;
  };
  const format = (f, where) => {
    if (!isRecord(f)) fail(where, "must be {width, height, rate}");
    for (const k of ["width", "height", "rate"]) {
      if (typeof f[k] !== "number" || !(f[k] > 0)) fail(`${where}.${k}`, "must be a positive number");
    }
    return { width: f.width, height: f.height, rate: f.rate };
  };
  // null: derived from the format wherever it is shown (capacityOf), so a format change carries it along
  const capacity = (v, where) => {
    if (v === undefined || v === null) return null;
    if (![1, 2, 4].includes(v)) fail(where, "must be 1, 2 or 4");
    return v;
  };
  const regionList = (v, where) => list(v, where).map((n, i) => {
    if (!Number.isInteger(n) || n < 1 || n > 32) fail(`${where}[${i}]`, "must be a region number from 1 to 32");
    return n;
  });

  const inputsRaw = list(s.inputs, "inputs");
  const outputsRaw = list(s.outputs, "outputs");
  const screensRaw = list(s.screens, "screens");
  const auxRaw = list(s.auxScreens, "auxScreens");
  const inputIds = ids(inputsRaw, "inputs");
  ids(outputsRaw, "outputs");
  const screenIds = ids(screensRaw, "screens");
  const auxIds = ids(auxRaw, "auxScreens");

  const source = (v, where) => {
    if (v === undefined || v === null) return null;
    if (!isRecord(v)) fail(where, "must be a source object or null");
    if (!SOURCE_TYPES.has(v.type)) fail(`${where}.type`, `must be one of ${[...SOURCE_TYPES].join(", ")}`);
    if (v.id !== undefined && v.id !== null && (!Number.isInteger(v.id) || v.id < 1)) {
      fail(`${where}.id`, "must be a positive integer or null");
    }
    if (v.type === "input" && !inputIds.has(v.id)) fail(`${where}.id`, `names no input of this scenario`);
    if (v.type === "screen" && !screenIds.has(v.id)) fail(`${where}.id`, `names no screen of this scenario`);
    return { type: v.type, id: v.id ?? null, status: text(v.status, "ON", `${where}.status`) };
  };
  const layers = (v, where, aux) => {
    const rows = list(v, where);
    ids(rows, where);
    return rows.map((l, i) => {
      const w = `${where}[${i}]`;
      if (l.capacity !== undefined && ![0, 1, 2, 4].includes(l.capacity)) fail(`${w}.capacity`, "must be 0, 1, 2 or 4");
      const program = source(l.program, `${w}.program`);
      const layer = { id: l.id, capacity: l.capacity ?? 1, program,
        preview: l.preview === undefined ? program : source(l.preview, `${w}.preview`) };
      if (!aux) {
        layer.canUseMask = bool(l.canUseMask, false, `${w}.canUseMask`);
        layer.mixing = bool(l.mixing, false, `${w}.mixing`);
        layer.regions = regionList(l.regions, `${w}.regions`);
      }
      return layer;
    });
  };

  const system = s.system === undefined ? {} : s.system;
  if (!isRecord(system)) fail("system", "must be an object");
  const inputs = inputsRaw.map((r, i) => {
    const fmt = format(r.format, `inputs[${i}].format`);
    return { id: r.id, label: text(r.label, "", `inputs[${i}].label`), enabled: bool(r.enabled, true, `inputs[${i}].enabled`),
      format: fmt, capacity: capacity(r.capacity, `inputs[${i}].capacity`) };
  });
  const outputs = outputsRaw.map((r, i) => {
    const w = `outputs[${i}]`;
    const fmt = format(r.format, `${w}.format`);
    let destination = r.destination ?? null;
    if (destination !== null) {
      const m = typeof destination === "string" ? /^([SA])(\d+)$/.exec(destination) : null;
      if (!m) fail(`${w}.destination`, 'must be "S<n>", "A<n>" or null');
      if (!(m[1] === "S" ? screenIds : auxIds).has(Number(m[2]))) fail(`${w}.destination`, `${destination} is not in this scenario`);
    }
    if (r.region !== undefined && r.region !== null && (!Number.isInteger(r.region) || r.region < 1 || r.region > 32)) {
      fail(`${w}.region`, "must be a region number from 1 to 32 or null");
    }
    return { id: r.id, label: text(r.label, "", `${w}.label`), active: bool(r.active, true, `${w}.active`),
      format: fmt, capacity: capacity(r.capacity, `${w}.capacity`), destination, region: r.region ?? null,
      rotationEnabled: bool(r.rotationEnabled, false, `${w}.rotationEnabled`),
      rotation: text(r.rotation, "NONE", `${w}.rotation`), group: text(r.group, "1X1", `${w}.group`) };
  });
  const screens = screensRaw.map((r, i) => {
    const w = `screens[${i}]`;
    // null: the number of outputs whose destination names the screen (outputCountOf)
    const outputCount = r.outputCount === undefined || r.outputCount === null ? null : count(r.outputCount, 0, 64, `${w}.outputCount`);
    return { id: r.id, label: text(r.label, "", `${w}.label`), enabled: bool(r.enabled, true, `${w}.enabled`),
      outputCount, regions: regionList(r.regions, `${w}.regions`), layers: layers(r.layers, `${w}.layers`, false) };
  });
  const auxScreens = auxRaw.map((r, i) => ({ id: r.id, label: text(r.label, "", `auxScreens[${i}].label`),
    enabled: bool(r.enabled, true, `auxScreens[${i}].enabled`), layers: layers(r.layers, `auxScreens[${i}].layers`, true) }));

  const auxListName = s.auxListName ?? "auxiliaryList";
  if (auxListName !== "auxiliaryList" && auxListName !== "auxiliaryScreenList") {
    fail("auxListName", 'must be "auxiliaryList" or "auxiliaryScreenList"');
  }
  const tpp = s.tpp ?? {};
  if (!isRecord(tpp)) fail("tpp", "must be an object");
  const wrapIn = tpp.wrap ?? {};
  if (!isRecord(wrapIn)) fail("tpp.wrap", "must be an object");
  const wrap = {};
  for (const k of Object.keys(wrapIn)) if (!WRAP_KEYS.includes(k)) fail(`tpp.wrap.${k}`, `is not one of ${WRAP_KEYS.join(", ")}`);
  for (const k of WRAP_KEYS) {
    wrap[k] = wrapIn[k] ?? null;
    if (!WRAPS.has(wrap[k])) fail(`tpp.wrap.${k}`, 'must be null, "content", "items" or "data"');
  }
  const store = s.store ?? {};
  const socket = s.socket ?? {};
  if (!isRecord(store)) fail("store", "must be an object");
  if (!isRecord(socket)) fail("socket", "must be an object");
  let auth = null;
  if (s.auth !== undefined && s.auth !== null) {
    if (!isRecord(s.auth)) fail("auth", "must be an object");
    const identifier = text(s.auth.identifier, "", "auth.identifier");
    const password = text(s.auth.password, "", "auth.password");
    if (!identifier || !password) fail("auth", "needs a non-empty identifier and password");
    auth = { identifier, password, required: bool(s.auth.required, false, "auth.required") };
  }
  return {
    name: typeof s.name === "string" ? s.name : "custom",
    description: text(s.description, "", "description"),
    system: { type: text(system.type, "AQL RS1", "system.type"), label: text(system.label, "", "system.label") },
    vpus: count(s.vpus, 1, 16, "vpus"),
    inputs, outputs, screens, auxScreens, auxListName,
    tpp: { wrap, labels: bool(tpp.labels, true, "tpp.labels"), auxSourcePath: bool(tpp.auxSourcePath, true, "tpp.auxSourcePath") },
    store: { itemKeys: bool(store.itemKeys, true, "store.itemKeys") },
    socket: { refuse: bool(socket.refuse, false, "socket.refuse") },
    auth,
    telemetryMs: count(s.telemetryMs, 1000, 3600000, "telemetryMs"),
  };
}

function capacityOf(rec) {
  return rec.capacity ?? capacityOfFormat(rec.format) ?? 1;
}

function outputCountOf(model, screen) {
  return screen.outputCount ?? model.outputs.filter((o) => o.destination === `S${screen.id}`).length;
}

module.exports = { capacityOf, outputCountOf, loadScenario, normalizeScenario, scenarioNames, capacityOfFormat, isRecord, NAME_RE };
