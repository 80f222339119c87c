// Small shared helpers: number texts, copies, colours, element lookup.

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

// Redraws ask for the same few tints thousands of times.
const tints = new Map();

function tint(colour, a) {
  const key = `${colour} ${a}`;
  let known = tints.get(key);
  if (known === undefined) {
    known = tintOf(colour, a);
    tints.set(key, known);
  }
  return known;
}

function tintOf(colour, a) {
  const hex = String(colour).slice(1);
  const r = parseInt(hex.slice(0, 2), 16), g = parseInt(hex.slice(2, 4), 16), b = parseInt(hex.slice(4, 6), 16);
  return `rgba(${r},${g},${b},${a})`;
}

function $(selector) {
  return document.querySelector(selector);
}
