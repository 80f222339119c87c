// The six statistics tiles of the capacity card.

// The letter "s" for a count other than 1.
function pluralS(n) {
  return n === 1 ? "" : "s";
}

// Share of a total, in percent, for a meter; an exactly full or overfull resource counts as full.
function meterOf(used, total) {
  return {
    pct: total ? Math.min(100, used / total * 100) : 0,
    full: total !== 0 && used >= total,
  };
}

function statTile(label, value, meter, note) {
  let out = `<div class="stat"><div class="lb">${label}</div><div class="val">${value}</div>`;
  if (meter) out += `<div class="meter"><i${meter.full ? ' class="full"' : ""}></i></div>`;
  if (note !== undefined) out += `<div class="stat-note">${note}</div>`;
  return out + "</div>";
}

// The tiles of model st, laid out as layout: their markup, and the fill of each meter in order.
function statsTiles(layout, st) {
  let rowHalves = 0;
  for (const hu of layout.rowCursor) rowHalves += hu;
  const rowsUsed = hcells(rowHalves);
  const rowsTotal = GRID * st.vpus;

  let mixing = 0, split = 0, cutFill = 0, wasted = 0;
  for (const s of st.screens) {
    const d = screenDims(st, s);
    for (const ly of d.layers) {
      if (ly.mode === "mix") mixing++;
      else split++;
      if (ly.cutFill) cutFill++;
    }
    wasted += d.wasted;
  }

  const auxOutputs = st.outputs.filter((o) => o.role === "aux");
  let auxCapacity = 0;
  for (const o of auxOutputs) auxCapacity += auxCapOf(st, o);

  const rotated = st.outputs.filter((o) => rotationEnabledOf(o)).length;
  const reserved = rotationDisabledPlugs(st).size;

  const placed = layout.placed.length;
  const meters = [
    meterOf(placed, MAX_SCREENS),
    meterOf(layout.demandLinks, layout.totalCols),
    meterOf(rowsUsed, rowsTotal),
    meterOf(layout.demandCells, layout.totalCells),
  ];

  let layersNote;
  if (cutFill > 0) layersNote = `${cutFill} Cut &amp; Fill ×2` + (split > 0 ? ` · ${split} without preview` : "");
  else if (split > 0) layersNote = `${split} without preview`;
  else layersNote = "All layers have preview";

  const html =
    statTile("PGM screens", `${placed}<small> / ${MAX_SCREENS}</small>`, meters[0]) +
    statTile("Program links", `${layout.demandLinks}<small> / ${layout.totalCols}</small>`, meters[1],
      rotated > 0 ? `${rotated} rotated · ${reserved} output plug${pluralS(reserved)} reserved` : undefined) +
    statTile("Layer rows", `${fx(rowsUsed)}<small> / ${rowsTotal}</small>`, meters[2]) +
    statTile("Capacity cells", `${fx(layout.demandCells)}<small> / ${layout.totalCells}</small>`, meters[3],
      wasted !== 0 ? `${fx(wasted)} wasted` : undefined) +
    statTile("Layers", `${mixing}<small> mixing</small> · ${split}<small> split</small>`, null, layersNote) +
    statTile("Aux screens", `${auxOutputs.length}<small> aux</small> · ${auxCapacity}<small> layers</small>`, null,
      auxOutputs.length > 0 ? `${layout.auxPlugs} plug${pluralS(layout.auxPlugs)} held · no VPU cells` : "No aux screens");
  return { html, meters };
}

function renderStats(layout, st = state) {
  const { html, meters } = statsTiles(layout, st);
  const stats = $("#stats");
  if (!writeMarkup(stats, html)) return;
  // Widths go through the style object: the page's policy admits no style attributes in markup.
  stats.querySelectorAll(".meter > i").forEach((bar, i) => {
    bar.style.width = `${meters[i].pct}%`;
  });
}
