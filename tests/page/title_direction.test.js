// Native tooltips (SVG titles and title attributes) are drawn by the toolkit as plain text: it takes
// the line's direction from the first strong character, and only the direction controls in the text
// keep a device label's direction to itself. Whatever a label holds, every title keeps the program's
// order.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, layer, layers, rack, screen, show, slotLayer } = require("./capacity_models");

const LRM = "\u200E", FSI = "\u2068", PDF = "\u202C", PDI = "\u2069";
const OPENS = { "\u202A": "embedding", "\u202B": "embedding", "\u202D": "embedding", "\u202E": "embedding",
  "\u2066": "isolate", "\u2067": "isolate", "\u2068": "isolate" };
const PARAGRAPH_BREAK = /[\n\r\u001C-\u001E\u0085\u2029]/;

const HOSTILE = [
  ["an override left open", "\u202EIMAGE LEFT"],
  ["an embedding left open", "\u202BEmbed right"],
  ["an isolate left open", "\u2067Iso right"],
  ["an isolate left open after a Hebrew letter", "\u05D0\u2067x"],
  ["stray closers", "Str\u202Cay\u2069 end\u202C"],
  ["nested controls, the inner ones closed by a PDI", "\u202B\u2066a\u202Eb\u2069c"],
  ["a Hebrew name", "\u05E9\u05DC\u05D5\u05DD 7"],
  ["a paragraph break", "Two\nlines\u2029\u202Eend"],
];

// The direction the toolkit gives a line: that of its first strong character, isolates not skipped,
// embedding and override controls counted as strong.
function firstStrong(text) {
  for (const ch of text) {
    if (/[\u0590-\u08FF\u200F\u202B\u202E]/.test(ch)) return "rtl";
    if (/[\p{L}\u200E\u202A\u202D]/u.test(ch)) return "ltr";
  }
  return "none";
}

// The program's text of a title with every device text as "{}", and the device texts. Fails unless
// each device text stands in an isolate of its own, every control inside it is closed by its own
// kind in order and nothing is left open, and the program's text holds no control but the LRM.
function parseTitle(title) {
  const open = [];
  let skeleton = "", segment = "";
  const segments = [];
  for (const ch of title) {
    assert.ok(!PARAGRAPH_BREAK.test(ch), `a paragraph break in ${JSON.stringify(title)}`);
    if (open.length === 0) {
      if (ch === FSI) {
        open.push("isolate");
        skeleton += "{}";
        segment = "";
      } else if (ch !== LRM) {
        assert.ok(!OPENS[ch] && ch !== PDF && ch !== PDI, `a control outside the isolates of ${JSON.stringify(title)}`);
        skeleton += ch;
      }
      continue;
    }
    if (OPENS[ch]) open.push(OPENS[ch]);
    else if (ch === PDF) assert.equal(open.pop(), "embedding", `a PDF closes an embedding in ${JSON.stringify(title)}`);
    else if (ch === PDI) {
      assert.equal(open.pop(), "isolate", `a PDI closes an isolate in ${JSON.stringify(title)}`);
      if (open.length === 0) {
        segments.push(segment);
        continue;
      }
    }
    segment += ch;
  }
  assert.deepEqual(open, [], `left open in ${JSON.stringify(title)}`);
  return { skeleton, segments };
}

const visible = (text) => text.replace(/\r\n|[\n\r\u001C-\u001E\u0085\u2029]/g, " ").replace(/[\u200E\u200F\u202A-\u202E\u2066-\u2069]/g, "");

// Two VPUs: the first screen fills six rows of VPU 1, the second bridges onto VPU 2 and takes the
// first as the source of its last layer; an aux screen holds the third plug. Every device text of
// the model is the given label.
function everySite(page, label) {
  const st = rack(page, 2);
  st.outputs[0].label = label;
  st.outputs[1].label = label;
  Object.assign(st.outputs[2], { role: "aux", auxLabel: label, auxLayers: [slotLayer(1)] });
  st.screens = [
    screen(st, 1, [0], layers(6), { label, colorIdx: 0 }),
    screen(st, 2, [1], [...layers(3), layer({ src: { type: "screen", id: 1 }, capacity: 0, mode: "split" })], { label, colorIdx: 1 }),
  ];
  return st;
}

// The program's text of every title that holds a device text.
const SITES = [
  "{} · link 1 · {}",
  "{} · link 2 · {}",
  "{}",
  "{}",
  "Span · outputs 2 · continuation capacity for {}'s layer stack · no additional output attached",
  "overflow feed from {} — SPLIT only",
  "{} · bridge 1 · continued capacity, no additional output",
  "{}: 12 Cap 1 split layer units",
  "{}: 8 Cap 1 split layer units",
  "Program Screen {} · Out 1",
  "Program Screen {} · Out 2",
  "Aux Screen {} · Out 3",
].sort();

test("every native title keeps the program's order whatever the device's labels hold", () => {
  const page = openPage();
  const doc = page.document;
  for (const [name, label] of HOSTILE) {
    show(page, everySite(page, label));
    const titles = [
      ...[...doc.querySelectorAll("#matrix title, #widget-shell title")].map((t) => t.textContent),
      ...[...doc.querySelectorAll("#matrix [title], #widget-shell [title]")].map((e) => e.getAttribute("title")),
    ];
    const withDevice = [];
    for (const title of titles) {
      assert.equal(firstStrong(title), "ltr", `${name}: the direction of ${JSON.stringify(title)}`);
      const { skeleton, segments } = parseTitle(title);
      if (segments.length === 0) continue;
      withDevice.push(skeleton);
      for (const segment of segments) {
        assert.ok([visible(label), `Screen ${visible(label)}`].includes(visible(segment)),
          `${name}: the device text ${JSON.stringify(segment)} reads as the label`);
      }
    }
    assert.deepEqual(withDevice.sort(), SITES, name);
  }
});

test("a device text in plain text: after an LRM, in an isolate, with its own controls balanced", () => {
  const isolate = openPage().get("isolate");
  const cases = [
    ["Wall", `${LRM}${FSI}Wall${PDI}`],
    ["", `${LRM}${FSI}${PDI}`],
    ["\u202EWall", `${LRM}${FSI}\u202EWall${PDF}${PDI}`],
    ["\u2067a\u202Bb", `${LRM}${FSI}\u2067a\u202Bb${PDF}${PDI}${PDI}`],
    // A PDI ends the embeddings opened inside its isolate: they are closed first, explicitly.
    ["\u2067a\u202Bb\u2069c", `${LRM}${FSI}\u2067a\u202Bb${PDF}${PDI}c${PDI}`],
    // Closers that match nothing in the text go: a PDF cannot end an isolate.
    ["a\u202Cb\u2069c", `${LRM}${FSI}abc${PDI}`],
    ["\u2066x\u202C", `${LRM}${FSI}\u2066x${PDI}${PDI}`],
    ["a\r\nb\nc\u2029d\u0085e", `${LRM}${FSI}a b c d e${PDI}`],
  ];
  for (const [text, want] of cases) assert.equal(isolate(text), want, JSON.stringify(text));
  assert.equal(isolate(null), `${LRM}${FSI}${PDI}`);
});
