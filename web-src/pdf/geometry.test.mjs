import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampScale, fitWidthScale, pagesInRenderBand, pageAtProbe, jumpPlacement, pageFromField, isPageInRange, dragBox,
  dragStarted, isUsableRegion, fractionOfBox, selectionLineBoxes, selectionRect, screenshotCrop, textInRegion,
  pdfPointFromClient, sourcePointOf, composerPlacement, previewPlacement, menuPlacement, previewMarker, percentBox,
  scrollStep,
} from './geometry.js';

test('zoom is held in 0.45..3.5 and fit-width in 0.5..3', () => {
  const cases = [
    [3.3 * 1.15, 3.5], [0.5 / 1.15, 0.45], [1.25, 1.25], [Number.NaN, 1],
  ];
  for (const [z, want] of cases) assert.equal(clampScale(z), want, String(z));
  const fits = [
    // [viewer width, base width, zoom]
    [631, 595, 1], [100, 595, 0.5], [5000, 595, 3], [300, 595, 280 / 595 < 0.5 ? 0.5 : 280 / 595],
  ];
  for (const [w, base, want] of fits) assert.equal(fitWidthScale(w, base), want, `${w}/${base}`);
});

test('the rendered band and the probe line pick the pages around the view', () => {
  const boxes = [1, 2, 3, 4, 5].map((page) => ({ page, top: 16 + (page - 1) * 1014, height: 1000 }));
  assert.deepEqual(pagesInRenderBand(boxes, 0, 800), [1, 2]);
  assert.deepEqual(pagesInRenderBand(boxes, 2000, 800), [2, 3, 4]);
  const probes = [
    // [scrollTop, viewer height, page]
    [0, 800, 1], [1014, 800, 2], [1014 - 180 + 10, 600, 1], [1014 - 180 + 23, 1000, 2], [99999, 800, null],
  ];
  for (const [top, h, want] of probes) assert.equal(pageAtProbe(boxes, top, h), want, `${top}`);
});

test('a fling is two fast scroll steps in a row; a jump, a wheel or a pause is not', () => {
  const cases = [
    // [name, steps as [ms, scrollTop], flung after the last step]
    ['a jump after a rest', [[0, 0], [1000, 9000]], false],
    ['a jump during a slow scroll', [[0, 0], [16, 20], [32, 5000]], false],
    ['a wheel at 40 px a frame', [[0, 0], [16, 40], [32, 80], [48, 120]], false],
    ['a fling at 16 px/ms', [[0, 0], [16, 260], [32, 520]], true],
    ['a slow machine moving a third of the view per frame', [[0, 0], [150, 260], [300, 520]], true],
    ['a fling that paused', [[0, 0], [16, 260], [32, 520], [400, 780]], false],
    ['back up as fast', [[0, 5000], [16, 4740], [32, 4480]], true],
  ];
  for (const [name, steps, want] of cases) {
    let last = null;
    for (const [at, top] of steps) last = scrollStep(last, at, top, 750);
    assert.equal(last.flung, want, name);
  }
});

test('a jump lands 36 px above its target, which is held inside the page', () => {
  const cases = [
    // [box top, viewport y, viewport height, {offset, scrollTop, flashTop}]
    [1000, null, 1000, { offset: 0, scrollTop: 964, flashTop: 0 }],
    [1000, 300, 1000, { offset: 300, scrollTop: 1264, flashTop: 296 }],
    [1000, -50, 1000, { offset: 0, scrollTop: 964, flashTop: 0 }],
    [1000, 5000, 1000, { offset: 980, scrollTop: 1944, flashTop: 976 }],
    [10, 2, 1000, { offset: 2, scrollTop: 0, flashTop: 0 }],
  ];
  for (const [top, y, h, want] of cases) assert.deepEqual(jumpPlacement(top, y, h), want, `${top} ${y}`);
});

test('the page field takes whole numbers, clamped on Enter and refused on leaving', () => {
  const enter = [['3', 10, 3], ['9999', 10, 10], ['0', 10, 1], [' 4 ', 10, 4], ['word', 10, null], ['2.5', 10, null], ['3', 0, null]];
  for (const [text, n, want] of enter) assert.equal(pageFromField(text, n), want, text);
  const leave = [['0', 10, false], ['11', 10, false], ['word', 10, false], ['10', 10, true], ['1', 10, true]];
  for (const [text, n, want] of leave) assert.equal(isPageInRange(text, n), want, text);
});

test('a drag is a click until it moves more than 4 px, and boxes under 10 px are dropped', () => {
  assert.equal(dragStarted({ x: 0, y: 0 }, { x: 4, y: 0 }), false);
  assert.equal(dragStarted({ x: 0, y: 0 }, { x: 3, y: 3 }), true);
  const box = dragBox({ x: 50, y: 80 }, { x: -20, y: 900 }, 600, 800);
  assert.deepEqual(box, { left: 0, top: 80, width: 50, height: 720 });
  assert.equal(isUsableRegion({ width: 9.9, height: 50 }), false);
  assert.equal(isUsableRegion({ width: 10, height: 10 }), true);
  assert.deepEqual(fractionOfBox({ left: 60, top: 200, width: 300, height: 100 }, 600, 800), { x: 0.1, y: 0.25, w: 0.5, h: 0.125 });
});

test('selection line boxes are clipped, merged per line and kept to 40', () => {
  const page = { left: 100, top: 50, width: 600, height: 800 };
  const rects = [
    { left: 150, top: 100, width: 100, height: 12 }, // line 1, first word
    { left: 255, top: 101, width: 100, height: 12 }, // same line, 5 px gap: merged
    { left: 400, top: 100, width: 50, height: 12 }, // same line, 45 px gap: apart
    { left: 150, top: 120, width: 1, height: 12 }, // sliver
    { left: 650, top: 140, width: 200, height: 12 }, // clipped at the page's right edge
  ];
  assert.deepEqual(selectionLineBoxes(rects, page), [
    { x: 0.08333, y: 0.0625, w: 0.34167, h: 0.01625 },
    { x: 0.5, y: 0.0625, w: 0.08333, h: 0.015 },
    { x: 0.91667, y: 0.1125, w: 0.08333, h: 0.015 },
  ]);
  const sixty = Array.from({ length: 60 }, (_, i) => ({ left: 150, top: 60 + i * 12, width: 300, height: 10 }));
  assert.equal(selectionLineBoxes(sixty, page).length, 40);
  assert.deepEqual(selectionRect({ left: 90, top: 40, width: 1, height: 2000 }, page), { x: 0, y: 0, w: 0.01, h: 1 });
});

test('screenshot crops keep a margin inside the canvas and scale the longer side to 1400', () => {
  const cases = [
    // [W, H, box, crop]
    [3000, 4000, { x: 0, y: 0, w: 1, h: 1 }, { sx: 0, sy: 0, sw: 3000, sh: 4000, outWidth: 1050, outHeight: 1400 }],
    [1000, 1000, { x: 0.2, y: 0.3, w: 0.1, h: 0.05 }, { sx: 185, sy: 288, sw: 130, sh: 74, outWidth: 130, outHeight: 74 }],
    [1000, 1000, { x: 0.99, y: 0.99, w: 0.1, h: 0.1 }, { sx: 975, sy: 978, sw: 25, sh: 22, outWidth: 25, outHeight: 22 }],
  ];
  for (const [W, H, box, want] of cases) assert.deepEqual(screenshotCrop(W, H, box), want);
  assert.equal(screenshotCrop(100, 100, { x: 1, y: 1, w: 0, h: 0 }), null);
});

test('text in a region reads whole spans, cut spans by character, line by line', () => {
  const chars = (left, text, w = 10) => () => [...text].map((c, i) => ({ left: left + i * w, width: w, height: 12, text: c }));
  const spans = [
    { left: 100, top: 100, width: 50, height: 12, text: 'alpha' },
    { left: 160, top: 101, width: 40, height: 12, text: 'beta' },
    { left: 100, top: 130, width: 100, height: 12, text: 'gammadelta', chars: chars(100, 'gammadelta') },
    { left: 100, top: 300, width: 50, height: 12, text: 'outside' },
    { left: 100, top: 160, width: 50, height: 12, text: '   ' },
  ];
  const region = { left: 95, top: 95, width: 60, height: 60 };
  // alpha lies inside; beta is cut: its characters past the right edge drop.
  assert.equal(textInRegion(spans, region), 'alpha\ngammad');
  assert.equal(textInRegion(spans, { left: 95, top: 95, width: 120, height: 20 }), 'alpha beta');
  assert.equal(textInRegion([], region), '');
});

test('points on a page box are points from the page top left, whatever the zoom', () => {
  assert.deepEqual(pdfPointFromClient({ left: 10, top: 20, width: 1224, height: 1584 }, 622, 812, { width: 612, height: 792 }), { x: 306, y: 396 });
  assert.equal(pdfPointFromClient({ left: 0, top: 0, width: 0, height: 10 }, 1, 1, { width: 612, height: 792 }), null);
  const cases = [
    [{ rects: [{ x: 0.1, y: 0.2, w: 0.2, h: 0.02 }], rect: { x: 0, y: 0, w: 1, h: 1 } }, 600, 800, { x: 120, y: 168 }],
    [{ rect: { x: 0.5, y: 0.5, w: 0.5, h: 0.5 } }, 600, 800, { x: 450, y: 600 }],
    [{}, 0, 0, { x: 306, y: 396 }],
  ];
  for (const [draft, w, h, want] of cases) {
    const got = sourcePointOf(draft, w, h);
    assert.ok(Math.abs(got.x - want.x) < 1e-9 && Math.abs(got.y - want.y) < 1e-9, JSON.stringify(got));
  }
});

test('floating cards open next to their anchor and stay in the window', () => {
  assert.deepEqual(composerPlacement({ left: 900, top: 100, bottom: 120 }, 1000, 800), { left: 628, top: 128, width: 360 });
  assert.deepEqual(composerPlacement({ left: 5, top: 600, bottom: 620 }, 300, 800), { left: 12, top: 340, width: 276 });
  assert.deepEqual(composerPlacement(null, 1000, 800), { left: 80, top: 128, width: 360 });
  assert.deepEqual(previewPlacement({ left: 900, top: 100, bottom: 120 }, 1000, 800), { left: 448, top: 128, width: 540 });
  assert.deepEqual(previewPlacement({ left: 30, top: 700, bottom: 720 }, 1000, 800), { left: 12, top: 342, width: 540 });
  assert.deepEqual(menuPlacement(990, 790, 180, 120, 1000, 800), { left: 812, top: 672 });
  assert.deepEqual(menuPlacement(2, 2, 180, 120, 1000, 800), { left: 8, top: 8 });
  assert.deepEqual(previewMarker(null, 300), { shown: false, top: 0, scrollTop: 0 });
  assert.deepEqual(previewMarker(500, 300), { shown: true, top: 274, scrollTop: 248 });
  assert.deepEqual(percentBox({ x: 0.123456, y: 0, w: 0.5, h: 1 }), { left: '12.346%', top: '0%', width: '50%', height: '100%' });
});
