import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  currentPdfView, pointerOnPage, createViewPublisher, peerPdfView, laserPlacements, followAfterPresence,
  followScrollTarget, toggleFollow, peerChips, followBarModel,
} from './presence.js';

const NOW = 1_700_000_000_000;
const user = (name, color = '#c63636') => ({ name, color });
const pointerState = (name, pPage, px, py, ts) => ({ user: user(name), pdfView: { page: pPage, offsetY: 0, pPage, px, py, ts } });

test('the own view: offset inside the page, and the pointer only while it is fresh', () => {
  const layout = { page: 3, scrollTop: 1250, pageTop: 1000, pageHeight: 800 };
  const pointer = { pPage: 3, px: 0.25, py: 0.5, ts: NOW - 1000 };
  assert.deepEqual(currentPdfView(layout, pointer, NOW), { page: 3, offsetY: 0.3125, pPage: 3, px: 0.25, py: 0.5, ts: NOW });
  const cases = [
    [{ ...layout, scrollTop: 900 }, 0], [{ ...layout, scrollTop: 5000 }, 1], [{ ...layout, pageHeight: 0 }, 0],
    [{ ...layout, scrollTop: 1000 + 800 / 3 }, 0.3333], [{ page: 0 }, 0],
  ];
  for (const [l, offsetY] of cases) assert.equal(currentPdfView(l, null, NOW).offsetY, offsetY, JSON.stringify(l));
  assert.equal(currentPdfView({ page: 0 }, null, NOW).page, 1);
  const stale = currentPdfView(layout, { ...pointer, ts: NOW - 3500 }, NOW);
  assert.deepEqual([stale.pPage, stale.px, stale.py], [null, null, null]);
});

test('the pointer over a page shell is held in the page box', () => {
  const box = { left: 100, top: 50, width: 400, height: 200 };
  assert.deepEqual(pointerOnPage('2', 200, 100, box, NOW), { pPage: 2, px: 0.25, py: 0.25, ts: NOW });
  assert.deepEqual(pointerOnPage(2, 0, 900, box, NOW), { pPage: 2, px: 0, py: 1, ts: NOW });
  assert.equal(pointerOnPage(undefined, 200, 100, box, NOW), null);
  assert.equal(pointerOnPage(2, 200, 100, { ...box, width: 0 }, NOW), null);
});

function publisherRig({ inRoom = true } = {}) {
  const timers = [];
  let clock = NOW;
  const published = [];
  let layout = { page: 1, scrollTop: 0, pageTop: 0, pageHeight: 1000 };
  const pub = createViewPublisher({
    setTimeout: (fn, ms) => { timers.push({ fn, due: clock + ms, live: true }); return timers.length - 1; },
    clearTimeout: (id) => { if (timers[id]) timers[id].live = false; },
    now: () => clock,
    inRoom: () => inRoom,
    readLayout: () => layout,
    publish: (view) => published.push(view),
  });
  return {
    pub, published,
    scrollTo: (y) => { layout = { ...layout, scrollTop: y }; },
    advance(ms) {
      clock += ms;
      for (const t of timers) if (t.live && t.due <= clock) { t.live = false; t.fn(); }
    },
  };
}

test('a stream of scrolls publishes at most once per 65 ms, with the latest view', () => {
  const r = publisherRig();
  for (const y of [10, 20, 30]) { r.scrollTo(y); r.pub.onScroll(); }
  assert.equal(r.published.length, 0);
  r.advance(65);
  assert.deepEqual(r.published.map((v) => v.offsetY), [0.03]);
  r.pub.state.applyingFollow = true;
  r.pub.onScroll();
  r.advance(65);
  assert.equal(r.published.length, 1, 'a follow scroll is not the own view');
  const outside = publisherRig({ inRoom: false });
  outside.pub.broadcastPdfView(true);
  assert.equal(outside.published.length, 0);
});

test('a resting pointer is dropped after 3 s, a leaving one at once', () => {
  const r = publisherRig();
  r.pub.onPointerMove({ pPage: 1, px: 0.5, py: 0.5, ts: NOW });
  r.advance(65);
  assert.equal(r.published.at(-1).px, 0.5);
  r.advance(3000);
  assert.equal(r.pub.state.lastPointer, null);
  assert.equal(r.published.at(-1).px, null);
  r.pub.onPointerMove({ pPage: 1, px: 0.1, py: 0.1, ts: NOW + 3065 });
  r.pub.onPointerLeave();
  assert.equal(r.published.at(-1).px, null);
  const count = r.published.length;
  r.pub.onPointerLeave();
  r.advance(4000);
  assert.equal(r.published.length, count, 'the cancelled timers publish nothing');
});

test('peer views from the room are held in their ranges', () => {
  const cases = [
    [{ pdfView: { page: 2, offsetY: 0.5, pPage: 2, px: 0.1, py: 0.2, ts: 5 } }, { page: 2, offsetY: 0.5, pPage: 2, px: 0.1, py: 0.2, ts: 5 }],
    [{ pdfView: { page: -4, offsetY: 9, pPage: 2, px: 3, py: -1, ts: 5 } }, { page: 1, offsetY: 1, pPage: 2, px: 1, py: 0, ts: 5 }],
    [{ pdfView: { page: '2', offsetY: 'x', pPage: 1.5, px: 0.1, py: 0.2, ts: 'now' } }, { page: 1, offsetY: 0, pPage: null, px: null, py: null, ts: null }],
    [{ pdfView: { page: 1, pPage: 1, px: null, py: 0.2, ts: 5 } }, { page: 1, offsetY: 0, pPage: null, px: null, py: null, ts: 5 }],
    [{ pdfView: 'x' }, null], [{}, null], [null, null],
  ];
  for (const [state, want] of cases) assert.deepEqual(peerPdfView(state), want, JSON.stringify(state));
});

test('laser dots: other peers only, fresh, pointing at a rendered page, with checked names and colours', () => {
  const states = new Map([
    [1, pointerState('Me', 1, 0.5, 0.5, NOW)],
    [2, pointerState('Ada', 2, 0.12345, 0.5, NOW - 100)],
    [3, pointerState('Old', 2, 0.5, 0.5, NOW - 6000)],
    [4, pointerState('Far', 9, 0.5, 0.5, NOW)],
    [5, { pdfView: { page: 2, pPage: 2, px: 0.5, py: 0.5, ts: NOW } }],
    [6, { user: { name: '', color: 'red;x' }, pdfView: { page: 2, pPage: 2, px: 1, py: 0, ts: NOW } }],
    [7, { user: user('Still'), pdfView: { page: 2, offsetY: 0, pPage: null, px: null, py: null, ts: NOW } }],
  ]);
  assert.deepEqual(laserPlacements(states, 1, NOW, (p) => p <= 3), [
    { cid: 2, page: 2, left: 12.35, top: 50, name: 'Ada', color: '#c63636' },
    { cid: 6, page: 2, left: 100, top: 0, name: 'Peer', color: '#4b86ff' },
  ]);
});

test('following: a peer who leaves stops it; the scroll moves only when 3 px or more away', () => {
  const states = new Map([[1, { user: user('Me') }], [2, pointerState('Ada', 4, 0.5, 0.5, NOW)]]);
  assert.deepEqual(followAfterPresence(2, states).followId, 2);
  assert.equal(followAfterPresence(2, states).view.page, 4);
  assert.deepEqual(followAfterPresence(3, states), { followId: null, view: null });
  assert.deepEqual(followAfterPresence(null, states), { followId: null, view: null });
  const shell = { top: 2000, height: 1000 };
  const cases = [[{ offsetY: 0.25 }, 0, 2250], [{ offsetY: 0.25 }, 2248, null], [{ offsetY: 0.25 }, 2247, 2250],
    [{ offsetY: NaN }, 0, 2000], [{ offsetY: 7 }, 0, 3000]];
  for (const [view, scrollTop, want] of cases) assert.equal(followScrollTarget(view, shell, scrollTop), want);
  assert.equal(followScrollTarget({ offsetY: 0 }, null, 0), null);
  assert.equal(followScrollTarget({ offsetY: 0 }, { top: -50, height: 10 }, 20), 0);
  assert.equal(toggleFollow(2, 2), null);
  assert.equal(toggleFollow(null, 2), 2);
  assert.equal(toggleFollow(3, 2), 2);
});

test('peer chips and the follow bar', () => {
  const states = new Map([
    [1, { user: user('Me', '#24588a') }], [2, { user: user('Ada') }], [3, { user: { name: 'x'.repeat(80) } }], [4, {}],
  ]);
  assert.deepEqual(peerChips(states, 1, 2).map((c) => [c.cid, c.label, c.color, c.clickable, c.following]), [
    [1, 'Me (you)', '#24588a', false, false],
    [2, 'Ada · following', '#c63636', true, true],
    [3, 'x'.repeat(60), '#24588a', true, false],
  ]);
  assert.equal(peerChips(states, 1, null, true)[1].title, '点击跟随或取消跟随此成员视角');

  const cases = [
    { name: 'two others', states, follow: null, zh: false, want: { visible: true, following: false, followId: null, target: 2, color: '#c63636', text: 'Follow peer (2)' } },
    { name: 'one other', states: new Map([[1, { user: user('Me') }], [2, { user: user('Ada') }]]), follow: null, zh: true,
      want: { visible: true, following: false, followId: null, target: 2, color: '#c63636', text: '跟随 Ada 视角' } },
    { name: 'following', states, follow: 3, zh: false, want: { visible: true, following: true, followId: 3, text: `Following ${'x'.repeat(60)}`, stopLabel: 'Stop' } },
    { name: 'followed peer gone', states: new Map([[1, { user: user('Me') }], [2, { user: { color: '#000000' } }]]), follow: 9, zh: true,
      want: { visible: true, following: false, followId: null, target: 2, color: '#000000', text: '跟随 协作者 视角' } },
    { name: 'alone', states: new Map([[1, { user: user('Me') }], [5, {}]]), follow: 5, zh: false, want: { visible: false, followId: null } },
  ];
  for (const c of cases) assert.deepEqual(followBarModel(c.states, 1, c.follow, c.zh), c.want, c.name);
});
