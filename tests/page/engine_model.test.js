"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { engine, slotLayer, screenOn } = require("./engine_fixtures");

const { fn, plain, page } = engine();
const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const HD60 = { preset: "HDTV 1080p", w: 1920, h: 1080, rate: 60, customRate: false };

test("blank model: one VPU, eight inputs and outputs with fresh records, no screens", () => {
  const st = fn.blankState();
  assert.equal(st.vpus, 1);
  assert.equal(st.nextId, 1016);
  assert.deepEqual(plain(st.screens), []);
  assert.deepEqual(plain(st.inputs), range(1000, 1007).map((id) => ({ id, cap: 1, label: "", fmt: HD60 })));
  assert.deepEqual(plain(st.outputs), range(1008, 1015).map((id) => ({
    id, cap: 1, label: "", auxLabel: "", role: "pgm", auxLayers: [],
    rotationEnabled: false, rotation: "NONE", outputGroup: "1X1", fmt: HD60,
  })));
  assert.equal(fn.state.vpus, 1, "the page starts on a blank model");
});

test("resizeSlots appends inputs before outputs and cuts a pool from its end", () => {
  const st = fn.blankState();
  st.vpus = 2;
  st.inSlots = st.outSlots = fn.DEF_SLOTS(2);
  fn.resizeSlots(st);
  assert.deepEqual(plain(st.inputs.map((r) => r.id)), range(1000, 1007).concat(range(1016, 1023)));
  assert.deepEqual(plain(st.outputs.map((r) => r.id)), range(1008, 1015).concat(range(1024, 1031)));
  assert.equal(st.nextId, 1032);
  st.outSlots = 6;
  fn.resizeSlots(st);
  assert.deepEqual(plain(st.outputs.map((r) => r.id)), range(1008, 1013));
  assert.equal(st.inputs.length, 16);
  // One fewer, down to the smallest rack, and up to the largest.
  st.outSlots = 5;
  fn.resizeSlots(st);
  assert.deepEqual(plain(st.outputs.map((r) => r.id)), range(1008, 1012));
  st.outSlots = 1;
  st.inSlots = fn.SLOT_MAX;
  fn.resizeSlots(st);
  assert.deepEqual(plain(st.outputs.map((r) => r.id)), [1008]);
  assert.deepEqual(plain(st.inputs.map((r) => r.id)), range(1000, 1007).concat(range(1016, 1023), range(1032, 1079)));
});

test("capOfFmt: the larger of the pixel class and the rate class, none past 8K60", () => {
  const cases = [
    [1920, 1080, 60, 1], [1920, 1080, 100, 2], [1920, 1080, 120, 2], [1920, 1080, 0, null],
    [2048, 1080, 60, 1], [2048, 1081, 24, 2], [3840, 2160, 30, 2], [3840, 2160, 100, 4],
    [3440, 1440, 100, 2], [3440, 1440, 120, 4], [7680, 4320, 60, 4], [7680, 4320, 100, null],
    [7680, 4320, 120, null], [8192, 4321, 24, null], [undefined, 1080, 60, null], [1920, 1080, "60", null],
    // Each bound itself, and just past it.
    [4096, 2160, 60, 2], [4096, 2161, 24, 4], [8192, 4320, 60, 4], [8192, 4320, 61, null], [2048, 1080, 61, 2],
    [0, 1080, 60, null], [1920, 0, 60, null], [1, 1, 0.001, 1],
  ];
  for (const [w, h, rate, want] of cases) {
    assert.equal(fn.capOfFmt({ w, h, rate }), want, `${w}x${h}@${rate}`);
  }
  assert.equal(fn.capOfFmt(null), null);
});

test("format records: presets by class, labels, and a default stored on a record without one", () => {
  assert.deepEqual(plain(fn.fmtOfCap(4)), { preset: "UHDTV 4320p (8K)", w: 7680, h: 4320, rate: 60, customRate: false });
  assert.deepEqual(plain(fn.fmtOfCap(2)), { preset: "UHDTV 2160p", w: 3840, h: 2160, rate: 60, customRate: false });
  assert.deepEqual(plain(fn.fmtOfCap(3)), HD60);
  assert.equal(fn.fmtLabel(fn.fmtOfCap(2)), "3840×2160 @ 60 Hz");
  assert.equal(fn.fmtLabel({ w: 1920, h: 1080, rate: 59.94 }), "1920×1080 @ 59.94 Hz");
  const rec = { cap: 2 };
  assert.equal(fn.fmtOf(rec).preset, "UHDTV 2160p");
  assert.equal(rec.fmt.w, 3840);
  assert.equal(fn.fmtOf({ cap: 0 }).preset, "HDTV 1080p");
});

test("tags: the device's S-number tag is kept, anything else falls back to the position", () => {
  const st = fn.blankState();
  st.screens = [{ id: 1, tag: " s3 " }, { id: 2, tag: "S1" }, { id: 3, tag: "Screen 3" }, { id: 4 }, { id: 5, tag: "S1" }, { id: 6, tag: "S" },
    { id: 7, tag: "S0" }, { id: 8, tag: "S1 2" }];
  assert.deepEqual(plain(st.screens.map((_, i) => fn.screenTagAt(st, i))), ["S3", "S1", "S3", "S4", "S1", "S6", "S0", "S8"]);
});

test("display names: trimmed labels, else the position or tag; an unknown id is ?", () => {
  const st = fn.blankState();
  st.inputs[2].label = "   ";
  st.inputs[3].label = " Camera ";
  st.outputs[1].label = "LED wall";
  st.screens = [{ id: 7, tag: "S4", label: " " }, { id: 8, label: "Main" }];
  const cases = [
    [fn.inputName(st, st.inputs[2].id), "In 3"], [fn.inputName(st, st.inputs[3].id), "Camera"], [fn.inputName(st, 1), "?"],
    [fn.outputName(st, st.outputs[0].id), "Out 1"], [fn.outputName(st, st.outputs[1].id), "LED wall"], [fn.outputName(st, 1), "?"],
    [fn.screenName(st, 7), "S4"], [fn.screenName(st, 8), "Main"], [fn.screenName(st, 9), "?"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test("source names and costs, by source type", () => {
  const st = fn.blankState();
  st.inputs[1].cap = 2;
  st.outputs[0].cap = 2;
  st.screens = [screenOn(st, 1, [0, 1], []), { id: 2, label: "Side", outs: [st.outputs[2].id, 4242], layers: [] }];
  const cases = [
    [{ type: "input", id: st.inputs[1].id }, "In 2", 2],
    [{ type: "input", id: 4242 }, "?", 0],
    [{ type: "screen", id: 1 }, "Screen S1", 3],
    [{ type: "screen", id: 2 }, "Screen Side", 1],
    [{ type: "screen", id: 99 }, "Screen ?", 0],
    [{ type: "clock" }, "Clock/Timer", 1],
    [{ type: "slot", cap: 4 }, "No bus source · Cap 4 assigned layer", 4],
    [{ type: "slot", cap: "2" }, "No bus source · Cap 2 assigned layer", 2],
    [{ type: "slot", cap: 3 }, "No bus source · Cap 3 assigned layer", 0],
    [{ type: "slot", cap: "x" }, "No bus source · Cap 0 assigned layer", 0],
    [{ type: "mystery" }, "—", 0],
    [undefined, "—", 0],
  ];
  for (const [src, name, cap] of cases) {
    assert.equal(fn.auxSrcName(st, src), name, JSON.stringify(src));
    assert.equal(fn.auxSrcCap(st, src), cap, JSON.stringify(src));
  }
});

test("a layer costs its declared class, else its source; a screen feeding itself costs nothing", () => {
  const st = fn.blankState();
  st.outputs[0].cap = 2;
  const fed = () => ({ src: { type: "screen", id: 1 }, mode: "split" });
  st.screens = [screenOn(st, 1, [0, 1], [fed()]), screenOn(st, 2, [2], [fed(), fed(), { ...fed(), capacity: 4 }, { ...fed(), capacity: 3 }])];
  const [own] = st.screens[0].layers;
  assert.deepEqual(plain(st.screens[1].layers.map((l) => fn.layerCapOf(st, l))), [3, 3, 4, 3]);
  assert.equal(fn.layerCapOf(st, own), 0, "found as a layer of its own screen");
  assert.equal(fn.layerCapOf(st, own, st.screens[0]), 0);
  assert.equal(fn.layerCapOf(st, own, null), 3, "as an Aux layer it carries the whole screen");
  assert.equal(fn.isOverflow(own), true);
  assert.equal(fn.isOverflow(slotLayer(1)), false);
});

test("auxCapOf sums the Aux layers; auxScreens numbers aux outputs in connector order", () => {
  const st = fn.blankState();
  Object.assign(st.outputs[2], { role: "aux", auxLabel: "  ", auxLayers: [slotLayer(2), { src: { type: "clock" } }] });
  Object.assign(st.outputs[5], { role: "aux", auxLabel: " Foyer " });
  assert.equal(fn.auxCapOf(st, st.outputs[2]), 3);
  assert.equal(fn.auxCapOf(st, st.outputs[5]), 0);
  const entries = fn.auxScreens(st);
  assert.deepEqual(plain(entries.map((e) => [e.idx, e.tag, e.name, e.out === st.outputs[e.idx]])), [[2, "A1", "A1", true], [5, "A2", "Foyer", true]]);
});

test("feedsInto follows screen sources once each, through a loop and past unknown ids", () => {
  const st = fn.blankState();
  const from = (id) => ({ src: { type: "screen", id }, mode: "split" });
  st.screens = [
    { id: 1, outs: [], layers: [from(2)] },
    { id: 2, outs: [], layers: [from(3), slotLayer(1)] },
    { id: 3, outs: [], layers: [from(1), from(77)] },
    { id: 4, outs: [], layers: [from(1)] },
  ];
  assert.deepEqual(plain(fn.feedsInto(st, 1)).sort(), [1, 2, 3, 77]);
  assert.deepEqual(plain(fn.feedsInto(st, 4)).sort(), [1, 2, 3, 4, 77]);
  assert.deepEqual(plain(fn.feedsInto(st, 77)), [77]);
});

test("plugsEaten: one borrowed plug per 2 capacity beyond the first 2", () => {
  assert.deepEqual(range(0, 8).map((c) => fn.plugsEaten(c)), [0, 0, 0, 1, 1, 2, 2, 3, 3]);
  assert.deepEqual([0, 3, 4, 7].map((i) => [fn.cardOf(i), fn.posInCard(i)]), [[0, 0], [0, 3], [1, 0], [1, 3]]);
});

test("disabledPlugs: Aux screens borrow the plugs after them on their own card only", () => {
  const aux = (st, i, ...caps) => Object.assign(st.outputs[i], { role: "aux", auxLayers: caps.map((c) => slotLayer(c)) });
  const cases = [
    ["total 8 on plug 1", (st) => aux(st, 0, 4, 4), [[1, 0], [2, 0], [3, 0]]],
    ["total 4 on plug 5", (st) => aux(st, 4, 2, 2), [[5, 4]]],
    ["total 8 on plug 3 stops at the card's end", (st) => aux(st, 2, 4, 4), [[3, 2]]],
    ["total 6 on plug 8 stops at the rack's end", (st) => aux(st, 7, 4, 2), []],
    ["total 8 on plug 5 of a six-plug rack stops at the rack's end, inside its card", (st) => {
      st.outSlots = 6;
      fn.resizeSlots(st);
      aux(st, 4, 4, 4);
    }, [[5, 4]]],
    ["a shared plug names the later borrower", (st) => { aux(st, 0, 4, 4); aux(st, 1, 2, 2); }, [[1, 0], [2, 1], [3, 0]]],
  ];
  for (const [name, setup, want] of cases) {
    const st = fn.blankState();
    setup(st);
    assert.deepEqual(plain(fn.disabledPlugs(st)), want, name);
  }
});

test("rotation reserves the next plug only for an enabled 1X1 output of class 2", () => {
  const rotated = (changes = {}) => {
    const st = fn.blankState();
    Object.assign(st.outputs[0], { cap: 2, fmt: fn.fmtOfCap(2), rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" }, changes);
    return st;
  };
  const st = rotated();
  assert.deepEqual(plain(fn.rotationDisabledPlugs(st)), [[1, 0]]);
  assert.deepEqual(plain(fn.unavailablePlugs(st)), [[1, { owner: 0, kind: "rotation" }]]);
  assert.deepEqual(plain(fn.unassignedOutputs(st).map((o) => o.id)), [1008, 1010, 1011, 1012, 1013, 1014, 1015]);
  for (const changes of [{ outputGroup: "2X1" }, { cap: 1 }, { cap: 4 }, { rotationEnabled: false }]) {
    assert.deepEqual(plain(fn.rotationDisabledPlugs(rotated(changes))), [], JSON.stringify(changes));
  }
  assert.deepEqual(plain(fn.rotationDisabledPlugs(rotated({ outputGroup: " 1x1 " }))), [[1, 0]]);
  const last = fn.blankState();
  Object.assign(last.outputs[7], { cap: 2, rotationEnabled: true, outputGroup: "1X1" });
  assert.deepEqual(plain(fn.rotationDisabledPlugs(last)), [], "the rack has no plug after the last");
});

test("unavailablePlugs lists Aux borrowing first, and a plug claimed both ways once as aux", () => {
  const st = fn.blankState();
  Object.assign(st.outputs[0], { cap: 2, rotationEnabled: true, outputGroup: "1X1" });
  Object.assign(st.outputs[4], { role: "aux", auxLayers: [slotLayer(4)] });
  Object.assign(st.outputs[5], { cap: 2, rotationEnabled: true, outputGroup: "1X1" });
  assert.deepEqual(plain(fn.unavailablePlugs(st)), [
    [5, { owner: 4, kind: "aux" }],
    [1, { owner: 0, kind: "rotation" }],
    [6, { owner: 5, kind: "rotation" }],
  ]);
  const both = fn.blankState();
  Object.assign(both.outputs[0], { role: "aux", auxLayers: [slotLayer(4)], cap: 2, rotationEnabled: true, outputGroup: "1X1" });
  assert.deepEqual(plain(fn.unavailablePlugs(both)), [[1, { owner: 0, kind: "aux" }]]);
  both.screens = [screenOn(both, 1, [2], [])];
  assert.deepEqual(plain(fn.unassignedOutputs(both).map((o) => o.id)), [1011, 1012, 1013, 1014, 1015]);
});

test("output group, rotation angle and label read the device's texts leniently", () => {
  const cases = [
    [{ outputGroup: "1x1" }, "1X1"], [{ outputGroup: "2 x 2" }, "2X2"], [{ outputGroup: "none" }, "1X1"], [{}, "1X1"],
  ];
  for (const [o, want] of cases) assert.equal(fn.outputGroupOf(o), want, JSON.stringify(o));
  const angles = [["270_DEGREE", 270], ["rotate_180", 180], ["90_DEGREE", 90], ["NONE", 0], [undefined, 0], ["1800", 180], ["x90x270", 90]];
  for (const [rotation, want] of angles) {
    assert.equal(fn.rotationAngleOf({ rotation }), want, String(rotation));
    assert.equal(fn.rotationLabel({ rotation }), `${want}°`);
  }
  assert.equal(fn.rotationEnabledOf(undefined), false);
});

test("small shared helpers of the model: half-cell texts and deep copies", () => {
  assert.deepEqual([3, 3.5, 3.2, 3.3, 3.25, 0, 12.75].map((n) => fn.fx(n)), ["3", "3.5", "3", "3.5", "3.5", "0", "13"]);
  assert.deepEqual([3, 4, 0].map((hu) => fn.fxh(hu)), ["1.5", "2", "0"]);
  assert.equal(fn.hcells(5), 2.5);
  const st = fn.blankState();
  st.outRegion = { 1008: "1" };
  const copy = fn.clone(st);
  copy.outputs[0].fmt.w = 1;
  assert.equal(st.outputs[0].fmt.w, 1920);
  assert.deepEqual(plain(copy.outRegion), { 1008: "1" });
});

test("constants the views and the device link share", () => {
  assert.deepEqual([fn.GRID, fn.HU, fn.ROWSH], [8, 2, 16]);
  assert.deepEqual([fn.MAX_SCREENS, fn.SLOT_MAX, fn.AUX_MAX_CAP, fn.CARD_SIZE], [8, 64, 8, 4]);
  assert.deepEqual([fn.PIX_1, fn.PIX_2, fn.PIX_4], [2048 * 1080, 4096 * 2160, 8192 * 4320]);
  assert.deepEqual(plain(fn.FORMATS.map((f) => f.name)).slice(3, 5), ["WQXGA (2560×1600)", "UWQHD (3440×1440)"]);
});
