// Every site that writes a device text into markup, with one markup character at a time: the text
// reads back whole at each site, through that site's own isolation. A character alone matters
// because the escape skips texts that hold none of the characters it replaces; a double quote only
// does harm inside an attribute value, and an ampersand only where it spells a reference.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, rack, screen, layer, layers, show, slotLayer, iso } = require("./capacity_models");

const ALONE = [
  ["a double quote", '"A"'],
  ["an apostrophe", "A's"],
  ["a less-than sign", "A<b"],
  ["a greater-than sign", "A>b"],
  ["an ampersand", "A&amp;"],
];

// Two VPUs. The first screen, on a two-link output, stacks ten rows and bridges onto VPU 2; its
// first layer shows an input. The second screen takes the first as an overflow feed; plug 5 hosts
// an aux screen.
function sitesModel(page, t) {
  const st = rack(page, 2);
  st.inputs[0].label = t.input;
  Object.assign(st.outputs[0], { cap: 2, label: t.output });
  Object.assign(st.outputs[4], { role: "aux", auxLabel: t.aux, auxLayers: [slotLayer(1)] });
  st.screens = [
    screen(st, 1, [0], [layer({ src: { type: "input", id: st.inputs[0].id }, capacity: 0 }), ...layers(9)], { label: t.screen }),
    screen(st, 2, [1], [layer({ src: { type: "screen", id: 1 }, capacity: 0, mode: "split" })], { colorIdx: 1 }),
  ];
  return st;
}

const PREFIX = { screen: "Scr", output: "Out", input: "In", aux: "Aux", model: "Model", address: "Addr", note: "Note" };

const text = (el) => (el ? el.textContent : null);

// [site, what it reads back, what it should read: the device text, or a title with the text in its
// isolated form].
const SITES = [
  ["output chip name", (d) => text(d.querySelector("#matrix .vpu-panel g.link-chip text tspan.bidi")), (t) => t.output],
  ["output chip title", (d) => text(d.querySelector("#matrix .vpu-panel g.link-chip > title")),
    (t) => `${iso(t.output)} · links 1–2 · ${iso(t.screen)}`],
  ["bridged span chip title", (d) => text(d.querySelector("#matrix .vpu-panel:nth-child(2) g.link-chip > title")),
    (t) => `Span · outputs 1 · continuation capacity for ${iso(t.screen)}'s layer stack · no additional output attached`],
  ["bridged span member chip name", (d) => text(d.querySelector("#matrix .vpu-panel:nth-child(2) g.link-chip text tspan.bidi")),
    (t) => t.output],
  ["screen badge title", (d) => text(d.querySelector('#matrix g.screen-g[data-screen-g="1"] circle > title')), (t) => iso(t.screen)],
  ["overflow layer title", (d) => text(d.querySelector('#matrix g.screen-g[data-screen-g="2"] rect > title')),
    (t) => `overflow feed from ${iso(`Screen ${t.screen}`)} — SPLIT only`],
  ["tooltip head", (d) => text(d.querySelector("#tip .t-head > bdi")), (t) => t.screen],
  ["tooltip outputs", (d) => text(d.querySelector("#tip > div:nth-child(2) > bdi")), (t) => t.output],
  ["tooltip layer source", (d) => text(d.querySelector("#tip .t-sub > bdi")), (t) => t.input],
  ["layer meter title", (d) => text(d.querySelector("#widget-layer-meter .screen-0 > title")),
    (t) => `${iso(t.screen)}: 40 Cap 1 split layer units`],
  ["program chip title", (d) => d.querySelector(".widget-screen-chip.screen-0")?.getAttribute("title") ?? null,
    (t) => `Program Screen ${iso(t.screen)} · Out 1`],
  ["program chip name", (d) => text(d.querySelector(".widget-screen-chip.screen-0 strong > bdi")), (t) => t.screen],
  ["aux chip title", (d) => d.querySelector(".widget-screen-chip.aux")?.getAttribute("title") ?? null,
    (t) => `Aux Screen ${iso(t.aux)} · Out 5`],
  ["aux chip name", (d) => text(d.querySelector(".widget-screen-chip.aux strong > bdi")), (t) => t.aux],
  ["form notes", (d) => text(d.querySelector("#lp-warnings .live-warning")), (t) => t.note],
  ["capacity notes", (d) => text(d.querySelector("#capacity-warnings .live-warning")), (t) => t.note],
  ["identity model", (d) => text(d.querySelector("#capacity-connection > bdi:first-child")), (t) => t.model],
  ["identity address", (d) => text(d.querySelector("#capacity-connection > bdi:last-child")), (t) => t.address],
  ["status line", (d) => text(d.getElementById("lp-status")), (t) => t.note],
  ["status pip title", (d) => d.getElementById("pip-live").getAttribute("title"), (t) => t.note],
];

function drawSites(page, t) {
  show(page, sitesModel(page, t));
  const doc = page.document;
  const tip = doc.getElementById("tip");
  tip.getBoundingClientRect = () => ({ width: 200, height: 100, left: 0, top: 0, right: 200, bottom: 100 });
  doc.querySelector('#matrix [data-hover-screen="1"]')
    .dispatchEvent(new page.window.MouseEvent("pointermove", { bubbles: true, clientX: 100, clientY: 100 }));
  const stats = { model: t.model, vpus: 2, inputs: 16, outputs: 16, screens: 2, aux: 1, rotatedOutputs: 0, rotationReservedPlugs: 0 };
  page.get("drawLiveConnection")(
    { status: "ready", visibleBusy: false, message: t.note, socket: null, built: { problems: [], warnings: [t.note], stats } },
    { bus: "REST", endpoint: t.address });
}

for (const [character, sample] of ALONE) {
  test(`device texts holding ${character} read back whole and isolated at every site that writes them`, () => {
    const page = openPage();
    // Short enough for the output chip to show its name whole.
    const t = Object.fromEntries(Object.entries(PREFIX).map(([k, prefix]) => [k, `${prefix} ${sample}`]));
    drawSites(page, t);
    const read = Object.fromEntries(SITES.map(([site, got]) => [site, got(page.document)]));
    const want = Object.fromEntries(SITES.map(([site, , expected]) => [site, expected(t)]));
    assert.deepEqual(read, want);
  });
}
