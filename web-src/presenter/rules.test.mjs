import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readPrefs, notesKey, readNotes, withNote, frameSize, frameKey, fitInto, formatElapsed, elapsedMs, toggledTimer,
  pushDigit, slideTarget, wheelStep, presenterKeyAction, keepsEditingDefault, nextCover, slideAnnotations,
  boxPercents, documentTitle, audienceSize,
} from './rules.js';

test('preferences: wrong types are ignored, numbers held in range', () => {
  const cases = [
    [null, { protect: true, notesFont: 16, sideWidth: 36 }],
    ['text', { protect: true, notesFont: 16, sideWidth: 36 }],
    [[1], { protect: true, notesFont: 16, sideWidth: 36 }],
    [{ protect: false, notesFont: 40, sideWidth: 10 }, { protect: false, notesFont: 34, sideWidth: 22 }],
    [{ protect: 'no', notesFont: '20', sideWidth: 70 }, { protect: true, notesFont: 16, sideWidth: 60 }],
    [{ notesFont: 5, sideWidth: Number.NaN }, { protect: true, notesFont: 11, sideWidth: 36 }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(readPrefs(raw), want, JSON.stringify(raw));
});

test('notes: key by path, name or untitled; blank notes removed, others kept as typed', () => {
  assert.equal(notesKey('/a/talk.pdf', 'talk.pdf'), 'vlx_pres_notes_v1:/a/talk.pdf');
  assert.equal(notesKey('', 'talk.pdf'), 'vlx_pres_notes_v1:talk.pdf');
  assert.equal(notesKey(null, null), 'vlx_pres_notes_v1:untitled');
  assert.deepEqual(readNotes({ 1: 'a', 2: 5, 3: null }), { 1: 'a' });
  assert.deepEqual(readNotes(['x']), {});
  assert.deepEqual(withNote({ 1: 'a', 2: 'b' }, 2, '  \n '), { 1: 'a' });
  assert.deepEqual(withNote({}, 3, '  <b>keep</b>  '), { 3: '  <b>keep</b>  ' });
});

test('audience frame size is held in 320..3840 x 180..2400 and names the cache key', () => {
  const cases = [
    [{ w: 1920.7, h: 1080.2 }, { w: 1920, h: 1080 }],
    [{ w: 10, h: 10 }, { w: 320, h: 180 }],
    [{ w: 9000, h: 9000 }, { w: 3840, h: 2400 }],
    [{}, { w: 320, h: 180 }],
  ];
  for (const [input, want] of cases) assert.deepEqual(frameSize(input), want);
  assert.equal(frameKey(3, { w: 1280, h: 720 }), '3@1280x720');
});

test('fitting a page keeps its shape, at least 1 x 1 and scale 0.05', () => {
  assert.deepEqual(fitInto(612, 792, 1280, 720), { scale: 720 / 792, w: 556, h: 720 });
  assert.deepEqual(fitInto(400, 300, 1600, 1600), { scale: 4, w: 1600, h: 1200 });
  const tiny = fitInto(1000, 1000, 1, 1);
  assert.equal(tiny.scale, 0.05);
  assert.deepEqual([tiny.w, tiny.h], [50, 50]);
});

test('elapsed time text and the Pause/Resume timer', () => {
  const cases = [[0, '00:00'], [59_999, '00:59'], [61_000, '01:01'], [3_599_000, '59:59'], [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01']];
  for (const [ms, text] of cases) assert.equal(formatElapsed(ms), text);
  let timer = { running: true, startedAt: 1000, accumulated: 0 };
  timer = toggledTimer(timer, 6000);
  assert.deepEqual(timer, { running: false, startedAt: 0, accumulated: 5000 });
  assert.equal(elapsedMs(timer, 99_000), 5000);
  timer = toggledTimer(timer, 10_000);
  assert.equal(elapsedMs(timer, 12_000), 7000);
});

test('slide numbers: buffer keeps five digits; targets rounded and held in range', () => {
  assert.equal(['1', '2'].reduce(pushDigit, ''), '12');
  assert.equal(['1', '2', '3', '4', '5', '6'].reduce(pushDigit, ''), '23456');
  const cases = [[12, 20, 12], [99, 20, 20], [0, 20, 1], ['x', 20, 1], [2.6, 20, 3], [5, 0, 1]];
  for (const [n, total, want] of cases) assert.equal(slideTarget(n, total), want, `${n} of ${total}`);
});

test('wheel: small deltas add up to one step, none within 250 ms of the last', () => {
  let w = { sum: 0, lastAt: -Infinity };
  w = wheelStep(w, 10, 0);
  assert.equal(w.step, 0);
  w = wheelStep(w, 10, 10);
  assert.equal(w.step, 1);
  const steps = [];
  for (let i = 1; i <= 10; i++) {
    w = wheelStep(w, 30, 10 + i * 20);
    steps.push(w.step);
  }
  assert.deepEqual(steps.filter(Boolean), [], 'no step within 250 ms');
  w = wheelStep(w, -700, 400);
  assert.equal(w.step, -1, 'the sum so far (300 - 700) decides the direction');
});

test('keys of a show, while typing and otherwise', () => {
  const act = (key, facts) => {
    const a = presenterKeyAction(key, facts);
    return a ? a.action : null;
  };
  const cases = [
    ['PageDown', {}, 'next'], ['PageDown', { typing: true }, 'next'], ['PageUp', { typing: true }, 'prev'],
    ['Escape', {}, 'end'], ['Escape', { typing: true }, 'leaveField'], ['Escape', { fromAudience: true }, 'ignore'],
    ['7', {}, 'digit'], ['7', { typing: true }, null], ['Enter', {}, 'next'], ['Enter', { jumpBuf: '12' }, 'jump'],
    ['Enter', { typing: true }, null], [' ', {}, 'next'], ['Spacebar', {}, 'next'], ['N', {}, 'next'],
    ['ArrowUp', {}, 'prev'], ['Backspace', {}, 'prev'], ['Backspace', { typing: true }, null], ['p', {}, 'prev'],
    ['Home', {}, 'first'], ['End', {}, 'last'], ['.', {}, 'black'], ['B', {}, 'black'], [',', {}, 'white'],
    ['w', {}, 'white'], ['x', {}, null], ['F5', {}, null],
  ];
  for (const [key, facts, want] of cases) assert.equal(act(key, facts), want, `${JSON.stringify(key)} ${JSON.stringify(facts)}`);
  assert.equal(presenterKeyAction('4', {}).digit, '4');
  assert.deepEqual(['c', 'V', 'x', 'a', 'z', 'y', 'p', 's'].map(keepsEditingDefault), [true, true, true, true, true, true, false, false]);
});

test('covers: the same mode lifts, another replaces', () => {
  assert.equal(nextCover('', 'black'), 'black');
  assert.equal(nextCover('black', 'black'), '');
  assert.equal(nextCover('black', 'white'), 'white');
});

test("a slide's annotations keep their numbers in the whole list; boxes from rects, else rect", () => {
  const list = [
    { page: 2, rect: { x: 0.1, y: 0.2, w: 0.3, h: 0.05 }, comment: '  first ' },
    { page: 1, rect: { x: 0, y: 0, w: 1, h: 1 } },
    { page: 2, rects: [{ x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, { x: 0.5, y: 0.6, w: 0.2, h: 0.1 }], rect: { x: 0, y: 0, w: 1, h: 1 },
      quote: 'q'.repeat(200) },
    { page: 2 },
    null,
  ];
  const got = slideAnnotations(list, 2);
  assert.deepEqual(got.map((a) => a.number), [1, 3, 4]);
  assert.equal(got[0].comment, 'first');
  assert.deepEqual(got.map((a) => a.boxes.length), [1, 2, 0]);
  assert.equal(got[1].quote.length, 160);
  assert.deepEqual(boxPercents({ x: 0.1, y: 0.2, w: 0.3333333, h: 0.05 }),
    { left: '10.000%', top: '20.000%', width: '33.333%', height: '5.000%' });
});

test('titles and audience sizes', () => {
  assert.equal(documentTitle('talk.pdf', '/x/y.pdf'), 'talk.pdf');
  assert.equal(documentTitle('', '/x/y.pdf'), 'y.pdf');
  assert.equal(documentTitle(null, null), 'PDF');
  const cases = [
    [{ w: 1280, h: 720, dpr: 1 }, { w: 1280, h: 720 }], [{ w: 0, h: 720 }, null], [{ w: '1280', h: 720 }, null],
    [{ w: Infinity, h: 5 }, null], [null, null], [{}, null],
  ];
  for (const [p, want] of cases) assert.deepEqual(audienceSize(p), want, JSON.stringify(p));
});
