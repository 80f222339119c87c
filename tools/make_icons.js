// Draws Ondrel's icons (a gold-framed 2 × 2 grid of VPU cells) and writes
// web/favicon.png (64 × 64 RGBA PNG) and icons/32x32.rgba (raw RGBA, the default window icon).
// Run once by hand when the design changes: node tools/make_icons.js
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");

function draw(size) {
  const px = Buffer.alloc(size * size * 4);
  const put = (x, y, [r, g, b, a]) => { const i = (y * size + x) * 4; px[i] = r; px[i + 1] = g; px[i + 2] = b; px[i + 3] = a; };
  const s = size / 64;
  const cells = [[37, 99, 235], [22, 163, 74], [147, 51, 234], [234, 88, 12]];
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = x / s, v = y / s;
    const inFrame = u >= 2 && u < 62 && v >= 2 && v < 62;
    const corner = Math.hypot(Math.max(0, Math.abs(u - 32) - 20), Math.max(0, Math.abs(v - 32) - 20)) > 10;
    if (!inFrame || corner) { put(x, y, [0, 0, 0, 0]); continue; }
    const edge = u < 6 || u >= 58 || v < 6 || v >= 58 ||
      Math.hypot(Math.max(0, Math.abs(u - 32) - 20), Math.max(0, Math.abs(v - 32) - 20)) > 6;
    if (edge) { put(x, y, [201, 162, 62, 255]); continue; }
    const gap = (u > 30 && u < 34) || (v > 30 && v < 34);
    if (gap) { put(x, y, [255, 250, 240, 255]); continue; }
    put(x, y, [...cells[(u >= 32 ? 1 : 0) + (v >= 32 ? 2 : 0)], 255]);
  }
  return px;
}

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) { c = (crc ^ b) & 0xff; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; crc = (crc >>> 8) ^ c; }
  return (crc ^ 0xffffffff) >>> 0;
}

function png(size, rgba) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4); ihdr[8] = 8; ihdr[9] = 6;
  const rows = [];
  for (let y = 0; y < size; y++) rows.push(Buffer.from([0]), rgba.subarray(y * size * 4, (y + 1) * size * 4));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows), { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}

const root = path.join(__dirname, "..");
fs.writeFileSync(path.join(root, "web", "favicon.png"), png(64, draw(64)));
fs.writeFileSync(path.join(root, "icons", "32x32.rgba"), draw(32));
fs.writeFileSync(path.join(root, "icons", "32x32.png"), png(32, draw(32)));
