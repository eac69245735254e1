import { test } from 'node:test';
import assert from 'node:assert/strict';
import { visibleRange, treeRows, groupHeadMarkup, OVERSCAN_ROWS } from './file_tree_view.js';

test('only the rows in view and a margin are drawn', () => {
  const cases = [
    [10000, 0, 480, [0, 20 + OVERSCAN_ROWS]],
    [10000, 24 * 500, 480, [500 - OVERSCAN_ROWS, 520 + OVERSCAN_ROWS]],
    [10000, 24 * 9990, 480, [9990 - OVERSCAN_ROWS, 10000]],
    [5, 0, 480, [0, 5]],
    [100, -200, 480, [0, 20 + OVERSCAN_ROWS]],
    [100, 0, 0, [0, OVERSCAN_ROWS]],
    [0, 0, 480, [0, 0]],
  ];
  for (const [count, top, height, want] of cases) assert.deepEqual(visibleRange(count, top, height), want, `${count} ${top}`);
});

test('groups list a head row before their rows; any slice of the list is drawn', () => {
  const index = (n) => ({ count: n, rows: (s, e) => Array.from({ length: e - s }, (_, k) => ({ n: s + k })) });
  const a = { key: 'a', title: 'A' };
  const b = { key: 'b', title: 'B' };
  const tree = treeRows([{ group: a, index: index(3) }, { group: b, index: index(0) }, { group: { key: 'c' }, index: index(2) }]);
  assert.equal(tree.count, 8);
  const show = (items) => items.map((f) => `${f.i}:${f.group.key}${f.row ? f.row.n : ''}`);
  assert.deepEqual(show(tree.slice(0, 8)), ['0:a', '1:a0', '2:a1', '3:a2', '4:b', '5:c', '6:c0', '7:c1']);
  assert.deepEqual(show(tree.slice(2, 6)), ['2:a1', '3:a2', '4:b', '5:c']);
  assert.deepEqual(show(tree.slice(7, 20)), ['7:c1']);
  const html = groupHeadMarkup({ title: '<img src=x>', fullTitle: '"/w"', showNewButton: false, closeFolder: false }, 0);
  assert.ok(!html.includes('<img'), html);
  assert.ok(html.includes('&lt;img src=x&gt;') && html.includes('&quot;/w&quot;'), html);
});
