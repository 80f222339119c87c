// Physical plugs that Aux screens borrow and rotated outputs reserve. Maps are keyed by the
// 0-based plug index and keep the order in which the reservations are reported.

function cardOf(i) {
  return Math.floor(i / CARD_SIZE);
}

function posInCard(i) {
  return i % CARD_SIZE;
}

// Total capacity 1 or 2 fits the host plug; every 2 beyond that borrows one more plug.
function plugsEaten(c) {
  return Math.max(0, Math.ceil(c / 2) - 1);
}

// plug index -> index of the aux output borrowing it, in ascending plug order (each host
// borrows the plugs right after it); a later borrower wins a shared plug.
function disabledPlugs(st) {
  const outputs = modelList(st.outputs);
  const map = new Map();
  outputs.forEach((o, i) => {
    if (o?.role !== "aux") return;
    const e = plugsEaten(auxCapOf(st, o));
    for (let k = 1; k <= e; k++) {
      const j = i + k;
      if (j < outputs.length && cardOf(j) === cardOf(i)) map.set(j, i);
    }
  });
  return map;
}

function outputGroupOf(o) {
  const g = o?.outputGroup == null ? "" : String(o.outputGroup).toUpperCase().replace(/[^0-9X]/g, "");
  return g || "1X1";
}

function rotationEnabledOf(o) {
  return Boolean(o?.rotationEnabled);
}

function rotationAngleOf(o) {
  if (o?.rotation == null) return 0;
  const m = /90|180|270/.exec(String(o.rotation).toUpperCase());
  return m ? Number(m[0]) : 0;
}

function rotationLabel(o) {
  return rotationAngleOf(o) + "°";
}

// A standalone 1X1 output of class 2 needs the next plug's resources to rotate.
function rotationCostsPlug(o) {
  return rotationEnabledOf(o) && outputGroupOf(o) === "1X1" && Number(o.cap) === 2;
}

// plug index -> index of the rotated output reserving it.
function rotationDisabledPlugs(st) {
  const outputs = modelList(st.outputs);
  const map = new Map();
  outputs.forEach((o, i) => {
    if (rotationCostsPlug(o) && i + 1 < outputs.length) map.set(i + 1, i);
  });
  return map;
}

// plug index -> PlugReservation. Aux entries come first and win a plug claimed both ways, so
// orange stays reserved for Aux resources.
function unavailablePlugs(st) {
  const map = new Map();
  for (const [j, owner] of disabledPlugs(st)) map.set(j, { owner, kind: "aux" });
  for (const [j, owner] of rotationDisabledPlugs(st)) if (!map.has(j)) map.set(j, { owner, kind: "rotation" });
  return map;
}

function unassignedOutputs(st) {
  const reserved = unavailablePlugs(st);
  return modelList(st.outputs).filter((o, i) => o?.role === "pgm" && !screenUsingOutput(st, o.id) && !reserved.has(i));
}
