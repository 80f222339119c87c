"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { engine, slotLayer, screenOn } = require("./engine_fixtures");

const { fn, plain } = engine();

// Stack entries as packStack receives them: only li and rows matter to it.
const entries = (...rows) => rows.map((r, li) => ({ li, rows: r }));
const shape = (stack) => ({
  strips: plain(stack.strips.map((s) => [s.li, s.r, s.h])),
  waste: plain(stack.waste.map((x) => [x.r, x.by])),
  h: stack.h,
});
const placementOf = (dims, c0, segs) => ({ c0, w: dims.w, segs, regions: dims.regions, stackAll: dims.stackAll });

test("layer rows: source capacity × mode cost × Cut & Fill factor", () => {
  const st = fn.blankState();
  const table = [
    [1, "split", false, 1], [1, "mix", false, 2], [1, "split", true, 2], [1, "mix", true, 4],
    [2, "split", false, 2], [2, "mix", false, 4], [2, "split", true, 4], [2, "mix", true, 8],
    [4, "split", false, 4], [4, "mix", false, 8], [4, "split", true, 8], [4, "mix", true, 16],
    [1, "MIX", false, 1],
  ];
  st.screens = [screenOn(st, 1, [0], table.map(([cap, mode, cutFill]) => slotLayer(cap, mode, { cutFill })))];
  const dims = fn.screenDims(st, st.screens[0]);
  assert.deepEqual(plain(dims.layers.map((d) => d.rows)), table.map((row) => row[3]));
  assert.deepEqual(plain(dims.layers[3]), {
    li: 3, srcCap: 1, srcName: "No bus source · Cap 1 assigned layer", overflow: false,
    mode: "mix", cutFill: true, regionIds: [], rows: 4,
  });
});

test("packStack: half layers pair up, a lone half wastes its cell's other half", () => {
  const cases = [
    ["two halves share a row", entries(1, 1), { strips: [[0, 0, 1], [1, 1, 1]], waste: [], h: 2 }],
    ["full then a lone half", entries(2, 1), { strips: [[0, 0, 2], [1, 2, 1]], waste: [[3, 1]], h: 4 }],
    ["half then full", entries(1, 2), { strips: [[0, 0, 1], [1, 2, 2]], waste: [[1, 0]], h: 4 }],
    ["three halves", entries(1, 1, 1), { strips: [[0, 0, 1], [1, 1, 1], [2, 2, 1]], waste: [[3, 2]], h: 4 }],
    ["an odd full layer alone", entries(3), { strips: [[0, 0, 3]], waste: [[3, null]], h: 4 }],
    ["an odd full layer's open half is filled", entries(3, 1), { strips: [[0, 0, 3], [1, 3, 1]], waste: [], h: 4 }],
    ["half, odd full, full", entries(1, 3, 2), { strips: [[0, 0, 1], [1, 2, 3], [2, 6, 2]], waste: [[1, 0], [5, null]], h: 8 }],
    ["zero-row layers take no room", entries(0, 1, 0, 1), { strips: [[1, 0, 1], [3, 1, 1]], waste: [], h: 2 }],
    ["empty", entries(), { strips: [], waste: [], h: 0 }],
  ];
  for (const [name, list, want] of cases) assert.deepEqual(shape(fn.packStack(list)), want, name);
});

test("screenDims: cells and waste of one stack, with and without Cut & Fill", () => {
  const st = fn.blankState();
  const dimsOf = (layerList, outIdx = [0], extraOuts = []) => {
    st.screens = [screenOn(st, 1, outIdx, layerList)];
    st.screens[0].outs.push(...extraOuts);
    const d = fn.screenDims(st, st.screens[0]);
    return { w: d.w, h: d.h, cells: d.cells, wasted: d.wasted, wastedBy: plain(d.wastedBy) };
  };
  const split1 = () => slotLayer(1, "split");
  assert.deepEqual(dimsOf([split1(), split1()]), { w: 1, h: 2, cells: 1, wasted: 0, wastedBy: [] });
  assert.deepEqual(dimsOf([slotLayer(1, "split", { cutFill: true }), split1()]), { w: 1, h: 4, cells: 2, wasted: 0.5, wastedBy: [1] });
  assert.deepEqual(dimsOf([slotLayer(2, "mix", { cutFill: true })]), { w: 1, h: 8, cells: 4, wasted: 0, wastedBy: [] });
  assert.deepEqual(dimsOf([slotLayer(4, "mix", { cutFill: true })]), { w: 1, h: 16, cells: 8, wasted: 0, wastedBy: [] });
  assert.deepEqual(dimsOf([split1()], [0, 1, 2]), { w: 3, h: 2, cells: 3, wasted: 1.5, wastedBy: [0] });
  assert.deepEqual(dimsOf([split1()], [0], [424242]), { w: 1, h: 2, cells: 1, wasted: 0.5, wastedBy: [0] });
});

test("screenDims: a split layer fed from a 3-link screen wastes a half owned by no half layer", () => {
  const st = fn.blankState();
  st.screens = [screenOn(st, 1, [0, 1, 2], []), screenOn(st, 2, [3], [{ src: { type: "screen", id: 1 }, mode: "split" }])];
  const d = fn.screenDims(st, st.screens[1]);
  assert.equal(d.layers[0].rows, 3);
  assert.equal(d.layers[0].overflow, true);
  assert.equal(d.layers[0].srcName, "Screen S1");
  assert.deepEqual(shape(d.stackAll), { strips: [[0, 0, 3]], waste: [[3, null]], h: 4 });
  assert.deepEqual([d.h, d.cells, d.wasted, plain(d.wastedBy)], [4, 2, 0.5, []]);
});

// The four-output region model: outputs alternate between regions 1 and 2; L1 is in both,
// L2 only in region 1.
function regionModel() {
  const st = fn.blankState();
  const ids = st.outputs.slice(0, 4).map((o) => o.id);
  st.screens = [screenOn(st, 9101, [0, 1, 2, 3], [slotLayer(2), slotLayer(2, "mix", { region: undefined, regions: [1] })], {
    regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
    outRegion: { [ids[0]]: "1", [ids[1]]: 2, [ids[2]]: 1, [ids[3]]: "2" },
  })];
  return st;
}

test("regions: alternating outputs give each region two spans and its own stack", () => {
  const st = regionModel();
  const d = fn.screenDims(st, st.screens[0]);
  assert.deepEqual(plain(d.regions.map((g) => ({ id: g.id, name: g.name, spans: g.spans, w: g.w, hR: g.hR }))), [
    { id: 1, name: "R1", spans: [{ off: 0, w: 1 }, { off: 2, w: 1 }], w: 2, hR: 8 },
    { id: 2, name: "R2", spans: [{ off: 1, w: 1 }, { off: 3, w: 1 }], w: 2, hR: 4 },
  ]);
  assert.deepEqual(plain(d.layers.map((l) => l.regionIds)), [[1, 2], [1]]);
  assert.deepEqual([d.w, d.h, d.cells, d.wasted], [4, 8, 12, 0]);
  assert.deepEqual(shape(d.stackAll), { strips: [], waste: [], h: 0 });
  const strips = fn.stripsOf(placementOf(d, 0, [{ c0: 0, r0: 0, hH: 8 }]));
  assert.deepEqual(plain(strips.map((s) => [s.tag, s.c, s.w, s.li, s.r, s.h])), [
    ["R1", 0, 1, 0, 0, 4], ["R1", 0, 1, 1, 4, 4], ["R1", 2, 1, 0, 0, 4], ["R1", 2, 1, 1, 4, 4],
    ["R2", 1, 1, 0, 0, 4], ["R2", 3, 1, 0, 0, 4],
  ]);
});

test("regions: adjacent outputs of one region make one span; waste is charged per region", () => {
  const st = fn.blankState();
  st.outputs[1].cap = 2;
  const ids = st.outputs.map((o) => o.id);
  st.screens = [screenOn(st, 1, [0, 1, 2], [slotLayer(1, "split", { region: 5 }), slotLayer(1, "split")], {
    regions: [{ id: 5, key: 5 }, { id: "b", key: 2 }],
    outRegion: { [ids[0]]: 5, [ids[1]]: 5, [ids[2]]: "b" },
  })];
  const d = fn.screenDims(st, st.screens[0]);
  assert.deepEqual(plain(d.regions.map((g) => [g.name, g.spans, g.w, g.hR, g.stack.waste.length])), [
    ["R5", [{ off: 0, w: 3 }], 3, 2, 0],
    ["R2", [{ off: 3, w: 1 }], 1, 2, 1],
  ]);
  assert.deepEqual([d.h, d.cells, d.wasted, plain(d.wastedBy)], [2, 4, 0.5, [1]]);
  const p = placementOf(d, 5, [{ c0: 5, r0: 0, hH: 2 }]);
  assert.deepEqual(plain(fn.wasteOf(p)), [{ c: 8, w: 1, r: 1 }]);
});

test("regions: a dormant region keeps its stack but adds no height or cells", () => {
  const st = fn.blankState();
  st.screens = [screenOn(st, 1, [0], [slotLayer(2, "mix", { region: 2 })], {
    regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }], outRegion: { [st.outputs[0].id]: 1 },
  })];
  const d = fn.screenDims(st, st.screens[0]);
  assert.deepEqual(plain(d.regions.map((g) => [g.name, g.w, g.hR])), [["R1", 1, 0], ["R2", 0, 4]]);
  assert.deepEqual(plain(d.layers[0].regionIds), [2]);
  assert.deepEqual([d.h, d.cells, d.wasted], [0, 0, 0]);
  assert.deepEqual(plain(fn.stripsOf(placementOf(d, 0, [{ c0: 0, r0: 0, hH: 0 }]))), []);

  st.screens[0].layers = [slotLayer(1, "split", { region: 2 })];
  const lone = fn.screenDims(st, st.screens[0]);
  assert.deepEqual([lone.wasted, plain(lone.wastedBy)], [0, [0]], "a dormant region's lone half is named, not charged");
});

test("regions: unknown associations fall back to every region, or to the first region", () => {
  const st = fn.blankState();
  const ids = st.outputs.map((o) => o.id);
  st.screens = [screenOn(st, 1, [0, 1], [slotLayer(1, "mix", { regions: [9, "x"] }), slotLayer(1, "mix", { region: "all" }), { ...slotLayer(1), region: undefined }], {
    regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }], outRegion: { [ids[0]]: 2, [ids[1]]: 7 },
  })];
  const d = fn.screenDims(st, st.screens[0]);
  assert.deepEqual(plain(d.layers.map((l) => l.regionIds)), [[1, 2], [1, 2], [1, 2]]);
  assert.deepEqual(plain(d.regions.map((g) => [g.name, g.spans])), [["R1", [{ off: 1, w: 1 }]], ["R2", [{ off: 0, w: 1 }]]]);
  assert.deepEqual(plain(fn.layerRegionIds({ region: "2" }, st.screens[0].regions)), [2]);
  assert.deepEqual(plain(fn.layerRegionIds({ region: 2 }, [])), []);
  assert.equal(fn.regionIdFrom("2", st.screens[0].regions), 2);
  assert.equal(fn.regionIdFrom(3, st.screens[0].regions), null);
});

test("regions: names come from the key, else the id, else the position; only 32 count", () => {
  const st = fn.blankState();
  const refs = [{ id: "a", key: 40 }, { id: "7" }, { id: 3, key: "12" }, { id: 4, key: 0 }];
  for (let i = refs.length; i < 34; i++) refs.push({ id: 100 + i });
  st.screens = [screenOn(st, 1, [0], [], { regions: refs })];
  const names = plain(fn.screenDims(st, st.screens[0]).regions.map((g) => g.name));
  assert.deepEqual(names.slice(0, 5), ["R1", "R7", "R12", "R4", "R5"]);
  assert.equal(names.length, 32);

  // The device's numbers at either end of 1 to 32 and just past them, each away from its own position.
  const ends = [[32, "R32"], [33, "R2"], [1, "R1"], [0, "R4"], [31, "R31"], [2, "R2"]];
  st.screens[0].regions = ends.map(([key], i) => ({ id: `k${i}`, key }));
  assert.deepEqual(plain(fn.screenDims(st, st.screens[0]).regions.map((g) => g.name)), ends.map(([, name]) => name));
});

test("strips and waste of a placement without regions span the whole width", () => {
  const st = fn.blankState();
  st.screens = [screenOn(st, 1, [0, 1], [slotLayer(1, "split"), slotLayer(2)])];
  const d = fn.screenDims(st, st.screens[0]);
  const p = placementOf(d, 3, [{ c0: 3, r0: 0, hH: d.h }]);
  assert.deepEqual(plain(fn.stripsOf(p).map((s) => [s.c, s.w, s.r, s.h, s.li, s.tag, s.ly.rows])), [[3, 2, 0, 1, 0, "", 1], [3, 2, 2, 4, 1, "", 4]]);
  assert.deepEqual(plain(fn.wasteOf(p)), [{ c: 3, w: 2, r: 1 }]);
});

test("segPieces cuts a rectangle across the core spans that carry its rows", () => {
  const p = { c0: 1, w: 1, segs: [{ c0: 1, r0: 12, hH: 4 }, { c0: 8, r0: 0, hH: 4 }], regions: [], stackAll: { strips: [], waste: [], h: 8 } };
  const cases = [
    [{ c: 1, w: 1, r: 2, h: 4 }, [{ seg: 0, c: 1, w: 1, rAbs: 14, h: 2, first: true }, { seg: 1, c: 8, w: 1, rAbs: 0, h: 2, first: false }]],
    [{ c: 1, w: 1, r: 0, h: 2 }, [{ seg: 0, c: 1, w: 1, rAbs: 12, h: 2, first: true }]],
    [{ c: 1, w: 1, r: 5, h: 1 }, [{ seg: 1, c: 8, w: 1, rAbs: 1, h: 1, first: true }]],
    [{ c: 1, w: 1, r: 8, h: 2 }, []],
  ];
  for (const [rect, want] of cases) assert.deepEqual(plain(fn.segPieces(p, rect)), want, JSON.stringify(rect));
  const flat = { c0: 0, w: 1, segs: [{ c0: 0, r0: 0, hH: 0 }] };
  assert.deepEqual(plain(fn.segPieces(flat, { c: 0, w: 1, r: 0, h: 0 })), []);
});
