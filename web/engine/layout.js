// Places every Program Screen on the VPU grid in model order and reports, root cause first,
// every reason the configuration cannot run. Structural faults refuse the whole layout before
// anything is placed; a faulty screen is skipped and leaves its room to the screens after it.

function computeLayout(st) {
  const vpus = st.vpus;
  const inputs = modelList(st.inputs);
  const outputs = modelList(st.outputs);
  const screens = modelList(st.screens);
  const totalCols = GRID * vpus;
  const totalCells = 64 * vpus;
  const zeros = () => Array.from({ length: vpus }, () => 0);

  // Demand counts every screen, also those that fail their own checks later.
  const dims = screens.map((s) => screenDims(st, s));
  const demandLinks = dims.reduce((a, d) => a + d.w, 0);
  const demandCells = dims.reduce((a, d) => a + d.cells, 0);

  const result = (fields) => ({
    placed: [], linkSegs: [], problems: [], rowCursor: zeros(),
    totalCols, totalCells, demandLinks, demandCells, auxPlugs: 0, ...fields,
  });

  const refusal = layoutModelProblem(st, inputs, outputs, screens);
  if (refusal) return result({ problems: [refusal] });
  const auxPlugs = auxScreens(st).reduce((a, e) => a + 1 + plugsEaten(auxCapOf(st, e.out)), 0);
  const vs = vpus > 1 ? "s" : "";
  if (demandCells > totalCells) {
    return result({ problems: [`Capacity exceeded: ${fx(demandCells)} cells required, ${totalCells} available (${vpus} VPU${vs} × 64)`] });
  }
  if (demandLinks > totalCols) {
    return result({ problems: [`Program links exceeded: ${demandLinks} required, ${totalCols} available (${vpus} VPU${vs} × 8)`] });
  }

  const problems = [];
  const placed = [];
  let rowCursor = zeros();
  let col = 0;
  screens.forEach((s, si) => {
    const name = screenName(st, s.id);
    const { w, h } = dims[si];
    const fault = layoutScreenProblem(st, s, name, dims[si]);
    if (fault) {
      problems.push(fault);
      return;
    }
    const noRoom = () => `${name} requires ${w} contiguous program links; only ${totalCols - col} of ${totalCols} remain unallocated`;
    let segs;
    if (h === 0) {
      // No active layer: the screen still holds its program links, but no rows.
      if (col + w > totalCols) {
        problems.push(noRoom());
        return;
      }
      segs = [{ c0: col, r0: 0, hH: 0 }];
      col += w;
    } else {
      const bridge = layoutBridge(rowCursor, col, w, h, totalCols);
      if (!bridge.segs) {
        if (!bridge.scanned) {
          problems.push(noRoom());
        } else {
          const rem = bridge.remaining;
          problems.push(
            `${name} placed ${fxh(h - rem)} of ${fxh(h)} source rows, then its smart allocation bridge found no ${w}-link span ` +
            `for the remaining ${fxh(rem)} row${rem === HU ? "" : "s"} (best offered ${fxh(Math.max(bridge.best, 0))}; ` +
            "placement follows LivePremier screen order)");
        }
        return;
      }
      segs = bridge.segs;
      col = bridge.col;
      rowCursor = bridge.rows;
    }
    placed.push({ s, name, tag: screenTagAt(st, si), c0: segs[0].c0, w, segs, regions: dims[si].regions, stackAll: dims[si].stackAll });
  });

  return result({ placed, linkSegs: layoutLinkSegments(st, placed), problems, rowCursor, auxPlugs });
}

// Model-wide checks in their order; the first sentence found refuses the layout.
function layoutModelProblem(st, inputs, outputs, screens) {
  // Named by position, so that a record is named even when another one shares its id.
  const outName = (i) => modelText(outputs[i]?.label) || outputNameAt(i);
  const badInput = inputs.findIndex((r) => !isCapClass(r?.cap));
  if (badInput >= 0) {
    return `${modelText(inputs[badInput]?.label) || inputNameAt(badInput)} has an invalid format; no pipeline capacity can carry it.`;
  }
  const badOutput = outputs.findIndex((r) => !isCapClass(r?.cap));
  if (badOutput >= 0) return `${outName(badOutput)} has an invalid format; no pipeline capacity can carry it.`;

  for (let i = 0; i < outputs.length; i++) {
    const o = outputs[i];
    if (o.role !== "aux") continue;
    const out = outName(i);
    if (modelList(o.auxLayers).some((layer) => layerCapOf(st, layer, null) === 0)) return `${out} has an Aux layer with no valid source.`;
    const c = auxCapOf(st, o);
    if (c > AUX_MAX_CAP) return `${out} Aux layers total ${c}× capacity; an Aux screen carries at most 8 layers of capacity 1.`;
    const e = plugsEaten(c);
    const s = e === 1 ? "" : "s";
    if (posInCard(i) + e >= CARD_SIZE) {
      const first = CARD_SIZE * cardOf(i) + 1;
      const leaders = [1, 5, 9, 13, 17].filter((n) => n <= outputs.length).join(", ");
      return `${out} (plug ${i + 1}) needs ${c}× Aux capacity, which uses the resources of the next ${e} plug${s} — ` +
        `but that runs past the end of its card (plugs ${first}–${first + 3}). Only outputs ${leaders} can host an Aux screen that deep.`;
    }
    if (i + e >= outputs.length) return `${out} needs the next ${e} plug${s}, but the rack ends at plug ${outputs.length}.`;
    const user = screenUsingOutput(st, o.id);
    if (user) return `${out} is set as an Aux Screen but is also assigned to ${screenName(st, user.id)}. Release it from that screen first.`;
    if (o.cap > 2) {
      return `${out} is set to ${fmtLabel(fmtOf(o))} (Cap ${o.cap}); an Aux Screen's output plug format is limited to 4K60 (Cap 2), ` +
        "however much bandwidth its layers carry.";
    }
  }

  const last = outputs.length - 1;
  if (last >= 0 && rotationCostsPlug(outputs[last])) {
    const out = outName(last);
    return `${out} has 1x1 Capacity 2 rotation enabled, which must reserve the next physical output plug, but this rack ends at ${out}.`;
  }

  for (const [j, { owner, kind }] of unavailablePlugs(st)) {
    const victim = outputs[j];
    const victimName = outName(j);
    const use = kind === "aux" ? `${outName(owner)}'s Aux layers` : `${outName(owner)}'s enabled ${rotationLabel(outputs[owner])} rotation`;
    if (victim.role === "aux") return `${victimName} cannot be an Aux Screen: its plug is already reserved by ${use}.`;
    const user = screenUsingOutput(st, victim.id);
    if (user) {
      const advice = kind === "aux" ? "reduce that Aux screen's depth" : "disable rotation on the preceding output";
      return `${victimName} is assigned to ${screenName(st, user.id)}, but its plug is reserved by ${use}. Release it, or ${advice}.`;
    }
  }

  // Claims in model order; ids are examined in the order they were first claimed.
  const claims = new Map();
  for (const s of screens) {
    const name = screenName(st, s.id);
    for (const id of modelList(s.outs)) {
      if (!claims.has(id)) claims.set(id, []);
      claims.get(id).push(name);
    }
  }
  for (const [id, names] of claims) {
    if (names.length > 1) {
      return `Output "${outputName(st, id)}" is assigned to ${names.join(" and ")}; a physical output can drive only one screen`;
    }
  }

  if (screens.length > MAX_SCREENS) return `${screens.length} PGM screens requested; the device limit is 8`;
  return null;
}

// Checks of one screen before it is placed; the first sentence found skips the screen.
function layoutScreenProblem(st, s, name, d) {
  if (modelList(s.outs).some((id) => !outputById(st, id))) return `${name} references an output that does not exist`;
  const layers = modelList(s.layers);
  if (layers.some((l) => !l?.src || (l.src.type === "input" && !inputById(st, l.src.id)))) {
    return `${name} references an input that does not exist`;
  }
  const unsupported = d.layers.find((ld) => ld.cutFill && ld.mode === "mix" && ld.srcCap === 4);
  if (unsupported) return `${name} L${unsupported.li + 1} is a Capacity 4 MIXING layer with Cut & Fill, which LivePremier does not support.`;

  for (let li = 0; li < layers.length; li++) {
    const layer = layers[li];
    if (!isOverflow(layer)) continue;
    const n = li + 1;
    const srcId = layer.src.id;
    if (!screenById(st, srcId)) return `${name} L${n} takes an overflow feed from a screen that no longer exists`;
    if (srcId === s.id) return `${name} L${n} is fed from ${name}'s own output; a screen cannot overflow into itself`;
    const src = screenName(st, srcId);
    if (modeOf(layer) === "mix") {
      return `${name} L${n} is fed from ${src}'s output, but it is a MIXING layer. A Program Screen can only be displayed on a ` +
        "SPLIT layer — a mixing layer carries a preview buffer as well as program, and an overflow feed cannot fill both. " +
        `Set L${n} to SPLIT first.`;
    }
    if (feedsInto(st, srcId).has(s.id)) {
      return `${name} L${n} is fed from ${src}, which is itself fed (directly or through other screens) from ${name}. ` +
        "That is a feedback loop and has no picture.";
    }
  }

  if (d.w === 0) return `${name} has 0 outputs assigned; a PGM screen requires at least 1 program link`;
  return null;
}

// Smart core bridging: fill whatever rows are free at the first position that has any, then
// continue the same stack on a w-wide span further right. Works on a copy of the row cursors;
// on failure nothing is committed.
function layoutBridge(rowCursor, col, w, h, totalCols) {
  const rows = rowCursor.slice();
  const segs = [];
  let cc = col;
  let remaining = h;
  let scanned = false;
  let best = -1;
  while (remaining > 0) {
    best = -1;
    let found = false;
    while (cc + w <= totalCols) {
      scanned = true;
      const vFirst = Math.floor(cc / GRID);
      const vLast = Math.floor((cc + w - 1) / GRID);
      let rr = 0;
      for (let v = vFirst; v <= vLast; v++) rr = Math.max(rr, rows[v]);
      const free = ROWSH - rr;
      best = Math.max(best, free);
      if (free > 0) {
        const take = Math.min(remaining, free);
        segs.push({ c0: cc, r0: rr, hH: take });
        for (let v = vFirst; v <= vLast; v++) rows[v] = rr + take;
        remaining -= take;
        cc += w;
        found = true;
        break;
      }
      cc = (vFirst + 1) * GRID;
    }
    if (!found) break;
  }
  if (remaining > 0) return { segs: null, scanned, remaining, best };
  return { segs, col: cc, rows };
}

// The program-link header: one chip per claimed output from the screen's first column, then
// one marked chip per continuation span.
function layoutLinkSegments(st, placed) {
  const plugOf = (id) => indexById(st.outputs, id) + 1;
  const segs = [];
  for (const p of placed) {
    const outs = modelList(p.s.outs).map((id) => outputById(st, id));
    let c = p.c0;
    for (const o of outs) {
      segs.push({
        c0: c, w: o.cap, name: outputName(st, o.id), plug: plugOf(o.id), kind: "pgm", colorIdx: p.s.colorIdx, owner: p.name,
        rotationEnabled: rotationEnabledOf(o), rotation: rotationLabel(o), rotationReservesNext: rotationCostsPlug(o),
      });
      c += o.cap;
    }
    for (const span of p.segs.slice(1)) {
      let mc = span.c0;
      const spanMembers = outs.map((o) => {
        const member = { c0: mc, w: o.cap, name: outputName(st, o.id), plug: plugOf(o.id) };
        mc += o.cap;
        return member;
      });
      segs.push({
        c0: span.c0, w: p.w, kind: "core", colorIdx: p.s.colorIdx, owner: p.name,
        spanOutputs: outs.map((o) => plugOf(o.id)), spanMembers,
      });
    }
  }
  return segs;
}
