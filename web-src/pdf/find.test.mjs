import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findOccurrences, findMatches, pageMatches, firstActiveIndex, steppedIndex, findCountText, spanSegments, findTextFromSelection } from './find.js';

test('matches are non-overlapping and follow the case switch', () => {
  const cases = [
    // [text, query, case sensitive, starts]
    ['aaaa', 'aa', false, [0, 2]],
    ['ABC abc', 'abc', false, [0, 4]],
    ['ABC abc', 'abc', true, [4]],
    ['Theorem1.2 holds', 'theorem1.2', false, [0]],
    ['', 'x', false, []],
    ['text', '', false, []],
  ];
  for (const [text, q, cs, want] of cases) assert.deepEqual(findOccurrences(text, q, cs), want, `${text}/${q}`);
  assert.deepEqual(pageMatches(3, 'a b a', 'a', false), [{ page: 3, occIdx: 0 }, { page: 3, occIdx: 1 }]);
});

test('a case-blind match is placed on the original text even where folding changes its length', () => {
  const cases = [
    // [text, query, the matched pieces of the text with their starts]
    ['İstanbul x abc', 'abc', [[11, 'abc']]],
    ['İstanbul x abc', 'x', [[9, 'x']]],
    ['İstanbul', 'i̇stanbul', [[0, 'İstanbul']]],
    ['İİ ab İab', 'ab', [[3, 'ab'], [7, 'ab']]],
    // "i" is only the first half of what "İ" folds to: no match inside a character
    ['İ', 'i', []],
    ['𝐀 Ab ab', 'ab', [[3, 'Ab'], [6, 'ab']]],
    ['ΟΔΟΣ οδος', 'οδος', [[0, 'ΟΔΟΣ'], [5, 'οδος']]],
    ['ﬁle FILE', 'file', [[4, 'FILE']]],
  ];
  for (const [text, q, want] of cases) {
    const got = findMatches(text, q, false).map(({ start, end }) => [start, text.slice(start, end)]);
    assert.deepEqual(got, want, `${text}/${q}`);
    assert.deepEqual(findOccurrences(text, q, false), want.map(([at]) => at), `${text}/${q} starts`);
  }
  // The marks of such a match cover the matched characters of the span.
  assert.deepEqual([...spanSegments(['İstanbul x ', 'abc'], 'abc', false, 0).entries()], [
    [1, [{ start: 0, end: 3, current: true }]],
  ]);
  assert.deepEqual([...spanSegments(['x İSTANBUL'], 'i̇stanbul', false, -1).entries()], [
    [0, [{ start: 2, end: 10, current: false }]],
  ]);
});

test('the first active match is on or after the current page, and steps wrap', () => {
  const on = (...pages) => pages.map((page) => ({ page, occIdx: 0 }));
  assert.equal(firstActiveIndex(on(2, 9), 7), 1);
  assert.equal(firstActiveIndex(on(2, 3), 7), 0);
  assert.equal(firstActiveIndex([], 1), -1);
  assert.equal(steppedIndex(0, -1, 5), 4);
  assert.equal(steppedIndex(4, 1, 5), 0);
  assert.equal(steppedIndex(2, 1, 5), 3);
  assert.equal(findCountText('', on(1), 0), '');
  assert.equal(findCountText('x', on(1, 2), 1), '2 / 2');
  assert.equal(findCountText('x', [], -1), '0 / 0');
});

test('a match across two spans is cut into both, and both pieces are current', () => {
  const segs = spanSegments(['The The', 'orem 1', ' and theorem'], 'theorem', false, 0);
  assert.deepEqual([...segs.entries()], [
    [0, [{ start: 4, end: 7, current: true }]],
    [1, [{ start: 0, end: 4, current: true }]],
    [2, [{ start: 5, end: 12, current: false }]],
  ]);
  assert.equal(spanSegments(['abc'], 'x', false, -1).size, 0);
});

test('the find bar takes a selection of one line of at most 120 characters', () => {
  assert.equal(findTextFromSelection('  word '), 'word');
  assert.equal(findTextFromSelection('x'.repeat(120)), 'x'.repeat(120));
  assert.equal(findTextFromSelection('x'.repeat(121)), null);
  assert.equal(findTextFromSelection('two\nlines'), null);
  assert.equal(findTextFromSelection('   '), null);
});
