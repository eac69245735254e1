import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  layoutFromStored, forcedVisibility, rowPlan, viewModeOf, dividerDragWeights, movedPane, pillDropTarget,
  resolveMode, storedMode, defaultLayout,
} from './layout.js';

test('a stored layout keeps what is valid and fills in the rest', () => {
  const cases = [
    { stored: null, want: defaultLayout() },
    { stored: 'text', want: defaultLayout() },
    { stored: { order: ['pdf'] }, want: { ...defaultLayout(), order: ['pdf', 'ai', 'code'] } },
    { stored: { order: ['code', 'x', 'code', 'ai'] }, want: { ...defaultLayout(), order: ['code', 'ai', 'pdf'] } },
    { stored: { weights: { ai: 0.05, code: 0.9, pdf: 0.1 } }, want: { ...defaultLayout(), weights: { ai: 0.27, code: 0.36, pdf: 0.1 } } },
    { stored: { weights: { ai: '0.5', code: NaN } }, want: defaultLayout() },
    { stored: { visible: { ai: false, code: 'no' } }, want: { ...defaultLayout(), visible: { ai: false, code: true, pdf: true } } },
    { stored: { visible: { ai: false, code: false, pdf: false } }, want: { ...defaultLayout(), visible: { ai: false, code: false, pdf: true } } },
  ];
  for (const { stored, want } of cases) assert.deepEqual(layoutFromStored(stored), want, JSON.stringify(stored));
});

test('the mode decides which panes may show', () => {
  const all = { visible: { ai: true, code: true, pdf: true } };
  const codeOnly = { visible: { ai: false, code: true, pdf: false } };
  const cases = [
    [all, 'read', { ai: false, code: false, pdf: true }],
    [all, 'latex', { ai: false, code: true, pdf: true }],
    [all, 'ai_auto', { ai: true, code: true, pdf: true }],
    [codeOnly, 'ai_suggest', { ai: false, code: true, pdf: false }],
    [{ visible: { ai: true, code: false, pdf: false } }, 'latex', { ai: false, code: false, pdf: true }],
  ];
  for (const [layout, mode, want] of cases) assert.deepEqual(forcedVisibility(layout, mode), want, mode);
});

test('visible panes share the row by weight, at least 0.12 each', () => {
  const layout = (weights, order = ['ai', 'code', 'pdf']) => ({ order, weights });
  const cases = [
    { l: layout({ ai: 0.27, code: 0.36, pdf: 0.37 }), v: { ai: false, code: true, pdf: true },
      want: { shown: ['code', 'pdf'], grow: { code: '49.3151', pdf: '50.6849' }, dividers: [['code', 'pdf'], null] } },
    { l: layout({ ai: 0.1, code: 0.45, pdf: 0.45 }), v: { ai: true, code: true, pdf: true },
      want: { shown: ['ai', 'code', 'pdf'], grow: { ai: '11.7647', code: '44.1176', pdf: '44.1176' }, dividers: [['ai', 'code'], ['code', 'pdf']] } },
    { l: layout({}, ['pdf', 'code', 'ai']), v: { ai: true, code: false, pdf: true },
      want: { shown: ['pdf', 'ai'], grow: { pdf: '50.0000', ai: '50.0000' }, dividers: [['pdf', 'ai'], null] } },
    { l: layout({ pdf: 0.37 }), v: { ai: false, code: false, pdf: true }, want: { shown: ['pdf'], grow: { pdf: null }, dividers: [null, null] } },
  ];
  for (const { l, v, want } of cases) assert.deepEqual(rowPlan(l, v), want, JSON.stringify(v));
  assert.equal(viewModeOf({ code: true, pdf: true }), 'split');
  assert.equal(viewModeOf({ code: true, pdf: false }), 'code');
  assert.equal(viewModeOf({ code: false, pdf: false, ai: true }), 'pdf');
});

test('a divider drag never squeezes a pane below its minimum width', () => {
  const start = { leftWidth: 500, rightWidth: 500, leftWeight: 0.36, rightWeight: 0.37 };
  const cases = [
    { dx: 0, left: 0.365 },
    { dx: -1000, left: 0.73 * (220 / 1000) },
    { dx: 1000, left: 0.73 * (780 / 1000) },
    { dx: 100, left: 0.73 * (600 / 1000) },
  ];
  for (const { dx, left } of cases) {
    const got = dividerDragWeights({ ...start, dx });
    assert.ok(Math.abs(got.left - left) < 1e-9, `dx ${dx}: ${got.left}`);
    assert.ok(Math.abs(got.left + got.right - 0.73) < 1e-9);
  }
  // A narrower pair keeps a quarter of its width; one under 460 px counts as 460.
  const mid = dividerDragWeights({ ...start, leftWidth: 400, rightWidth: 400, dx: -1000 });
  assert.ok(Math.abs(mid.left - 0.73 * 0.25) < 1e-9, String(mid.left));
  const narrow = dividerDragWeights({ leftWidth: 100, rightWidth: 100, dx: -500 });
  assert.ok(Math.abs(narrow.left - 0.66 * 0.25) < 1e-9, String(narrow.left));
});

test('pills reorder before or after the pill they are dropped on', () => {
  assert.deepEqual(movedPane(['ai', 'code', 'pdf'], 'pdf', 'ai', true), ['pdf', 'ai', 'code']);
  assert.deepEqual(movedPane(['ai', 'code', 'pdf'], 'ai', 'pdf', false), ['code', 'pdf', 'ai']);
  assert.deepEqual(movedPane(['ai', 'code', 'pdf'], 'ai', 'ai', true), ['ai', 'code', 'pdf']);
  const pills = [{ pane: 'code', left: 100, right: 160 }, { pane: 'pdf', left: 170, right: 220 }];
  const cases = [[110, { pane: 'code', before: true }], [150, { pane: 'code', before: false }],
    [400, { pane: 'pdf', before: false }], [10, { pane: 'code', before: true }], [166, { pane: 'pdf', before: true }]];
  for (const [x, want] of cases) assert.deepEqual(pillDropTarget(pills, x), want, String(x));
  assert.equal(pillDropTarget([], 5), null);
});

test('modes fall back without a folder and when unknown', () => {
  const cases = [['latex', false, 'read'], ['ai_suggest', false, 'read'], ['latex', true, 'latex'],
    ['ai_auto', false, 'ai_auto'], ['bogus', true, 'ai_auto'], [undefined, false, 'ai_auto']];
  for (const [mode, folder, want] of cases) assert.equal(resolveMode(mode, folder), want, `${mode} ${folder}`);
  assert.equal(storedMode('latex'), 'latex');
  assert.equal(storedMode('constructor'), 'ai_auto');
  assert.equal(storedMode(null), 'ai_auto');
});
