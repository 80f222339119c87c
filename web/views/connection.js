// The connection view: the form panel's status, summary and notes, the capacity head's identity
// line and notes, and the status pip. It draws the link record it is given, as it is: it changes
// nothing and reads neither the session's state nor the form.

const LIVE_MAX_NOTES = 10;

// What the status pip and line last showed, so a pass that changes only the status still draws it.
let liveShownStatus = "";

function livePipText(link) {
  if (link.visibleBusy) return "reading";
  if (link.status === "ready") return liveSocketOpen(link) ? "live" : "syncing";
  if (link.status === "error") return "error";
  return "offline";
}

function liveStatusKey(link) {
  return `${link.status}|${livePipText(link)}|${link.message}`;
}

function liveSummaryMarkup(stats) {
  const tiles = [["Inputs", stats.inputs], ["Outputs", stats.outputs], ["Screens", stats.screens], ["Aux", stats.aux]];
  return tiles.map(([label, n]) => `<div class="live-stat"><b>${esc(n)}</b><span>${esc(label)}</span></div>`).join("");
}

// Problems first, marked bad, then warnings; at most ten, with a count of the rest.
function liveNotesMarkup(built) {
  if (!built) return "";
  const notes = [
    ...built.problems.map((text) => ({ text, bad: true })),
    ...built.warnings.map((text) => ({ text, bad: false })),
  ];
  let html = notes.slice(0, LIVE_MAX_NOTES)
    .map((n) => `<div class="live-warning${n.bad ? " bad" : ""}">${esc(n.text)}</div>`).join("");
  const more = notes.length - LIVE_MAX_NOTES;
  if (more > 0) html += `<div class="hint">+ ${more} more note${more === 1 ? "" : "s"}</div>`;
  return html;
}

// place: { bus, endpoint }, the bus and the device's address the line names; no address, no line.
// The device's model and address are device texts: isolated, so neither can reorder the line.
function liveIdentityMarkup(built, place) {
  if (!place.endpoint) return "";
  let sizing = "";
  const stats = built?.stats;
  if (stats) {
    const v = stats.vpus;
    sizing = `${bdi(stats.model)} · ${esc(v)} VPU${v === 1 ? "" : "s"} · ${esc(stats.inputs)} inputs · ${esc(stats.outputs)} outputs`;
    if (stats.rotatedOutputs) sizing += ` · ${esc(stats.rotatedOutputs)} rotated / ${esc(stats.rotationReservedPlugs)} reserved`;
    sizing += " · ";
  }
  return `${sizing}${esc(place.bus)} bus · read-only · ${bdi(place.endpoint)}`;
}

// The whole view of link; place as for liveIdentityMarkup. Every full redraw passes here: what did
// not change is not touched.
function drawLiveConnection(link, place) {
  const pip = document.getElementById("pip-live");
  const pipText = livePipText(link);
  if (pip) {
    setAttributeText(pip, "class", `count-pip live-pip ${link.status}`);
    setText(pip, pipText);
    // The reason stays readable in the capacity view, where the status line is not shown.
    setAttributeText(pip, "title", link.message);
    setAttributeText(pip, "aria-label", `Connection ${pipText}: ${link.message}`);
  }
  const status = document.getElementById("lp-status");
  if (status) {
    setAttributeText(status, "class", `live-status ${link.visibleBusy ? "busy" : link.status}`);
    setText(status, link.message);
  }
  const connect = document.getElementById("lp-connect");
  if (connect) connect.disabled = link.visibleBusy;
  const summary = document.getElementById("lp-summary");
  if (summary) {
    summary.style.display = link.built ? "grid" : "none";
    writeMarkup(summary, link.built ? liveSummaryMarkup(link.built.stats) : "");
  }
  const notes = liveNotesMarkup(link.built);
  for (const id of ["lp-warnings", "capacity-warnings"]) {
    const el = document.getElementById(id);
    if (el) writeMarkup(el, notes);
  }
  const identity = document.getElementById("capacity-connection");
  if (identity) writeMarkup(identity, liveIdentityMarkup(link.built, place));
  liveShownStatus = liveStatusKey(link);
}
