import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isReloadShortcut } from './reload_shortcut.js';

test('reload shortcut needs Ctrl or Command with Shift and R', () => {
  const cases = [
    [{ ctrlKey: true, shiftKey: true, key: 'R' }, true],
    [{ metaKey: true, shiftKey: true, key: 'R' }, true],
    [{ ctrlKey: true, shiftKey: true, key: 'r' }, true],
    [{ ctrlKey: true, key: 'r' }, false],
    [{ shiftKey: true, key: 'R' }, false],
    [{ ctrlKey: true, shiftKey: true, key: 'T' }, false],
  ];
  for (const [event, want] of cases) assert.equal(isReloadShortcut(event), want, JSON.stringify(event));
});
