import { test } from 'node:test';
import assert from 'node:assert/strict';
import { payloadFields, folderOpened, fileOpened } from './workspace_state.js';

test('a start payload sets the fields it carries and leaves the others', () => {
  const prefs = { fontSize: 14, fontFamily: 'default-mono', lineHeight: 1.58, lineWrap: true };
  const cases = [
    { p: {}, want: {} },
    { p: { path: null, pdfs: [], annotations: [] }, want: { pdfs: [], annotations: [] } },
    { p: { workspaceFolder: { path: '/w', name: 'w', texFiles: [{ relPath: 'main.tex' }] }, pdfs: [{ path: '/w/a.pdf' }] },
      want: { workspaceFolder: { path: '/w', name: 'w', texFiles: [{ relPath: 'main.tex' }] }, pdfs: [{ path: '/w/a.pdf' }] } },
    { p: { workspaceFolder: { path: '/w', name: 'w', texFiles: 'none' } },
      want: { workspaceFolder: { path: '/w', name: 'w', texFiles: [] } } },
    { p: { workspaceFolder: { name: 'no path' }, pdfs: 'x', annotations: null }, want: {} },
    { p: { editorPrefs: { fontSize: 16 } }, want: { editorPrefs: { ...prefs, fontSize: 16 } } },
  ];
  for (const { p, want } of cases) assert.deepEqual(payloadFields(p, prefs), want, JSON.stringify(p));
});

test('an opened folder gives its fields and PDF; a cancel or a failure gives nothing', () => {
  const sc = (structuredContent) => ({ structuredContent });
  const cases = [
    { r: sc({ cancelled: true }), want: null },
    { r: sc({ cancelled: true, error: 'Folder not found: /x' }), want: null },
    { r: { isError: true, content: [{ type: 'text', text: 'boom' }], structuredContent: { folderPath: '/w' } }, want: null },
    { r: sc({ folderPath: '/w', folderName: 'w', pdfs: [{ path: '/w/a.pdf' }], workspaceTexFiles: [{ relPath: 'a.tex' }], path: '/w/a.pdf' }),
      want: { fields: { workspaceFolder: { path: '/w', name: 'w', texFiles: [{ relPath: 'a.tex' }] }, pdfs: [{ path: '/w/a.pdf' }] }, pdfPath: '/w/a.pdf' } },
    { r: sc({ folderPath: '/w', folderName: 'w', path: null }),
      want: { fields: { workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, pdfs: [] }, pdfPath: '' } },
  ];
  for (const { r, want } of cases) assert.deepEqual(folderOpened(r), want, JSON.stringify(r));
});

test('a picked file replaces the workspace with that one file', () => {
  const cases = [
    { r: { structuredContent: { cancelled: true } }, want: null },
    { r: { structuredContent: { error: 'Unsupported file type: /a.txt' } }, want: null },
    { r: { structuredContent: { path: '/p/a.pdf', annotations: [{ id: 'x' }] } },
      want: { fields: { workspaceFolder: null, pdfs: [{ path: '/p/a.pdf', name: 'a.pdf', relPath: '' }], annotations: [{ id: 'x' }] }, pdfPath: '/p/a.pdf' } },
  ];
  for (const { r, want } of cases) assert.deepEqual(fileOpened(r), want, JSON.stringify(r));
});
