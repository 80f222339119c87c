// The per-screen tooltip of the matrix, and the hover that shows it and makes the screen glow.

// The tooltip of screen s of model st; without a layout the screen counts as not bridged.
function screenTip(s, layout, st = state) {
  const d = screenDims(st, s);
  const placement = layout ? layout.placed.find((p) => p.s.id === s.id) : null;
  const bridges = placement ? placement.segs.length - 1 : 0;
  const pos = st.screens.findIndex((x) => x === s || x.id === s.id);
  const tag = screenTagAt(st, pos);

  const label = String(s.label == null ? "" : s.label).trim();
  let html = `<div class="t-head">` +
    (label ? `${bdi(label)}<span class="t-tag"> · ${esc(tag)}</span>` : `Screen ${esc(tag)}`) + `</div>`;

  const outputs = s.outs.map((id) => {
    const o = outputById(st, id);
    if (!o) return "? (Cap ?)";
    let rotation = "";
    if (rotationEnabledOf(o)) {
      rotation = ` · ↻ ${esc(rotationLabel(o))}`;
      const i = st.outputs.indexOf(o);
      if (rotationCostsPlug(o) && i + 1 < st.outputs.length) rotation += ` · reserves ${esc(outputNameAt(i + 1))}`;
    }
    return `${bdi(outputName(st, id))} (Cap ${esc(o.cap)}${rotation})`;
  }).join(", ") || "none";
  html += `<div>outputs: ${outputs} = <b>${d.w}</b> program link${pluralS(d.w)}</div>`;

  const hasRegions = d.regions.length > 0;
  if (hasRegions) {
    html += `<div class="t-sub">regions: ${d.regions.map((r) => `${bdi(r.name)} (${r.w} link${pluralS(r.w)})`).join(" · ")}</div>`;
  }

  for (const ly of d.layers) {
    let line = `L${ly.li + 1} ← `;
    if (ly.overflow) line += `<b class="t-overflow">⤿ overflow</b> `;
    line += `${bdi(ly.srcName)} · Cap ${esc(ly.srcCap)} · ${ly.mode === "mix" ? "MIXING ×2" : "SPLIT ×1"}`;
    if (ly.cutFill) line += ` · <b>Cut &amp; Fill ×2 layers</b>`;
    let lw = d.w;
    if (hasRegions) {
      const names = [];
      lw = 0;
      for (const rid of ly.regionIds) {
        const r = d.regions.find((x) => String(x.id) === String(rid));
        names.push(r ? bdi(r.name) : "?");
        if (r) lw += r.w;
      }
      line += ` · ${names.join(" + ")}`;
    }
    line += ` = ${fxh(ly.rows)} row${ly.rows === HU ? "" : "s"} × ${lw} link${pluralS(lw)} = <b>${fx(hcells(ly.rows) * lw)}</b> cells`;
    if (d.wastedBy.has(ly.li)) line += ` <span class="t-waste">+ ½ wasted</span>`;
    html += `<div class="t-sub">${line}</div>`;
  }

  const saved = hcells(d.w * d.h) - d.cells;
  html += `<div class="t-bound">bounding <b>${d.w} × ${fxh(d.h)}</b> · <b>${fx(d.cells)}</b> cells consumed` +
    (saved > 0 ? ` · <b>${fx(saved)}</b> saved by regions` : "") + `</div>`;

  if (bridges > 0) {
    html += `<div class="t-sub t-bridge">smart allocation — fills the available rows first, then continues this Screen through <b>${bridges}</b> core bridge${pluralS(bridges)} of ${d.w} link${pluralS(d.w)}; no additional outputs are consumed</div>`;
  }
  if (d.wasted > 0) {
    html += `<div class="t-sub t-waste">${fx(d.wasted)} of those cells are wasted — an unpaired Cap 1 SPLIT layer allocates a whole cell and saturates half of it. Pair it with another Cap 1 SPLIT layer on this screen to reclaim it.</div>`;
  }
  if (d.layers.some((ly) => ly.mode !== "mix")) {
    html += `<div class="t-sub">split layers present — no preview on those</div>`;
  }
  return html;
}

let matrixHoverHandlers = null;

const TIP_GAP = 14, TIP_MARGIN = 8;

// Right of and below the pointer, flipped to the other side where it would pass the window's edge,
// then held inside the window on every side (its CSS caps its height to the window's).
function tipPosition(px, py, box, viewWidth, viewHeight) {
  let x = px + TIP_GAP, y = py + TIP_GAP;
  if (x + box.width > viewWidth - TIP_MARGIN) x = px - box.width - TIP_GAP;
  if (y + box.height > viewHeight - TIP_MARGIN) y = py - box.height - TIP_GAP;
  x = Math.max(TIP_MARGIN, Math.min(x, viewWidth - TIP_MARGIN - box.width));
  y = Math.max(TIP_MARGIN, Math.min(y, viewHeight - TIP_MARGIN - box.height));
  return { x, y };
}

function hideScreenTip() {
  $("#tip").style.display = "none";
}

function setScreenGlow(id) {
  document.querySelectorAll("#matrix g.screen-g").forEach((g) => {
    g.classList.toggle("glow", id !== null && Number(g.getAttribute("data-screen-g")) === id);
  });
}

// The model is asked for when the pointer moves, not when the handlers are bound: a screen that has
// left the model since the last redraw shows no tooltip.
function bindHover(layout, modelNow = () => state) {
  const matrix = $("#matrix");
  if (matrixHoverHandlers) {
    matrix.removeEventListener("pointermove", matrixHoverHandlers.move);
    matrix.removeEventListener("pointerleave", matrixHoverHandlers.leave);
  }
  const move = (e) => {
    const target = e.target instanceof Element ? e.target.closest("[data-hover-screen]") : null;
    const id = target ? Number(target.getAttribute("data-hover-screen")) : NaN;
    const st = modelNow();
    const s = target ? screenById(st, id) : null;
    if (!s) {
      hideScreenTip();
      setScreenGlow(null);
      return;
    }
    const tip = $("#tip");
    tip.innerHTML = screenTip(s, layout, st);
    // The accent goes through the style object: the page's policy admits no style attributes in markup.
    tip.querySelector(".t-head").style.color = ACCENTS[s.colorIdx];
    tip.style.display = "block";
    // Measured at the window's corner, where it has its full width: where it stood last, near the
    // right edge or beyond a window since narrowed, a fixed box shrinks to the room left there.
    tip.style.left = "0px";
    tip.style.top = "0px";
    const at = tipPosition(e.clientX, e.clientY, tip.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    tip.style.left = `${at.x}px`;
    tip.style.top = `${at.y}px`;
    setScreenGlow(id);
  };
  const leave = () => {
    hideScreenTip();
    setScreenGlow(null);
  };
  matrix.addEventListener("pointermove", move);
  matrix.addEventListener("pointerleave", leave);
  matrixHoverHandlers = { move, leave };
}
