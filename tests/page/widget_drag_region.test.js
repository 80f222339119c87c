// The injected interface object's handling of window drag regions, with a fake host channel.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const interfaceScript = fs.readFileSync(path.join(__dirname, "..", "..", "src", "platform", "interface.js"), "utf8");

// The framework refuses moving the window and allows the maximize toggle, as the permissions say.
function framePage(body) {
  const sent = [];
  const taps = []; // called with each message before the host answers it
  const dom = new JSDOM(`<!DOCTYPE html><body>${body}</body>`, {
    runScripts: "dangerously",
    beforeParse(window) {
      window.__platformPost = (text, answer) => {
        const message = JSON.parse(text);
        for (const tap of taps) tap(message);
        sent.push(message.name);
        const reply =
          message.name === "window.startDragging"
            ? { ok: false, error: 'window.startDragging not allowed on window "main"' }
            : { ok: true, value: null };
        Promise.resolve().then(() => answer(JSON.stringify(reply)));
      };
      window.eval(interfaceScript);
    },
  });
  const { window } = dom;
  const press = (el, init = {}) => el.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 1, ...init }));
  return { window, doc: window.document, sent, taps, press };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("a press on a marked block asks to move the window, a double press to toggle maximize", async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    const { doc, sent, press } = framePage('<div id="card" data-platform-drag-region><span id="name">VPU 1</span><button id="b">x</button></div>');
    const card = doc.getElementById("card");
    press(card);
    press(card, { detail: 2 });
    press(card, { button: 2 });
    press(doc.getElementById("name"));  // only the marked element itself counts
    press(doc.getElementById("b"));
    press(doc.body);
    await settle();
    assert.deepEqual(sent, ["window.startDragging", "window.internalToggleMaximize"]);
    await settle();
    assert.deepEqual(unhandled, [], "the refused move is not an error of the page");
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
});

test("the page's own handlers run first and can keep the press from the framework", async () => {
  const { doc, sent, taps, press } = framePage('<section id="shell" data-platform-drag-region><div id="card" data-platform-drag-region></div></section>');
  const order = [];
  doc.getElementById("shell").addEventListener("mousedown", () => order.push("page"));
  doc.addEventListener("mousedown", () => order.push("page, on the document"));
  taps.push(() => order.push("framework"));
  press(doc.getElementById("card"));
  assert.deepEqual(order.slice(0, 2), ["page", "framework"]);

  doc.getElementById("card").addEventListener("mousedown", (e) => e.stopPropagation());
  press(doc.getElementById("card"));
  await settle();
  assert.equal(sent.length, 1);
});
