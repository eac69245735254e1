import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pdfKey, freshTab, registerTab, capturedTab, storedTabsValue, restoredTabs, storedDrawerFlag, openCountText, tabSecondLine,
  tabAfterClosing,
} from './tabs.js';
import { cachePut, cacheTake, MAX_CACHED_BYTES } from './bytes_cache.js';
import { pushedHistory, historyStep, historyButtons } from './history.js';
import { resolveDestination, destinationKey, previewTitle } from './destinations.js';

test('tabs are keyed by the exact path: letter case makes another file', () => {
  assert.equal(pdfKey('  /d/A.pdf '), '/d/A.pdf');
  let { tabs, id } = registerTab([], { path: '/d/A.pdf', name: 'A.pdf', numPages: 3 }, { scale: 1.5, fitWidth: false });
  assert.deepEqual([id, tabs[0].scale, tabs[0].fitWidth, tabs[0].numPages], ['/d/A.pdf', 1.5, false, 3]);
  ({ tabs } = registerTab(tabs, { path: '/d/a.pdf' }, {}));
  assert.equal(tabs.length, 2);
  ({ tabs } = registerTab(tabs, { path: '/d/A.pdf ', name: '', numPages: 0, mtime: 9 }, {}));
  assert.deepEqual([tabs.length, tabs[0].name, tabs[0].numPages, tabs[0].mtime], [2, 'A.pdf', 3, 9]);
});

test('the last 12 tabs are stored and restored as fresh tabs', () => {
  const tabs = Array.from({ length: 14 }, (_, i) => freshTab(`/d/f${i}.pdf`));
  const stored = storedTabsValue(tabs, '/d/f3.pdf');
  assert.equal(stored.tabs.length, 12);
  assert.deepEqual(stored.tabs[0], { path: '/d/f2.pdf', name: 'f2.pdf' });
  const restored = restoredTabs([freshTab('/d/f2.pdf')], JSON.parse(JSON.stringify(stored)), { scale: 2 });
  assert.equal(restored.length, 12);
  assert.deepEqual([restored[1].path, restored[1].scale, restored[1].fitWidth, restored[1].numPages], ['/d/f3.pdf', 2, true, 0]);
  for (const broken of [null, 'x', { tabs: 'x' }, { tabs: [null, { path: 3 }, { path: '  ' }] }]) assert.equal(restoredTabs([], broken, {}).length, 0);
  assert.equal(storedDrawerFlag('1', false), true);
  assert.equal(storedDrawerFlag('0', true), false);
  assert.equal(storedDrawerFlag('yes', false), false);
});

test('drawer rows: page when known, parent folder, else Click to load', () => {
  assert.equal(openCountText(1), '1 PDF open');
  assert.equal(openCountText(3), '3 PDFs open');
  assert.equal(tabSecondLine({ numPages: 9, currentPage: 4, path: '/a/b.pdf' }), 'p. 4 / 9');
  assert.equal(tabSecondLine({ numPages: 0, path: '/home/me/papers/b.pdf' }), 'papers');
  assert.equal(tabSecondLine({ numPages: 0, path: 'b.pdf' }), 'Click to load');
  const t = (id) => ({ id });
  assert.equal(tabAfterClosing([t('a'), t('b'), t('c')], 'b').id, 'a');
  assert.equal(tabAfterClosing([t('a'), t('b')], 'a').id, 'b');
  assert.equal(tabAfterClosing([t('a')], 'a'), null);
  const view = { path: '/x.pdf', name: '', numPages: 0, currentPage: 0, scrollTop: 5, scrollLeft: 1, scale: 2, fitWidth: 0, backStack: [{ page: 1 }], forwardStack: [], mtime: 0 };
  const captured = capturedTab({ ...freshTab('/x.pdf'), numPages: 4, mtime: 7 }, view);
  assert.deepEqual([captured.numPages, captured.currentPage, captured.scrollTop, captured.fitWidth, captured.mtime], [4, 1, 5, false, 7]);
  assert.notEqual(captured.backStack[0], view.backStack[0]);
});

test('the bytes cache keeps 6 documents of at most 25 MiB and hands out copies', () => {
  const cache = new Map();
  const read = (n) => ({ bytes: new Uint8Array(n), totalSize: n, mtime: 1, name: 'x' });
  for (let i = 1; i <= 7; i++) cachePut(cache, `/f${i}.pdf`, read(i));
  assert.deepEqual([...cache.keys()], ['/f2.pdf', '/f3.pdf', '/f4.pdf', '/f5.pdf', '/f6.pdf', '/f7.pdf']);
  assert.equal(cachePut(cache, '/big.pdf', { bytes: { length: MAX_CACHED_BYTES + 1 } }), false);
  assert.equal(cachePut(cache, '', read(1)), false);
  const got = cacheTake(cache, '/f3.pdf');
  assert.equal(got.bytes.length, 3);
  assert.notEqual(got.bytes, cache.get('/f3.pdf').bytes);
  assert.equal([...cache.keys()].pop(), '/f3.pdf');
  assert.equal(cacheTake(cache, '/none.pdf'), null);
});

test('history merges near entries, keeps 60, and a new jump empties forward', () => {
  let s = { backStack: [], forwardStack: [{ page: 9, scrollTop: 0, scrollLeft: 0 }] };
  s = pushedHistory(s, { page: 1, scrollTop: 100, scrollLeft: 0 });
  s = pushedHistory(s, { page: 1, scrollTop: 116, scrollLeft: 0 });
  assert.deepEqual([s.backStack.length, s.forwardStack.length], [1, 0]);
  for (let i = 0; i < 70; i++) s = pushedHistory(s, { page: i, scrollTop: 1000 + i * 100, scrollLeft: 0 });
  assert.equal(s.backStack.length, 60);
  assert.equal(s.backStack[0].page, 10);
  const back = historyStep(s, { page: 99, scrollTop: 5, scrollLeft: 0 }, -1);
  assert.equal(back.entry.page, 69);
  assert.deepEqual(back.stacks.forwardStack, [{ page: 99, scrollTop: 5, scrollLeft: 0 }]);
  assert.equal(historyStep({ backStack: [], forwardStack: [] }, {}, 1), null);
  const b = historyButtons(back.stacks);
  assert.deepEqual([b.shown, b.backDisabled, b.forwardDisabled, b.backTitle[0], b.forwardTitle[0]],
    [true, false, false, 'Jump Back to p. 68 (Alt+Left)', 'Jump Forward to p. 99 (Alt+Right)']);
  assert.equal(historyButtons({ backStack: [], forwardStack: [] }).shown, false);
});

test('destinations resolve to a page and a height by their fit type', async () => {
  const named = { 'eq:1': [{ num: 5, gen: 0 }, { name: 'XYZ' }, 72, 640, null], far: [7, { name: 'Fit' }], empty: [] };
  const lib = { numPages: 4, lookupNamed: async (n) => named[n] || null, pageIndexOf: async (ref) => (ref.num === 5 ? 2 : -1) };
  const cases = [
    ['eq:1', { pageNum: 3, pdfY: 640, label: 'eq:1' }],
    [[1, { name: 'FitH' }, 500], { pageNum: 2, pdfY: 500, label: 'p. 2' }],
    [[0, { name: 'FitR' }, 10, 20, 300, 400], { pageNum: 1, pdfY: 400, label: 'p. 1' }],
    [[0, { name: 'Fit' }], { pageNum: 1, pdfY: null, label: 'p. 1' }],
    [[0, { name: 'XYZ' }, 0, null, 0], { pageNum: 1, pdfY: null, label: 'p. 1' }],
    ['far', null], ['empty', null], ['missing', null], [[4, { name: 'Fit' }], null], [[{ num: 6 }, { name: 'Fit' }], null], [null, null],
  ];
  for (const [dest, want] of cases) assert.deepEqual(await resolveDestination(dest, lib), want, JSON.stringify(dest));
  assert.equal(destinationKey('x'), 's:x');
  assert.equal(destinationKey([1, { name: 'Fit' }]), 'a:[1,{"name":"Fit"}]');
  assert.equal(previewTitle({ pageNum: 3, label: 'eq:1' }), 'p. 3  ·  eq:1');
  assert.equal(previewTitle({ pageNum: 3, label: 'p. 3' }), 'Page 3');
});
