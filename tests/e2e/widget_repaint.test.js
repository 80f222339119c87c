// The widget window's fresh repaint in the real program under a window manager: the host narrows the
// view by a pixel on each side until it has been drawn so, then gives the width back, and answers
// `repaint_widget` only then, so the page knows the picture is whole again. A request made while a
// repaint runs is answered when that repaint ends.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { runUnderXvfb } = require("./run_program");

test("repaint_widget answers once the page has seen its view narrowed and the width is given back, and two requests in one repaint are both answered when it ends", async () => {
  const { code, stdout, stderr } = await runUnderXvfb(process.env.ONDREL_BRIDGE_PROBE, [process.env.ONDREL_WIDGET_REPAINT_PROBE],
    { windowManager: true });
  assert.equal(code, 0, stderr);
  const r = JSON.parse(stdout.trim().replace(/^SMOKE_OK /, ""));
  assert.equal(r.exception, undefined, stdout);
  for (const [name, requests] of [["alone", 1], ["twoInOneTurn", 2]]) {
    const { before, answers, views } = r.rounds[name];
    const seen = `${name}: ${JSON.stringify(r.rounds[name])}`;
    assert.equal(answers.length, requests, seen);
    for (const answer of answers) {
      assert.ok(answer, `every request is answered, ${seen}`);
      assert.equal(answer.error, undefined, seen);
      // Not before the page has seen its view narrowed. The answer travels ahead of the resize that
      // gives the width back, so that one the page sees just after it.
      assert.ok(answer.viewsSeen >= 1, `answered only once the view was narrowed, ${seen}`);
    }
    // One narrowing, then the width back: a request joining a running repaint starts no other.
    assert.deepEqual(views, [{ width: before.width - 2, height: before.height }, before], seen);
  }
});
