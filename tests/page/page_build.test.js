"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { pageHtml, loadPage, pagePath } = require("./harness");

test("the assembled page has one nonce-carrying style element and one inline script at the end of the body", () => {
  const html = pageHtml();
  assert.equal(html.match(/<style\b/g).length, 1);
  assert.match(html, /<style nonce="__PLATFORM_STYLE_NONCE__">/);
  assert.equal(html.match(/<script\b/g).length, 1);
  assert.match(html, /<\/script>\s*<\/body>\s*<\/html>\s*$/);
});

test("the page runs without a host and without errors", () => {
  const page = loadPage();
  assert.deepEqual(page.warnings, []);
});

test("the embedded policy hash is the SHA-256 of the inline script's exact text", () => {
  const html = pageHtml();
  const script = html.slice(html.indexOf("<script>") + 8, html.lastIndexOf("</script>"));
  const source = `'sha256-${crypto.createHash("sha256").update(script, "utf8").digest("base64")}'`;
  assert.equal(source.length, 53);
  const table = fs.readFileSync(path.join(path.dirname(pagePath), "..", "generated", "assets_table.cpp"), "utf8");
  assert.ok(table.includes(`{"/index.html", "${source}"}`), "generated table carries the page's hash");
});
