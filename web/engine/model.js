// The planner model: its records, formats and capacity classes, lookups, display names and
// what each layer source costs. Everything here is a pure function of the model passed in,
// except resizeSlots and fmtOf, which fill in missing records.

const modelList = (v) => (Array.isArray(v) ? v : []);
const modelText = (v) => (v == null ? "" : String(v)).trim();
// Capacity values are summed; anything that is not a finite number counts as nothing.
const capNumber = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const isCapClass = (v) => v === 1 || v === 2 || v === 4;

// ---- construction ----------------------------------------------------------

function newInput(id) {
  return { id, cap: 1, label: "", fmt: fmtOfCap(1) };
}

function newOutput(id) {
  return {
    id, cap: 1, label: "", auxLabel: "", role: "pgm", auxLayers: [],
    rotationEnabled: false, rotation: "NONE", outputGroup: "1X1", fmt: fmtOfCap(1),
  };
}

// Brings both pools to the rack size: connectors are hardware slots, so only the tail changes.
function resizeSlots(st) {
  while (st.inputs.length < st.inSlots) st.inputs.push(newInput(st.nextId++));
  while (st.outputs.length < st.outSlots) st.outputs.push(newOutput(st.nextId++));
  if (st.inputs.length > st.inSlots) st.inputs.length = Math.max(0, st.inSlots);
  if (st.outputs.length > st.outSlots) st.outputs.length = Math.max(0, st.outSlots);
}

function blankState() {
  const st = { vpus: 1, inSlots: DEF_SLOTS(1), outSlots: DEF_SLOTS(1), inputs: [], outputs: [], screens: [], nextId: 1000 };
  resizeSlots(st);
  return st;
}

// ---- formats ---------------------------------------------------------------

// Pixel space sets the floor, bandwidth can raise it; past 8K60 there is no class.
function capOfFmt(f) {
  if (!f) return null;
  const { w, h, rate } = f;
  if (!(typeof w === "number" && w > 0 && typeof h === "number" && h > 0 && typeof rate === "number" && rate > 0)) return null;
  const classOf = (v, bound) => (v <= PIX_1 * bound ? 1 : v <= PIX_2 * bound ? 2 : v <= PIX_4 * bound ? 4 : null);
  const px = w * h;
  const byPixels = classOf(px, 1);
  const byRate = classOf(px * rate, 60);
  if (byPixels === null || byRate === null) return null;
  return Math.max(byPixels, byRate);
}

function fmtOfCap(c) {
  if (c === 4) return { preset: "UHDTV 4320p (8K)", w: 7680, h: 4320, rate: 60, customRate: false };
  if (c === 2) return { preset: "UHDTV 2160p", w: 3840, h: 2160, rate: 60, customRate: false };
  return { preset: "HDTV 1080p", w: 1920, h: 1080, rate: 60, customRate: false };
}

function fmtOf(record) {
  if (!record.fmt) record.fmt = fmtOfCap(record.cap || 1);
  return record.fmt;
}

function fmtLabel(f) {
  return `${f.w}×${f.h} @ ${f.rate} Hz`;
}

// ---- lookups ---------------------------------------------------------------

// Index of the first record of a pool with the id, or -1. The layout runs these for every
// layer and output it looks at, hence the plain loop.
function indexById(list, id) {
  if (!Array.isArray(list)) return -1;
  for (let i = 0; i < list.length; i++) if (list[i] && list[i].id === id) return i;
  return -1;
}

function inputById(st, id) {
  const i = indexById(st.inputs, id);
  return i < 0 ? null : st.inputs[i];
}

function outputById(st, id) {
  const i = indexById(st.outputs, id);
  return i < 0 ? null : st.outputs[i];
}

function screenById(st, id) {
  const i = indexById(st.screens, id);
  return i < 0 ? null : st.screens[i];
}

function screenUsingOutput(st, outId) {
  return modelList(st.screens).find((s) => s && modelList(s.outs).includes(outId)) ?? null;
}

// ---- names and tags --------------------------------------------------------

function fallbackScreenTagAt(i) {
  return "S" + (i + 1);
}

// The device's own tag is kept (S1 and S3 stay so when S2 is missing); anything else falls back.
function screenTagAt(st, i) {
  const tag = modelList(st.screens)[i]?.tag;
  if (typeof tag === "string") {
    const t = tag.trim();
    if (/^[Ss][0-9]+$/.test(t)) return t.toUpperCase();
  }
  return fallbackScreenTagAt(i);
}

function screenNameAt(i) {
  return screenTagAt(state, i);
}

function screenName(st, id) {
  const i = indexById(st.screens, id);
  if (i < 0) return "?";
  return modelText(st.screens[i].label) || screenTagAt(st, i);
}

function inputNameAt(i) {
  return "In " + (i + 1);
}

function inputName(st, id) {
  const i = indexById(st.inputs, id);
  return i < 0 ? "?" : modelText(st.inputs[i].label) || inputNameAt(i);
}

function outputNameAt(i) {
  return "Out " + (i + 1);
}

function outputName(st, id) {
  const i = indexById(st.outputs, id);
  return i < 0 ? "?" : modelText(st.outputs[i].label) || outputNameAt(i);
}

function auxScreens(st) {
  const list = [];
  modelList(st.outputs).forEach((out, idx) => {
    if (out?.role !== "aux") return;
    const tag = "A" + (list.length + 1);
    list.push({ out, idx, tag, name: modelText(out.auxLabel) || tag });
  });
  return list;
}

function auxSrcName(st, src) {
  switch (src?.type) {
    case "input": return inputName(st, src.id);
    case "screen": return "Screen " + screenName(st, src.id);
    case "clock": return "Clock/Timer";
    case "slot": {
      const n = Number(src.cap);
      return `No bus source · Cap ${Number.isNaN(n) ? 0 : n} assigned layer`;
    }
    default: return "—";
  }
}

// ---- source costs ----------------------------------------------------------

// The width of a screen in program links: the classes of the outputs it claims.
function screenWidthOf(st, s) {
  let w = 0;
  for (const id of modelList(s.outs)) w += capNumber(outputById(st, id)?.cap);
  return w;
}

// ownerId: the screen whose layer carries the source; a screen cannot be its own source, so
// that source costs nothing. Aux layers have no owner.
function auxSrcCap(st, src, ownerId) {
  switch (src?.type) {
    case "input": return capNumber(inputById(st, src.id)?.cap);
    case "screen": {
      if (ownerId !== undefined && src.id === ownerId) return 0;
      const s = screenById(st, src.id);
      return s ? screenWidthOf(st, s) : 0;
    }
    case "clock": return 1;
    case "slot": {
      const n = Number(src.cap);
      return isCapClass(n) ? n : 0;
    }
    default: return 0;
  }
}

// owner: the screen the layer belongs to (null for an Aux layer); found by the layer's
// identity when not given.
function layerCapOf(st, layer, owner) {
  if (isCapClass(layer?.capacity)) return layer.capacity;
  const s = owner === undefined ? modelList(st.screens).find((sc) => sc && modelList(sc.layers).includes(layer)) : owner;
  return auxSrcCap(st, layer?.src, s ? s.id : undefined);
}

function auxCapOf(st, o) {
  let c = 0;
  for (const layer of modelList(o?.auxLayers)) c += layerCapOf(st, layer, null);
  return c;
}

function isOverflow(layer) {
  return layer?.src?.type === "screen";
}

// Every screen reachable from sid over screen sources, sid included; each is entered once,
// so a feedback loop ends the walk.
function feedsInto(st, sid) {
  const seen = new Set([sid]);
  const todo = [sid];
  while (todo.length) {
    const s = screenById(st, todo.pop());
    if (!s) continue;
    for (const layer of modelList(s.layers)) {
      if (!isOverflow(layer)) continue;
      const next = layer.src.id;
      if (!seen.has(next)) {
        seen.add(next);
        todo.push(next);
      }
    }
  }
  return seen;
}

let state = blankState();
