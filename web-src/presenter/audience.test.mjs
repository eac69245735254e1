import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAudience, FRAME_EVENT, CTL_EVENT } from './audience.js';

// An audience page with a recording view, a host and images that load only
// when the test says so.
function rig({ fullscreen = false, withWindow = true } = {}) {
  const log = { shown: [], covers: [], hints: [], sent: [], messages: [], titles: [], idle: [], fullSets: [] };
  const pending = new Map();
  const timers = [];
  let clock = 1000;
  let full = fullscreen;
  let frameHandler = null;
  const view = {
    showSlide: (img, w, h) => log.shown.push([img.src, w, h]),
    hideSlide: () => log.shown.push('hidden'),
    showMessage: (kind, zh) => log.messages.push([kind, zh]),
    setCover: (mode) => log.covers.push(mode),
    setTitle: (t) => log.titles.push(t),
    showHint: (text, ms) => log.hints.push([text, ms]),
    setIdle: (v) => log.idle.push(v),
  };
  const host = {
    emit: (name, payload) => { log.sent.push([name, payload]); return Promise.resolve(); },
    listen: async (name, fn) => { assert.equal(name, FRAME_EVENT); frameHandler = fn; return () => {}; },
  };
  if (withWindow) {
    host.isFullscreen = async () => full;
    host.setFullscreen = async (v) => { full = v; log.fullSets.push(v); };
  }
  const audience = createAudience({
    view, host,
    loadImage: (src) => new Promise((resolve) => pending.set(src, () => resolve({ src, naturalWidth: 2560, naturalHeight: 1440 }))),
    size: () => ({ w: 1280, h: 720.4, dpr: 2 }),
    now: () => clock,
    setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout: (id) => { if (timers[id]) timers[id].live = false; },
    console: { warn() {} },
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    audience, log, timers, settle,
    load: async (src) => { pending.get(src)(); await settle(); },
    tick: (ms) => { clock += ms; },
    fireTimers: (ms) => { for (const t of timers) if (t.live && t.ms === ms) { t.live = false; t.fn(); } },
    deliver: (payload) => frameHandler({ event: FRAME_EVENT, payload }),
    get full() { return full; },
  };
}

const ctl = (log) => log.sent.filter(([n]) => n === CTL_EVENT).map(([, p]) => p);

test('announces itself once listening, in device pixels, and answers ping', async () => {
  const r = rig();
  await r.audience.start();
  r.deliver({ type: 'ping' });
  assert.deepEqual(ctl(r.log), [
    { type: 'ready', w: 2560, h: 1441, dpr: 2 },
    { type: 'ready', w: 2560, h: 1441, dpr: 2 },
  ]);
});

test('frames arriving 5, 4, 6 show 5 then 6; an older image loading late is dropped', async () => {
  const r = rig();
  await r.audience.start();
  r.deliver({ type: 'frame', seq: 5, src: 's5', title: 'Talk' });
  await r.load('s5');
  r.deliver({ type: 'frame', seq: 4, src: 's4' });
  r.deliver({ type: 'frame', seq: 6, src: 's6' });
  r.deliver({ type: 'frame', seq: 7, src: 's7' });
  await r.load('s7');
  await r.load('s6');
  assert.equal(r.audience.lastSeq, 7);
  assert.deepEqual(r.log.shown, [['s5', 1280, 720], ['s7', 1280, 720]]);
  assert.deepEqual(r.log.titles, ['Talk']);
});

test('a frame cover applies before its image has loaded', async () => {
  const r = rig();
  await r.audience.start();
  r.deliver({ type: 'frame', seq: 1, src: 's1', cover: 'black' });
  assert.deepEqual(r.log.covers, ['black']);
  assert.deepEqual(r.log.shown, []);
  for (const mode of ['white', 'grey', undefined]) r.deliver({ type: 'cover', mode });
  assert.deepEqual(r.log.covers, ['black', 'white', '', '']);
});

test('end hides the slide, says so in the payload language and lets a new show count from 1', async () => {
  const r = rig();
  await r.audience.start();
  r.deliver({ type: 'frame', seq: 40, src: 'old' });
  r.deliver({ type: 'end', zh: true });
  r.deliver({ type: 'end', zh: false });
  r.deliver('end');
  r.deliver(null);
  assert.deepEqual(r.log.messages, [['ended', true], ['ended', false]]);
  r.deliver({ type: 'frame', seq: 1, src: 'new' });
  await r.load('new');
  await r.load('old');
  assert.deepEqual(r.log.shown, ['hidden', 'hidden', ['new', 1280, 720]]);
});

test('the full-screen tip shows once, and not when already full screen', async () => {
  for (const { fullscreen, withWindow, hints } of [
    { fullscreen: false, withWindow: true, hints: 1 },
    { fullscreen: true, withWindow: true, hints: 0 },
    { fullscreen: false, withWindow: false, hints: 1 },
  ]) {
    const r = rig({ fullscreen, withWindow });
    await r.audience.start();
    r.deliver({ type: 'frame', seq: 1 });
    r.deliver({ type: 'frame', seq: 2 });
    await r.settle();
    assert.equal(r.log.hints.filter(([, ms]) => ms === 5000).length, hints, JSON.stringify({ fullscreen, withWindow }));
  }
});

test('keys: F11 toggles before modifiers count, Escape only leaves, Ctrl combos stay local', async () => {
  const r = rig();
  await r.audience.start();
  const key = (k, mods = {}) => r.audience.onKey({ key: k, ...mods });
  assert.equal(key('Escape'), true);
  await r.settle();
  assert.equal(r.full, false);
  assert.equal(key('F11', { ctrlKey: true }), true);
  await r.settle();
  assert.equal(r.full, true);
  assert.equal(key('Escape'), true);
  await r.settle();
  assert.equal(r.full, false);
  assert.equal(key('n', { ctrlKey: true }), false);
  assert.equal(key('ArrowRight', { shiftKey: true }), true);
  assert.deepEqual(ctl(r.log).filter((p) => p.type === 'key'), [{ type: 'key', key: 'ArrowRight', shift: true }]);
  assert.deepEqual(r.log.fullSets, [true, false]);
});

test('wheel steps need a sum of 20 and 250 ms between them', async () => {
  const r = rig();
  await r.audience.start();
  r.audience.onWheel(10);
  assert.equal(ctl(r.log).length, 1);
  r.audience.onWheel(10);
  for (let i = 0; i < 10; i++) { r.tick(10); r.audience.onWheel(3); }
  const up = rig();
  await up.audience.start();
  up.audience.onWheel(-25);
  assert.deepEqual(ctl(r.log).filter((p) => p.type === 'key'), [{ type: 'key', key: 'PageDown', shift: false }]);
  assert.deepEqual(ctl(up.log).filter((p) => p.type === 'key').map((p) => p.key), ['PageUp']);
});

test('several resizes within the delay send one resize', async () => {
  const r = rig();
  await r.audience.start();
  r.audience.onResize();
  r.audience.onResize();
  r.audience.onResize();
  r.fireTimers(180);
  assert.deepEqual(ctl(r.log).filter((p) => p.type === 'resize'), [{ type: 'resize', w: 2560, h: 1441, dpr: 2 }]);
});

test('without host events nothing is sent and the page keeps waiting', async () => {
  const audience = createAudience({
    view: { setIdle() {} }, host: undefined, loadImage: () => new Promise(() => {}),
    size: () => ({ w: 1, h: 1, dpr: 1 }), now: () => 0, setTimeout: () => 0, clearTimeout() {},
  });
  await audience.start();
  assert.equal(audience.onKey({ key: 'a' }), true);
  await audience.toggleFullscreen();
});
