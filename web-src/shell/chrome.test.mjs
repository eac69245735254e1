import { test } from 'node:test';
import assert from 'node:assert/strict';
import { themePref, resolvedTheme, chatFontSize, paneCentering, WIDE_AI_PX, WIDE_CODE_PX } from './theme.js';
import { autoHideMessage, toggledBars, peekHeight } from './topbar.js';
import { sidebarWidth, storedSidebarWidth, documentTab } from './sidebar.js';
import { agyEffortOf } from './startup.js';

test('theme preferences and what they draw', () => {
  const cases = [['light', false, 'light', 'light'], ['dark', false, 'dark', 'dark'], ['auto', true, 'auto', 'dark'],
    ['blue', false, 'auto', 'light'], [null, true, 'auto', 'dark']];
  for (const [stored, systemDark, pref, drawn] of cases) {
    assert.equal(themePref(stored), pref, String(stored));
    assert.equal(resolvedTheme(stored, systemDark), drawn, String(stored));
  }
});

test('chat text sizes are held in 10..20 at half pixels', () => {
  const cases = [['25', 20], ['10.3', 10.5], ['0', 12.5], ['', 12.5], ['abc', 12.5], [null, 12.5], ['14', 14], [9, 10], ['12.74', 12.5]];
  for (const [value, want] of cases) assert.equal(chatFontSize(value), want, String(value));
});

test('a pane is wide, and centred with the flag, from its threshold on', () => {
  const cases = [
    [true, 879, WIDE_AI_PX, true, { wide: false, centred: false }],
    [true, 880, WIDE_AI_PX, true, { wide: true, centred: true }],
    [true, 880, WIDE_AI_PX, false, { wide: true, centred: false }],
    [false, 2000, WIDE_AI_PX, true, { wide: false, centred: false }],
    [true, 1039, WIDE_CODE_PX, true, { wide: false, centred: false }],
    [true, 1040, WIDE_CODE_PX, true, { wide: true, centred: true }],
  ];
  for (const [visible, width, threshold, flag, want] of cases) assert.deepEqual(paneCentering(visible, width, threshold, flag), want, `${width}`);
});

test('bar switches: their message, the toggle key and the peek height', () => {
  assert.deepEqual(autoHideMessage(true, true).slice(0, 1), ['Auto-hide enabled for both bars (hover top edge to reveal)']);
  assert.equal(autoHideMessage(true, false)[2], 2200);
  assert.equal(autoHideMessage(false, true)[2], 2000);
  assert.deepEqual(autoHideMessage(false, false), ['All bars pinned visible', '已恢复全部导航栏固定显示', 1600]);
  assert.deepEqual(toggledBars(true, true), [false, false]);
  assert.deepEqual(toggledBars(true, false), [true, true]);
  assert.deepEqual(toggledBars(false, false), [true, true]);
  for (const [h, want] of [[38.4, 38], [20, 34], [NaN, 37], [0, 37]]) assert.equal(peekHeight(h), want, String(h));
});

test('sidebar widths are held in 160..560; only a whole stored number in range is taken', () => {
  for (const [px, want] of [[100, 160], [600, 560], [300.6, 301], [0, 268], [undefined, 268], ['abc', 268]]) {
    assert.equal(sidebarWidth(px), want, String(px));
  }
  for (const [text, want] of [['600', null], ['300', 300], ['160', 160], ['300.5', null], ['', null], [null, null], [' 200 ', 200]]) {
    assert.equal(storedSidebarWidth(text), want, String(text));
  }
  assert.equal(documentTab('read'), 'outline');
  assert.equal(documentTab('latex'), 'files');
});

test('the agy effort comes from the model suffix, else the stored effort', () => {
  const cases = [['gemini-3-pro-HIGH', 'low', 'high'], ['model-xhigh', '', 'xhigh'], ['plain', 'medium', 'medium'],
    ['plain', 'bogus', ''], ['', undefined, ''], ['x-max', 'low', 'low']];
  for (const [model, stored, want] of cases) assert.equal(agyEffortOf(model, stored), want, `${model} ${stored}`);
});
