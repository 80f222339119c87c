"use strict";
// The views' own small helpers: escaping device text into markup, tints, the matrix's geometry and
// accents, and the element lookup.
const test = require("node:test");
const assert = require("node:assert/strict");
const { engine } = require("./engine_fixtures");

const { fn, page } = engine();

test("escaping, tints and the element lookup", () => {
  assert.equal(fn.esc(`a&b<c>"d"'e'`), "a&amp;b&lt;c&gt;&quot;d&quot;'e'");
  // Each character alone as well: a text that holds no other is not skipped as needing nothing.
  const alone = [['say "hi"', "say &quot;hi&quot;"], ["a&b", "a&amp;b"], ["a<b", "a&lt;b"], ["a>b", "a&gt;b"], ["it's", "it's"], [null, ""], [7, "7"]];
  assert.deepEqual(alone.map(([s]) => fn.esc(s)), alone.map(([, want]) => want));
  assert.equal(fn.tint("#3B82F6", 0.42), "rgba(59,130,246,0.42)");
  assert.equal(fn.tint("#ea580c", 0.24), "rgba(234,88,12,0.24)");
  assert.equal(fn.$("body"), page.document.body);
  assert.equal(fn.$("#no-such-element"), null);
});

test("the matrix's pixel geometry and the accent colours", () => {
  assert.deepEqual([fn.CELL, fn.PADL, fn.PADT, fn.PADB, fn.PADR], [44, 80, 62, 96, 30]);
  assert.equal(fn.ACCENTS.length, 8);
  assert.ok(!fn.ACCENTS.includes("#EA580C"));
});
