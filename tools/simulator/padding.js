// Pads the device store to a given size, as a real processor's store runs to megabytes: the
// padding is a bank of preset memories, a member the link never reads, so the store stays valid
// JSON with the same content otherwise.
"use strict";

const MAX_PAD = 300 * 1024 * 1024;
const HEAD = ',"presetBank":{"items":{';
const TAIL = "}}}}";
const FILL = 120;

const entry = (k, fill) => `"P${String(k).padStart(8, "0")}":{"pp":{"label":"Preset","notes":"${"x".repeat(fill)}"}}`;
const EMPTY = entry(0, 0).length;

// The bank's bytes for a budget of exactly `budget` bytes (at least EMPTY).
function bank(budget) {
  const buf = Buffer.allocUnsafe(budget);
  const full = entry(1, FILL);
  let off = 0;
  for (let k = 1; off < budget; k++) {
    const sep = k === 1 ? "" : ",";
    const room = budget - off - sep.length;
    // Take a standard entry while another one still fits after it; the last absorbs the rest.
    const fill = room - full.length >= 1 + EMPTY ? FILL : room - EMPTY;
    off += buf.write(sep + entry(k, fill), off, "latin1");
  }
  return buf;
}

// Returns {length, chunks} for the store text padded to `size` bytes (no padding when the store
// is already that large). The text is exact as long as the store does not grow by more than
// the slack kept for telemetry; then it is a little larger.
let cached = { size: -1, budget: -1, buf: null };
function paddedStore(storeText, size) {
  const base = Buffer.from(storeText, "utf8");
  if (!size || size <= base.length) return { length: base.length, chunks: [base] };
  const prefix = base.subarray(0, base.length - 2); // store text ends with the "}}" of device and root
  const fixed = prefix.length + HEAD.length + TAIL.length;
  if (size - fixed < EMPTY) {
    const spaces = Buffer.alloc(size - base.length, " ");
    return { length: size, chunks: [base, spaces] };
  }
  const slack = Math.min(4096, size - fixed - EMPTY);
  if (cached.size !== size || cached.budget > size - fixed) {
    cached = { size, budget: size - fixed - slack, buf: null };
    cached.buf = bank(cached.budget);
  }
  const rest = Math.max(0, size - fixed - cached.budget);
  const tail = Buffer.from(TAIL + " ".repeat(rest), "latin1");
  return { length: prefix.length + HEAD.length + cached.buf.length + tail.length, chunks: [prefix, Buffer.from(HEAD), cached.buf, tail] };
}

module.exports = { paddedStore, MAX_PAD };
