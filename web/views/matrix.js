// Capacity matrix: one SVG panel per VPU, drawn from a PlannerLayout as markup text.

// A panel's pixel geometry: the pitch of one cell, and the margins around the cells.
const CELL = 44;
const PADL = 80, PADT = 62, PADB = 96, PADR = 30;
const VW = PADL + GRID * CELL + PADR;   // 462
const VH = PADT + GRID * CELL + PADB;   // 510
const AUX_STROKE = "#6b5aa0";

function xLocal(c, v) {
  return PADL + (c - GRID * v) * CELL;
}

function yH(hu) {
  return hu * CELL / HU;
}

// Coordinates are sums of halves and small decimals; two places keep float noise out of the markup.
function svgNum(n) {
  return String(Math.round(n * 100) / 100);
}

// Each placement's strips and wasted halves with their pieces on its core spans, worked out once
// per layout: the panels, the used cells and the widget's maps all draw from the same pieces.
const piecesByPlacement = new WeakMap();

function placementPieces(p) {
  let known = piecesByPlacement.get(p);
  if (!known) {
    known = {
      strips: stripsOf(p).map((st) => ({ st, pieces: segPieces(p, { c: st.c, w: st.w, r: st.r, h: st.h }) })),
      waste: wasteOf(p).map((wr) => ({ wr, pieces: segPieces(p, { c: wr.c, w: wr.w, r: wr.r, h: 1 }) })),
    };
    piecesByPlacement.set(p, known);
  }
  return known;
}

// Cells used on each VPU, waste included; a VPU without use has no entry. Worked out once per layout.
const usedCellsByLayout = new WeakMap();

function usedCellsByVpu(layout) {
  const known = usedCellsByLayout.get(layout);
  if (known) return known;
  const used = {};
  const add = (piece) => {
    for (let c = piece.c; c < piece.c + piece.w; c++) {
      const v = Math.floor(c / GRID);
      used[v] = (used[v] || 0) + hcells(piece.h);
    }
  };
  for (const p of layout.placed) {
    const { strips, waste } = placementPieces(p);
    for (const { pieces } of strips) for (const piece of pieces) add(piece);
    for (const { pieces } of waste) for (const piece of pieces) add(piece);
  }
  usedCellsByLayout.set(layout, used);
  return used;
}

// The label a chip of this width can carry: the fitted name, the plug number, or nothing; the name
// (a device text) is isolated from the rotation mark after it.
function chipLabel(width, name, plug, rotated) {
  const maxChars = Math.max(3, Math.floor((width - (rotated ? 22 : 12)) / 6.2));
  const chars = Array.from(String(name == null ? "" : name));
  const fitted = chars.length <= maxChars
    ? chars.join("")
    : chars.slice(0, Math.max(2, maxChars - 1)).join("").trimEnd() + "…";
  let label = width >= 62 ? (fitted === "" ? "" : svgBidi(fitted)) : width >= 34 ? esc(plug) : "";
  if (rotated && label !== "") label += " ↻";
  return label;
}

function outputBubble(x, width, y, accent, name, plug, rotated) {
  let out = `<rect x="${svgNum(x + 2)}" y="${y}" width="${svgNum(width - 4)}" height="21" rx="7" fill="${accent}" stroke="${accent}" stroke-width="2"/>`;
  const label = chipLabel(width, name, plug, rotated);
  if (label !== "") {
    out += `<text x="${svgNum(x + width / 2)}" y="${svgNum(y + 14.5)}" text-anchor="middle" font-size="11" font-weight="800" fill="#fff">${label}</text>`;
  }
  return out;
}

function linkHeader(layout, v) {
  const lo = GRID * v, hi = lo + GRID;
  let out = "";
  for (const sg of layout.linkSegs) {
    const a = Math.max(sg.c0, lo), b = Math.min(sg.c0 + sg.w, hi);
    if (b <= a) continue;
    const x = xLocal(a, v), width = (b - a) * CELL;
    const accent = ACCENTS[sg.colorIdx];
    const owner = isolate(esc(sg.owner));
    // The title goes first inside the chip's own group, so it names this chip and nothing else.
    if (sg.kind === "core") {
      let chips = `<rect x="${x}" y="17" width="${width}" height="38" rx="9" fill="#fff" stroke="${accent}" stroke-width="2" stroke-dasharray="4 3"/>`;
      chips += `<text x="${svgNum(x + width / 2)}" y="27.5" text-anchor="middle" font-size="8.5" font-weight="900" letter-spacing=".8" fill="${accent}">SPAN</text>`;
      for (const m of sg.spanMembers) {
        const ma = Math.max(m.c0, a), mb = Math.min(m.c0 + m.w, b);
        if (mb <= ma) continue;
        chips += outputBubble(xLocal(ma, v), (mb - ma) * CELL, 32, accent, m.name, m.plug, false);
      }
      const title = `Span · outputs ${sg.spanOutputs.join(", ")} · continuation capacity for ${owner}'s layer stack · no additional output attached`;
      out += `<g class="link-chip"><title>${title}</title>${chips}</g>`;
    } else {
      const name = isolate(esc(sg.name));
      let title = sg.w === 1
        ? `${name} · link ${sg.c0 + 1} · ${owner}`
        : `${name} · links ${sg.c0 + 1}–${sg.c0 + sg.w} · ${owner}`;
      if (sg.rotationEnabled) title += ` · rotation ${esc(sg.rotation)}`;
      if (sg.rotationReservesNext) title += " · reserves the next physical output plug";
      out += `<g class="link-chip"><title>${title}</title>${outputBubble(x, width, 32, accent, sg.name, sg.plug, !!sg.rotationEnabled)}</g>`;
    }
  }
  return out;
}

function stripLabel(st, x, y, width, height) {
  const ly = st.ly;
  // Lines are markup: the region tag is a device text and stays isolated.
  let typeTag = ly.mode === "mix" ? "Type: Mix" : "Type: Split";
  if (ly.cutFill) typeTag += " · C+F×2";
  let typeTitle = typeTag;
  if (st.tag) {
    typeTag += ` · ${svgBidi(st.tag)}`;
    typeTitle += ` · ${isolate(esc(st.tag))}`;
  }
  const capTag = `Cap: ${esc(ly.srcCap)}`;
  const name = `L${st.li + 1}`;
  const small = height < 34;
  const size = small ? 9.5 : 11.5;
  let lines = small ? [`${name} · ${capTag}`, typeTag] : [name, capTag, typeTag];
  if (width <= 96) lines = [name];
  const lh = size + 2;
  const cx = svgNum(x + width / 2);
  const base = y + height / 2 - (lines.length - 1) * lh / 2 + 0.34 * size;
  let title = `${name} · ${capTag} · ${typeTitle}`;
  if (ly.cutFill) title += " · Cut &amp; Fill reserves two same-capacity layers";
  const spans = lines.map((line, i) => `<tspan x="${cx}" y="${svgNum(base + i * lh)}">${line}</tspan>`).join("");
  return `<text text-anchor="middle" font-size="${size}" font-weight="800" fill="#33405a">${spans}<title>${title}</title></text>`;
}

const WASTE_TITLE = "half a capacity cell allocated but unusable — a lone Cap 1 SPLIT layer cannot share its cell with anything but another Cap 1 SPLIT layer of this screen";

// One core span k of placement p, as far as it lies on VPU v.
function screenSpan(p, k, v, strips, waste) {
  const lo = GRID * v, hi = lo + GRID;
  const sgm = p.segs[k];
  if (sgm.c0 >= hi || sgm.c0 + p.w <= lo) return "";
  const from = Math.max(sgm.c0, lo), to = Math.min(sgm.c0 + p.w, hi);
  const contLeft = sgm.c0 < lo, contRight = sgm.c0 + p.w > hi;
  const y0 = PADT + yH(sgm.r0);
  const accent = ACCENTS[p.s.colorIdx];
  const id = esc(p.s.id);
  // The group's content in parts, one per strip, half, region, mark and arrow, so that a change to
  // one of them rewrites only that part.
  const parts = [];
  let out = "";
  const cut = () => {
    if (out) parts.push(out);
    out = "";
  };
  const arrowsY = [];

  for (const { st, pieces } of strips) {
    for (const piece of pieces) {
      if (piece.seg !== k) continue;
      const a = Math.max(piece.c, lo), b = Math.min(piece.c + piece.w, hi);
      if (b <= a) continue;
      const x = xLocal(a, v), width = (b - a) * CELL;
      const y = PADT + yH(piece.rAbs), height = yH(piece.h);
      const mid = Math.round(y + height / 2);
      if (!arrowsY.includes(mid)) arrowsY.push(mid);
      const box = `x="${x + 2}" y="${y + 2}" width="${width - 4}" height="${height - 4}" rx="9"`;
      out += `<rect ${box} fill="${tint(accent, st.li % 2 === 0 ? 0.24 : 0.42)}"/>`;
      if (st.ly.overflow) {
        out += `<rect ${box} fill="none" stroke="${AUX_STROKE}" stroke-width="2" stroke-dasharray="6 4" opacity=".85"><title>overflow feed from ${isolate(esc(st.ly.srcName))} — SPLIT only</title></rect>`;
      }
      if (st.ly.mode === "mix") {
        const ym = y + height / 2;
        out += `<line x1="${x + 8}" y1="${ym}" x2="${x + width - 8}" y2="${ym}" stroke="#fff" stroke-width="2" stroke-dasharray="5 4" opacity=".9"/>`;
      }
      if (piece.first && piece.c >= lo) out += stripLabel(st, x, y, width, height);
      cut();
    }
  }

  for (const { pieces } of waste) {
    for (const piece of pieces) {
      if (piece.seg !== k) continue;
      const a = Math.max(piece.c, lo), b = Math.min(piece.c + piece.w, hi);
      if (b <= a) continue;
      const x = xLocal(a, v), width = (b - a) * CELL, y = PADT + yH(piece.rAbs);
      out += `<rect x="${x + 2}" y="${y + 2}" width="${width - 4}" height="18" rx="7" fill="url(#waste${v})" opacity=".95"><title>${WASTE_TITLE}</title></rect>`;
      if (width >= 52) {
        out += `<text x="${x + width / 2}" y="${svgNum(y + 14.5)}" text-anchor="middle" font-size="9.5" font-weight="800" letter-spacing=".6" fill="#8fa0b6">½ WASTED</text>`;
      }
      cut();
    }
  }

  let stackBase = 0;
  for (let j = 0; j < k; j++) stackBase += p.segs[j].hH;
  for (const rg of p.regions || []) {
    if (!(rg.w > 0)) continue;
    const visible = Math.min(sgm.hH, Math.max(0, rg.hR - stackBase));
    if (visible === 0) continue;
    for (const span of rg.spans) {
      const start = sgm.c0 + span.off;
      const a = Math.max(start, lo), b = Math.min(start + span.w, hi);
      if (b <= a) continue;
      const x = xLocal(a, v);
      out += `<rect x="${x + 4}" y="${y0 + 4}" width="${(b - a) * CELL - 8}" height="${Math.max(0, yH(visible) - 8)}" rx="7" fill="none" stroke="#fff" stroke-width="2" stroke-dasharray="3 4" opacity=".85"/>`;
      if (stackBase === 0 && start >= lo) {
        out += `<rect x="${x + 6}" y="${y0 + 6}" width="24" height="15" rx="5" fill="${accent}"/>`;
        out += `<text x="${x + 18}" y="${svgNum(y0 + 17.5)}" text-anchor="middle" font-size="9.5" font-weight="800" fill="#fff">${svgBidi(rg.name)}</text>`;
      }
      cut();
    }
  }

  const x = xLocal(from, v), width = (to - from) * CELL, height = yH(sgm.hH);
  if (height > 0) {
    out += `<rect class="scr-outline" x="${x + 2}" y="${y0 + 2}" width="${width - 4}" height="${height - 4}" rx="10" fill="none" stroke="${accent}" stroke-width="3"${k > 0 ? ' stroke-dasharray="8 5"' : ""}/>`;
    out += `<rect x="${x}" y="${y0}" width="${width}" height="${height}" fill="transparent" data-hover-screen="${id}"/>`;
  }
  cut();

  let badgeTitle = isolate(esc(p.name));
  if (k > 0) badgeTitle += ` · bridge ${k} · continued capacity, no additional output`;
  out += `<circle cx="${x + 5}" cy="${y0 + 5}" r="13" fill="${accent}" stroke="#fff" stroke-width="2.5"><title>${badgeTitle}</title></circle>`;
  // The letters leave the pointer to the circle, so the title shows anywhere on the badge.
  out += `<text x="${x + 5}" y="${svgNum(y0 + 9.5)}" text-anchor="middle" font-size="11.5" font-weight="800" fill="#fff" pointer-events="none">${esc(p.tag)}</text>`;
  cut();

  const cy = y0 + height / 2, cx = x + width / 2, bottom = y0 + height;
  const mark = (pts, title) =>
    `<polygon points="${svgNum(pts[0])},${svgNum(pts[1])} ${svgNum(pts[2])},${svgNum(pts[3])} ${svgNum(pts[4])},${svgNum(pts[5])}" fill="${accent}"><title>${title}</title></polygon>`;
  if (contLeft) out += mark([x - 4, cy - 7, x - 13, cy, x - 4, cy + 7], `continues from VPU ${v}`);
  if (contRight) out += mark([x + width + 4, cy - 7, x + width + 13, cy, x + width + 4, cy + 7], `continues on VPU ${v + 2}`);
  if (k < p.segs.length - 1) out += mark([cx - 7, bottom - 2, cx, bottom + 8, cx + 7, bottom - 2], `stack continues on span ${k + 2}`);
  if (k > 0) out += mark([cx - 7, y0 + 2, cx, y0 - 8, cx + 7, y0 + 2], `stack continued from span ${k}`);
  cut();

  for (const ay of arrowsY) {
    out += `<g class="in-arrow"><line x1="50" y1="${ay}" x2="68" y2="${ay}" stroke-width="4" stroke-linecap="round"/><polygon points="68,${svgNum(ay - 5.5)} 77,${ay} 68,${svgNum(ay + 5.5)}"/></g>`;
  }
  if (k === 0) {
    for (let c = from; c < to; c++) {
      const ax = xLocal(c, v) + CELL / 2;
      out += `<g class="out-arrow"><line x1="${ax}" y1="418" x2="${ax}" y2="432" stroke-width="4" stroke-linecap="round"/><polygon points="${svgNum(ax - 5.5)},432 ${ax},441 ${svgNum(ax + 5.5)},432"/></g>`;
    }
  }
  cut();
  return markupGroup(`<g class="screen-g" data-screen-g="${id}">`, parts, "</g>");
}

// The unchanging part of a panel: pattern, cells, half-row lines, header rule and ticks. Built once
// per VPU: the same text each redraw compares equal at once.
const panelFrames = [];

function panelFrame(v) {
  if (!panelFrames[v]) panelFrames[v] = panelFrameMarkup(v);
  return panelFrames[v];
}

function panelFrameMarkup(v) {
  let out = `<defs><pattern id="waste${v}" width="9" height="9" patternUnits="userSpaceOnUse"><rect width="9" height="9" fill="#e9edf3"/><path d="M0 0 L9 9 M9 0 L0 9" stroke="#b9c4d3" stroke-width="1.3"/></pattern></defs>`;
  for (let r = 0; r < GRID; r++) {
    for (let c = 0; c < GRID; c++) {
      out += `<rect class="grid-cell" x="${PADL + CELL * c + 1}" y="${PADT + CELL * r + 1}" width="42" height="42" rx="7"/>`;
    }
  }
  for (let r = 0; r < GRID; r++) {
    const y = PADT + CELL * r + CELL / 2;
    out += `<line class="half-line" x1="83" y1="${y}" x2="429" y2="${y}"/>`;
  }
  out += `<line x1="80" y1="57" x2="432" y2="57" stroke="#dbe4ef" stroke-width="2"/>`;
  for (let c = GRID * v; c < GRID * v + GRID; c++) {
    const x = xLocal(c, v);
    out += `<line x1="${x}" y1="54" x2="${x}" y2="57" stroke="#dbe4ef" stroke-width="2"/>`;
  }
  return out;
}

const PANEL_TITLES =
  `<text x="72" y="46.5" text-anchor="end" font-size="9.5" font-weight="800" letter-spacing=".5" fill="#a9b6ca">OUT</text>` +
  `<text x="34" y="238" text-anchor="middle" transform="rotate(-90 34 238)" font-size="12" font-weight="800" letter-spacing="1.8" fill="#7d93b8">LAYERS</text>` +
  `<text x="18" y="238" text-anchor="middle" transform="rotate(-90 18 238)" font-size="9.5" font-weight="700" letter-spacing=".5" fill="#a9b6ca">source links · IN</text>` +
  `<text x="256" y="478" text-anchor="middle" font-size="12" font-weight="800" letter-spacing="1.8" fill="#7d93b8">PROGRAM LINKS</text>` +
  `<text x="256" y="492" text-anchor="middle" font-size="9.5" font-weight="700" letter-spacing=".5" fill="#a9b6ca">outputs · OUT</text>`;

// A panel in parts: the head's content, and the picture's content as the frame, the link header,
// the axis titles and one part per screen span on this VPU, so that a redraw can leave alone every
// part that did not change.
function vpuPanelParts(layout, v, usedCells) {
  const used = usedCells[v] || 0;
  const rows = fxh(layout.rowCursor[v] || 0);
  const head = `<span class="vpu-name">VPU ${v + 1}</span><span class="spacer"></span>` +
    `<span class="vpu-stat${used !== 0 ? " on" : ""}">${fx(used)}/64 cells · ${rows}/8 layer rows</span>`;
  const picture = [panelFrame(v), linkHeader(layout, v), PANEL_TITLES];
  for (const p of layout.placed) {
    const { strips, waste } = placementPieces(p);
    for (let k = 0; k < p.segs.length; k++) {
      const span = screenSpan(p, k, v, strips, waste);
      if (span) picture.push(span);
    }
  }
  return { head, picture };
}

function panelMarkup(v, head, picture) {
  return `<div class="vpu-panel"><div class="vpu-head">${head}</div>` +
    `<svg width="100%" viewBox="0 0 ${VW} ${VH}" preserveAspectRatio="xMidYMid meet" role="img" aria-label="VPU ${v + 1} capacity">${picture}</svg></div>`;
}

function vpuPanel(layout, v, usedCells) {
  const { head, picture } = vpuPanelParts(layout, v, usedCells);
  return panelMarkup(v, head, picture.map(markupText).join(""));
}

// The panels of model st, laid out as layout. The panels stay from redraw to redraw; only the parts
// of them that changed are written.
function renderMatrix(layout, st = state) {
  const usedCells = usedCellsByVpu(layout);
  const matrix = $("#matrix");
  const panels = matrix.children;
  while (panels.length > Math.max(0, st.vpus)) matrix.lastElementChild.remove();
  for (let v = panels.length; v < st.vpus; v++) matrix.insertAdjacentHTML("beforeend", panelMarkup(v, "", ""));
  for (let v = 0; v < st.vpus; v++) {
    const { head, picture } = vpuPanelParts(layout, v, usedCells);
    writeMarkup(panels[v].firstElementChild, head);
    writeMarkupParts(panels[v].lastElementChild, picture);
  }
  const grid = st.vpus === 1 ? "vpu-grid single" : "vpu-grid";
  if (matrix.className !== grid) matrix.className = grid;
  setHidden($("#empty-note"), layout.placed.length > 0);
}
