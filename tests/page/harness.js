// Loads the assembled page (the very file the program embeds) into jsdom.
// ONDREL_PAGE names it; ctest sets it to the build tree's web/index.html.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");

const pagePath = process.env.ONDREL_PAGE || path.join(__dirname, "..", "..", "build", "web", "index.html");

// Checked when a test file loads, before any test starts a simulator or a server of its own.
if (!fs.existsSync(pagePath)) {
  throw new Error(`The assembled page ${pagePath} does not exist. Build it first: ` +
    "\"cmake -S . -B build && cmake --build build --target page\" (scripts/test does this), " +
    "or point ONDREL_PAGE at a built index.html.");
}

function pageHtml() {
  return fs.readFileSync(pagePath, "utf8");
}

// host: optional fake of the injected interface object (window.__PLATFORM__).
// Returns { window, document, get(name), warnings } where get() reads a page global by name,
// lexical (const/let) ones included.
function loadPage({ host, beforeParse, url = "ondrel://localhost/index.html", console: sink } = {}) {
  const warnings = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("warn", (...args) => warnings.push(args));
  virtualConsole.on("error", (...args) => warnings.push(args));
  virtualConsole.on("jsdomError", (e) => warnings.push([e.message, e.detail]));
  if (sink) virtualConsole.sendTo(sink);
  const dom = new JSDOM(pageHtml(), {
    url: url.startsWith("ondrel:") ? "https://ondrel.localhost/index.html" : url,
    runScripts: "dangerously",
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      if (host) window.__PLATFORM__ = host;
      if (beforeParse) beforeParse(window);
    },
  });
  const { window } = dom;
  return { dom, window, document: window.document, get: (name) => window.eval(name), warnings };
}

module.exports = { loadPage, pageHtml, pagePath };
