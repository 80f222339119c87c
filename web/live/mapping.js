// Mapping of one device read (a LiveSnapshot) onto a laid-out planner model: the LiveBuild
// {state, warnings, problems, stats}. Pure: it reads only its argument. Plug numbers here are
// 0-based indexes in connector order.

const LIVE_REGION_KEY = /^(?:[1-9]|[12][0-9]|3[0-2])$/;

// A device label cut to 24 UTF-16 units; a character whose surrogate pair the cut would split
// is dropped whole, never left as half a pair.
function liveLabel(v) {
  const cut = liveText(v).slice(0, 24);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

function liveEntries(list) {
  return Array.isArray(list) ? list.filter((e) => e !== undefined && e !== null) : [];
}

function liveEnabledEntries(list) {
  return liveEntries(list).filter((e) => e.enabled !== false);
}

function liveLayerCapacity(layer) {
  const c = liveNumber(layer.capacity);
  return c === 1 || c === 2 || c === 4 ? c : 1;
}

function liveRegionTexts(list) {
  return Array.isArray(list) ? list.map((v) => liveText(v)) : [];
}

function liveDistinctTexts(list) {
  return [...new Set(list.filter((t) => typeof t === "string" && t !== ""))];
}

// The LiveBuild of one snapshot: the mapping's steps in their order. Ids are handed out in that
// order too (inputs, screens, outputs), so a snapshot always maps onto the same model.
function buildLiveState(snapshot) {
  const snap = liveIsObject(snapshot) ? snapshot : {};
  const warnings = Array.isArray(snap.warnings) ? snap.warnings.map((w) => liveText(w)) : [];
  const problems = [];

  const { inputs, screens, auxEntries, devOuts } = liveSelection(snap, problems);
  const hardware = liveIsObject(snap.hardware) ? snap.hardware : {};
  const knownVpus = liveKnownVpuCount(hardware.vpuCount);
  const st = liveModelStart(inputs, knownVpus);
  const inputMap = liveMapInputs(st, inputs);
  const { work, screenMap } = liveMapScreens(st, screens);
  const mapSource = (src) => liveMapSource(src, inputMap, screenMap);
  liveMapScreenLayers(work, mapSource);

  const rack = liveRack(st, devOuts);
  work.forEach((w, k) => {
    liveMapScreenOutputs(rack, w, k, problems);
    liveMapScreenRegions(w);
  });
  auxEntries.forEach((e, k) => liveMapAuxScreen(rack, e, k, mapSource, problems));
  liveCountSlots(rack, warnings);
  problems.push(...liveLayoutVpus(st, knownVpus).problems);

  return {
    state: st,
    warnings: liveDistinctTexts(warnings),
    problems: liveDistinctTexts(problems),
    stats: liveBuildStats(st, hardware, snap),
  };
}

// Selection: enabled inputs in id order, enabled screens and aux screens, every output; the
// planner's limits cut the lists and say so.
function liveSelection(snap, problems) {
  const sortKey = (e) => {
    const n = liveNumber(e.id);
    return Number.isNaN(n) ? Infinity : n;
  };
  const inputs = liveEnabledEntries(snap.inputs)
    .map((e, i) => ({ e, i, k: sortKey(e) }))
    .sort((a, b) => (a.k < b.k ? -1 : a.k > b.k ? 1 : a.i - b.i))
    .map((x) => x.e);
  const screens = liveEnabledEntries(snap.screens);
  if (inputs.length > SLOT_MAX) {
    problems.push(`${inputs.length} active/referenced inputs were returned; this planner supports 64 physical input slots.`);
  }
  if (screens.length > MAX_SCREENS) {
    problems.push(`${screens.length} Program Screens were returned; this Aquilon planner supports 8.`);
  }
  return {
    inputs: inputs.slice(0, SLOT_MAX),
    screens: screens.slice(0, MAX_SCREENS),
    auxEntries: liveEnabledEntries(snap.auxiliaryScreens),
    devOuts: liveEntries(snap.outputs),
  };
}

// The model before anything is mapped onto it: the device's VPU count where it is known.
function liveModelStart(inputs, knownVpus) {
  return {
    vpus: knownVpus ?? 1,
    inSlots: Math.min(SLOT_MAX, Math.max(1, inputs.length)),
    outSlots: 1,
    inputs: [],
    outputs: [],
    screens: [],
    nextId: 1000,
  };
}

// Inputs; the map takes a device input id to its model id.
function liveMapInputs(st, inputs) {
  const inputMap = new Map();
  for (const e of inputs) {
    const fmt = liveFormat(e.format, e.capacity);
    const id = st.nextId++;
    st.inputs.push({ id, cap: capOfFmt(fmt), fmt, label: liveLabel(e.label) });
    inputMap.set(liveNumber(e.id), id);
  }
  if (!st.inputs.length) st.inputs.push(newInput(st.nextId++));
  return inputMap;
}

// Screens, each with the working values it needs until its outputs and regions are known.
function liveMapScreens(st, screens) {
  const screenMap = new Map();
  const work = screens.map((e, k) => {
    const deviceId = liveNumber(e.id);
    const tag = Number.isInteger(deviceId) && deviceId >= 1 ? "S" + deviceId : fallbackScreenTagAt(k);
    const rec = { id: st.nextId++, tag, label: liveLabel(e.label), colorIdx: k, outs: [], regions: [], outRegion: {}, layers: [] };
    const count = liveNumber(e.outputCount);
    const wanted = liveIsSet(e.outputCount) && Number.isFinite(count) ? Math.max(1, Math.round(count)) : 1;
    screenMap.set(deviceId, rec.id);
    st.screens.push(rec);
    return { e, rec, deviceId, keys: liveRegionTexts(e.regions), wanted, layerKeys: [] };
  });
  return { work, screenMap };
}

// A layer's source in the model; what the model cannot represent becomes nothing.
function liveMapSource(src, inputMap, screenMap) {
  if (!liveIsObject(src)) return null;
  if (src.type === "input") {
    const id = inputMap.get(liveNumber(src.id));
    return id === undefined ? null : { type: "input", id };
  }
  if (src.type === "screen") {
    const id = screenMap.get(liveNumber(src.id));
    return id === undefined ? null : { type: "screen", id };
  }
  return src.type === "clock" ? { type: "clock" } : null;
}

// Screen layers. A layer without a representable source still costs its capacity.
function liveMapScreenLayers(work, mapSource) {
  for (const w of work) {
    for (const layer of liveEntries(w.e.layers)) {
      const capacity = liveLayerCapacity(layer);
      let src = mapSource(layer.source);
      if (!src || src.type === "clock") src = { type: "slot", cap: capacity };
      const mode = src.type === "screen" ? "split" : liveIsSet(layer.mixing) ? "mix" : "split";
      const cutFill = liveTrue(liveIsSet(layer.cutFill) ? layer.cutFill : layer.canUseMask);
      w.rec.layers.push({ src, mode, cutFill, region: "all", capacity });
      w.layerKeys.push(Array.isArray(layer.regions) ? liveRegionTexts(layer.regions) : []);
    }
  }
}

// ---- the output rack ---------------------------------------------------------

// The output plugs as they are handed out: the device's outputs made into records up to the
// last one the model can hold, the plugs taken so far, and the plugs a device destination
// names (kept for it even while free).
function liveRack(st, devOuts) {
  const reservedExact = new Set();
  devOuts.forEach((o, i) => {
    if (liveIsObject(o.destination)) reservedExact.add(i);
  });
  const rack = { st, devOuts, used: new Set(), reservedExact, usedOrderedFallback: false };
  if (devOuts.length) ensureOutput(rack, Math.min(devOuts.length, SLOT_MAX) - 1);
  return rack;
}

// The output record of plug i, made with every plug before it in plug order; null past the rack.
function ensureOutput(rack, i) {
  const { st, devOuts } = rack;
  if (i >= SLOT_MAX) return null;
  while (st.outputs.length <= i) {
    const o = st.outputs.length < devOuts.length ? devOuts[st.outputs.length] : {};
    const fmt = liveFormat(o.format, o.capacity);
    st.outputs.push({
      id: st.nextId++,
      cap: capOfFmt(fmt),
      fmt,
      label: liveLabel(o.label),
      auxLabel: "",
      role: "pgm",
      auxLayers: [],
      rotationEnabled: liveTrue(o.rotationEnabled),
      rotation: liveText(o.rotation) || "NONE",
      outputGroup: liveText(o.outputGroup) || "1X1",
    });
  }
  return st.outputs[i];
}

// The plugs whose device destination is this screen or aux screen, in plug order.
function liveDestinationPlugs(rack, type, deviceId) {
  const plugs = [];
  rack.devOuts.forEach((o, i) => {
    const d = o.destination;
    if (liveIsObject(d) && d.type === type && liveNumber(d.id) === deviceId) plugs.push(i);
  });
  return plugs;
}

// The lowest free block of `span` plugs on one card, in device order.
function firstFallbackBlock(rack, span) {
  const unavailable = unavailablePlugs(rack.st);
  for (let i = 0; i < SLOT_MAX; i++) {
    if (posInCard(i) + span > CARD_SIZE) continue;
    let free = true;
    for (let p = i; p < i + span && free; p++) free = !rack.used.has(p) && !rack.reservedExact.has(p) && !unavailable.has(p);
    if (free) return i;
  }
  return null;
}

// A Program Screen's outputs: the plugs that name it, then free plugs in device order up to the
// count it asks for. Every screen is served before any aux screen.
function liveMapScreenOutputs(rack, w, k, problems) {
  const { rec } = w;
  const name = rec.label || `Screen ${k + 1}`;
  const exact = liveDestinationPlugs(rack, "screen", w.deviceId);
  for (const i of exact) {
    if (i >= SLOT_MAX) {
      problems.push(`${name} is assigned beyond the planner's 64-output limit.`);
      continue;
    }
    const out = ensureOutput(rack, i);
    rec.outs.push(out.id);
    rack.used.add(i);
    const region = liveText(rack.devOuts[i].region).trim();
    if (LIVE_REGION_KEY.test(region)) rec.outRegion[out.id] = Number(region);
  }

  const wanted = Math.max(w.wanted, exact.length);
  while (rec.outs.length < wanted) {
    const i = firstFallbackBlock(rack, 1);
    if (i === null) {
      problems.push("Program Screen output assignment needs more than 64 output slots.");
      break;
    }
    rec.outs.push(ensureOutput(rack, i).id);
    rack.used.add(i);
    rack.usedOrderedFallback = true;
  }
}

// A Program Screen's regions: every key its regions, outputs and layers name. An output without
// a named region goes to the lowest; a layer on some regions only keeps them.
function liveMapScreenRegions(w) {
  const { rec } = w;
  const named = [...w.keys, ...rec.outs.filter((id) => id in rec.outRegion).map((id) => String(rec.outRegion[id])), ...w.layerKeys.flat()];
  const keys = [...new Set(named.filter((t) => LIVE_REGION_KEY.test(t)))].sort((a, b) => Number(a) - Number(b));

  if (keys.length > 1) {
    rec.regions = keys.map((key) => ({ id: Number(key), key: Number(key) }));
    const lowest = Number(keys[0]);
    for (const id of rec.outs) {
      if (!(id in rec.outRegion) || !keys.includes(String(rec.outRegion[id]))) rec.outRegion[id] = lowest;
    }
    rec.layers.forEach((layer, li) => {
      const assigned = keys.filter((key) => w.layerKeys[li].includes(key));
      if (assigned.length && assigned.length < keys.length) {
        delete layer.region;
        layer.regions = assigned.map(Number);
      }
    });
  } else {
    // A single region is implicit.
    rec.outRegion = {};
  }
}

// An aux screen: a host plug plus the plugs its capacity borrows, on one card.
function liveMapAuxScreen(rack, e, k, mapSource, problems) {
  const { st } = rack;
  const name = liveText(e.label) || `Aux ${k + 1}`;
  const auxLayers = liveEntries(e.layers).map((layer) => {
    const capacity = liveLayerCapacity(layer);
    return { src: mapSource(layer.source) ?? { type: "slot", cap: capacity }, capacity };
  });
  const span = 1 + plugsEaten(auxCapOf(st, { auxLayers }));

  let host = null;
  const exactHost = liveDestinationPlugs(rack, "aux", liveNumber(e.id))[0];
  if (exactHost !== undefined) {
    host = exactHost;
    for (let p = exactHost; p < exactHost + span; p++) {
      if (rack.used.has(p) || (p > exactHost && rack.reservedExact.has(p))) {
        problems.push(`${name} is physically assigned to an output block already held by another destination.`);
        host = null;
        break;
      }
    }
  } else {
    host = firstFallbackBlock(rack, span);
    if (host !== null) rack.usedOrderedFallback = true;
  }
  if (host === null) {
    problems.push(`${name} cannot be placed in the 64-output planner rack.`);
    return;
  }
  if (host >= SLOT_MAX) {
    problems.push(`${name} needs an output slot outside the planner limit.`);
    return;
  }
  for (let p = host; p < host + span; p++) {
    ensureOutput(rack, p);
    rack.used.add(p);
  }
  // The host keeps its own label, which names the physical plug.
  const out = st.outputs[host];
  out.role = "aux";
  out.auxLabel = liveLabel(e.label);
  out.auxLayers = auxLayers.slice(0, AUX_MAX_CAP);
}

// Slot counts, and what the rack had to make up.
function liveCountSlots(rack, warnings) {
  const { st } = rack;
  st.outSlots = Math.max(1, st.outputs.length);
  if (!st.outputs.length) st.outputs.push(newOutput(st.nextId++));
  const synthesized = st.outSlots - rack.devOuts.length;
  if (synthesized === 1) {
    warnings.push("1 planner output slot was synthesized because the device snapshot did not expose enough active physical mappings.");
  } else if (synthesized > 1) {
    warnings.push(`${synthesized} planner output slots were synthesized because the device snapshot did not expose enough active physical mappings.`);
  }
  if (rack.usedOrderedFallback) {
    warnings.push("One or more destination connector assignments were unavailable; only those unmatched destinations were assigned remaining connectors in device order.");
  }
}

// VPU count: the device's, or the fewest VPUs the model lays out on without problems.
function liveLayoutVpus(st, knownVpus) {
  if (knownVpus !== null) return computeLayout(st);
  let layout;
  for (let v = 1; v <= 4; v++) {
    st.vpus = v;
    layout = computeLayout(st);
    if (!layout.problems.length) break;
  }
  return layout;
}

function liveBuildStats(st, hardware, snap) {
  return {
    model: liveIsSet(hardware.model) ? liveText(hardware.model) : liveIsSet(snap.system?.type) ? liveText(snap.system.type) : "LivePremier",
    vpus: st.vpus,
    inputs: st.inputs.length,
    outputs: st.outputs.length,
    screens: st.screens.length,
    aux: auxScreens(st).length,
    rotatedOutputs: st.outputs.filter(rotationEnabledOf).length,
    rotationReservedPlugs: rotationDisabledPlugs(st).size,
    cutFillLayers: st.screens.reduce((n, s) => n + s.layers.filter(cutFillOf).length, 0),
  };
}
