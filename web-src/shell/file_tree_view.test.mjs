import { test } from 'node:test';
import assert from 'node:assert/strict';
import { visibleRange, flattenGroups, groupHeadMarkup, OVERSCAN_ROWS } from './file_tree_view.js';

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

test('groups flatten to a head row before their rows, and heads are escaped', () => {
  const a = { key: 'a', title: 'A' };
  const b = { key: 'b', title: 'B' };
  const flat = flattenGroups([{ group: a, rows: [{ n: 1 }, { n: 2 }] }, { group: b, rows: [] }]);
  assert.deepEqual(flat.map((f) => [f.group.key, f.groupIndex, f.row && f.row.n]), [['a', 0, null], ['a', 0, 1], ['a', 0, 2], ['b', 1, null]]);
  const html = groupHeadMarkup({ title: '<img src=x>', fullTitle: '"/w"', showNewButton: false, closeFolder: false }, 0);
  assert.ok(!html.includes('<img'), html);
  assert.ok(html.includes('&lt;img src=x&gt;') && html.includes('&quot;/w&quot;'), html);
});
