"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { engine, slotLayer, layers, screenOn } = require("./engine_fixtures");

const { fn, plain } = engine();

function model(vpus = 1, slots = 8 * vpus) {
  const st = fn.blankState();
  st.vpus = vpus;
  st.inSlots = st.outSlots = slots;
  fn.resizeSlots(st);
  return st;
}
const layout = (st) => fn.computeLayout(st);
const problemsOf = (st) => plain(layout(st).problems);
const segsOf = (L, id) => plain(L.placed.find((p) => p.s.id === id)?.segs);

// Two VPUs: "Six Rows" fills 12 of VPU 1's 16 half-rows, "Four Rows" bridges onto VPU 2.
function bridgeModel() {
  const st = model(2);
  st.screens = [
    screenOn(st, 9201, [0], layers(6), { label: "Six Rows" }),
    screenOn(st, 9202, [1], layers(4), { label: "Four Rows", colorIdx: 1 }),
  ];
  return st;
}

// Cells used per VPU, from where the placed strips' pieces land.
function cellsByVpu(L, vpus) {
  const cells = Array(vpus).fill(0);
  for (const p of L.placed) {
    for (const s of fn.stripsOf(p)) for (const k of fn.segPieces(p, s)) cells[Math.floor(k.c / 8)] += (k.w * k.h) / 2;
  }
  return cells;
}

test("blank models: nothing placed, empty grid totals follow the VPU count", () => {
  const empty = { placed: [], linkSegs: [], problems: [], rowCursor: [0], totalCols: 8, totalCells: 64, demandLinks: 0, demandCells: 0, auxPlugs: 0 };
  assert.deepEqual(plain(layout(fn.blankState())), empty);
  const none = fn.blankState();
  none.vpus = 0;
  assert.deepEqual(plain(layout(none)), { ...empty, rowCursor: [], totalCols: 0, totalCells: 0 });
  assert.deepEqual(plain(layout(model(4)).rowCursor), [0, 0, 0, 0]);
});

test("bridging: a stack that does not fit fills the free rows, then continues on the next VPU", () => {
  const st = bridgeModel();
  const L = layout(st);
  assert.deepEqual(plain(L.problems), []);
  assert.deepEqual([L.demandLinks, L.demandCells, L.totalCols, L.totalCells], [2, 10, 16, 128]);
  assert.deepEqual(plain(L.rowCursor), [16, 4]);
  assert.deepEqual(segsOf(L, 9201), [{ c0: 0, r0: 0, hH: 12 }]);
  assert.deepEqual(segsOf(L, 9202), [{ c0: 1, r0: 12, hH: 4 }, { c0: 8, r0: 0, hH: 4 }]);
  const P = L.placed[1];
  assert.deepEqual([P.name, P.tag, P.c0, P.w, P.s === st.screens[1]], ["Four Rows", "S2", 1, 1, true]);
  const pieces = fn.stripsOf(P).flatMap((s) => [...fn.segPieces(P, s)]);
  assert.deepEqual(plain(pieces.map((k) => [k.seg, k.c, k.rAbs, k.h, k.first])), [
    [0, 1, 12, 2, true], [0, 1, 14, 2, true], [1, 8, 0, 2, true], [1, 8, 2, 2, true],
  ]);
  assert.deepEqual(cellsByVpu(L, 2), [8, 2]);
  assert.deepEqual(plain(L.linkSegs), [
    { c0: 0, w: 1, name: "Out 1", plug: 1, kind: "pgm", colorIdx: 0, owner: "Six Rows", rotationEnabled: false, rotation: "0°", rotationReservesNext: false },
    { c0: 1, w: 1, name: "Out 2", plug: 2, kind: "pgm", colorIdx: 1, owner: "Four Rows", rotationEnabled: false, rotation: "0°", rotationReservesNext: false },
    { c0: 8, w: 1, kind: "core", colorIdx: 1, owner: "Four Rows", spanOutputs: [2], spanMembers: [{ c0: 8, w: 1, name: "Out 2", plug: 2 }] },
  ]);
  st.screens.push(screenOn(st, 3, [2], layers(1)));
  assert.deepEqual(segsOf(layout(st), 3), [{ c0: 9, r0: 4, hH: 2 }], "the next screen starts right of the continuation span");
});

test("bridging: a failed bridge places nothing of the screen and leaves its room to the next", () => {
  const cases = [
    [4, "S2 placed 2 of 4 source rows, then its smart allocation bridge found no 1-link span for the remaining 2 rows (best offered 0; placement follows LivePremier screen order)"],
    [3, "S2 placed 2 of 3 source rows, then its smart allocation bridge found no 1-link span for the remaining 1 row (best offered 0; placement follows LivePremier screen order)"],
  ];
  for (const [depth, sentence] of cases) {
    const st = model(1);
    st.screens = [screenOn(st, 1, [0], layers(6)), screenOn(st, 2, [1], layers(depth)), screenOn(st, 3, [2], layers(1))];
    const L = layout(st);
    assert.deepEqual(plain(L.problems), [sentence]);
    assert.deepEqual(plain(L.placed.map((p) => p.tag)), ["S1", "S3"]);
    assert.deepEqual(segsOf(L, 3), [{ c0: 1, r0: 12, hH: 2 }]);
    assert.deepEqual(plain(L.rowCursor), [14]);
  }
});

test("bridging: the widest scan is refused when no position is left right of the cursor", () => {
  const st = bridgeModel();
  st.screens.push(screenOn(st, 3, [2, 3, 4, 5, 6, 7, 8, 9], layers(1)));
  const L = layout(st);
  assert.equal(L.demandLinks, 10);
  assert.deepEqual(plain(L.problems), ["S3 requires 8 contiguous program links; only 7 of 16 remain unallocated"]);
});

test("bridging: a window across a VPU border sits below the fuller VPU, or moves whole when it is full", () => {
  for (const [depth, span, cursor] of [[2, { c0: 6, r0: 4, hH: 6 }, [10, 10]], [8, { c0: 8, r0: 0, hH: 6 }, [16, 6]]]) {
    const st = model(2);
    st.screens = [screenOn(st, 1, [0, 1, 2, 3, 4, 5], layers(depth)), screenOn(st, 2, [6, 7, 8, 9], layers(3))];
    const L = layout(st);
    assert.deepEqual(plain(L.problems), []);
    assert.deepEqual(segsOf(L, 2), [span]);
    assert.deepEqual(plain(L.rowCursor), cursor);
    assert.equal(L.placed[1].c0, span.c0);
    assert.deepEqual(plain(L.linkSegs.map((s) => [s.kind, s.c0])).slice(6), [["pgm", span.c0], ["pgm", span.c0 + 1], ["pgm", span.c0 + 2], ["pgm", span.c0 + 3]]);
  }
});

test("bridging: a tall stack is continued over several spans, cutting at any free row", () => {
  const st = model(3);
  st.screens = [screenOn(st, 1, [0], layers(5)), screenOn(st, 2, [1, 2], layers(12))];
  const L = layout(st);
  assert.deepEqual(plain(L.problems), []);
  assert.deepEqual(segsOf(L, 2), [{ c0: 1, r0: 10, hH: 6 }, { c0: 8, r0: 0, hH: 16 }, { c0: 16, r0: 0, hH: 2 }]);
  assert.deepEqual(plain(L.rowCursor), [16, 16, 2]);
  assert.deepEqual(plain(L.linkSegs.filter((s) => s.kind === "core").map((s) => [s.c0, s.w, s.spanOutputs])), [[8, 2, [2, 3]], [16, 2, [2, 3]]]);
  assert.deepEqual(cellsByVpu(L, 3), [11, 16, 2]);
});

test("zero-height screens hold program links but no rows", () => {
  const st = model(1);
  st.screens = [screenOn(st, 1, [0], []), screenOn(st, 2, [1], layers(1))];
  let L = layout(st);
  assert.deepEqual(plain(L.problems), []);
  assert.deepEqual([segsOf(L, 1), segsOf(L, 2), plain(L.rowCursor)], [[{ c0: 0, r0: 0, hH: 0 }], [{ c0: 1, r0: 0, hH: 2 }], [2]]);

  st.screens[0] = screenOn(st, 1, [0], [slotLayer(2, "mix", { region: 2 })], {
    regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }], outRegion: { [st.outputs[0].id]: 1 },
  });
  L = layout(st);
  assert.deepEqual([segsOf(L, 1), segsOf(L, 2), L.demandLinks, L.demandCells], [[{ c0: 0, r0: 0, hH: 0 }], [{ c0: 1, r0: 0, hH: 2 }], 2, 1]);

  const wide = model(1);
  wide.screens = [screenOn(wide, 1, [0, 1, 2, 3, 4], layers(1)), screenOn(wide, 2, [5, 6, 7], [])];
  wide.outputs[5].cap = 2;
  assert.deepEqual(problemsOf(wide), ["Program links exceeded: 9 required, 8 available (1 VPU × 8)"]);
});

test("identity: screens keep their device tags and are placed in model order", () => {
  const st = model(1);
  st.screens = [screenOn(st, 1, [0], layers(1), { tag: "S1" }), screenOn(st, 3, [1], layers(1), { tag: "S3" })];
  let L = layout(st);
  assert.deepEqual(plain(L.placed.map((p) => [p.tag, p.name, p.c0])), [["S1", "S1", 0], ["S3", "S3", 1]]);
  st.screens.reverse();
  L = layout(st);
  assert.deepEqual(plain(L.placed.map((p) => [p.tag, p.name, p.c0])), [["S3", "S3", 0], ["S1", "S1", 1]]);
});

test("regions are placed by their bounding height and charged their own cells", () => {
  const st = model(1);
  const ids = st.outputs.map((o) => o.id);
  st.screens = [screenOn(st, 9101, [0, 1, 2, 3], [slotLayer(2), slotLayer(2, "mix", { regions: [1] })], {
    label: "Region Probe", regions: [{ id: 1, key: 1 }, { id: 2, key: 2 }],
    outRegion: { [ids[0]]: 1, [ids[1]]: 2, [ids[2]]: 1, [ids[3]]: 2 },
  })];
  const L = layout(st);
  assert.deepEqual([plain(L.problems), L.demandCells, plain(L.rowCursor), L.placed[0].regions.length], [[], 12, [8], 2]);
  assert.deepEqual(cellsByVpu(L, 1), [12]);
});

test("model-wide refusals: one sentence, nothing placed, cursors at zero, demands kept", () => {
  const aux = (st, i, ...caps) => Object.assign(st.outputs[i], { role: "aux", auxLayers: caps.map((c) => (c === "clock" ? { src: { type: "clock" } } : slotLayer(c))) });
  const rotate = (st, i) => Object.assign(st.outputs[i], { cap: 2, fmt: fn.fmtOfCap(2), rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  const cases = [
    ["an input without a capacity class", (st) => { st.inputs[2].cap = 3; st.outputs[0].cap = null; },
      "In 3 has an invalid format; no pipeline capacity can carry it."],
    ["an output without a capacity class", (st) => { st.outputs[1].cap = "2"; st.outputs[1].label = " Wall "; },
      "Wall has an invalid format; no pipeline capacity can carry it."],
    ["an Aux layer without a source", (st) => { aux(st, 0, 2); st.outputs[0].auxLayers.push({ src: { type: "input", id: 5 } }); },
      "Out 1 has an Aux layer with no valid source."],
    ["Aux layers beyond 8", (st) => aux(st, 0, 4, 4, 1), "Out 1 Aux layers total 9× capacity; an Aux screen carries at most 8 layers of capacity 1."],
    ["Aux depth past its card", (st) => aux(st, 1, 4, 4),
      "Out 2 (plug 2) needs 8× Aux capacity, which uses the resources of the next 3 plugs — but that runs past the end of its card (plugs 1–4). Only outputs 1, 5 can host an Aux screen that deep."],
    ["Aux depth past the last card", (st) => aux(st, 7, 2, "clock"),
      "Out 8 (plug 8) needs 3× Aux capacity, which uses the resources of the next 1 plug — but that runs past the end of its card (plugs 5–8). Only outputs 1, 5 can host an Aux screen that deep."],
    ["Aux depth on a 64-plug rack", (st) => { st.outSlots = 64; fn.resizeSlots(st); aux(st, 38, 4, 2); },
      "Out 39 (plug 39) needs 6× Aux capacity, which uses the resources of the next 2 plugs — but that runs past the end of its card (plugs 37–40). Only outputs 1, 5, 9, 13, 17 can host an Aux screen that deep."],
    ["Aux depth past the rack", (st) => { st.outSlots = 6; fn.resizeSlots(st); aux(st, 4, 4, 2); },
      "Out 5 needs the next 2 plugs, but the rack ends at plug 6."],
    ["Aux output claimed by a screen", (st) => { aux(st, 3, 1); st.screens = [screenOn(st, 1, [3], [], { label: "Main" })]; },
      "Out 4 is set as an Aux Screen but is also assigned to Main. Release it from that screen first."],
    ["Aux output of class 4", (st) => { aux(st, 0, 1); Object.assign(st.outputs[0], { cap: 4, fmt: fn.fmtOfCap(4) }); },
      "Out 1 is set to 7680×4320 @ 60 Hz (Cap 4); an Aux Screen's output plug format is limited to 4K60 (Cap 2), however much bandwidth its layers carry."],
    ["rotation on the last plug", (st) => rotate(st, 7),
      "Out 8 has 1x1 Capacity 2 rotation enabled, which must reserve the next physical output plug, but this rack ends at Out 8."],
    ["a screen on a rotation-reserved plug", (st) => { rotate(st, 0); st.screens = [screenOn(st, 1, [1], layers(1))]; },
      "Out 2 is assigned to S1, but its plug is reserved by Out 1's enabled 90° rotation. Release it, or disable rotation on the preceding output."],
    ["a screen on an Aux-borrowed plug", (st) => { aux(st, 0, 2, 2); st.screens = [screenOn(st, 1, [1], layers(1))]; },
      "Out 2 is assigned to S1, but its plug is reserved by Out 1's Aux layers. Release it, or reduce that Aux screen's depth."],
    ["an Aux screen on an Aux-borrowed plug", (st) => { aux(st, 0, 4, 4); aux(st, 1, 2, 2); },
      "Out 2 cannot be an Aux Screen: its plug is already reserved by Out 1's Aux layers."],
    ["an output claimed twice", (st) => { st.screens = [screenOn(st, 1, [1, 0], []), screenOn(st, 2, [2], []), screenOn(st, 3, [0, 2], [])]; },
      "Output \"Out 1\" is assigned to S1 and S3; a physical output can drive only one screen"],
    ["an output listed twice by one screen", (st) => { st.screens = [screenOn(st, 1, [4, 4], [])]; },
      "Output \"Out 5\" is assigned to S1 and S1; a physical output can drive only one screen"],
    ["nine screens", (st) => { st.screens = Array.from({ length: 9 }, (_, i) => screenOn(st, i + 1, [i % 8], [])); st.screens[8].outs = [4242]; },
      "9 PGM screens requested; the device limit is 8"],
    ["capacity exceeded", (st) => { st.screens = [screenOn(st, 1, [0, 1, 2, 3, 4, 5, 6, 7], layers(9))]; },
      "Capacity exceeded: 72 cells required, 64 available (1 VPU × 64)"],
    ["program links exceeded", (st) => { st.outputs.forEach((o) => { o.cap = 2; }); st.screens = [screenOn(st, 1, [0, 1, 2, 3, 4, 5, 6, 7], [])]; },
      "Program links exceeded: 16 required, 8 available (1 VPU × 8)"],
  ];
  for (const [name, setup, sentence] of cases) {
    const st = model(1);
    setup(st);
    const L = layout(st);
    assert.deepEqual(plain(L.problems), [sentence], name);
    assert.deepEqual(plain([L.placed, L.linkSegs, L.rowCursor, L.auxPlugs]), [[], [], [0], 0], name);
  }
  const big = model(2);
  big.screens = [screenOn(big, 1, [0, 1, 2, 3], layers(33))];
  const L = layout(big);
  assert.deepEqual(plain(L.problems), ["Capacity exceeded: 132 cells required, 128 available (2 VPUs × 64)"]);
  assert.deepEqual([L.demandLinks, L.demandCells, plain(L.rowCursor)], [4, 132, [0, 0]]);
  const zero = model(1);
  zero.vpus = 0;
  zero.screens = [screenOn(zero, 1, [0], [])];
  assert.deepEqual(problemsOf(zero), ["Program links exceeded: 1 required, 0 available (0 VPU × 8)"]);
});

test("plug reservations that no screen or Aux screen runs into are accepted", () => {
  const st = model(1);
  Object.assign(st.outputs[0], { role: "aux", auxLayers: [slotLayer(2), slotLayer(2)] });
  Object.assign(st.outputs[4], { role: "aux", auxLayers: [slotLayer(1)] });
  Object.assign(st.outputs[5], { cap: 2, rotationEnabled: true, rotation: "90_DEGREE", outputGroup: "1X1" });
  st.screens = [screenOn(st, 1, [2, 3, 5], layers(1))];
  const L = layout(st);
  assert.deepEqual(plain(L.problems), []);
  assert.equal(L.auxPlugs, 3);
  assert.deepEqual(plain(L.linkSegs.map((s) => [s.name, s.c0, s.w, s.rotationEnabled, s.rotation, s.rotationReservesNext])), [
    ["Out 3", 0, 1, false, "0°", false], ["Out 4", 1, 1, false, "0°", false], ["Out 6", 2, 2, true, "90°", true],
  ]);
});

test("per-screen problems skip that screen only, in screen order", () => {
  const from = (id, mode = "split") => ({ src: { type: "screen", id }, mode });
  const cases = [
    ["an unknown output", (st) => [{ ...screenOn(st, 1, [0], layers(1)), outs: [st.outputs[0].id, 4242] }], "S1 references an output that does not exist"],
    ["an unknown input", (st) => [screenOn(st, 1, [0], [{ src: { type: "input", id: 4242 }, mode: "mix" }])], "S1 references an input that does not exist"],
    ["a layer without a source", (st) => [screenOn(st, 1, [0], [{ mode: "mix", capacity: 1 }])], "S1 references an input that does not exist"],
    ["Cut & Fill on a Capacity 4 mixing layer", (st) => [screenOn(st, 1, [0], [slotLayer(1), slotLayer(4, "mix", { cutFill: true })], { label: "Cut Fill Probe" })],
      "Cut Fill Probe L2 is a Capacity 4 MIXING layer with Cut & Fill, which LivePremier does not support."],
    ["a feed from a removed screen", (st) => [screenOn(st, 1, [0], [slotLayer(1), from(77)])], "S1 L2 takes an overflow feed from a screen that no longer exists"],
    ["a feed from itself", (st) => [screenOn(st, 1, [0], [from(1)], { label: "Wall" })], "Wall L1 is fed from Wall's own output; a screen cannot overflow into itself"],
    ["a feed on a mixing layer", (st) => [screenOn(st, 1, [0], [from(2, "mix")]), screenOn(st, 2, [1], layers(1), { label: "Side" })],
      "S1 L1 is fed from Side's output, but it is a MIXING layer. A Program Screen can only be displayed on a SPLIT layer — a mixing layer carries a preview buffer as well as program, and an overflow feed cannot fill both. Set L1 to SPLIT first."],
    ["no outputs", (st) => [screenOn(st, 1, [], layers(1))], "S1 has 0 outputs assigned; a PGM screen requires at least 1 program link"],
  ];
  for (const [name, build, sentence] of cases) {
    const st = model(1);
    st.screens = [...build(st), screenOn(st, 9, [6], layers(1), { label: "Next" })];
    const L = layout(st);
    assert.deepEqual(plain(L.problems), [sentence], name);
    assert.ok(L.placed.some((p) => p.s.id === 9), name);
  }
  const cut = model(1);
  cut.screens = [screenOn(cut, 9001, [0], [slotLayer(4, "mix", { cutFill: true })], { label: "Cut Fill Probe" })];
  const L = layout(cut);
  assert.deepEqual([L.demandCells, L.placed.length], [8, 0]);
});

test("a feedback loop between two screens skips both, each named from its own side", () => {
  const st = model(1);
  const from = (id) => ({ src: { type: "screen", id }, mode: "split" });
  st.screens = [screenOn(st, 1, [0], [from(2)]), screenOn(st, 2, [1], [from(1)]), screenOn(st, 3, [2], [from(1)])];
  const L = layout(st);
  assert.deepEqual(plain(L.problems), [
    "S1 L1 is fed from S2, which is itself fed (directly or through other screens) from S1. That is a feedback loop and has no picture.",
    "S2 L1 is fed from S1, which is itself fed (directly or through other screens) from S2. That is a feedback loop and has no picture.",
  ]);
  assert.deepEqual(segsOf(L, 3), [{ c0: 0, r0: 0, hH: 2 }], "a screen fed from a looping screen is still placed");
});

test("computeLayout leaves the model as it was, apart from default formats", () => {
  const st = bridgeModel();
  Object.assign(st.outputs[3], { role: "aux", auxLayers: [slotLayer(2)] });
  delete st.outputs[5].fmt;
  const before = JSON.stringify(st);
  layout(st);
  assert.equal(JSON.stringify(st), before);
});

// Small deterministic generator for odd but well-formed models: every layout must come back
// without an exception and with a grid that is never overfilled.
function randomModel(seed) {
  let x = seed;
  const rnd = (n) => ((x = (x * 1103515245 + 12345) % 2147483648), x % n);
  const pick = (list) => list[rnd(list.length)];
  const st = model(rnd(5), 1 + rnd(64));
  st.inputs.forEach((r) => { r.cap = pick([1, 2, 4, 1, 1, 2]); });
  st.outputs.forEach((o) => {
    o.cap = pick([1, 1, 2, 4]);
    if (rnd(8) === 0) Object.assign(o, { role: "aux", auxLayers: [{ src: { type: "clock" } }] });
    if (rnd(8) === 0) Object.assign(o, { rotationEnabled: true, outputGroup: "1x1" });
  });
  const srcs = () => pick([
    { type: "input", id: st.inputs[rnd(st.inputs.length)].id }, { type: "clock" }, { type: "slot", cap: pick([1, 2, 4, 3]) },
    { type: "screen", id: 1 + rnd(4) }, undefined, { type: "input", id: 1 },
  ]);
  const nScreens = rnd(10);
  for (let i = 0; i < nScreens; i++) {
    const outs = Array.from({ length: rnd(5) }, () => st.outputs[rnd(st.outputs.length)].id);
    const regions = rnd(3) === 0 ? [{ id: 1, key: 1 }, { id: "2" }, { id: 9, key: 40 }] : [];
    const outRegion = Object.fromEntries(outs.map((id) => [id, pick([1, "2", 9, "x"])]));
    const ls = Array.from({ length: rnd(9) }, () => ({
      src: srcs(), mode: pick(["mix", "split"]), cutFill: rnd(4) === 0, capacity: pick([undefined, 1, 2, 4]),
      ...(regions.length ? pick([{ regions: [1] }, { region: "2" }, { region: "all" }, { regions: [] }]) : {}),
    }));
    st.screens.push({ id: 1 + i, tag: pick(["S" + (i + 1), undefined, "x"]), label: "", colorIdx: i % 8, outs, regions, outRegion, layers: ls });
  }
  return st;
}

test("computeLayout never throws and never overfills the grid", () => {
  let valid = 0;
  for (let seed = 1; seed <= 400; seed++) {
    const st = randomModel(seed);
    const L = layout(st);
    const where = `seed ${seed}`;
    assert.equal(L.rowCursor.length, st.vpus, where);
    for (const r of L.rowCursor) assert.ok(r >= 0 && r <= 16 && r % 2 === 0, where);
    const taken = new Set();
    for (const p of L.placed) {
      for (const seg of p.segs) {
        assert.ok(seg.c0 >= 0 && seg.c0 + p.w <= L.totalCols && seg.r0 + seg.hH <= 16, where);
        for (let c = seg.c0; c < seg.c0 + p.w; c++) {
          for (let r = seg.r0; r < seg.r0 + seg.hH; r++) {
            assert.ok(!taken.has(`${c}:${r}`), `${where}: cell ${c}:${r} placed twice`);
            taken.add(`${c}:${r}`);
          }
        }
      }
    }
    if (!L.problems.length) {
      valid++;
      assert.equal(L.placed.length, st.screens.length, where);
    }
  }
  assert.ok(valid > 20, `the generator also makes valid models (${valid})`);
});
