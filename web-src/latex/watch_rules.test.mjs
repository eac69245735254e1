import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tickRuns, pdfChangedOnDisk, openFileAction, shareUpdate, diskSyncEdit, watchedPdfPath } from './watch_rules.js';

test('a tick runs only with a document, no load and a visible page', () => {
  assert.equal(tickRuns({ path: '/a.pdf', loading: false, hidden: false }), true);
  assert.equal(tickRuns({ path: '', loading: false, hidden: false }), false);
  assert.equal(tickRuns({ path: '/a.pdf', loading: true, hidden: false }), false);
  assert.equal(tickRuns({ path: '/a.pdf', loading: false, hidden: true }), false);
});

test('a source shown without its PDF watches the PDF it is to make', () => {
  assert.equal(watchedPdfPath('/p/a.pdf', true), '/p/a.pdf');
  assert.equal(watchedPdfPath('/p/Main.TEX', false), '/p/Main.pdf');
  assert.equal(watchedPdfPath('/p/a.pdf', false), '/p/a.pdf');
});

test('the PDF reloads when its time or size changed, never at size 0', () => {
  const shown = { mtime: 100, size: 2000 };
  const cases = [
    [{ exists: true, size: 2000, mtime: 100 }, false],
    [{ exists: true, size: 2000, mtime: 101 }, true],
    [{ exists: true, size: 2100, mtime: 100 }, true],
    [{ exists: true, size: 0, mtime: 105 }, false],
    [{ exists: false, size: 0, mtime: 0 }, false],
    [null, false],
  ];
  for (const [stat, reload] of cases) assert.equal(pdfChangedOnDisk(stat, shown), reload, JSON.stringify(stat));
});

test('the open file follows the disk, warns with unsaved edits, or waits for a save', () => {
  const ed = (extra) => ({ relPath: 'main.tex', mtime: 100, dirty: false, saving: false, ...extra });
  const cases = [
    [ed(), { 'main.tex': 100 }, false, 'none'],
    [ed(), { 'main.tex': 100.001 }, false, 'none'],
    [ed(), { 'main.tex': 100.002 }, false, 'reload'],
    [ed({ dirty: true }), { 'main.tex': 101 }, false, 'banner'],
    [ed({ saving: true }), { 'main.tex': 101 }, false, 'wait'],
    [ed({ dirty: true }), { 'main.tex': 101 }, true, 'collab'],
    [ed({ mtime: 0 }), { 'main.tex': 101 }, false, 'none'],
    [ed({ relPath: null }), { 'main.tex': 101 }, false, 'none'],
    [ed(), {}, false, 'none'],
    [ed(), null, false, 'none'],
  ];
  for (const [editor, mtimes, inRoom, action] of cases) assert.equal(openFileAction(editor, mtimes, inRoom), action, JSON.stringify([editor, mtimes]));
});

test('share fields are taken when they have their types, and a growing count is noticed', () => {
  const before = { shareMode: 'readonly', pendingProposalsCount: 1 };
  assert.deepEqual(shareUpdate(before, { shareMode: 'propose', pendingProposalsCount: 2 }), { shareMode: 'propose', pendingProposalsCount: 2, changed: true, grew: true });
  assert.deepEqual(shareUpdate(before, { pendingProposalsCount: 0 }), { shareMode: 'readonly', pendingProposalsCount: 0, changed: true, grew: false });
  assert.deepEqual(shareUpdate(before, { shareMode: 3, pendingProposalsCount: '5' }), { shareMode: 'readonly', pendingProposalsCount: 1, changed: false, grew: false });
});

test('a disk text reaches the shared text as one smallest edit', () => {
  const cases = [
    ['abc', 'abc', null],
    ['hello world', 'hello brave world', { from: 6, deleteTo: 6, insert: 'brave ' }],
    ['hello brave world', 'hello world', { from: 6, deleteTo: 12, insert: '' }],
    ['aaa', 'aaaa', { from: 3, deleteTo: 3, insert: 'a' }],
    ['x😀y', 'x😁y', { from: 2, deleteTo: 3, insert: '\ude01' }],
    ['', 'new', { from: 0, deleteTo: 0, insert: 'new' }],
  ];
  for (const [current, next, edit] of cases) {
    assert.deepEqual(diskSyncEdit(current, next), edit, next);
    if (edit) assert.equal(current.slice(0, edit.from) + edit.insert + current.slice(edit.deleteTo), next);
  }
});
