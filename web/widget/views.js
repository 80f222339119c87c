// What the compact widget shows: one occupancy map per VPU (grid view), the OUTPUTS and LAYERS meters
// with one chip per screen (capacity view), and the offline overlay. Both views are rebuilt from the
// model on every redraw; only the chosen one is shown.

const WIDGET_DRAG = "data-platform-drag-region";
const WIDGET_PROGRAM_BLUE = "#3B82F6";
const WIDGET_AUX_ORANGE = "#EA580C";

// Which of the two views is shown, and the layout the widget last drew. The widget's mode switches
// the view and redraws the widget with the layout it keeps.
let widgetView = "grid";
let widgetLayout = null;

// Set once at start-up. drawn(): runs after every redraw of the widget; the widget's mode sizes the
// window for the VPU count and fits the card to the window there. status(): runs after every drawing
// of the offline state; the overlay's pulse follows it there.
const widgetViewHooks = { drawn: null, status: null };

function widgetTone(s) {
  const i = Number(s?.colorIdx);
  return Number.isInteger(i) ? ((i % 8) + 8) % 8 : 0;
}

// "1 output", "2 outputs".
function widgetCount(n, word, shown = n) {
  return `${shown} ${n === 1 ? word : word + "s"}`;
}

// Both views of model st, laid out as layout; the offline state follows the link.
function renderWidget(layout, st = state) {
  widgetLayout = layout;
  const used = usedCellsByVpu(layout);
  const vpus = Math.max(0, Math.floor(Number(st.vpus)) || 0);
  const grid = $("#widget-vpus");
  const overview = $("#widget-overview");
  const card = $(".widget-card");

  grid.style.gridTemplateColumns = `repeat(${Math.max(1, vpus)}, minmax(0,1fr))`;
  if (card.getAttribute("data-widget-view") !== widgetView) card.setAttribute("data-widget-view", widgetView);
  renderWidgetStatus(liveLink.status === "ready");
  setHidden(grid, widgetView !== "grid");
  setHidden(overview, widgetView !== "capacity");
  writeMarkup(overview, widgetCapacityOverview(layout, st));

  // One part per VPU card: a change on one VPU rewrites only what changed in its card.
  const cards = [];
  for (let v = 0; v < vpus; v++) {
    cards.push(`<article class="widget-vpu" ${WIDGET_DRAG}><div class="widget-vpu-head" ${WIDGET_DRAG}>` +
      `<span class="widget-vpu-name" ${WIDGET_DRAG}>VPU ${v + 1}</span>` +
      `<span class="widget-vpu-count" ${WIDGET_DRAG}>${fx(used[v] || 0)}<small> / 64</small></span></div>` +
      `${widgetMap(layout, v)}</article>`);
  }
  writeMarkupParts(grid, cards);
  widgetViewHooks.drawn();
}

// The offline state alone, drawn with every drawing of the link's status (renderLivePremier) as well
// as with the widget. live: the link is ready.
function renderWidgetStatus(live) {
  $(".widget-card").classList.toggle("offline", !live);
  setHidden($("#widget-offline"), live);
  widgetViewHooks.status();
}

// A piece's columns clipped to the VPU's eight, or null when nothing of it lies there.
function widgetClip(c, w, lo) {
  const a = Math.max(c, lo), b = Math.min(c + w, lo + GRID);
  return b > a ? { x: 10 * (a - lo), w: 10 * (b - a) } : null;
}

// One VPU's map in its own units: 10 per cell, 5 per half-row, 80 × 80 in all.
function widgetMap(layout, v) {
  const lo = GRID * v;
  const n = svgNum;
  let out = `<svg class="widget-map" viewBox="0 0 80 80" role="img" aria-label="VPU ${v + 1} occupancy map">`;
  for (let row = 0; row < GRID; row++) {
    for (let col = 0; col < GRID; col++) {
      out += `<rect class="widget-cell-empty" x="${10 * col + 1}" y="${10 * row + 1}" width="8" height="8" rx="2"/>`;
    }
  }

  for (const p of layout.placed) {
    const accent = ACCENTS[p.s.colorIdx];
    let faces = "";
    const { strips, waste } = placementPieces(p);
    for (const { st: strip, pieces } of strips) {
      for (const piece of pieces) {
        const clip = widgetClip(piece.c, piece.w, lo);
        if (!clip) continue;
        const y = 5 * piece.rAbs, h = 5 * piece.h;
        faces += `<rect class="widget-allocation-face" x="${clip.x + 1}" y="${y + 1}" width="${Math.max(1, clip.w - 2)}" ` +
          `height="${Math.max(1, h - 2)}" rx="2" fill="${tint(accent, strip.li % 2 === 1 ? 0.42 : 0.24)}"/>`;
        if (strip.ly.mode === "mix") {
          faces += `<line class="widget-allocation-mix" x1="${n(clip.x + 2.4)}" y1="${n(y + h / 2)}" ` +
            `x2="${n(clip.x + clip.w - 2.4)}" y2="${n(y + h / 2)}"/>`;
        }
      }
    }
    if (faces) out += `<g class="widget-allocation screen-${esc(p.s.colorIdx)}">${faces}</g>`;

    for (const { pieces } of waste) {
      for (const piece of pieces) {
        const clip = widgetClip(piece.c, piece.w, lo);
        if (!clip) continue;
        out += `<rect class="widget-waste" x="${clip.x + 1}" y="${5 * piece.rAbs + 1}" width="${Math.max(1, clip.w - 2)}" height="3" rx="2"/>`;
      }
    }

    let earlierRows = 0;
    p.segs.forEach((seg, k) => {
      const span = widgetClip(seg.c0, p.w, lo);
      if (span) {
        const y = 5 * seg.r0, h = 5 * seg.hH;
        for (const region of p.regions || []) {
          if (!(region.w > 0)) continue;
          const visible = Math.min(seg.hH, Math.max(0, region.hR - earlierRows));
          if (visible === 0) continue;
          for (const part of region.spans) {
            const clip = widgetClip(seg.c0 + part.off, part.w, lo);
            if (!clip) continue;
            out += `<rect class="widget-region-outline" x="${n(clip.x + 1.9)}" y="${n(y + 1.9)}" ` +
              `width="${n(Math.max(1, clip.w - 3.8))}" height="${n(Math.max(1, 5 * visible - 3.8))}" rx="1.7"/>`;
          }
        }
        out += `<rect class="widget-screen-outline${k > 0 ? " bridge" : ""}" x="${span.x + 1}" y="${y + 1}" ` +
          `width="${Math.max(1, span.w - 2)}" height="${Math.max(1, h - 2)}" rx="2.4" stroke="${accent}"/>`;
      }
      earlierRows += seg.hH;
    });
  }
  return out + "</svg>";
}

// The output plugs of model st by who holds them. A plug can be in both sets; free counts it once.
function widgetOutputBudget(st = state) {
  const outputs = modelList(st.outputs);
  const slots = typeof st.outSlots === "number" && !Number.isNaN(st.outSlots) ? st.outSlots : 0;
  const total = Math.max(slots, outputs.length);
  const assigned = new Set();
  for (const s of modelList(st.screens)) {
    for (const id of modelList(s?.outs)) {
      const i = indexById(outputs, id);
      if (i >= 0) assigned.add(i);
    }
  }
  const disabled = disabledPlugs(st);
  const rotationDisabled = rotationDisabledPlugs(st);
  const program = new Set(assigned);
  const aux = new Set(disabled.keys());
  outputs.forEach((o, i) => {
    if (o?.role === "aux") aux.add(i);
  });
  for (const [plug, owner] of rotationDisabled) {
    if (outputs[owner]?.role === "aux") aux.add(plug);
    else program.add(plug);
  }
  const held = new Set([...program, ...aux]);
  return {
    total,
    program: program.size,
    programAssigned: assigned.size,
    aux: aux.size,
    cannibalized: disabled.size,
    rotationReserved: rotationDisabled.size,
    free: Math.max(0, total - held.size),
    disabled,
    rotationDisabled,
  };
}

// The 1-based positions in st's outputs of those screen s claims.
function widgetScreenOutputs(s, st = state) {
  return modelList(s?.outs).map((id) => indexById(st.outputs, id)).filter((i) => i >= 0).map((i) => i + 1);
}

function widgetOutputText(positions) {
  return positions.length ? "Out " + positions.join(", ") : "No outputs";
}

// A 1000 × 20 track stretched to its box; segments end to end, cut at the end of the track.
function widgetResourceMeter(id, segments, total, label) {
  let x = 0;
  let fills = "";
  for (const seg of segments) {
    const width = Math.min(total > 0 ? (seg.value / total) * 1000 : 0, 1000 - x);
    if (!(width > 0)) continue;
    fills += `<rect class="widget-meter-fill ${esc(seg.kind)}" x="${x}" y="0" width="${width}" height="20" ` +
      `fill="${esc(seg.color)}" data-value="${esc(seg.value)}"><title>${esc(seg.title)}</title></rect>`;
    x += width;
  }
  const ref = esc(id);
  return `<svg class="widget-resource-track" id="${ref}" viewBox="0 0 1000 20" preserveAspectRatio="none" role="img" aria-label="${esc(label)}">` +
    `<clipPath id="${ref}-clip"><rect width="1000" height="20" rx="7"/></clipPath>` +
    `<rect class="widget-meter-bg" x=".5" y=".5" width="999" height="19" rx="7"/>` +
    `<g clip-path="url(#${ref}-clip)">${fills}</g></svg>`;
}

// title: plain text with the name already isolated; the name itself is a device text.
function widgetChip(classes, title, name, outputs) {
  return `<div class="widget-screen-chip ${classes}" title="${esc(title)}"><strong>${bdi(name)}</strong><small>${esc(outputs)}</small></div>`;
}

function widgetCapacityOverview(layout, st = state) {
  const budget = widgetOutputBudget(st);
  const occupied = budget.program + budget.aux;
  const outputMeter = widgetResourceMeter("widget-output-meter", [
    {
      kind: "out-pgm", color: WIDGET_PROGRAM_BLUE, value: budget.program,
      title: `${widgetCount(budget.programAssigned, "physical output")} assigned to Program Screens + ` +
        `${widgetCount(budget.rotationReserved, "plug")} reserved by rotation`,
    },
    {
      kind: "out-aux", color: WIDGET_AUX_ORANGE, value: budget.aux,
      title: `${widgetCount(budget.aux, "output")} held by Aux Screens, including ${widgetCount(budget.cannibalized, "cannibalized plug")}`,
    },
  ], budget.total, `${occupied} of ${budget.total} outputs occupied; ${budget.free} free`);

  // Layers are counted in Cap 1 split layer units: half cells.
  const totalUnits = layout.totalCells * HU;
  const screens = modelList(st.screens);
  const segments = [];
  for (const s of screens) {
    const units = screenDims(st, s).cells * HU;
    if (!units) continue;
    const tone = widgetTone(s);
    segments.push({
      kind: `screen-${tone}`, color: ACCENTS[tone], value: units,
      title: `${isolate(screenName(st, s.id))}: ${widgetCount(units, "Cap 1 split layer unit", fx(units))}`,
    });
  }
  const usedUnits = segments.reduce((a, seg) => a + seg.value, 0);
  const freeUnits = Math.max(0, totalUnits - usedUnits);
  const layerMeter = widgetResourceMeter("widget-layer-meter", segments, totalUnits,
    `${fx(usedUnits)} of ${fx(totalUnits)} Cap 1 split layer units allocated; ${fx(freeUnits)} free`);

  const programChips = screens.map((s) => {
    const name = screenName(st, s.id);
    const outputs = widgetOutputText(widgetScreenOutputs(s, st));
    return widgetChip(`screen-${widgetTone(s)}`, `Program Screen ${isolate(name)} · ${outputs}`, name, outputs);
  });
  const auxChips = auxScreens(st).map((entry) => {
    const held = [entry.idx];
    for (const [plug, host] of budget.disabled) if (host === entry.idx) held.push(plug);
    const positions = held.sort((a, b) => a - b).map((i) => i + 1);
    const outputs = widgetOutputText(positions);
    const note = positions.length > 1 ? ` · ${positions.length - 1} cannibalized` : "";
    return widgetChip("aux", `Aux Screen ${isolate(entry.name)} · ${outputs}${note}`, entry.name, outputs);
  });
  const chips = programChips.length + auxChips.length;

  return `<div class="widget-overview-head" ${WIDGET_DRAG}><span ${WIDGET_DRAG}>Master capacity</span>` +
      `<span class="widget-overview-total" ${WIDGET_DRAG}>${chips}<small> active ${chips === 1 ? "screen" : "screens"}</small></span></div>` +
    `<div class="widget-resource-chart">` +
      `<div class="widget-resource-row" title="Physical outputs: blue drives Program Screens and includes plugs reserved by output rotation; orange is held only by Aux Screens, including cannibalized plugs; white remains available">` +
        `<span class="widget-resource-label">OUTPUTS</span>${outputMeter}` +
        `<span class="widget-resource-value">${occupied} / ${budget.total}<small> · ${budget.free} free</small></span></div>` +
      `<div class="widget-resource-row" title="Layer capacity measured in Cap 1 split layer units; each allocated unit is colored by Program Screen and white remains available">` +
        `<span class="widget-resource-label">LAYERS</span>${layerMeter}` +
        `<span class="widget-resource-value">${fx(usedUnits)} / ${fx(totalUnits)}<small> · ${fx(freeUnits)} free</small></span></div>` +
    `</div>` +
    `<div class="widget-screens-head"><span>SCREENS</span><span>${programChips.length} PGM · ${auxChips.length} AUX</span></div>` +
    `<div class="widget-screen-grid">${chips ? programChips.join("") + auxChips.join("") : '<span class="widget-screen-empty">No active screens</span>'}</div>`;
}
