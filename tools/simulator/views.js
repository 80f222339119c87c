// The two views a processor offers of one configuration: the TPP REST resources under
// "/api/tpp/v1" and the device store "/api/stores/device". Both are pure functions of the model
// (scenario.js), so they agree by construction.
"use strict";
const { capacityOf, outputCountOf } = require("./scenario");

// Rates travel in thousandths of a frame per second, as the processor reports them.
const milli = (rate) => Math.round(rate * 1000);

function listOf(model, entries) {
  const list = {};
  if (model.store.itemKeys) list.itemKeys = entries.map(([k]) => k);
  list.items = Object.fromEntries(entries);
  return list;
}

function presetBlock(src) {
  return { pp: src ? { sourceType: src.type.toUpperCase(), sourceId: src.id, status: src.status }
    : { sourceType: "NONE", sourceId: null, status: "OFF" } };
}

function layerItem(model, layer, aux) {
  const item = {
    control: { pp: { capacity: layer.capacity, isEnabled: layer.capacity > 0, ...(aux ? {} : { canUseMask: layer.canUseMask }) } },
    status: { pp: aux ? { isActive: layer.capacity > 0 }
      : { isMixerModeEnabled: layer.mixing, usedInRegions: layer.regions, isActive: layer.capacity > 0 } },
    presetList: listOf(model, [["PROGRAM", { source: presetBlock(layer.program) }], ["PREVIEW", { source: presetBlock(layer.preview) }]]),
  };
  return item;
}

function layerList(model, layers, aux) {
  // Every screen has a native background layer besides its numbered ones.
  const native = ["NATIVE", { status: { pp: { isMixerModeEnabled: false, isActive: true } }, control: { pp: { isEnabled: true } } }];
  return listOf(model, [native, ...layers.map((l) => [`L${l.id}`, layerItem(model, l, aux)])]);
}

function cards(prefix, type, n) {
  return Array.from({ length: n }, (_, i) => [`${prefix}${i + 1}`,
    { pp: { type, isAvailable: true, isPlugged: true, isEnabled: true, serial: `${type}-${1000 + i}` } }]);
}

// The whole store as the processor serves it: the lists the link reads, and much it never reads
// (system telemetry, logs, images, presets memory, counters) that the host's reduction drops.
function buildStore(model) {
  const { system } = model;
  const slots = Math.max(4, model.vpus);
  const cardEntries = [
    ...cards("PROC_", "PROC", model.vpus),
    // Empty processing slots are listed too, unplugged.
    ...Array.from({ length: slots - model.vpus }, (_, i) => [`PROC_${model.vpus + i + 1}`,
      { pp: { type: "PROC", isAvailable: false, isPlugged: false, isEnabled: false } }]),
    ...cards("IN_", "IN", Math.ceil(model.inputs.length / 4)),
    ...cards("OUT_", "OUT", Math.ceil(model.outputs.length / 4)),
    ["PSU_1", { pp: { type: "PSU", isAvailable: true, isPlugged: true, isEnabled: true } }],
  ];
  const device = {
    system: {
      pp: { serialNumber: "SIM-000001", firmwareVersion: "4.2.0-sim" },
      deviceList: listOf(model, [
        // The service link shows up as a device entry of its own; it is never the processor.
        ["0", { pp: { dev: "NLC_DBG", label: "Service link" } }],
        ["1", { pp: { dev: system.type, label: system.label || system.type },
          hardware: { cardList: listOf(model, cardEntries) }, status: { pp: { uptimeSeconds: 86400 } } }],
      ]),
      sensors: { items: {
        TEMP_1: { status: { pp: { value: 41, unit: "C" } } },
        FAN_1: { status: { pp: { value: 3200, unit: "rpm" } } },
      } },
      network: { pp: { ip: "127.0.0.1", dhcp: false } },
    },
    inputList: listOf(model, model.inputs.map((i) => [`IN_${i.id}`, {
      control: { pp: { label: i.label, isEnabled: i.enabled } },
      status: { pp: { sizeH: i.format.width, sizeV: i.format.height, rate: milli(i.format.rate),
        capability: capacityOf(i), isSignalPresent: true } },
      counters: { pp: { framesReceived: 0, errors: 0 } },
    }])),
    outputList: listOf(model, model.outputs.map((o) => {
      const cap = capacityOf(o);
      return [`OUT_${o.id}`, {
        mapping: { pp: { isValid: o.active, connector: `OUT_${o.id}` } },
        control: { pp: { label: o.label } },
        status: { pp: { isAvailable: o.active, capability: cap, isRotationEnabled: o.rotationEnabled, group: o.group,
          sizeH: o.format.width, sizeV: o.format.height, rate: milli(o.format.rate) } },
        canvas: {
          status: { pp: { usedInScreenAux: o.destination ?? "", usedInRegion: o.region === null ? "" : String(o.region),
            capability: cap, canRotate: o.rotationEnabled, rotation: o.rotation, group: o.group } },
          control: { pp: { cropLeft: 0, cropRight: 0 } },
        },
        counters: { pp: { framesSent: 0 } },
      }];
    })),
    screenList: listOf(model, model.screens.map((s) => [`S${s.id}`, {
      control: { pp: { label: s.label, isEnabled: s.enabled } },
      status: { pp: { outputCount: outputCountOf(model, s), regionValidity: s.regions, isEnabled: s.enabled } },
      layerList: layerList(model, s.layers, false),
    }])),
    [model.auxListName]: listOf(model, model.auxScreens.map((a) => [`A${a.id}`, {
      control: { pp: { label: a.label, isEnabled: a.enabled } },
      status: { pp: { isEnabled: a.enabled, layerCount: a.layers.filter((l) => l.capacity > 0).length } },
      layerList: layerList(model, a.layers, true),
    }])),
    imageList: listOf(model, [["IMG_1", { control: { pp: { label: "Logo" } }, status: { pp: { width: 1920, height: 1080 } } }]]),
    logs: { entries: {} },
  };
  return { device };
}

function wrapRows(rows, how) {
  if (how === "content") return { content: rows, totalElements: rows.length };
  if (how === "items") return { items: rows, count: rows.length };
  if (how === "data") return { data: rows };
  return rows;
}

function presetAnswer(src) {
  return src ? { sourceType: src.type.toUpperCase(), sourceId: src.id, status: src.status }
    : { sourceType: "NONE", sourceId: null, status: "OFF" };
}

const TPP = "/api/tpp/v1";

// Answers a GET of a TPP resource: {status, body} (body a JSON value), or null for an unknown path.
function tppAnswer(model, pathname) {
  if (!pathname.startsWith(`${TPP}/`)) return null;
  const parts = pathname.slice(TPP.length + 1).split("/");
  const { wrap, labels } = model.tpp;
  const label = (text) => (labels ? { label: text } : {});
  const notFound = (what) => ({ status: 404, body: { error: `${what} not found` } });
  const num = (t) => (/^[0-9]+$/.test(t) ? Number(t) : NaN);

  if (parts.length === 1) {
    switch (parts[0]) {
      case "system":
        return { status: 200, body: { type: model.system.type, label: model.system.label || model.system.type,
          serialNumber: "SIM-000001", firmwareVersion: "4.2.0-sim" } };
      case "inputs":
        return { status: 200, body: wrapRows(model.inputs.map((i) => ({ id: i.id, isEnabled: i.enabled,
          capacity: capacityOf(i), ...label(i.label), type: "INPUT" })), wrap.inputs) };
      case "screens":
        return { status: 200, body: wrapRows(model.screens.map((s) => ({ id: s.id, isEnabled: s.enabled,
          ...label(s.label), type: "SCREEN" })), wrap.screens) };
      case "auxiliary-screens":
        return { status: 200, body: wrapRows(model.auxScreens.map((a) => ({ id: a.id, isEnabled: a.enabled,
          ...label(a.label), type: "AUX" })), wrap["auxiliary-screens"]) };
      default:
        return null;
    }
  }
  const aux = parts[0] === "auxiliary-screens";
  if (!aux && parts[0] !== "screens") return null;
  // {screens|auxiliary-screens}/{id}/layers[/{layerId}/presets/{bus}[/source]]
  if (parts[2] !== "layers" || ![3, 6, 7].includes(parts.length)) return null;
  if (parts.length >= 6 && parts[4] !== "presets") return null;
  if (parts.length === 7 && (!aux || parts[6] !== "source")) return null;
  const id = num(parts[1]);
  const owner = (aux ? model.auxScreens : model.screens).find((s) => s.id === id);
  if (!owner) return notFound(aux ? "auxiliary screen" : "screen");
  if (parts.length === 3) {
    const rows = owner.layers.map((l) => (aux ? { id: l.id, capacity: l.capacity }
      : { id: l.id, capacity: l.capacity, canUseMask: l.canUseMask }));
    return { status: 200, body: wrapRows(rows, wrap[aux ? "aux-layers" : "layers"]) };
  }
  const layer = owner.layers.find((l) => l.id === num(parts[3]));
  if (!layer) return notFound("layer");
  const bus = parts[5];
  if (bus !== "program" && bus !== "preview") return notFound("preset");
  if (parts.length === 7 && !model.tpp.auxSourcePath) return notFound("resource");
  const answer = presetAnswer(bus === "program" ? layer.program : layer.preview);
  // The preset itself carries more than its source.
  return { status: 200, body: parts.length === 7 ? answer : { ...answer, bus: bus.toUpperCase(), transition: "CUT" } };
}

module.exports = { buildStore, tppAnswer };
