import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initialView } from './startup.js';

test('the first payload leads to its error, its PDF or the empty notice', () => {
  const folder = (texFiles) => ({ path: '/w/thesis', name: 'thesis', texFiles });
  const cases = [
    { p: { error: 'PDF not found', path: '/a.pdf' }, f: null, want: { kind: 'error', text: 'PDF not found' } },
    { p: { path: '/a.pdf', page: 3 }, f: null, want: { kind: 'open', path: '/a.pdf', page: 3 } },
    { p: { path: '/a.pdf', page: null }, f: null, want: { kind: 'open', path: '/a.pdf', page: undefined } },
    { p: { path: '/a.pdf', page: '2.5' }, f: null, want: { kind: 'open', path: '/a.pdf', page: undefined } },
    { p: { path: null, pdfs: [], annotations: [] }, f: null,
      want: { kind: 'empty', heading: 'No PDF selected', line: 'Open a local file or folder to get started.' } },
    { p: { error: '' }, f: folder([{ relPath: 'main.tex' }, { relPath: 'ch1.tex' }]),
      want: { kind: 'empty', heading: 'Opened folder: thesis',
        line: '2 LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.' } },
    { p: {}, f: { path: '/w', texFiles: [] },
      want: { kind: 'empty', heading: 'Opened folder: Folder',
        line: 'No PDF or LaTeX files in this folder yet. Open a file or another folder.' } },
  ];
  for (const { p, f, want } of cases) assert.deepEqual(initialView(p, f), want, JSON.stringify(p));
});
