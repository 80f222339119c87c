// The page-side interface object, injected at document start before any page script runs.
(() => {
  "use strict";
  if (window.__PLATFORM__) return;
  // The backend's post function: message text in, answer text to the callback. It is taken away from
  // the page's own scripts, which reach the host only through this object.
  const post = window.__platformPost;
  if (typeof post !== "function") return;
  delete window.__platformPost;

  // Every answer arrives as {ok, value} or {ok: false, error}; a refusal rejects with the host's plain text.
  function send(kind, name, args) {
    return new Promise((resolve) => post(JSON.stringify({ kind, name, args: args ?? {} }), resolve)).then((text) => {
      const reply = typeof text === "string" ? JSON.parse(text) : text;
      if (reply && reply.ok) return reply.value;
      throw reply && "error" in reply ? reply.error : "no answer from the host";
    });
  }
  const framework = (name, args) => send("framework", name, args);

  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextListener = 1;

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    await framework("event.listen", { event: String(event) });
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return async () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
      await framework("event.unlisten", { event: String(event) });
    };
  }

  // Called by the host with each event; a failing handler must not stop the others.
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const api = {
    invoke: (command, args = {}) => send("command", String(command), args),
    listen,
    webview: Object.freeze({
      setZoom: (scale) => framework("webview.setZoom", { scale }),
    }),
    window: Object.freeze({
      startResizeDragging: (direction) => framework("window.startResizeDragging", { direction }),
      startDragging: () => framework("window.startDragging", {}),
      toggleMaximize: () => framework("window.internalToggleMaximize", {}),
      setSize: (width, height) => framework("window.setSize", { width, height }),
      isMaximized: () => framework("window.isMaximized", {}),
      innerSize: () => framework("window.innerSize", {}),
      scaleFactor: () => framework("window.scaleFactor", {}),
    }),
  };
  // Window drag regions: a left press whose target is itself marked asks to move the window, a double
  // press asks to toggle its maximized state. The listener sits on the document in the bubbling phase,
  // so the page's own handlers run first and can stop the press; the permission table decides the rest.
  const DRAG_REGION = "data-platform-drag-region";
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_REGION)) return;
    const request = e.detail === 2 ? api.window.toggleMaximize() : api.window.startDragging();
    request.catch(() => {});
  });

  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.defineProperty(window, "__PLATFORM__", { value: Object.freeze(api), enumerable: false });
})();
