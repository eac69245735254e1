import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  restartOfSearch, resumesView, viewSnapshot, resumedOpenOptions, resumedScroll, resumedTexEntry, stoppedNoticeText,
} from './view_restart.js';

test('the address tells how the page came back, and only a loop resumes nothing', () => {
  const cases = [
    ['', null, false],
    ['?foo=1', null, false],
    ['?viewRestarted=crashed', { kind: 'crashed', reason: 'crashed' }, true],
    ['?viewRestarted=memory', { kind: 'memory', reason: 'memory' }, true],
    ['?viewRestarted=loop&reason=memory', { kind: 'loop', reason: 'memory' }, false],
    ['?viewRestarted=loop&reason=<b>', { kind: 'loop', reason: '' }, false],
    ['?viewRestarted=retry', { kind: 'retry', reason: '' }, true],
    ['?viewRestarted=anything', null, false],
  ];
  for (const [search, want, resumes] of cases) {
    assert.deepEqual(restartOfSearch(search), want, search);
    assert.equal(resumesView(restartOfSearch(search)), resumes, search);
  }
});

test('the kept view names what is open, and the place as a page and points into it', () => {
  const state = {
    workspaceFolder: { path: '/w/paper' }, path: '/w/paper/main.pdf', currentPage: 7, scale: 1.5, fitWidth: false,
    editor: { projectRoot: '/w/paper', relPath: 'chapters/one.tex' },
  };
  assert.deepEqual(viewSnapshot(state, { scrollTop: 4210, scrollLeft: 12 }, 4000), {
    folder: '/w/paper', pdf: '/w/paper/main.pdf', page: 7, pageY: 140, scrollLeft: 12, scale: 1.5, fitWidth: false,
    projectRoot: '/w/paper', relPath: 'chapters/one.tex',
  });
  const none = viewSnapshot({ workspaceFolder: null, path: null, editor: { projectRoot: null, relPath: null } }, null, null);
  assert.equal(none.folder + none.pdf + none.relPath, '');
  assert.equal(none.pageY, 0);
});

test('the document comes back at its zoom and place only when it is the one the view kept', () => {
  const view = { pdf: '/w/paper/main.pdf', page: 7, pageY: 140, scrollLeft: 12, scale: 1.5, fitWidth: false };
  assert.deepEqual(resumedOpenOptions(view, '/w/paper/main.pdf').tabRestore, {
    path: '/w/paper/main.pdf', scrollTop: 0, scrollLeft: 0, scale: 1.5, fitWidth: false, backStack: [], forwardStack: [],
  });
  assert.equal(resumedOpenOptions(view, '/w/paper/other.pdf'), null);
  assert.equal(resumedOpenOptions(null, '/w/paper/main.pdf'), null);
  assert.equal(resumedOpenOptions({ pdf: '/w/paper/main.pdf', scale: 0 }, '/w/paper/main.pdf').tabRestore.fitWidth, true);
  // The same points into page 7 at another zoom.
  const tops = { 7: 5000 };
  assert.deepEqual(resumedScroll(view, (n) => tops[n] ?? null, 2), { top: 5280, left: 12 });
  assert.equal(resumedScroll({ ...view, page: 9 }, (n) => tops[n] ?? null, 2), null);
  assert.deepEqual(resumedScroll({ page: 7, pageY: 'x', scrollLeft: -3 }, () => 10, 1), { top: 10, left: 0 });
});

test('a folder without a PDF reopens the source that was open, else its first', () => {
  const files = [{ absPath: '/w/paper/main.tex' }, { absPath: '/w/paper/chapters/one.tex' }];
  assert.equal(resumedTexEntry(files, { projectRoot: '/w/paper/', relPath: 'chapters/one.tex' }), files[1]);
  assert.equal(resumedTexEntry(files, { projectRoot: '/w/other', relPath: 'chapters/one.tex' }), files[0]);
  assert.equal(resumedTexEntry(files, null), files[0]);
  assert.equal(resumedTexEntry([], null), null);
});

test('the message of a view that keeps stopping says why only when it knows', () => {
  assert.match(stoppedNoticeText('memory').line[0], /\(it ran out of memory\)/);
  assert.match(stoppedNoticeText('memory').line[1], /内存不足/);
  assert.doesNotMatch(stoppedNoticeText('').line[0], /\(/);
});
