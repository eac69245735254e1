import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recoveryFileOf, recoveryStep } from './recovery.js';

test('a copy is keyed by the open file, and there is none without a project', () => {
  assert.equal(recoveryFileOf({ projectRoot: '/w/paper/', relPath: 'chapters/one.tex' }), '/w/paper/chapters/one.tex');
  assert.equal(recoveryFileOf({ projectRoot: null, relPath: 'main.tex' }), '');
  assert.equal(recoveryFileOf({ projectRoot: '/w/paper', relPath: null }), '');
});

test('each tick writes unsaved edits, drops a copy once saved or left, and leaves an offer alone', () => {
  const base = { file: '/p/a.tex', dirty: true, inRoom: false, offerPending: false, kept: '', changed: true };
  const cases = [
    [{}, 'write', false],
    // Nothing new since the last copy.
    [{ kept: '/p/a.tex', changed: false }, 'none', false],
    [{ kept: '/p/a.tex', changed: true }, 'write', false],
    // Saved (or discarded): the copy goes and there is nothing left to watch.
    [{ kept: '/p/a.tex', dirty: false }, 'drop', true],
    // Another file is open now: the old copy goes first, the new edits follow on the next tick.
    [{ kept: '/p/b.tex' }, 'drop', false],
    [{ offerPending: true, kept: '/p/a.tex', dirty: false }, 'none', false],
    [{ inRoom: true }, 'none', false],
    [{ file: '' }, 'none', false],
    [{ dirty: false }, 'none', true],
  ];
  for (const [over, action, stop] of cases) {
    assert.deepEqual(recoveryStep({ ...base, ...over }), { action, stop }, JSON.stringify(over));
  }
});
