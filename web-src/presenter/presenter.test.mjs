// The presenter's frames and control events without a window: a page
// renderer whose drawings finish when the test says, and a host that
// records what is emitted and invoked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPresenter } from './presenter.js';
import { memoryStore } from '../common/index.js';

function rig({ invokeAnswers = {} } = {}) {
  const emitted = [];
  const invoked = [];
  const warnings = [];
  const timers = [];
  const pending = new Map(); // "page@WxH" -> {resolve, reject}
  const renders = [];
  const g = {
    __HOST_DESKTOP__: true,
    __HOST__: {
      event: { emit: (name, payload) => { emitted.push({ name, payload }); return Promise.resolve(); }, listen: () => Promise.resolve(() => {}) },
      core: {
        invoke: (cmd, args) => {
          invoked.push({ cmd, args });
          const a = invokeAnswers[cmd];
          return typeof a === 'function' ? Promise.resolve().then(() => a(args)) : Promise.resolve(a === undefined ? null : a);
        },
      },
    },
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimeout: () => {},
    devicePixelRatio: 1,
  };
  const doc = { createElement: () => ({ toDataURL: () => `data:image/png;base64,${renders.length}` }) };
  const state = { pdfDoc: { id: 'doc' }, numPages: 10, currentPage: 1, path: '/talk.pdf', name: 'talk.pdf', annotations: [] };
  const renderPage = (pdfDoc, page, canvas, w, h) => {
    renders.push(`${page}@${w}x${h}`);
    return new Promise((resolve, reject) => pending.set(`${page}@${w}x${h}`, { resolve, reject }));
  };
  const p = createPresenter({ g, doc, state, els: {}, store: memoryStore(), features: { call: () => undefined } }, { renderPage });
  const originalWarn = console.warn;
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    p, state, emitted, invoked, renders, timers, warnings,
    frames: () => emitted.filter((e) => e.payload.type === 'frame').map((e) => e.payload),
    finish: async (key, ok = true) => {
      const job = pending.get(key);
      assert.ok(job, `no drawing of ${key} waits`);
      pending.delete(key);
      if (ok) job.resolve({ w: 1, h: 1 });
      else job.reject(new Error('broken page'));
      await settle();
      await settle();
    },
    quietly: async (fn) => {
      console.warn = (...args) => warnings.push(args.map(String).join(' '));
      try { await fn(); } finally { console.warn = originalWarn; }
    },
    settle,
  };
}

test('a slow drawing of an older slide never overtakes the newer one', async () => {
  const r = rig();
  r.p.mode.active = true;
  r.p.mode.page = 2;
  r.p.sendAudienceFrame();
  r.p.mode.page = 3;
  r.p.sendAudienceFrame();
  await r.finish('3@1920x1080');
  await r.finish('2@1920x1080');
  assert.deepEqual(r.frames().map((f) => [f.seq, f.page, f.total, f.title]), [[2, 3, 10, 'talk.pdf - Kestrova Audience View']]);
});

test('frames are cached per page and audience size, at most 8, least recently used first out', async () => {
  const r = rig();
  r.p.mode.active = true;
  for (let page = 1; page <= 9; page++) {
    const job = r.p.renderAudienceFrame(page);
    await r.finish(`${page}@1920x1080`);
    await job;
  }
  assert.equal(r.p.mode.frameCache.size, 8);
  assert.ok(!r.p.mode.frameCache.has('1@1920x1080'), 'the oldest went first');
  r.p.renderAudienceFrame(2); // now the most recent
  r.p.renderAudienceFrame(10);
  await r.finish('10@1920x1080');
  assert.ok(r.p.mode.frameCache.has('2@1920x1080') && !r.p.mode.frameCache.has('3@1920x1080'));
  assert.equal(r.renders.filter((k) => k === '2@1920x1080').length, 1, 'served from the cache');
  r.p.onControl({ type: 'resize', w: 100, h: 5000, dpr: 2 });
  r.p.renderAudienceFrame(2);
  assert.equal(r.renders[r.renders.length - 1], '2@320x2400', 'a new size draws anew, held in range');
  r.state.pdfDoc = { id: 'reloaded' };
  r.p.renderAudienceFrame(4);
  assert.equal(r.p.mode.frameCache.size, 1, 'another document empties the cache');
});

test('a failed drawing sends nothing and is tried again next time', async () => {
  const r = rig();
  r.p.mode.active = true;
  r.p.mode.page = 4;
  await r.quietly(async () => {
    r.p.sendAudienceFrame();
    await r.finish('4@1920x1080', false);
  });
  assert.equal(r.frames().length, 0);
  assert.ok(r.warnings.some((w) => w.startsWith('[presenter] frame render failed:')));
  r.p.sendAudienceFrame();
  await r.finish('4@1920x1080');
  assert.deepEqual(r.frames().map((f) => f.page), [4]);
});

test('neighbours are drawn after a frame only while no newer frame started', async () => {
  const r = rig();
  r.p.mode.active = true;
  r.p.mode.page = 5;
  r.p.sendAudienceFrame();
  await r.finish('5@1920x1080');
  const neighbours = r.timers.find((t) => t.ms === 60);
  assert.ok(neighbours);
  neighbours.fn();
  assert.deepEqual(r.renders.slice(-2), ['6@1920x1080', '4@1920x1080']);
  r.p.mode.page = 1;
  r.p.sendAudienceFrame();
  await r.finish('1@1920x1080');
  r.p.mode.page = 10;
  r.p.sendAudienceFrame();
  const stale = r.timers.filter((t) => t.ms === 60)[1];
  const before = r.renders.length;
  stale.fn();
  assert.equal(r.renders.length, before, 'a newer frame had started');
});

test('control events: a stray ready gets "end"; during a show ready and resize set the size and send the slide', async () => {
  const r = rig();
  r.p.onControl({ type: 'ready', w: 1280, h: 720, dpr: 1 });
  assert.deepEqual(r.emitted.map((e) => [e.name, e.payload]), [['vlx-pres-frame', { type: 'end', zh: false }]]);
  assert.deepEqual(r.p.mode.audSize, { w: 1280, h: 720 });
  r.p.mode.active = true;
  r.p.onControl({ type: 'resize', w: 'wide', h: 720 });
  assert.deepEqual(r.p.mode.audSize, { w: 1280, h: 720 }, 'a size that is not a number is ignored');
  assert.equal(r.p.mode.audienceOpen, true);
  await r.finish('1@1280x720');
  assert.equal(r.frames().length, 1);
  r.p.onControl({ type: 'audience-closed' });
  assert.equal(r.p.mode.audienceOpen, false);
  for (const junk of [null, 'ready', 7, { type: 'other' }]) r.p.onControl(junk);
  assert.equal(r.emitted.length, 2);
});

test('capture protection shows what the window system did', async () => {
  const refusing = rig({ invokeAnswers: { set_presenter_capture_protection: () => { throw new Error('not on X11'); } } });
  await refusing.quietly(async () => {
    await refusing.p.setCaptureProtection(true);
  });
  assert.equal(refusing.p.mode.protectedNow, false);
  assert.equal(refusing.p.mode.protectError, 'not on X11');
  assert.ok(refusing.warnings.some((w) => w.startsWith('[presenter] capture protection failed:')));
  const accepting = rig();
  await accepting.p.setCaptureProtection(true);
  assert.equal(accepting.p.mode.protectedNow, true);
  await accepting.p.setCaptureProtection(false);
  assert.equal(accepting.p.mode.protectedNow, false);
  assert.deepEqual(accepting.invoked.map((c) => c.args), [{ enabled: true }, { enabled: false }]);
});
