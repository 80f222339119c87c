// Small shared helpers of the model: cell-count texts and deep copies.

// Cell counts are shown to the half cell; a value exactly between two halves goes up.
function fx(n) {
  if (Number.isInteger(n)) return String(n);
  return String(Math.round(n * 2) / 2);
}

function hcells(hu) {
  return hu / HU;
}

function fxh(hu) {
  return fx(hcells(hu));
}

// The model holds only JSON values, so a trip through JSON text is an exact deep copy.
function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}
