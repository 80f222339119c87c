// Costing of one Program Screen: layer heights in half-rows, packing a stack into whole cell
// rows (a lone half layer holds a whole cell), per-region stacks, and where a placed screen's
// strips, wasted halves and bridged pieces land on the grid.

const MODE_COST = { split: 1, mix: 2 };

function modeOf(layer) {
  return layer?.mode === "mix" ? "mix" : "split";
}

function cutFillOf(layer) {
  return Boolean(layer?.cutFill);
}

// Reserving layer-level Cut & Fill takes a second layer of the same capacity.
function layerResourceFactor(layer) {
  return cutFillOf(layer) ? 2 : 1;
}

function isHalf(rows) {
  return rows === 1;
}

// A PackedLayer is its LayerDims with r and h; written out field by field, which keeps every
// PackedLayer one shape (and the layout fast).
function packedLayer(e, r, h) {
  return {
    li: e.li, srcCap: e.srcCap, srcName: e.srcName, overflow: e.overflow, mode: e.mode,
    cutFill: e.cutFill, regionIds: e.regionIds, rows: e.rows, r, h,
  };
}

function packStack(entries) {
  let cursor = 0;
  let lastHalf = null;
  const strips = [];
  const waste = [];
  for (const e of entries) {
    if (e.rows === 0) continue;
    if (isHalf(e.rows)) {
      lastHalf = cursor % 2 === 0 ? e.li : null;
      strips.push(packedLayer(e, cursor, 1));
      cursor += 1;
      continue;
    }
    if (cursor % 2 === 1) {
      waste.push({ r: cursor, by: lastHalf });
      cursor += 1;
      lastHalf = null;
    }
    strips.push(packedLayer(e, cursor, e.rows));
    cursor += e.rows;
  }
  if (cursor % 2 === 1) {
    waste.push({ r: cursor, by: lastHalf });
    cursor += 1;
  }
  return { strips, waste, h: cursor };
}

function regionIdFrom(value, regions) {
  if (value == null) return null;
  const text = String(value);
  const hit = modelList(regions).find((g) => g && String(g.id) === text);
  return hit ? hit.id : null;
}

function layerRegionIds(layer, regions) {
  const refs = modelList(regions);
  if (!refs.length) return [];
  const all = refs.map((g) => g?.id);
  let named;
  if (Array.isArray(layer?.regions)) named = layer.regions;
  else if (layer?.region != null && layer.region !== "all") named = [layer.region];
  else named = all;
  const texts = new Set(named.map((v) => String(v)));
  const ids = refs.filter((g) => texts.has(String(g?.id))).map((g) => g.id);
  // A missing or unknown association means every region.
  return ids.length ? ids : all;
}

// The device numbers regions 1 to 32; a reference without a usable number takes its position.
function packRegionKey(ref, i) {
  const n = Number(ref?.key ?? ref?.id);
  return Number.isInteger(n) && n >= 1 && n <= 32 ? n : i + 1;
}

// outRegion is keyed by output ids written as texts.
function packOutRegion(s, outId) {
  const map = s.outRegion;
  if (!map || typeof map !== "object") return undefined;
  const key = String(outId);
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

function screenDims(st, s) {
  const outs = modelList(s.outs);
  const outCaps = outs.map((id) => capNumber(outputById(st, id)?.cap));
  const w = outCaps.reduce((a, c) => a + c, 0);
  const refs = modelList(s.regions).slice(0, 32);
  const regions = refs.map((ref, i) => ({ id: ref?.id, name: "R" + packRegionKey(ref, i), spans: [], w: 0, stack: null, hR: 0 }));

  const layers = modelList(s.layers).map((layer, li) => {
    const srcCap = layerCapOf(st, layer, s);
    const mode = modeOf(layer);
    return {
      li, srcCap, srcName: auxSrcName(st, layer?.src), overflow: isOverflow(layer), mode,
      cutFill: cutFillOf(layer), regionIds: layerRegionIds(layer, refs),
      rows: srcCap * MODE_COST[mode] * layerResourceFactor(layer),
    };
  });

  let stackAll = { strips: [], waste: [], h: 0 };
  let h, cells, wasted;
  if (regions.length) {
    let off = 0;
    outs.forEach((id, k) => {
      const cap = outCaps[k];
      // An output without a known region is in the first one (the device's default R1).
      const entry = packOutRegion(s, id);
      const at = entry == null ? -1 : refs.findIndex((g) => String(g?.id) === String(entry));
      const region = regions[Math.max(0, at)];
      if (cap > 0) {
        const last = region.spans[region.spans.length - 1];
        if (last && last.off + last.w === off) last.w += cap;
        else region.spans.push({ off, w: cap });
        region.w += cap;
      }
      off += cap;
    });
    for (const g of regions) {
      const text = String(g.id);
      g.stack = packStack(layers.filter((d) => d.regionIds.some((id) => String(id) === text)));
      g.hR = g.stack.h;
    }
    h = regions.reduce((m, g) => (g.w > 0 ? Math.max(m, g.hR) : m), 0);
    cells = regions.reduce((a, g) => a + g.w * g.hR, 0) / 2;
    wasted = regions.reduce((a, g) => a + g.w * g.stack.waste.length, 0) / 2;
  } else {
    stackAll = packStack(layers);
    h = stackAll.h;
    cells = (w * stackAll.h) / 2;
    wasted = (w * stackAll.waste.length) / 2;
  }

  const wastedBy = new Set();
  for (const stack of [stackAll, ...regions.map((g) => g.stack)]) {
    for (const half of stack.waste) if (half.by !== null) wastedBy.add(half.by);
  }
  return { w, h, layers, regions, stackAll, cells, wasted, wastedBy };
}

// Strips a placed screen paints: one per layer of the single stack, or, with regions, one per
// span of every region the layer is in (that is where the VPU spends it).
function stripsOf(p) {
  const list = [];
  for (const ly of p.stackAll.strips) list.push({ c: p.c0, w: p.w, r: ly.r, h: ly.h, ly, li: ly.li, tag: "" });
  for (const g of p.regions) {
    if (!(g.w > 0)) continue;
    for (const span of g.spans) {
      for (const ly of g.stack.strips) list.push({ c: p.c0 + span.off, w: span.w, r: ly.r, h: ly.h, ly, li: ly.li, tag: g.name });
    }
  }
  return list;
}

function wasteOf(p) {
  const list = [];
  for (const half of p.stackAll.waste) list.push({ c: p.c0, w: p.w, r: half.r });
  for (const g of p.regions) {
    if (!(g.w > 0)) continue;
    for (const span of g.spans) {
      for (const half of g.stack.waste) list.push({ c: p.c0 + span.off, w: span.w, r: half.r });
    }
  }
  return list;
}

// Cuts a rectangle in stack coordinates onto the core spans that carry its half-rows.
function segPieces(p, rect) {
  const pieces = [];
  let base = 0;
  p.segs.forEach((seg, k) => {
    const a = Math.max(rect.r, base);
    const b = Math.min(rect.r + rect.h, base + seg.hH);
    if (b > a) {
      pieces.push({ seg: k, c: seg.c0 + (rect.c - p.c0), w: rect.w, rAbs: seg.r0 + (a - base), h: b - a, first: a === rect.r });
    }
    base += seg.hH;
  });
  return pieces;
}
