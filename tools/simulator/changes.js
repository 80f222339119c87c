// Configuration changes: a change edits the model, both views are derived again, and every
// member of the device store that differs becomes one "DEVICE" event, as the processor
// publishes its own changes.
//
// A change is {path, value} (set) or {path, op: "remove"}. The path ("screens/1/layers/2/mixing",
// or the same as a list) walks the model; inside a list a part selects the element by its id.
// Setting an element that does not exist appends it; removing works on list elements only.
"use strict";
const { normalizeScenario, isRecord } = require("./scenario");

const DEVICE_ROOTS = new Set(["system", "vpus", "inputs", "outputs", "screens", "auxScreens"]);

function pathParts(p) {
  const parts = Array.isArray(p) ? p.map(String) : typeof p === "string" ? p.split("/").filter((s) => s !== "") : null;
  if (!parts || parts.length === 0) throw new Error("a change needs a path");
  if (!DEVICE_ROOTS.has(parts[0])) {
    throw new Error(`"${parts[0]}" is not device configuration (one of ${[...DEVICE_ROOTS].join(", ")})`);
  }
  return parts;
}

// Returns the changed model (normalised); the given model is left untouched. Throws on a path
// that does not fit the model or a result that is not a valid configuration.
function applyChange(model, change) {
  if (!isRecord(change)) throw new Error("a change must be an object");
  const op = change.op ?? "set";
  if (op !== "set" && op !== "remove") throw new Error('a change\'s op must be "set" or "remove"');
  if (op === "set" && !Object.hasOwn(change, "value")) throw new Error("a set needs a value");
  const parts = pathParts(change.path);
  const next = structuredClone(model);
  let node = next;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    const last = i === parts.length - 1;
    const where = parts.slice(0, i + 1).join("/");
    if (Array.isArray(node)) {
      const id = /^[0-9]+$/.test(part) ? Number(part) : NaN;
      const at = node.findIndex((e) => isRecord(e) && e.id === id);
      if (!last) {
        if (at < 0) throw new Error(`${where}: no element with that id`);
        node = node[at];
        continue;
      }
      if (op === "remove") {
        if (at < 0) throw new Error(`${where}: no element with that id`);
        node.splice(at, 1);
      } else {
        if (!isRecord(change.value)) throw new Error(`${where}: a list element must be an object`);
        const element = { ...change.value, id };
        if (at < 0) node.push(element); else node[at] = element;
      }
    } else if (isRecord(node)) {
      if (!Object.hasOwn(node, part)) throw new Error(`${where}: no such member`);
      if (!last) {
        node = node[part];
        continue;
      }
      if (op === "remove") throw new Error(`${where}: only list elements can be removed; set a value instead`);
      node[part] = change.value;
    } else {
      throw new Error(`${where}: the path goes through a value that is not an object or list`);
    }
  }
  return normalizeScenario(next);
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Lists the differences between two stores as events, in the order of the new store's members,
// removals of a level after its additions and replacements. Lists (JSON arrays) change whole.
function storeEvents(before, after, path = []) {
  const out = [];
  const walk = (a, b, p) => {
    if (isRecord(a) && isRecord(b)) {
      for (const k of Object.keys(b)) {
        if (!Object.hasOwn(a, k)) out.push({ path: [...p, k], operation: "add", value: b[k] });
        else walk(a[k], b[k], [...p, k]);
      }
      for (const k of Object.keys(a)) {
        if (!Object.hasOwn(b, k)) out.push({ path: [...p, k], operation: "remove", oldValue: a[k] });
      }
    } else if (!same(a, b)) {
      out.push({ path: p, operation: "replace", oldValue: a, newValue: b });
    }
  };
  walk(before, after, path);
  return out;
}

module.exports = { applyChange, storeEvents };
