// The pure readers of device JSON and the refresh scope.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { livePage } = require("./live_fixtures");

const { fn, plain } = livePage();

test("liveTrue accepts true, 1 and the texts true, enabled, on and 1 in any case", () => {
  const yes = [true, 1, "true", "TRUE", "Enabled", "on", "ON", "1"];
  const no = [false, 0, null, undefined, "yes", " true", "false", "off", "", 2, "01", {}, []];
  for (const v of yes) assert.equal(fn.liveTrue(v), true, JSON.stringify(v));
  for (const v of no) assert.equal(fn.liveTrue(v), false, JSON.stringify(v));
});

test("livePP reads a block through its pp member when that is an object", () => {
  assert.deepEqual(plain(fn.livePP({ pp: { a: 1 }, b: 2 })), { a: 1 });
  assert.deepEqual(plain(fn.livePP({ pp: null, b: 2 })), { pp: null, b: 2 });
  assert.deepEqual(plain(fn.livePP({ pp: "x" })), { pp: "x" });
  for (const v of [null, undefined, "text", 5]) assert.deepEqual(plain(fn.livePP(v)), {});
});

test("liveCollection: bare rows, or rows under content, items or data", () => {
  const rows = [{ id: 1 }, { id: 2 }];
  const cases = [
    [rows, rows],
    [{ items: rows }, rows],
    [{ content: rows, items: [{ id: 9 }] }, rows],
    [{ content: "not rows", data: rows }, rows],
    [[{ id: 1 }, null, 3, "x", { id: 2 }], rows],
    [{ rows }, []],
    [null, []],
    ["text", []],
  ];
  for (const [value, want] of cases) assert.deepEqual(plain(fn.liveCollection(value)), want, JSON.stringify(value));
});

test("liveOrderedItems: itemKeys decide order and membership, else numeric keys first", () => {
  const items = { IN_2: { n: 2 }, IN_10: { n: 10 }, IN_1: { n: 1 }, bad: 5 };
  const keysOf = (list) => plain(fn.liveOrderedItems(list)).map(([k]) => k);
  assert.deepEqual(keysOf({ itemKeys: ["IN_10", "IN_1", "missing", "bad", "IN_10"], items }), ["IN_10", "IN_1"]);
  assert.deepEqual(keysOf({ items }), ["IN_2", "IN_10", "IN_1"], "received order when no key is numeric");
  assert.deepEqual(keysOf({ items: { b: {}, 10: {}, a: {}, 2: {}, "02": {} } }), ["2", "10", "b", "a", "02"]);
  assert.deepEqual(keysOf({ itemKeys: null, items: { x: {} } }), ["x"]);
  for (const list of [null, {}, { items: null }, { items: "x" }]) assert.deepEqual(keysOf(list), []);
});

test("liveStoreMap keys items by the digits ending their key; a later key wins", () => {
  const map = plain(fn.liveStoreMap({ items: { S1: { a: 1 }, "S01": { a: 2 }, NATIVE: { a: 3 }, S12: { a: 4 } } }));
  assert.deepEqual(map, [[1, { a: 2 }], [12, { a: 4 }]]);
});

test("liveStoreFormat: sizes, rates in thousandths, the 60 default and the 128-pixel floor", () => {
  const cases = [
    [{ pp: { sizeH: 1920, sizeV: 1080, rate: 59940 } }, { width: 1920, height: 1080, rate: 59.94 }],
    [{ sizeH: 1920, sizeV: 1080 }, { width: 1920, height: 1080, rate: 60 }],
    [{ sizeH: 0, width: "3840", sizeV: null, height: 2160.5, rate: 0, frameRate: "50" }, { width: 3840, height: 2161, rate: 50 }],
    [{ width: 1280, height: 720, rate: 29.97002997 }, { width: 1280, height: 720, rate: 29.97 }],
    [{ width: 100, height: 1080 }, null],
    [{ width: 127, height: 1080 }, null],
    [{ width: 128, height: 128 }, { width: 128, height: 128, rate: 60 }],
    [{ width: 1920, height: 127.4 }, null],
    [{ width: 1920, height: 1080, rate: 1000 }, { width: 1920, height: 1080, rate: 1000 }],
    [{ width: 1920, height: 1080, rate: 1001 }, { width: 1920, height: 1080, rate: 1.001 }],
    [{ width: 1920, height: 1080, rate: 0.0005 }, { width: 1920, height: 1080, rate: 0.001 }],
    [{ width: 1920, height: 1080, rate: 0.0004 }, null],
    [{ width: 1920, height: 1080, rate: -25 }, null],
    [{ width: "wide", height: 1080 }, null],
    [{}, null],
    [null, null],
  ];
  for (const [status, want] of cases) assert.deepEqual(plain(fn.liveStoreFormat(status)), want, JSON.stringify(status));
});

test("livePresetSource: known source types, switched-off presets and optional ids", () => {
  const cases = [
    [{ sourceType: "input", sourceId: 3, status: "on" }, { type: "input", id: 3 }],
    [{ sourceType: "INPUT", sourceId: "4" }, { type: "input", id: 4 }],
    [{ sourceType: "input" }, { type: "input" }],
    [{ sourceType: "input", sourceId: null }, { type: "input" }],
    [{ sourceType: "Timer" }, { type: "clock" }],
    [{ sourceType: "clock", sourceId: 1 }, { type: "clock", id: 1 }],
    [{ sourceType: "screen", sourceId: 2 }, { type: "screen", id: 2 }],
    [{ sourceType: "image", sourceId: 7 }, { type: "image", id: 7 }],
    [{ sourceType: "color" }, { type: "color" }],
    [{ sourceType: "input", sourceId: 1, status: "Off" }, null],
    [{ sourceType: "input", status: "DISABLED" }, null],
    [{ sourceType: "input", status: "none" }, null],
    [{ sourceType: "video" }, null],
    [{}, null],
    ["input", null],
    [null, null],
  ];
  for (const [preset, want] of cases) assert.deepEqual(plain(fn.livePresetSource(preset)), want, JSON.stringify(preset));
});

test("liveStoreInputs: labels and formats by input number, a patched format block as fallback", () => {
  const device = {
    inputList: {
      items: {
        IN_1: { control: { pp: { label: "Cam 1" } }, status: { pp: { sizeH: 1920, sizeV: 1080, rate: 50000 } } },
        IN_2: { control: { label: "Cam 2" }, status: { pp: {} }, format: { status: { pp: { width: 3840, height: 2160 } } } },
        IN_3: { status: {} },
        X: { control: { pp: { label: "skipped" } } },
      },
    },
  };
  assert.deepEqual(plain(fn.liveStoreInputs(device)), [
    [1, { label: "Cam 1", format: { width: 1920, height: 1080, rate: 50 } }],
    [2, { label: "Cam 2", format: { width: 3840, height: 2160, rate: 60 } }],
    [3, { label: "", format: null }],
  ]);
  assert.deepEqual(plain(fn.liveStoreInputs({})), []);
});

test("liveStoreOutputs: active plugs in store order with destination, region, capacity, rotation and group", () => {
  const out = (canvas, extra = {}) => ({ mapping: { pp: { isValid: true } }, control: { pp: { label: "P" } }, canvas: { status: { pp: canvas } }, ...extra });
  const device = {
    outputList: {
      itemKeys: ["OUT_1", "OUT_2", "OUT_3", "OUT_4", "OUT_5", "OUT_6", "OUT_7", "OUT_8"],
      items: {
        OUT_1: out({ usedInScreenAux: " s3 ", usedInRegion: "2", capability: "2", group: "2x1" }, { status: { pp: { sizeH: 1920, sizeV: 1080, rate: 60000 } } }),
        OUT_2: out({ usedInScreenAux: "A02", canRotate: "true", rotation: "90_DEGREE" }, { status: { pp: { capability: 4, group: "1X1" } } }),
        OUT_3: out({ usedInScreenAux: "S" }, { status: { pp: { isRotationEnabled: 1, capability: 3 } } }),
        OUT_4: out({ usedInScreenAux: "S3A", capability: 0 }, { status: { capability: 2, group: "4X1" } }),
        OUT_5: { mapping: { pp: { isValid: false } }, status: { pp: { isAvailable: true } } },
        OUT_6: { mapping: { pp: { isValid: false } }, status: { pp: { isAvailable: false } } },
        OUT_7: { canvas: { status: { pp: { usedInScreenAux: "S1" } } } },
        OUT_8: out({ usedInScreenAux: "S01" }, { status: {}, format: { status: { pp: { width: 1280, height: 720, rate: 50 } } } }),
      },
    },
  };
  const warnings = [];
  const outputs = plain(fn.liveStoreOutputs(device, warnings));
  const base = { label: "P", format: null, destination: null, region: "", capacity: null, rotationEnabled: false, rotation: "NONE", outputGroup: "1X1" };
  assert.deepEqual(outputs, [
    { ...base, format: { width: 1920, height: 1080, rate: 60 }, destination: { type: "screen", id: 3 }, region: "2", capacity: 2, outputGroup: "2x1" },
    { ...base, destination: { type: "aux", id: 2 }, capacity: 4, rotationEnabled: true, rotation: "90_DEGREE" },
    { ...base, rotationEnabled: true },
    { ...base, capacity: 2, outputGroup: "4X1" },
    { ...base, label: "" },
    { ...base, format: { width: 1280, height: 720, rate: 50 }, destination: { type: "screen", id: 1 } },
  ]);
  assert.deepEqual(warnings, []);
});

test("liveStoreOutputs warns when a non-empty output list has no active plug", () => {
  const warnings = [];
  const idle = { outputList: { items: { OUT_1: { mapping: { pp: { isValid: false } } }, OUT_2: {} } } };
  assert.deepEqual(plain(fn.liveStoreOutputs(idle, warnings)), []);
  assert.deepEqual(warnings, ["The simulator did not mark any physical output mapping as active; physical output formats are unavailable."]);
  const none = [];
  assert.deepEqual(plain(fn.liveStoreOutputs({ outputList: { items: {} } }, none)), []);
  assert.deepEqual(plain(fn.liveStoreOutputs({}, none)), []);
  assert.deepEqual(none, []);
});

test("VPU count: the store's card count wins, else the processor model's name", () => {
  const models = [["AQL RS1", 1], ["AQL RS-alpha", 1], ["aql rs alpha 2", 1], ["AQL RS2", 2], ["AQL RS3", 2], ["AQL RS4", 3],
    ["AQL RS5", 3], ["AQL RS6", 4], ["AQL RS10", null], ["LivePremier", null], ["", null]];
  for (const [type, want] of models) assert.equal(fn.liveModelVpus({ type }), want, type);
  assert.equal(fn.liveModelVpus(null), null);

  const cases = [
    [{}, { type: "AQL RS2" }, { model: "AQL RS2", vpuCount: 2 }],
    [{ hardwareSummary: { vpuCount: 6, model: "NLC" } }, { type: "AQL RS2" }, { model: "AQL RS2", vpuCount: 4 }],
    [{ hardwareSummary: { vpuCount: 0, model: "NLC" } }, {}, { model: "NLC", vpuCount: 0 }],
    [{ hardwareSummary: { vpuCount: "3" } }, null, { model: "LivePremier", vpuCount: 3 }],
    [{ hardwareSummary: { vpuCount: -2 } }, null, { model: "LivePremier", vpuCount: 0 }],
    [{ hardwareSummary: { vpuCount: 1.5, model: "NLC" } }, { type: "AQL RS4" }, { model: "AQL RS4", vpuCount: 3 }],
    [{ hardwareSummary: { vpuCount: null, model: "NLC" } }, { type: "LivePremier" }, { model: "LivePremier", vpuCount: null }],
    [{}, "not an object", { model: "LivePremier", vpuCount: null }],
  ];
  for (const [device, system, want] of cases) {
    assert.deepEqual(plain(fn.liveHardwareSummary(device, system)), want, JSON.stringify([device, system]));
  }
});

test("liveFormat: formats inside the 8K60 envelope keep their values, others fall back by capacity", () => {
  const f = (preset, w, h, rate, customRate) => ({ preset, w, h, rate, customRate });
  const cases = [
    [{ width: 1920, height: 1080, rate: 59.94 }, 1, f("HDTV 1080p", 1920, 1080, 59.94, false)],
    [{ w: 3840, h: 2160, rate: "50" }, 1, f("UHDTV 2160p", 3840, 2160, 50, false)],
    [{ width: 1000, height: 1000, rate: 48 }, 1, f("custom", 1000, 1000, 48, true)],
    [{ width: 7680, height: 4320, rate: 60 }, 1, f("UHDTV 4320p (8K)", 7680, 4320, 60, false)],
    [{ width: 7680, height: 4320, rate: 120 }, 2, f("UHDTV 2160p", 3840, 2160, 60, false)],
    [{ width: 1920, height: 1080, rate: 241 }, 4, f("UHDTV 4320p (8K)", 7680, 4320, 60, false)],
    [{ width: 1920, height: 1080, rate: 240 }, 1, f("HDTV 1080p", 1920, 1080, 240, true)],
    [{ width: 1920, height: 1080, rate: 240.001 }, 2, f("UHDTV 2160p", 3840, 2160, 60, false)],
    [{ width: 1920, height: 1080, rate: 23 }, 1, f("HDTV 1080p", 1920, 1080, 23, true)],
    [{ width: 1920, height: 1080, rate: 22.999 }, 3, f("HDTV 1080p", 1920, 1080, 60, false)],
    [{ width: 8192, height: 1080, rate: 60 }, 1, f("LED 8192×1080", 8192, 1080, 60, false)],
    [{ width: 8193, height: 1080, rate: 60 }, "2", f("UHDTV 2160p", 3840, 2160, 60, false)],
    [{ width: 128, height: 128, rate: 30 }, 2, f("custom", 128, 128, 30, false)],
    [{ width: 127, height: 1080, rate: 60 }, 2, f("UHDTV 2160p", 3840, 2160, 60, false)],
    [{ width: 1920, height: 127, rate: 60 }, 2, f("UHDTV 2160p", 3840, 2160, 60, false)],
    [{ width: 1920, height: 4320, rate: 60 }, 1, f("custom", 1920, 4320, 60, false)],
    [{ width: 1920, height: 4321, rate: 60 }, 2, f("UHDTV 2160p", 3840, 2160, 60, false)],
    [null, null, f("HDTV 1080p", 1920, 1080, 60, false)],
    [undefined, 4, f("UHDTV 4320p (8K)", 7680, 4320, 60, false)],
  ];
  for (const [raw, cap, want] of cases) assert.deepEqual(plain(fn.liveFormat(raw, cap)), want, JSON.stringify([raw, cap]));
});

test("liveRefreshScope: event paths name the screens and aux screens to read again", () => {
  const previous = { screens: [] };
  const scope = (paths, prev = previous, full = false) => plain(fn.liveRefreshScope({ full, paths, revision: 1 }, prev));
  const cases = [
    [["screenList/items/S3/layerList/items/L2/status"], { full: false, screenIds: [3], auxIds: [] }],
    [["device/auxiliaryScreenList/items/A1/control"], { full: false, screenIds: [], auxIds: [1] }],
    [["auxiliaryList/items/A12"], { full: false, screenIds: [], auxIds: [12] }],
    [["SCREENLIST/S4/status"], { full: false, screenIds: [4], auxIds: [] }],
    [["outputList/items/OUT_4/canvas/status"], { full: false, screenIds: [], auxIds: [] }],
    [["screenList/items/S2/control", "inputList/items/IN_1/status"], { full: false, screenIds: [2], auxIds: [] }],
    [["screenList/items/S2/control", "inputList/items/IN_1/status", "hardwareSummary/vpuCount"], { full: true, screenIds: [2], auxIds: [] }],
    [["screenList/itemKeys"], { full: true, screenIds: [], auxIds: [] }],
    [["myscreenList/items/S2"], { full: true, screenIds: [], auxIds: [] }],
    [["inputListing/x"], { full: true, screenIds: [], auxIds: [] }],
    [["*"], { full: true, screenIds: [], auxIds: [] }],
    [[], { full: true, screenIds: [], auxIds: [] }],
    ["not a list", { full: true, screenIds: [], auxIds: [] }],
  ];
  for (const [paths, want] of cases) assert.deepEqual(scope(paths), want, JSON.stringify(paths));
  assert.deepEqual(scope(["screenList/items/S2"], null), { full: true, screenIds: [], auxIds: [] }, "no previous snapshot");
  assert.deepEqual(scope(["screenList/items/S2"], previous, true), { full: true, screenIds: [], auxIds: [] }, "a full request");
});
