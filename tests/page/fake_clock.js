// A controllable clock for a page in jsdom: install(window) in loadPage's beforeParse replaces the
// page's timers, Date.now, performance.now and animation frames. Time moves only through advance(),
// which runs due timers in order and lets the page's promise chains settle after each; stepWall()
// steps the wall clock alone, as an adjustment of the system clock does.
"use strict";

const settle = async () => {
  for (let i = 0; i < 4; i++) await new Promise((resolve) => setImmediate(resolve));
};

function fakeClock(start = Date.UTC(2025, 0, 1)) {
  let now = start;
  let wall = 0; // how far the wall clock has been stepped away from the timers' time
  let seq = 0;
  const timers = new Map(); // id → {at, every, fn}
  const frames = new Map(); // id → fn

  function install(window) {
    const add = (fn, ms, every, args) => {
      const id = ++seq;
      const delay = Math.max(0, Number(ms) || 0);
      timers.set(id, { at: now + delay, every: every ? Math.max(1, delay) : null, fn: () => fn(...args) });
      return id;
    };
    window.setTimeout = (fn, ms, ...args) => add(fn, ms, false, args);
    window.setInterval = (fn, ms, ...args) => add(fn, ms, true, args);
    window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
    window.Date.now = () => now + wall;
    window.performance.now = () => now - start;
    window.requestAnimationFrame = (fn) => {
      const id = ++seq;
      frames.set(id, fn);
      return id;
    };
    window.cancelAnimationFrame = (id) => { frames.delete(id); };
  }

  function due(until) {
    let best = null;
    for (const [id, t] of timers) {
      if (t.at <= until && (!best || t.at < best.t.at || (t.at === best.t.at && id < best.id))) best = { id, t };
    }
    return best;
  }

  // Moves time forward by ms, firing every timer that falls due on the way, in time order.
  async function advance(ms = 0) {
    const end = now + ms;
    await settle();
    for (let next = due(end); next; next = due(end)) {
      now = next.t.at;
      if (next.t.every) next.t.at += next.t.every;
      else timers.delete(next.id);
      next.t.fn();
      await settle();
    }
    now = end;
    await settle();
  }

  // Runs the animation frames requested so far.
  async function frame() {
    const due = [...frames.values()];
    frames.clear();
    for (const fn of due) fn(now - start);
    await settle();
  }

  return {
    install,
    advance,
    frame,
    settle,
    get now() { return now; },
    // Date.now() moves by ms at once (back for a negative ms); timers and performance.now() do not.
    stepWall: (ms) => { wall += ms; },
    // Delays (from now) of the armed timers, for checks of what is scheduled.
    armed: () => [...timers.values()].map((t) => t.at - now).sort((a, b) => a - b),
    pendingFrames: () => frames.size,
  };
}

module.exports = { fakeClock, settle };
