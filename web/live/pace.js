// How fast the device answers the reads, and the one bound that every rule about a device that does
// not answer is measured against: giving a pass up as stuck, showing the device as not answering and
// asking it afresh while it is shown so (docs/ARCHITECTURE.md, section 4).

// The bound is twice the device's pace, at least LIVE_READ_SILENCE_MS and at most
// LIVE_READ_BOUND_MAX_MS: a device that takes longer than that for one request is taken as not
// answering it.
const LIVE_READ_SILENCE_MS = 12000;
const LIVE_READ_BOUND_MAX_MS = 30000;
// A slow answer counts for the pace until the device has answered for this long since.
const LIVE_PACE_MEMORY_MS = 60000;

// The requests of the session's reads that wait for the device, oldest first: {path, sentAt, pass}.
// A request stops waiting when the device answers it, when the host gives it up (a refusal or a
// time-out is no answer of the device), when a read ends (a read that ends has had everything it
// asked answered), and when the device answers a path that it had left unanswered past the bound:
// it answers again, and what else waited that long was lost while it did not. Answers for other
// paths meanwhile leave them waiting: one request that never ends is a device that does not answer.
const liveWaitingRequests = new Set();
// Raised whenever the pace is reset, so that the answers of a device left behind count no more.
let livePaceEpoch = 0;
// The slowest recent answers, newest last, each slower than every one after it: {at, ms}. The first
// is the pace. An answer older than LIVE_PACE_MEMORY_MS before the newest is forgotten, so a slow
// spell is forgotten once the device has been quick for a while, but not while it says nothing.
const liveSlowAnswers = [];

function resetLivePace() {
  liveWaitingRequests.clear();
  liveSlowAnswers.length = 0;
  livePaceEpoch += 1;
}

// How long the device has recently taken, at most, to answer one request; 0 before any answer.
function livePaceMs() {
  return liveSlowAnswers.length ? liveSlowAnswers[0].ms : 0;
}

function liveReadBound() {
  return Math.min(LIVE_READ_BOUND_MAX_MS, Math.max(LIVE_READ_SILENCE_MS, 2 * livePaceMs()));
}

// Registers a request of pass as sent now. Returns its end: settle(true) when the device answered it,
// settle(false) when the host gave it up; settle returns whether the answer counts as the device
// answering: only while no other request has gone unanswered past the bound. Every answer counts
// for the pace, a request given up or no longer waiting included.
function liveRequestSent(path, pass) {
  const request = { path, sentAt: performance.now(), pass };
  const epoch = livePaceEpoch;
  liveWaitingRequests.add(request);
  return (answered) => {
    liveWaitingRequests.delete(request);
    if (!answered || epoch !== livePaceEpoch) return false;
    const at = performance.now();
    const bound = liveReadBound();
    const late = (r) => at - r.sentAt >= bound;
    if (late(request) || [...liveWaitingRequests].some((r) => r.path === path && late(r))) {
      for (const other of liveWaitingRequests) if (late(other)) liveWaitingRequests.delete(other);
    }
    noteLiveAnswer(at, at - request.sentAt);
    return !liveReadsOverdue();
  };
}

function noteLiveAnswer(at, ms) {
  while (liveSlowAnswers.length && liveSlowAnswers.at(-1).ms <= ms) liveSlowAnswers.pop();
  liveSlowAnswers.push({ at, ms });
  while (liveSlowAnswers[0].at < at - LIVE_PACE_MEMORY_MS) liveSlowAnswers.shift();
}

// The oldest request that still waits, of pass when one is given; null when none does.
function liveOldestWaiting(pass = null) {
  for (const request of liveWaitingRequests) {
    if (pass === null || request.pass === pass) return request;
  }
  return null;
}

// Whether a request (of pass, when given) has waited on the device for ms or longer.
function liveWaitedLonger(ms, pass = null) {
  const oldest = liveOldestWaiting(pass);
  return oldest !== null && performance.now() - oldest.sentAt >= ms;
}

function liveReadsOverdue() {
  return liveWaitedLonger(liveReadBound());
}

// A read ended: what it and the reads before it asked no longer waits.
function liveReadEnded() {
  liveWaitingRequests.clear();
}
