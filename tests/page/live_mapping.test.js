// buildLiveState: from a device snapshot to a laid-out planner model with warnings, problems
// and statistics.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { livePage } = require("./live_fixtures");

const { fn, plain, page } = livePage();
// Page values belong to another realm: compare their JSON content.
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);

const SYNTH = (n) => n === 1
  ? "1 planner output slot was synthesized because the device snapshot did not expose enough active physical mappings."
  : `${n} planner output slots were synthesized because the device snapshot did not expose enough active physical mappings.`;
const DEVICE_ORDER = "One or more destination connector assignments were unavailable; only those unmatched destinations were assigned remaining connectors in device order.";
const HD60 = { preset: "HDTV 1080p", w: 1920, h: 1080, rate: 60, customRate: false };

// Probe snapshots as the self-test writes them: a known single VPU unless told otherwise.
function snap(extra = {}) {
  return { hardware: { model: "AQL RS1", vpuCount: 1 }, system: { type: "AQL RS1" }, inputs: [], outputs: [], screens: [], auxiliaryScreens: [], ...extra };
}
const input = (id, extra = {}) => ({ id, isEnabled: true, capacity: 1, ...extra });
const toScreen = (id, extra = {}) => ({ id: 1, capacity: 1, destination: { type: "screen", id }, ...extra });
const toAux = (id, extra = {}) => ({ id: 1, capacity: 1, destination: { type: "aux", id }, ...extra });
const plug = (extra = {}) => ({ id: 1, capacity: 1, ...extra });
const screen = (id, layers = [{ id: 1, capacity: 1, mixing: true }], extra = {}) => ({ id, isEnabled: true, outputCount: 1, layers, ...extra });
const aux = (id, capacities, extra = {}) => ({ id, label: `Aux ${id}`, layers: capacities.map((capacity, i) => ({ id: i + 1, capacity, source: null })), ...extra });
const build = (s) => fn.buildLiveState(s);
const tags = (placed) => placed.map((p) => p.tag).join(",");
// Plug indexes (0-based) of a screen's outputs.
const plugsOf = (st, s) => s.outs.map((id) => st.outputs.findIndex((o) => o.id === id));

test("screen identity: device tags are kept and the layout follows the model's screen order", () => {
  const b = build(snap({
    inputs: [input(1)],
    outputs: [toScreen(1), { id: 2, capacity: 1, destination: { type: "screen", id: 3 } }],
    screens: [screen(1), screen(3)],
  }));
  same(b.problems, []);
  same(b.warnings, []);
  assert.equal(b.state.screens.map((s) => s.tag).join(","), "S1,S3");
  const layout = fn.computeLayout(b.state);
  same(layout.problems, []);
  assert.equal(tags(layout.placed), "S1,S3");
  assert.equal(fn.screenName(b.state, b.state.screens[1].id), "S3");
  const reversed = fn.clone(b.state);
  reversed.screens.reverse();
  const r = fn.computeLayout(reversed);
  same(r.problems, []);
  assert.equal(tags(r.placed), "S3,S1");
  assert.equal(r.placed[0].c0, 0);
  same(plugsOf(b.state, b.state.screens[0]), [0]);
  same(plugsOf(b.state, b.state.screens[1]), [1]);
});

test("the model's records, member order and ids are fixed (the apply step compares JSON text)", () => {
  const b = build({
    hardware: { model: "AQL RS4", vpuCount: null },
    system: { type: "AQL RS4" },
    inputs: [{ id: 7, label: "Camera seven with a long name", format: { width: 3840, height: 2160, rate: 50 } }, { id: 2, enabled: false }, { id: 3, capacity: 2 }],
    outputs: [
      { label: "Plug 1", format: { width: 1920, height: 1080, rate: 59.94 }, destination: { type: "screen", id: 4 }, region: "", capacity: 1,
        rotationEnabled: false, rotation: "NONE", outputGroup: "1X1" },
      { label: "Plug 2", format: null, destination: { type: "aux", id: 1 }, region: "", capacity: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "2X1" },
    ],
    screens: [{ id: 4, label: "Main", outputCount: 1, regions: [], layers: [
      { id: 1, capacity: 2, cutFill: false, source: { type: "input", id: 7 }, mixing: true, regions: null },
      { id: 2, capacity: 4, cutFill: true, source: { type: "image", id: 1 }, mixing: false, regions: null },
    ] }],
    auxiliaryScreens: [{ id: 1, label: "", layers: [{ id: 1, capacity: 1, source: { type: "clock" } }, { id: 2, capacity: 1, source: { type: "input", id: 3 } }] }],
    warnings: ["from the read", "", "from the read"],
  });
  const UHD50 = { preset: "UHDTV 2160p", w: 3840, h: 2160, rate: 50, customRate: false };
  const UHD60 = { preset: "UHDTV 2160p", w: 3840, h: 2160, rate: 60, customRate: false };
  const expected = {
    vpus: 1, inSlots: 2, outSlots: 2,
    inputs: [
      { id: 1000, cap: 2, fmt: UHD60, label: "" },
      { id: 1001, cap: 2, fmt: UHD50, label: "Camera seven with a long" },
    ],
    outputs: [
      { id: 1003, cap: 1, fmt: { ...HD60, rate: 59.94 }, label: "Plug 1", auxLabel: "", role: "pgm", auxLayers: [],
        rotationEnabled: false, rotation: "NONE", outputGroup: "1X1" },
      { id: 1004, cap: 2, fmt: UHD60, label: "Plug 2", auxLabel: "", role: "aux",
        auxLayers: [{ src: { type: "clock" }, capacity: 1 }, { src: { type: "input", id: 1000 }, capacity: 1 }],
        rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "2X1" },
    ],
    screens: [{ id: 1002, tag: "S4", label: "Main", colorIdx: 0, outs: [1003], regions: [], outRegion: {}, layers: [
      { src: { type: "input", id: 1001 }, mode: "mix", cutFill: false, region: "all", capacity: 2 },
      { src: { type: "slot", cap: 4 }, mode: "split", cutFill: true, region: "all", capacity: 4 },
    ] }],
    nextId: 1005,
  };
  assert.equal(JSON.stringify(b.state), JSON.stringify(expected));
  same(b.warnings, ["from the read"]);
  same(b.problems, []);
  assert.equal(JSON.stringify(b.stats), JSON.stringify({
    model: "AQL RS4", vpus: 1, inputs: 2, outputs: 2, screens: 1, aux: 1, rotatedOutputs: 1, rotationReservedPlugs: 0, cutFillLayers: 1,
  }));
});

test("Cut & Fill: a masking layer that does not mix is a split layer with Cut & Fill", () => {
  const b = build(snap({
    inputs: [input(1)],
    outputs: [toScreen(1)],
    screens: [screen(1, [{ id: 1, capacity: 1, canUseMask: true, mixing: false }])],
  }));
  same(b.state.screens[0].layers[0], { src: { type: "slot", cap: 1 }, mode: "split", cutFill: true, region: "all", capacity: 1 });
  assert.equal(b.stats.cutFillLayers, 1);
  same(b.problems, []);
  const explicit = build(snap({ outputs: [toScreen(1)], screens: [screen(1, [{ id: 1, cutFill: "off", canUseMask: true }])] }));
  assert.equal(explicit.state.screens[0].layers[0].cutFill, false, "a set cutFill wins over canUseMask");
});

test("regions: four outputs in regions 1, 2, 1, 2 and layers bound to both or to region 1", () => {
  const b = build(snap({
    inputs: [input(1)],
    outputs: ["1", "2", "1", "2"].map((region) => toScreen(1, { region })),
    screens: [screen(1, [
      { id: 1, capacity: 2, mixing: true, regions: ["1", "2"] },
      { id: 2, capacity: 2, mixing: true, regions: ["1"] },
    ], { outputCount: 4, regions: ["1", "2"] })],
  }));
  same(b.problems, []);
  const s = b.state.screens[0];
  same(s.regions, [{ id: 1, key: 1 }, { id: 2, key: 2 }]);
  same(s.outs.map((id) => s.outRegion[id]), [1, 2, 1, 2]);
  assert.equal(JSON.stringify(s.layers[0]), '{"src":{"type":"slot","cap":2},"mode":"mix","cutFill":false,"region":"all","capacity":2}');
  assert.equal(JSON.stringify(s.layers[1]), '{"src":{"type":"slot","cap":2},"mode":"mix","cutFill":false,"capacity":2,"regions":[1]}');
  const d = fn.screenDims(b.state, s);
  assert.equal(d.cells, 12);
  assert.equal(d.regions[0].spans.length, 2);
  same([d.layers[0].regionIds.length, d.layers[1].regionIds.length], [2, 1]);
});

test("regions: a layer bound to a region without outputs leaves that region dormant", () => {
  const b = build(snap({
    inputs: [input(1, { capacity: 2 })],
    outputs: [toScreen(1, { region: "1" })],
    screens: [screen(1, [{ id: 1, capacity: 2, mixing: true, regions: ["2"] }], { regions: ["1", "2"] })],
  }));
  same(b.problems, []);
  const s = b.state.screens[0];
  assert.equal(s.regions.length, 2);
  same(s.layers[0].regions, [2]);
  const d = fn.screenDims(b.state, s);
  same([d.regions[1].w, d.regions[1].hR > 0, d.h, d.cells], [0, true, 0, 0]);
  same(d.layers[0].regionIds, [2]);
  const layout = fn.computeLayout(b.state);
  same([layout.problems.length, layout.demandLinks, layout.demandCells], [0, 1, 0]);
});

test("region texts: only canonical numbers 1 to 32 count; an output's region is trimmed first", () => {
  const cases = [
    // screen regions, output regions, layer regions → screen region keys, outRegion by plug, layer bindings
    [["01", "33", "R1", " 2"], ["1", " 2 "], [["R1"], [" 2"], ["2"]], [1, 2], [1, 2], ["all", "all", [2]]],
    [["1"], ["1"], [["1"]], [], [], ["all"]],
    [["0", "32", "1"], ["1"], [["32"], ["0"]], [1, 32], [1], [[32], "all"]],
    [[], ["3", "3"], [["3"]], [], [], ["all"]],
    [["5", "2"], ["", "5"], [["5", "2"], ["9"]], [2, 5, 9], [2, 5], [[2, 5], [9]]],
    [["4", "3", "4"], ["3", "x"], [["4"]], [3, 4], [3, 3], [[4]]],
  ];
  for (const [screenRegions, outRegions, layerRegions, keys, byPlug, bindings] of cases) {
    const b = build(snap({
      outputs: outRegions.map((region) => toScreen(1, { region })),
      screens: [screen(1, layerRegions.map((regions, i) => ({ id: i + 1, capacity: 1, regions })), { outputCount: outRegions.length, regions: screenRegions })],
    }));
    const s = b.state.screens[0];
    const label = JSON.stringify([screenRegions, outRegions, layerRegions]);
    same(s.regions.map((r) => r.key), keys, label);
    same(s.outs.map((id) => s.outRegion[id]).filter((v) => v !== undefined), byPlug, label);
    same((s.layers.map((l) => l.regions ?? l.region)), bindings, label);
  }
});

test("region keys: 1 to 32 count at both ends and across the tens, wherever the device names them", () => {
  const cases = [
    ["0", false], ["1", true], ["2", true], ["9", true], ["10", true], ["19", true], ["20", true], ["29", true],
    ["30", true], ["31", true], ["32", true], ["33", false], ["01", false], ["320", false], ["+3", false], ["3.0", false],
  ];
  // Beside region 5, a key that counts makes a second region; one that does not leaves a single,
  // implicit region.
  const named = {
    screen: (key) => ({ outputs: [toScreen(1)], screens: [screen(1, [], { regions: ["5", key] })] }),
    output: (key) => ({ outputs: [toScreen(1, { region: key })], screens: [screen(1, [], { regions: ["5"] })] }),
    layer: (key) => ({ outputs: [toScreen(1)], screens: [screen(1, [{ id: 1, capacity: 1, regions: [key] }], { regions: ["5"] })] }),
  };
  for (const [key, counts] of cases) {
    for (const [where, snapshot] of Object.entries(named)) {
      const s = build(snap(snapshot(key))).state.screens[0];
      same(s.regions.map((r) => r.key), counts ? [5, Number(key)].sort((a, b) => a - b) : [], `${where} region ${JSON.stringify(key)}`);
    }
  }
});

test("missing outputs are synthesized in device order and reported", () => {
  const b = build(snap({ inputs: [input(1)], screens: [screen(1, [], { outputCount: 2 })] }));
  same(plugsOf(b.state, b.state.screens[0]), [0, 1]);
  assert.equal(b.state.outSlots, 2);
  same(b.warnings, [SYNTH(2), DEVICE_ORDER]);
  same((b.state.outputs.map((o) => [o.label, o.fmt, o.rotation, o.outputGroup])), [["", HD60, "NONE", "1X1"], ["", HD60, "NONE", "1X1"]]);

  const counts = [[undefined, 1], [0, 1], [0.4, 1], [-2, 1], [1.5, 2], ["3", 3], [2.5, 3], [2.4, 2], ["x", 1]];
  for (const [outputCount, want] of counts) {
    const s = build(snap({ screens: [screen(1, [], { outputCount })] })).state.screens[0];
    assert.equal(s.outs.length, want, String(outputCount));
  }
});

test("an empty snapshot gives a blank input and output and one VPU", () => {
  for (const s of [{}, null, snap({ hardware: {}, system: {} })]) {
    const b = build(s);
    same(b.state, {
      vpus: 1, inSlots: 1, outSlots: 1,
      inputs: [{ id: 1000, cap: 1, label: "", fmt: HD60 }],
      outputs: [{ id: 1001, cap: 1, label: "", auxLabel: "", role: "pgm", auxLayers: [], rotationEnabled: false, rotation: "NONE", outputGroup: "1X1", fmt: HD60 }],
      screens: [], nextId: 1002,
    });
    same(b.warnings, [SYNTH(1)]);
    same(b.problems, []);
    assert.equal(b.stats.model, "LivePremier");
  }
});

test("fallback plugs skip plugs that name a destination and plugs reserved by rotation", () => {
  const b = build(snap({
    outputs: [
      toScreen(5),
      plug({ capacity: 2, format: { width: 3840, height: 2160, rate: 60 }, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" }),
      plug(),
      toAux(9),
      plug(),
    ],
    screens: [screen(1, [], { outputCount: 2 })],
  }));
  same(plugsOf(b.state, b.state.screens[0]), [1, 4], "plug 0 names disabled S5, plug 2 is reserved by rotation, plug 3 names an aux");
  same(b.warnings, [DEVICE_ORDER]);
  assert.equal(b.stats.rotatedOutputs, 1);
  assert.equal(b.stats.rotationReservedPlugs, 1);
});

test("aux screens without an exact host take the first free block on one card", () => {
  const cases = [
    // capacities, destinations of the first plugs → host plug, role of the plugs
    [[4, 4], [1], 4],
    [[2, 1], [3, 3, 3], 4],
    [[2, 1], [], 0],
    [[2, 1], [1, 1], 2],
    [[2, 1], [1, 1, 1], 4],
    [[1], [1, 1, 1], 3],
  ];
  for (const [capacities, taken, host] of cases) {
    const outputs = [...taken.map((id) => toScreen(id)), ...Array.from({ length: 8 }, () => plug())];
    const screens = taken.includes(1) ? [screen(1, [], { outputCount: taken.length })] : [];
    const b = build(snap({ outputs, screens, auxiliaryScreens: [aux(7, capacities)] }));
    const label = JSON.stringify([capacities, taken]);
    same(b.problems, [], label);
    same(b.state.outputs.map((o, i) => (o.role === "aux" ? i : -1)).filter((i) => i >= 0), [host], label);
    assert.equal(b.state.outputs[host].auxLabel, "Aux 7", label);
    same(b.warnings, [DEVICE_ORDER], label);
  }
});

test("an aux screen on its exact host borrows the plugs after it", () => {
  const b = build(snap({
    outputs: [plug(), toAux(2, { label: "Host plug" }), plug(), plug()],
    auxiliaryScreens: [aux(2, [1, 2], { label: "A long aux name of thirty chars" })],
  }));
  same(b.problems, []);
  same(b.warnings, []);
  const host = b.state.outputs[1];
  same([host.role, host.label, host.auxLabel], ["aux", "Host plug", "A long aux name of thirt"]);
  assert.equal(fn.unavailablePlugs(b.state).get(2).kind, "aux");
});

test("labels are cut to 24 UTF-16 units without splitting a surrogate pair", () => {
  const A = (n) => "A".repeat(n);
  const face = "\u{1F600}"; // two units
  const cases = [
    [A(23) + face, A(23)],
    [A(22) + face + "B", A(22) + face],
    [A(24) + face, A(24)],
    [face.repeat(13), face.repeat(12)],
    [A(23) + "\uD83D" + "B", A(23)],
    [A(23) + "\u00E9" + "B", A(23) + "\u00E9"],
    ["Cam " + face, "Cam " + face],
  ];
  for (const [label, expected] of cases) {
    const b = build(snap({
      inputs: [input(1, { label })],
      outputs: [toScreen(1, { label }), toAux(2, { label })],
      screens: [screen(1, undefined, { label })],
      auxiliaryScreens: [aux(2, [1], { label })],
    }));
    const { inputs: [inp], screens: [scr], outputs: [out, host] } = b.state;
    same([inp.label, scr.label, out.label, host.auxLabel], [expected, expected, expected, expected], JSON.stringify(label));
  }
});

test("aux screens whose block is held by another destination are not placed", () => {
  const held = (name) => `${name} is physically assigned to an output block already held by another destination.`;
  const rack = (name) => `${name} cannot be placed in the 64-output planner rack.`;
  const long = "An aux screen label longer than 24";
  const cases = [
    ["exact host 0 of total 4 while plug 1 is a screen's",
      { outputs: [toAux(1), toScreen(1), plug(), plug()], screens: [screen(1)], auxiliaryScreens: [aux(1, [2, 2], { label: long })] },
      [held(long), rack(long)]],
    ["a screen's fallback takes the plug the aux would borrow",
      { outputs: [toAux(1), plug(), plug(), plug()], screens: [screen(1)], auxiliaryScreens: [aux(1, [2, 1], { label: "" })] },
      [held("Aux 1"), rack("Aux 1")]],
    ["a plug after the host names a destination",
      { outputs: [toAux(1), toScreen(9), plug(), plug()], auxiliaryScreens: [aux(1, [4])] },
      [held("Aux 1"), rack("Aux 1")]],
    ["no block of four free plugs on any card",
      { outputs: Array.from({ length: 64 }, (_, i) => (i % 4 === 1 ? toScreen(9) : plug())), auxiliaryScreens: [aux(3, [4, 4])] },
      [rack("Aux 3")]],
  ];
  for (const [label, s, problems] of cases) {
    const b = build(snap(s));
    same(b.problems, problems, label);
    assert.ok(b.state.outputs.every((o) => o.role === "pgm"), label);
  }
});

test("plugs beyond the planner's 64 outputs", () => {
  const outputs = Array.from({ length: 66 }, () => plug());
  outputs[64] = toScreen(1);
  outputs[65] = toAux(1);
  const b = build(snap({ outputs, screens: [screen(1, [], { label: "Wide" })], auxiliaryScreens: [aux(1, [1], { label: "Far" })] }));
  same(b.problems, ["Wide is assigned beyond the planner's 64-output limit.", "Far needs an output slot outside the planner limit."]);
  assert.equal(b.state.outputs.length, 64);
  same(plugsOf(b.state, b.state.screens[0]), [0], "the screen still gets a plug in device order");

  // An aux screen's exact host: the 64th plug is the last it may take, and what it borrows past
  // that plug never adds a 65th output.
  const hostCases = [
    [63, [1], 63, []],
    [64, [1], -1, ["Aux 1 needs an output slot outside the planner limit."]],
    [63, [2, 2], 63, null],
  ];
  for (const [at, capacities, placedAt, problems] of hostCases) {
    const plugs = Array.from({ length: 66 }, () => plug());
    plugs[at] = toAux(1);
    const r = build(snap({ outputs: plugs, auxiliaryScreens: [aux(1, capacities)] }));
    assert.equal(r.state.outputs.length, 64, `aux host ${at}`);
    assert.equal(r.state.outputs.findIndex((o) => o.role === "aux"), placedAt, `aux host ${at}`);
    if (problems) same(r.problems, problems, `aux host ${at}`);
    else assert.notEqual(r.problems.length, 0, `aux host ${at} borrows past the rack`);
  }

  const full = build(snap({ outputs: Array.from({ length: 64 }, () => toScreen(9)), screens: [screen(1, [], { label: "" })] }));
  same(full.problems.slice(0, 1), ["Program Screen output assignment needs more than 64 output slots."]);
  // The 64th plug is the last a fallback may hand out.
  const last = build(snap({ outputs: [...Array.from({ length: 63 }, () => toScreen(9)), plug()], screens: [screen(1, [], { label: "" })] }));
  same([last.problems, plugsOf(last.state, last.state.screens[0])], [[], [63]]);
});

test("limits: more than 64 inputs or 8 screens are problems, and only the first go on", () => {
  const inputs = Array.from({ length: 65 }, (_, i) => input(65 - i, { label: String(65 - i) }));
  const b = build(snap({ inputs }));
  same(b.problems, ["65 active/referenced inputs were returned; this planner supports 64 physical input slots."]);
  same(b.state.inputs.map((i) => i.label), Array.from({ length: 64 }, (_, i) => String(i + 1)));
  assert.equal(b.state.inSlots, 64);

  const lowest = build(snap({ inputs: [input(3, { label: "c" }), input(1, { label: "a" }), { id: 2, enabled: false, label: "x" }, input(2, { label: "b" })] }));
  same(lowest.state.inputs.map((i) => i.label), ["a", "b", "c"], "ascending by device id, disabled ones left out");

  // At the limits themselves nothing is refused.
  const full = build(snap({ inputs: inputs.slice(1) }));
  same([full.problems, full.state.inputs.length, full.state.inSlots], [[], 64, 64]);
  const eight = Array.from({ length: 8 }, (_, i) => screen(i + 1));
  const allScreens = build(snap({ screens: eight, outputs: eight.map((s) => toScreen(s.id)) }));
  same([allScreens.problems, allScreens.state.screens.length], [[], 8]);

  const screens = Array.from({ length: 9 }, (_, i) => screen(i + 1, [], { label: `L${i + 1}` }));
  const nine = build(snap({ screens, outputs: screens.map((s) => toScreen(s.id)) }));
  assert.equal(nine.problems[0], "9 Program Screens were returned; this Aquilon planner supports 8.");
  same(nine.state.screens.map((s) => s.label), ["L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8"]);
  same(nine.state.screens.map((s) => s.colorIdx), [0, 1, 2, 3, 4, 5, 6, 7]);
});

test("the VPU count: the device's, else the fewest that lay the model out without problems", () => {
  const calls = [];
  const original = page.window.computeLayout;
  page.window.computeLayout = (st) => {
    calls.push(st.vpus);
    return original(st);
  };
  try {
    // Two screens of eight full rows each need two VPUs.
    const eightRows = Array.from({ length: 8 }, (_, i) => ({ id: i + 1, capacity: 1, mixing: true }));
    const twoVpus = { outputs: [toScreen(1), toScreen(2)], screens: [screen(1, eightRows), screen(2, eightRows)] };

    let b = build(snap({ ...twoVpus, hardware: { vpuCount: null } }));
    same([b.state.vpus, b.stats.vpus, plain(b.problems)], [2, 2, []]);
    same(calls.splice(0), [1, 2]);

    b = build(snap({ hardware: { vpuCount: 0 } }));
    assert.equal(b.state.vpus, 0);
    same(calls.splice(0), [0]);

    b = build(snap({ ...twoVpus, hardware: { vpuCount: "7" } }));
    assert.equal(b.state.vpus, 4);
    same(calls.splice(0), [4]);

    b = build(snap({ ...twoVpus }));
    assert.equal(b.state.vpus, 1);
    same(calls.splice(0), [1]);
    assert.ok(b.problems.length > 0, "a known count keeps its layout's problems");

    // Nine cell rows on one link fit no VPU count: all four are tried, the last one's problems stay.
    const tooTall = Array.from({ length: 9 }, (_, i) => ({ id: i + 1, capacity: 4, mixing: true }));
    b = build({ outputs: [toScreen(1)], screens: [screen(1, tooTall, { label: "Tall" })] });
    same(calls.splice(0), [1, 2, 3, 4]);
    assert.equal(b.state.vpus, 4);
    same(b.problems, plain(original(b.state).problems));
    assert.ok(b.problems.length > 0);
  } finally {
    page.window.computeLayout = original;
  }
});

test("layer sources the model cannot represent hold their capacity as a slot", () => {
  const inputs = Array.from({ length: 65 }, (_, i) => input(i + 1));
  inputs.push({ id: 99, enabled: false });
  const sources = [
    [{ type: "input", id: 1 }, { type: "input", id: 1000 }],
    [{ type: "input", id: 65 }, { type: "slot", cap: 2 }],
    [{ type: "input", id: 99 }, { type: "slot", cap: 2 }],
    [{ type: "input" }, { type: "slot", cap: 2 }],
    [{ type: "image", id: 1 }, { type: "slot", cap: 2 }],
    [{ type: "color" }, { type: "slot", cap: 2 }],
    [{ type: "clock" }, { type: "slot", cap: 2 }],
    [{ type: "screen", id: 2 }, { type: "screen", id: 1065 }],
    [{ type: "screen", id: 3 }, { type: "slot", cap: 2 }],
    [null, { type: "slot", cap: 2 }],
  ];
  const b = build(snap({
    inputs,
    // The aux block of five plugs is left for the layout to refuse; the build places it.
    outputs: [toAux(1), plug(), plug(), plug(), plug(), toScreen(1), toScreen(2)],
    screens: [screen(1, sources.map(([source], i) => ({ id: i + 1, capacity: 2, mixing: true, source }))), screen(2)],
    auxiliaryScreens: [{ id: 1, layers: sources.map(([source], i) => ({ id: i + 1, capacity: 1, source })) }],
  }));
  const layers = b.state.screens[0].layers;
  same((layers.map((l) => l.src)), sources.map(([, want]) => want));
  same(layers.map((l) => l.mode), sources.map(([, want]) => (want.type === "screen" ? "split" : "mix")), "a screen source is always split");
  const auxLayers = b.state.outputs.find((o) => o.role === "aux")?.auxLayers ?? [];
  same((auxLayers.map((l) => l.src)), sources.slice(0, 8).map(([source, want]) =>
    (source?.type === "clock" ? { type: "clock" } : want.type === "slot" ? { type: "slot", cap: 1 } : want)), "an aux keeps a clock and its first 8 layers");

  const capacities = [[4, 4], [2, 2], ["2", 2], [3, 1], [0, 1], [undefined, 1]];
  const c = build(snap({ screens: [screen(1, capacities.map(([capacity], i) => ({ id: i + 1, capacity })))] }));
  same(c.state.screens[0].layers.map((l) => [l.capacity, l.src.cap]), capacities.map(([, want]) => [want, want]));
});

test("screen tags, colours and labels", () => {
  const b = build(snap({
    screens: [
      screen("2", [], { label: "A screen label that is longer than 24" }),
      screen(0),
      screen(undefined),
      { id: 5, enabled: false },
      null,
      screen(2.5),
      screen(1),
    ],
  }));
  same(b.state.screens.map((s) => [s.tag, s.colorIdx]), [["S2", 0], ["S2", 1], ["S3", 2], ["S4", 3], ["S1", 4]]);
  assert.equal(b.state.screens[0].label, "A screen label that is l");
});

test("ids: inputs, screens, device outputs, then plugs synthesized as they arise", () => {
  const b = build(snap({
    inputs: [input(2), input(1)],
    outputs: [toScreen(2)],
    screens: [screen(2, [], { outputCount: 2 }), screen(1)],
    auxiliaryScreens: [aux(1, [1])],
  }));
  const st = b.state;
  same(st.inputs.map((i) => i.id), [1000, 1001]);
  same(st.screens.map((s) => s.id), [1002, 1003]);
  same(st.outputs.map((o) => o.id), [1004, 1005, 1006, 1007]);
  same(st.screens.map((s) => s.outs), [[1004, 1005], [1006]]);
  assert.equal(st.outputs[3].role, "aux");
  assert.equal(st.nextId, 1008);
  same(b.warnings, [SYNTH(3), DEVICE_ORDER]);
});
