// Host access: the one place the page touches the injected interface object (window.__PLATFORM__).
// Without it (a plain browser, a test page) every call fails with the caller's own sentence.

// Whether the host's command call is present (always, inside the program). Both names mean this one
// check: the device link asks as hasNativeLiveBridge, the page zoom as hasNativeWidgetBridge.
function hasNativeLiveBridge() {
  return typeof window.__PLATFORM__?.invoke === "function";
}
const hasNativeWidgetBridge = hasNativeLiveBridge;

// A command's answer, always as a promise; a host refusal rejects with the host's own text, untouched.
function hostInvoke(command, args, unavailableText) {
  if (!hasNativeLiveBridge()) return Promise.reject(new Error(unavailableText));
  try {
    return Promise.resolve(window.__PLATFORM__.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes to a host event; resolves to the host's unsubscribe function.
async function hostListen(event, handler, unavailableText) {
  const host = window.__PLATFORM__;
  if (typeof host?.listen !== "function") throw new Error(unavailableText);
  return host.listen(event, handler);
}

// The webview's zoom factor; a host without zoom keeps its own.
async function setNativeAppZoom(scale) {
  const webview = window.__PLATFORM__?.webview;
  if (typeof webview?.setZoom !== "function") return;
  await webview.setZoom(scale);
}

// The host's window operations (move and resize drags), or undefined without a host.
function hostWindow() {
  return window.__PLATFORM__?.window;
}

// A failure's text: the page's own errors carry a message, a host refusal is the host's plain
// sentence. The fallback stands in for a failure that says nothing.
function hostFailureText(error, fallback = "") {
  if (error !== null && typeof error === "object" && typeof error.message === "string") return error.message || fallback;
  if (error == null) return fallback;
  return String(error) || fallback;
}
