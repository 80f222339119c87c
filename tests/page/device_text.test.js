// Text that comes from the device (labels, model names, the device's own error details) is drawn as
// text by every view: a device read carrying markup is connected through the real session, mapped,
// laid out and drawn, and no element, attribute or script of its making appears anywhere.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { sessionPage, ENDPOINT } = require("./live_session_fixtures");

// Labels are cut to 24 characters by the mapping, so each payload fits in 24.
const TEXT = {
  screen: "\"><img src=x onerror=p>",
  bridged: "</title><i class=pwn>",
  input: "<i class=pwn>&amp;</i>",
  output: "<img src=x>\"</text>",
  quoted: "' onclick='p()' x='",
  aux: "\"><script>p()</script>",
};
// Texts the mapping keeps whole.
const LONG = {
  model: "AQL RS2 <img src=x onerror=p()> & \"co\"",
  aux: "<i class=pwn>Aux</i> \"one\" & </div><img src=x onerror=p()>",
  warning: "Physical output enrichment unavailable: busy — <b class=pwn>&lt;</b></title>",
  failure: "LivePremier returned HTTP 500 for /api/tpp/v1/screens — <img src=x onerror=p()>",
};

const fmt = { width: 1920, height: 1080, rate: 60 };
const uhd = { width: 3840, height: 2160, rate: 60 };
const out = (label, destination, format = fmt) => ({
  label, format, destination, region: "", capacity: 1, rotationEnabled: false, rotation: "NONE", outputGroup: "1X1",
});
const layers = (n, source = { type: "input", id: 1 }) => Array.from({ length: n }, (_, i) => ({
  id: i + 1, capacity: 1, cutFill: false, source, mixing: true, regions: null,
}));

// Two VPUs: the first screen, on a two-link output wide enough to carry its name, fills six rows of
// VPU 1; the second bridges onto VPU 2 and takes the first as the source of its last layer; an aux
// screen holds the third plug.
function markedSnapshot({ auxLabel = TEXT.aux, auxPlug = 2, auxLayers = 1, model = "AQL RS2", warnings = [] } = {}) {
  const aux = { type: "aux", id: 1 };
  return {
    endpoint: ENDPOINT, target: "program",
    system: { type: model },
    hardware: { model, vpuCount: 2 },
    inputs: [{ id: 1, enabled: true, capacity: 1, label: TEXT.input, format: fmt }],
    outputs: [
      out(TEXT.output, auxPlug === 0 ? aux : { type: "screen", id: 1 }, uhd),
      out(TEXT.quoted, { type: "screen", id: 2 }),
      out("Out 3", auxPlug === 2 ? aux : null),
    ],
    screens: [
      { id: 1, enabled: true, label: TEXT.screen, outputCount: 1, regions: [], layers: layers(6) },
      { id: 2, enabled: true, label: TEXT.bridged, outputCount: 1, regions: [],
        layers: [...layers(3), { ...layers(1, { type: "screen", id: 1 })[0], id: 4 }] },
    ],
    auxiliaryScreens: [{ id: 1, enabled: true, label: auxLabel,
      layers: Array.from({ length: auxLayers }, (_, i) => ({ id: i + 1, capacity: 1, source: { type: "input", id: 1 } })) }],
    warnings,
  };
}

// Nothing of the device's making became markup: no element it names, no event-handler attribute,
// no script but the page's own.
function assertNothingInjected(document, where) {
  assert.equal(document.querySelectorAll("img, i.pwn, b.pwn").length, 0, `an element was injected ${where}`);
  assert.equal(document.querySelectorAll("script").length, 1, `a script element was injected ${where}`);
  for (const el of document.querySelectorAll("*")) {
    const handlers = [...el.attributes].map((a) => a.name).filter((n) => n.startsWith("on") || n.includes("'"));
    assert.deepEqual(handlers, [], `attributes injected on <${el.localName}> ${where}`);
  }
}

// Every text a person can read or hover in the given elements: their text, tooltips and accessible
// names.
function readable(roots) {
  return [roots].flat().flatMap((root) => [
    root.textContent,
    ...[...root.querySelectorAll("title")].map((t) => t.textContent),
    ...[...root.querySelectorAll("[title]")].map((e) => e.getAttribute("title")),
    ...[...root.querySelectorAll("[aria-label]")].map((e) => e.getAttribute("aria-label")),
  ]);
}

function assertShows(roots, texts, where) {
  const seen = readable(roots);
  for (const text of texts) assert.ok(seen.some((s) => s.includes(text)), `${where} shows ${JSON.stringify(text)} intact`);
}

test("device labels stay text in the matrix, its bridged spans, the tooltip, the statistics and the widget", async () => {
  const s = sessionPage();
  await s.connected(markedSnapshot());
  const { document } = s;
  const state = s.page.get("state");
  assert.deepEqual(s.plain(state.screens.map((x) => x.label)), [TEXT.screen, TEXT.bridged], "the model was applied");
  assertNothingInjected(document, "by the first drawing");

  const panels = [...document.querySelectorAll("#matrix .vpu-panel")];
  assert.equal(panels.length, 2);
  assertShows(panels[0], [TEXT.screen, TEXT.bridged, TEXT.output, TEXT.quoted], "VPU 1's panel");
  const bridgedId = String(state.screens[1].id);
  assert.ok(panels[1].querySelector(`g.screen-g[data-screen-g="${bridgedId}"]`), "the second screen bridges onto VPU 2");
  assertShows(panels[1], [TEXT.bridged], "the bridged span on VPU 2");
  const fed = [...document.querySelectorAll(`#matrix g.screen-g[data-screen-g="${bridgedId}"]`)];
  assertShows(fed, [TEXT.screen], "the second screen's overflow layer, fed by the first");

  const tip = document.getElementById("tip");
  tip.getBoundingClientRect = () => ({ width: 200, height: 100, left: 0, top: 0, right: 200, bottom: 100 });
  for (const [i, panel] of [[0, 0], [1, 1]]) {
    const target = panels[panel].querySelector(`[data-hover-screen="${state.screens[i].id}"]`);
    target.dispatchEvent(new s.window.MouseEvent("pointermove", { bubbles: true, clientX: 100, clientY: 100 }));
    assert.equal(tip.style.display, "block");
    assertShows(tip, [[TEXT.screen, TEXT.bridged][i], [TEXT.output, TEXT.quoted][i], TEXT.input], `screen ${i + 1}'s tooltip`);
    assertNothingInjected(document, `by screen ${i + 1}'s tooltip`);
  }

  assertShows(document.getElementById("widget-overview"), [TEXT.screen, TEXT.bridged, TEXT.aux], "the widget's capacity view");
  for (const view of ["capacity", "grid"]) {
    s.page.window.eval(`widgetView = ${JSON.stringify(view)}; render();`);
    assertNothingInjected(document, `with the widget's ${view} view drawn`);
  }
  assert.notEqual(document.getElementById("stats").children.length, 0);
  assert.notEqual(document.getElementById("lp-summary").children.length, 0);
});

test("device text stays text in the connection view: problem sentences, warnings, the model and a failure", async () => {
  const s = sessionPage();
  // The aux screen's three layers borrow the plug after its own, which the second screen holds: a
  // problem sentence that names the aux screen in full.
  await s.connected(markedSnapshot({ auxLabel: LONG.aux, auxPlug: 0, auxLayers: 3, model: LONG.model, warnings: [LONG.warning] }), { open: false });
  const { document } = s;
  assert.equal(s.link().status, "error");
  const problems = s.plain(s.link().built.problems);
  const warnings = s.plain(s.link().built.warnings);
  assert.ok(problems.some((p) => p.includes(LONG.aux)), JSON.stringify(problems));
  assert.ok(warnings.includes(LONG.warning), JSON.stringify(warnings));
  for (const id of ["lp-warnings", "capacity-warnings"]) {
    const box = document.getElementById(id);
    assert.deepEqual([...box.querySelectorAll(".live-warning")].map((e) => e.textContent), [...problems, ...warnings], id);
  }
  assertNothingInjected(document, "by the notes");

  await s.connected(markedSnapshot({ model: LONG.model }), { open: false });
  assert.equal(s.link().status, "ready");
  assertShows(document.getElementById("capacity-connection"), [LONG.model], "the identity line");
  assertNothingInjected(document, "by the identity line");

  s.fn.connectLivePremier();
  s.reads.at(-1).reject(new s.window.Error(LONG.failure));
  await s.clock.advance(0);
  assert.equal(s.link().status, "error");
  assertShows(document.getElementById("lp-status"), [LONG.failure], "the status line");
  assertNothingInjected(document, "by the status line");
});
