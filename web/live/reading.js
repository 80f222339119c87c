// One read of the device: the TPP REST resources joined with the (host-reduced) device store
// into a LiveSnapshot. Device answers are read leniently: a member is "set" unless it is absent,
// false, 0, null, NaN or the empty text; numeric text counts as a number.

// ---- value conventions -----------------------------------------------------

function liveIsObject(v) {
  return typeof v === "object" && v !== null;
}

function liveIsSet(v) {
  return v !== undefined && v !== null && v !== false && v !== 0 && v !== "" && !Number.isNaN(v);
}

function liveNumber(v) {
  if (typeof v === "number") return v;
  if (typeof v === "string") return Number(v);
  if (v === null || v === false) return 0;
  if (v === true) return 1;
  return Number.NaN;
}

function liveText(v) {
  if (!liveIsSet(v)) return "";
  return liveIsObject(v) ? JSON.stringify(v) : String(v);
}

function liveRound3(n) {
  return Math.round(n * 1000) / 1000;
}

// ---- readers ---------------------------------------------------------------

// A store block keeps its properties under `pp` when it has one.
function livePP(value) {
  if (!liveIsObject(value)) return {};
  return liveIsObject(value.pp) ? value.pp : value;
}

function liveTrue(value) {
  if (value === true || value === 1) return true;
  if (value === undefined || value === null) return false;
  const t = String(value).toLowerCase();
  return t === "true" || t === "enabled" || t === "on" || t === "1";
}

// Rows of a TPP list: a bare array, or one wrapped under content, items or data.
function liveCollection(value) {
  let rows = null;
  if (Array.isArray(value)) rows = value;
  else if (liveIsObject(value)) rows = [value.content, value.items, value.data].find(Array.isArray) ?? null;
  return rows ? rows.filter(liveIsObject) : [];
}

// [key, item] pairs of a store list, in the device's order.
function liveOrderedItems(list) {
  if (!liveIsObject(list) || !liveIsObject(list.items)) return [];
  const items = list.items;
  let keys;
  if (Array.isArray(list.itemKeys)) {
    keys = [...new Set(list.itemKeys.map((k) => String(k)))];
  } else {
    const all = Object.keys(items);
    const numeric = all.filter((k) => /^(?:0|[1-9][0-9]*)$/.test(k)).sort((a, b) => Number(a) - Number(b));
    keys = [...numeric, ...all.filter((k) => !/^(?:0|[1-9][0-9]*)$/.test(k))];
  }
  const pairs = [];
  for (const key of keys) {
    if (Object.prototype.hasOwnProperty.call(items, key) && liveIsObject(items[key])) pairs.push([key, items[key]]);
  }
  return pairs;
}

function liveTrailingNumber(key) {
  const m = /([0-9]+)$/.exec(key);
  return m ? Number(m[1]) : null;
}

// Store items by the number at the end of their key (IN_3 → 3); a later key wins.
function liveStoreMap(list) {
  const map = new Map();
  for (const [key, item] of liveOrderedItems(list)) {
    const n = liveTrailingNumber(key);
    if (n !== null) map.set(n, item);
  }
  return map;
}

function liveStoreFormat(status) {
  const s = livePP(status);
  const width = Math.round(liveNumber(liveIsSet(s.sizeH) ? s.sizeH : s.width));
  const height = Math.round(liveNumber(liveIsSet(s.sizeV) ? s.sizeV : s.height));
  let rate = liveNumber(liveIsSet(s.rate) ? s.rate : liveIsSet(s.frameRate) ? s.frameRate : 60);
  if (rate > 1000) rate /= 1000; // given in thousandths of a frame per second
  rate = liveRound3(rate);
  if (!Number.isFinite(width) || !Number.isFinite(height) || !Number.isFinite(rate)) return null;
  return width >= 128 && height >= 128 && rate > 0 ? { width, height, rate } : null;
}

function livePresetSource(preset) {
  if (!liveIsObject(preset)) return null;
  const type = liveText(preset.sourceType).toLowerCase();
  const status = liveText(preset.status).toLowerCase();
  if (status === "off" || status === "disabled" || status === "none") return null;
  if (!["input", "screen", "image", "color", "timer", "clock"].includes(type)) return null;
  const source = { type: type === "timer" ? "clock" : type };
  if (preset.sourceId !== undefined && preset.sourceId !== null) source.id = liveNumber(preset.sourceId);
  return source;
}

// The format of a store item: its status, or a `format` block that a device event patched in.
function liveItemFormat(item) {
  return liveStoreFormat(item.status) ?? liveStoreFormat(liveIsObject(item.format) ? item.format.status : undefined);
}

function liveStoreInputs(device) {
  const map = new Map();
  for (const [n, item] of liveStoreMap(device?.inputList)) {
    map.set(n, { label: liveText(livePP(item.control).label), format: liveItemFormat(item) });
  }
  return map;
}

// The active physical outputs of the store, in plug order.
function liveStoreOutputs(device, warnings) {
  const pairs = liveOrderedItems(device?.outputList);
  const outputs = [];
  for (const [, item] of pairs) {
    const mapping = livePP(item.mapping);
    const status = livePP(item.status);
    const control = livePP(item.control);
    const canvas = livePP(liveIsObject(item.canvas) ? item.canvas.status : undefined);
    const ref = /^([SsAa])([0-9]+)$/.exec(liveText(canvas.usedInScreenAux).trim());
    const destination = ref ? { type: ref[1].toUpperCase() === "S" ? "screen" : "aux", id: Number(ref[2]) } : null;
    if (!liveIsSet(mapping.isValid) && !liveIsSet(status.isAvailable)) continue;
    const cap = liveNumber(liveIsSet(canvas.capability) ? canvas.capability : status.capability);
    outputs.push({
      label: liveText(control.label),
      format: liveItemFormat(item),
      destination,
      region: liveText(canvas.usedInRegion),
      capacity: cap === 1 || cap === 2 || cap === 4 ? cap : null,
      rotationEnabled: liveTrue(canvas.canRotate) || liveTrue(status.isRotationEnabled),
      rotation: liveIsSet(canvas.rotation) ? liveText(canvas.rotation) : "NONE",
      outputGroup: liveIsSet(canvas.group) ? liveText(canvas.group) : liveIsSet(status.group) ? liveText(status.group) : "1X1",
    });
  }
  if (!outputs.length && pairs.length) {
    warnings.push("The simulator did not mark any physical output mapping as active; physical output formats are unavailable.");
  }
  return outputs;
}

// VPUs by the processor model's name, when the store cannot tell.
function liveModelVpus(system) {
  const t = liveText(system?.type).toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (t.includes("RSALPHA") || t.endsWith("RS1")) return 1;
  if (t.endsWith("RS2") || t.endsWith("RS3")) return 2;
  if (t.endsWith("RS4") || t.endsWith("RS5")) return 3;
  if (t.endsWith("RS6")) return 4;
  return null;
}

// A device count given as an integer in any form, clamped to 0 … 4; null when there is none.
function liveKnownVpuCount(value) {
  if (value === undefined || value === null) return null;
  const n = liveNumber(value);
  return Number.isInteger(n) ? Math.min(4, Math.max(0, n)) : null;
}

function liveHardwareSummary(device, system) {
  const summary = device?.hardwareSummary;
  const type = system?.type;
  if (liveIsSet(summary) && liveIsObject(summary)) {
    const vpuCount = liveKnownVpuCount(summary.vpuCount);
    if (vpuCount !== null) {
      const model = liveIsSet(type) ? liveText(type) : liveIsSet(summary.model) ? liveText(summary.model) : "LivePremier";
      return { model, vpuCount };
    }
  }
  return { model: liveIsSet(type) ? liveText(type) : "LivePremier", vpuCount: liveModelVpus(system) };
}

// A planner format from a store format; anything outside the 8K60 envelope falls back to the
// default format of the fallback capacity, never to a larger class.
function liveFormat(raw, fallbackCap) {
  let w = 0, h = 0, rate = 0;
  if (liveIsObject(raw)) {
    w = Math.round(liveNumber(liveIsSet(raw.width) ? raw.width : raw.w));
    h = Math.round(liveNumber(liveIsSet(raw.height) ? raw.height : raw.h));
    rate = liveRound3(liveNumber(raw.rate));
  }
  if (w >= 128 && w <= 8192 && h >= 128 && h <= 4320 && rate >= 23 && rate <= 240) {
    const preset = FORMATS.find((f) => f.w === w && f.h === h)?.name ?? "custom";
    const candidate = { preset, w, h, rate, customRate: !RATES.includes(rate) };
    if (capOfFmt(candidate) != null) return candidate;
  }
  const c = liveNumber(fallbackCap);
  return fmtOfCap(c === 1 || c === 2 || c === 4 ? c : 1);
}

// ---- requests --------------------------------------------------------------

// Paths are shown without their query: it may carry credentials.
function liveShownPath(path) {
  return String(path).split("?")[0];
}

// One request of a read: {body, readable}. body is the parsed JSON, the raw text when it is not
// JSON (readable false), or null when the answer holds nothing but white space (a 204 has no body at
// all). A status outside 2xx fails. read: { endpoint, signal, asked }; a read that was abandoned
// (its signal aborted) sends nothing more, and asked(path) is told of every request as it is sent and
// returns the request's end, called with true for an answer of the device, its failures included, and
// with false for a refusal or time-out of the host, which is none.
async function liveAnswer(read, path, method) {
  if (read.signal?.aborted) throw new Error("The read was abandoned.");
  const url = new URL(path, read.endpoint).href;
  const settle = read.asked?.(liveShownPath(path)) ?? (() => {});
  let reply;
  try {
    reply = await nativeLiveRequest(url, { method });
  } catch (error) {
    settle(false);
    throw error;
  }
  settle(true);
  const text = await reply.text();
  // A leading byte-order mark is no part of the JSON value.
  const json = text.startsWith("\uFEFF") ? text.slice(1) : text;
  let body = null;
  let readable = true;
  if (!/^[ \t\n\r]*$/.test(json)) {
    try {
      body = JSON.parse(json);
    } catch {
      body = json;
      readable = false;
    }
  }
  if (!reply.ok) {
    let detail;
    if (liveIsObject(body)) detail = liveIsSet(body.error) ? liveText(body.error) : liveText(body.message);
    else detail = liveText(body);
    throw new Error(`LivePremier returned HTTP ${reply.status} for ${liveShownPath(path)}` + (detail ? ` — ${detail}` : ""));
  }
  return { body, readable };
}

// The answer body of one request, read leniently: whatever a 2xx answer holds.
async function liveApi(read, path, method = "GET") {
  return (await liveAnswer(read, path, method)).body;
}

// JSON.parse reads a number beyond a double as ±Infinity; JSON has no literal for it, so any
// infinity met here came from such a number. Walked without recursion: the nesting is the device's.
function liveHoldsInfinity(value) {
  const pending = [value];
  while (pending.length) {
    const v = pending.pop();
    if (typeof v === "number" && !Number.isFinite(v)) return true;
    if (liveIsObject(v)) for (const member of Object.values(v)) pending.push(member);
  }
  return false;
}

// The answer of a TPP list. Its rows may be wrapped in several ways (liveCollection), and an empty
// answer or JSON null is how many device servers write an empty collection: no rows. Any other
// answer that is no array or object is a failure, never a device without rows; so is a number a
// double cannot hold, which would otherwise be read as another value.
async function liveListApi(read, path) {
  const { body, readable } = await liveAnswer(read, path, "GET");
  const shown = liveShownPath(path);
  if (!readable) throw new Error(`LivePremier returned unreadable data for ${shown}`);
  if (body === null) return [];
  if (!liveIsObject(body)) throw new Error(`LivePremier returned no list for ${shown}`);
  if (liveHoldsInfinity(body)) throw new Error(`LivePremier returned a number out of range for ${shown}`);
  return body;
}

// The device store's `device`, from the cache while it is fresh for this endpoint.
async function liveDeviceStore(read) {
  const { endpoint } = read;
  const cached = liveDeviceCache;
  if (liveIsSet(cached.value) && cached.endpoint === endpoint && performance.now() - cached.monoAt < LIVE_DEVICE_CACHE_MS) {
    return cached.value;
  }
  const body = await liveApi(read, "/api/stores/device");
  const device = liveIsObject(body) ? body.device : undefined;
  if (!liveIsObject(device)) throw new Error("The Web RCS device snapshot had an unfamiliar shape.");
  cached.value = device;
  cached.endpoint = endpoint;
  stampLiveDeviceCache();
  return device;
}

const LIVE_SCREEN_PATH = /(?:^|\/)screenList(?:\/items)?\/[^/]*?(\d+)(?:\/|$)/i;
const LIVE_AUX_PATH = /(?:^|\/)(?:auxiliaryList|auxiliaryScreenList)(?:\/items)?\/[^/]*?(\d+)(?:\/|$)/i;
const LIVE_IO_PATH = /(?:^|\/)(?:inputList|outputList)(?:\/|$)/i;

// Which screens and aux screens an incremental read must read afresh.
function liveRefreshScope(refresh, previous) {
  const scope = { full: !previous || refresh?.full === true, screenIds: new Set(), auxIds: new Set() };
  if (scope.full) return scope;
  const paths = Array.isArray(refresh?.paths) ? refresh.paths : [];
  if (!paths.length) {
    scope.full = true;
    return scope;
  }
  for (const p of paths) {
    const path = String(p);
    let m = LIVE_SCREEN_PATH.exec(path);
    if (m) {
      scope.screenIds.add(Number(m[1]));
      continue;
    }
    m = LIVE_AUX_PATH.exec(path);
    if (m) {
      scope.auxIds.add(Number(m[1]));
      continue;
    }
    if (LIVE_IO_PATH.test(path)) continue; // inputs and outputs are read in full every time
    scope.full = true;
    break;
  }
  return scope;
}

// ---- one read --------------------------------------------------------------

// Layers of a screen or aux screen kept from the previous snapshot, or null to read them again.
function liveReusedLayers(scope, list, id, named) {
  if (scope.full || named.has(id) || !Array.isArray(list)) return null;
  const before = list.find((s) => liveIsObject(s) && liveNumber(s.id) === id);
  if (!before) return null;
  return Array.isArray(before.layers) ? clone(before.layers) : [];
}

function liveLayerRows(body) {
  return liveCollection(body).filter((row) => liveNumber(row.capacity) > 0);
}

async function liveReadScreen(read, row, storeScreens) {
  const { scope } = read;
  const id = liveNumber(row.id);
  let layers = liveReusedLayers(scope, read.previous?.screens, id, scope.screenIds);
  if (!layers) {
    const rows = liveLayerRows(await liveListApi(read, `/api/tpp/v1/screens/${id}/layers`));
    layers = await Promise.all(rows.map(async (lr) => {
      const layerId = liveNumber(lr.id);
      const preset = await liveApi(read, `/api/tpp/v1/screens/${id}/layers/${layerId}/presets/${read.target}`);
      return { id: layerId, capacity: liveNumber(lr.capacity), cutFill: liveTrue(lr.canUseMask), source: livePresetSource(preset) };
    }));
  }
  const item = storeScreens.get(id) ?? {};
  const status = livePP(item.status);
  const control = livePP(item.control);
  const storeLayers = new Map();
  for (const [key, layerItem] of liveOrderedItems(item.layerList)) {
    if (key.toUpperCase() === "NATIVE") continue;
    const n = liveTrailingNumber(key);
    if (n !== null) storeLayers.set(n, layerItem);
  }
  // Copied layers are refreshed from the current store too.
  for (const layer of layers) {
    const layerStatus = livePP(storeLayers.get(liveNumber(layer.id))?.status);
    layer.mixing = liveIsSet(layerStatus.isMixerModeEnabled);
    layer.regions = Array.isArray(layerStatus.usedInRegions) ? layerStatus.usedInRegions.map(liveText) : null;
  }
  const outputCount = liveNumber(status.outputCount);
  return {
    id,
    enabled: true,
    label: liveIsSet(row.label) ? liveText(row.label) : liveText(control.label),
    outputCount: liveIsSet(status.outputCount) && outputCount >= 0 ? outputCount : 0,
    regions: Array.isArray(status.regionValidity) ? status.regionValidity.map(liveText) : [],
    layers,
  };
}

async function liveReadAuxScreen(read, row, storeAux) {
  const { scope } = read;
  const id = liveNumber(row.id);
  let layers = liveReusedLayers(scope, read.previous?.auxiliaryScreens, id, scope.auxIds);
  if (!layers) {
    const rows = liveLayerRows(await liveListApi(read, `/api/tpp/v1/auxiliary-screens/${id}/layers`));
    layers = await Promise.all(rows.map(async (lr) => {
      const layerId = liveNumber(lr.id);
      const preset = `/api/tpp/v1/auxiliary-screens/${id}/layers/${layerId}/presets/${read.target}`;
      // Not every firmware serves the source view of an aux preset; the preset itself has it too.
      const answer = await liveApi(read, preset + "/source").catch(() => liveApi(read, preset));
      return { id: layerId, capacity: liveNumber(lr.capacity), source: livePresetSource(answer) };
    }));
  }
  return {
    id,
    enabled: true,
    label: liveIsSet(row.label) ? liveText(row.label) : liveText(livePP(storeAux.get(id)?.control).label),
    layers,
  };
}

const liveById = (a, b) => a.id - b.id;

// signal: optional; once aborted, the read sends no further request. asked: optional, told of every
// request of the read (liveAnswer). The address is read once, so that every request of one read goes
// to the same device.
async function readLivePremierRuntime(target, username, password, refresh, previous, signal, asked) {
  username = username ?? "";
  password = password ?? "";
  const credentials = username !== "" || password !== "";
  if (credentials && (username === "" || password === "")) {
    throw new Error("Enter both username and password, or leave both blank.");
  }
  const endpoint = liveEndpoint();
  const read = { endpoint, target, scope: liveRefreshScope(refresh, previous), previous, signal, asked };
  if (credentials) {
    // The memo holds no password: the session cookie stays valid until the memo is cleared.
    const key = endpoint + "\n" + username;
    if (liveLink.authKey !== key) {
      const query = new URLSearchParams([["identifier", username], ["password", password]]).toString();
      await liveApi(read, "/auth/login?" + query, "POST");
      liveLink.authKey = key;
    }
  }

  // The store read is soft: its failure becomes a warning and the read goes on without it.
  const storeRead = liveDeviceStore(read).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const [store, system, inputsBody, screensBody, auxBody] = await Promise.all([
    storeRead,
    liveApi(read, "/api/tpp/v1/system"),
    liveListApi(read, "/api/tpp/v1/inputs"),
    liveListApi(read, "/api/tpp/v1/screens"),
    liveListApi(read, "/api/tpp/v1/auxiliary-screens"),
  ]);

  // Device events keep patching the cached store; this read works on its own copy.
  const warnings = [];
  const device = store.ok ? clone(store.value) : {};
  if (!store.ok) warnings.push("Physical output enrichment unavailable: " + hostFailureText(store.error));

  const hardware = liveHardwareSummary(device, system);

  const storeInputs = store.ok ? liveStoreInputs(device) : new Map();
  const inputs = liveCollection(inputsBody).map((row) => {
    const id = liveNumber(row.id);
    const fromStore = storeInputs.get(id);
    const capacity = liveNumber(row.capacity);
    return {
      id,
      enabled: row.isEnabled !== false,
      capacity: liveIsSet(row.capacity) && Number.isFinite(capacity) ? Math.max(1, capacity) : 1,
      label: liveIsSet(row.label) ? liveText(row.label) : fromStore?.label ?? "",
      format: fromStore?.format ?? null,
    };
  });

  const storeScreens = liveStoreMap(device.screenList);
  const screenRows = liveCollection(screensBody).filter((row) => row.isEnabled !== false);
  const screens = await Promise.all(screenRows.map((row) => liveReadScreen(read, row, storeScreens)));
  screens.sort(liveById);

  const storeAux = liveStoreMap(liveIsSet(device.auxiliaryList) ? device.auxiliaryList : device.auxiliaryScreenList);
  const auxRows = liveCollection(auxBody).filter((row) => row.isEnabled !== false);
  const auxiliaryScreens = await Promise.all(auxRows.map((row) => liveReadAuxScreen(read, row, storeAux)));
  auxiliaryScreens.sort(liveById);

  const outputs = store.ok ? liveStoreOutputs(device, warnings) : [];

  return { endpoint, target, system, hardware, inputs, outputs, screens, auxiliaryScreens, warnings };
}
