import { test } from 'node:test';
import assert from 'node:assert/strict';
import { comboFromEvent, prettyCombo, comboFor, eventMatches, recordKey, hasCustomBinding, bindingsFromStored } from './shortcuts.js';

test('a key press gives its combination text', () => {
  const cases = [
    [{ key: 's', ctrlKey: true }, 'Ctrl+S'],
    [{ key: 's', metaKey: true }, 'Ctrl+S'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Z'],
    [{ key: 'ArrowLeft', altKey: true }, 'Alt+ArrowLeft'],
    [{ key: '\\', ctrlKey: true }, 'Ctrl+\\'],
    [{ key: ' ', ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+Space'],
    [{ key: 'F5' }, 'F5'],
    [{ key: 'c' }, 'C'],
    [{ key: 'Shift', shiftKey: true }, ''],
    [{ key: 'Meta', metaKey: true }, ''],
    [{}, ''],
  ];
  for (const [e, want] of cases) assert.equal(comboFromEvent(e), want, JSON.stringify(e));
  assert.equal(prettyCombo('Alt+ArrowLeft'), 'Alt+←');
  assert.equal(prettyCombo('Ctrl+ArrowDown'), 'Ctrl+↓');
});

test('stored bindings replace defaults unless blank', () => {
  const bindings = bindingsFromStored({ find: 'Ctrl+K', zenMode: '   ', annotate: 7 });
  const cases = [['find', 'Ctrl+K'], ['zenMode', 'Ctrl+Shift+Z'], ['annotate', 'C'], ['nope', '']];
  for (const [id, want] of cases) assert.equal(comboFor(id, bindings), want, id);
  assert.ok(eventMatches('recompile', { key: 's', metaKey: true }, {}));
  assert.ok(!eventMatches('recompile', { key: 's', ctrlKey: true, shiftKey: true }, {}));
  assert.ok(!eventMatches('nope', { key: 's' }, {}));
  assert.deepEqual(bindingsFromStored('[1]'), {});
  assert.deepEqual(bindingsFromStored([1]), {});
});

test('recording binds, refuses a taken combination and forgets a default', () => {
  const cases = [
    { id: 'find', e: { key: 'Escape' }, b: {}, want: { action: 'cancel' } },
    { id: 'find', e: { key: 'Control', ctrlKey: true }, b: {}, want: { action: 'ignore' } },
    { id: 'find', e: { key: 'k', ctrlKey: true }, b: {}, want: { action: 'bind', bindings: { find: 'Ctrl+K' } } },
    { id: 'find', e: { key: 'f', ctrlKey: true }, b: { find: 'Ctrl+K' }, want: { action: 'bind', bindings: {} } },
  ];
  for (const { id, e, b, want } of cases) assert.deepEqual(recordKey(id, e, b), want, JSON.stringify(e));
  const conflict = recordKey('find', { key: 'g', ctrlKey: true }, {});
  assert.equal(conflict.action, 'conflict');
  assert.equal(conflict.combo, 'Ctrl+G');
  assert.equal(conflict.other.en, 'Go to PDF Page');
  // A rebound id frees its default for another.
  assert.equal(recordKey('goToPage', { key: 'f', ctrlKey: true }, { find: 'Ctrl+K' }).action, 'bind');
  assert.equal(hasCustomBinding('find', { find: 'Ctrl+K' }), true);
  assert.equal(hasCustomBinding('find', { find: 'Ctrl+F' }), false);
  assert.equal(hasCustomBinding('find', { find: ' ' }), false);
});
