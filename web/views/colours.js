// The screens' accent colours, and the tints the views draw with.

// Screen colours by colorIdx. Orange "#EA580C" is kept for Aux resources and never listed here.
const ACCENTS = ["#3B82F6", "#06B6D4", "#EC4899", "#22C55E", "#8B5CF6", "#E11D48", "#6366F1", "#14B8A6"];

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
