import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  payloadFields, folderOpened, fileOpened, initialView, emptyNoticeText, closedFolderMessage, openedFolderMessage,
} from './workspace_state.js';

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
    { p: { editorPrefs: { fontSize: 16 }, shareMode: 'propose' }, want: { editorPrefs: { ...prefs, fontSize: 16 }, shareMode: 'propose' } },
  ];
  for (const { p, want } of cases) assert.deepEqual(payloadFields(p, prefs), want, JSON.stringify(p));
});

test('the first payload leads to its error, its PDF or the empty notice', () => {
  const folder = (texFiles) => ({ path: '/w/thesis', name: 'thesis', texFiles });
  const cases = [
    { p: { error: 'PDF not found', path: '/a.pdf' }, want: { kind: 'error', text: 'PDF not found' } },
    { p: { path: '/a.pdf', page: 3 }, want: { kind: 'open', path: '/a.pdf', page: 3 } },
    { p: { path: '/a.pdf', page: null }, want: { kind: 'open', path: '/a.pdf', page: undefined } },
    { p: { path: '/a.pdf', page: '2.5' }, want: { kind: 'open', path: '/a.pdf', page: undefined } },
    { p: { path: null, pdfs: [], annotations: [] }, want: { kind: 'empty' } },
    { p: { error: '' }, want: { kind: 'empty' } },
    { p: { error: 'Failed to compile .tex to PDF.', texPath: '/p/main.tex', compile: { ok: false } }, want: { kind: 'source' } },
  ];
  for (const { p, want } of cases) assert.deepEqual(initialView(p), want, JSON.stringify(p));
  const notices = [
    { f: null, heading: 'No PDF selected', line: 'Open a local file or folder to get started.' },
    { f: folder([{ relPath: 'main.tex' }, { relPath: 'ch1.tex' }]), heading: 'Opened folder: thesis',
      line: '2 LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.' },
    { f: { path: '/w', texFiles: [] }, heading: 'Opened folder: Folder',
      line: 'No PDF or LaTeX files in this folder yet. Open a file or another folder.' },
    { f: folder([{ relPath: 'main.tex' }]), source: 'main.tex', heading: 'The PDF of main.tex could not be made',
      line: 'Fix the errors listed under Problems, then press ▶ Recompile.' },
  ];
  for (const { f, source, heading, line } of notices) {
    const text = emptyNoticeText(f, source);
    assert.deepEqual([text.heading[0], text.line[0]], [heading, line], JSON.stringify(f));
    assert.ok(text.heading[1] && text.line[1]);
  }
});

test('an opened folder gives its fields and PDF; a cancel gives nothing and a failure its text', () => {
  const sc = (structuredContent) => ({ structuredContent });
  const cases = [
    { r: sc({ cancelled: true }), want: { kind: 'none' } },
    { r: undefined, want: { kind: 'none' } },
    { r: sc({ cancelled: true, error: 'Folder not found: /x' }), want: { kind: 'error', text: 'Folder not found: /x' } },
    { r: { isError: true, content: [{ type: 'text', text: 'boom' }], structuredContent: { folderPath: '/w' } }, want: { kind: 'error', text: 'boom' } },
  ];
  for (const { r, want } of cases) assert.deepEqual(folderOpened(r), want, JSON.stringify(r));
  const opened = folderOpened(sc({ folderPath: '/w', folderName: 'w', pdfs: [{ path: '/w/a.pdf' }], workspaceTexFiles: [{ relPath: 'a.tex', absPath: '/w/a.tex' }], path: '/w/a.pdf' }));
  assert.deepEqual(opened, {
    kind: 'opened',
    fields: { workspaceFolder: { path: '/w', name: 'w', texFiles: [{ relPath: 'a.tex', absPath: '/w/a.tex' }] }, activeAiThreadId: '', pdfs: [{ path: '/w/a.pdf' }] },
    pdfPath: '/w/a.pdf', folderName: 'w', texCount: 1, firstTex: { relPath: 'a.tex', absPath: '/w/a.tex' },
  });
  const bare = folderOpened(sc({ folderPath: '/w', folderName: 'w', path: null }));
  assert.deepEqual([bare.pdfPath, bare.fields.pdfs, bare.texCount, bare.firstTex], ['', [], 0, null]);
});

test('a picked file replaces the workspace, or joins it with keepWorkspace', () => {
  const sc = (structuredContent) => ({ structuredContent });
  const cases = [
    { r: sc({ cancelled: true }), keep: false, folder: false, want: { kind: 'none' } },
    { r: sc({ error: 'Unsupported file type: /a.txt' }), keep: false, folder: false, want: { kind: 'error', text: 'Unsupported file type: /a.txt' } },
    { r: sc({ path: '/p/a.pdf', annotations: [{ id: 'x' }], pdfs: [{ path: '/p/b.pdf' }] }), keep: false, folder: false,
      want: { kind: 'opened', path: '/p/a.pdf', name: 'a.pdf', pdfs: [{ path: '/p/a.pdf', name: 'a.pdf', relPath: 'a.pdf' }], annotations: [{ id: 'x' }], isPdf: true } },
    { r: sc({ path: '/p/a.PDF', pdfs: [{ path: '/p/b.pdf' }], keepWorkspace: true }), keep: true, folder: false,
      want: { kind: 'opened', path: '/p/a.PDF', name: 'a.PDF', pdfs: [{ path: '/p/b.pdf' }], annotations: undefined, isPdf: true } },
    { r: { isError: true, content: [{ type: 'text', text: 'Failed to compile .tex to PDF.' }], structuredContent: { error: 'Failed to compile .tex to PDF.', texPath: '/p/main.tex' } },
      keep: false, folder: false, want: { kind: 'source', sc: { error: 'Failed to compile .tex to PDF.', texPath: '/p/main.tex' } } },
    { r: sc({ path: '/p/a.pdf', pdfs: [{ path: '/p/b.pdf' }] }), keep: true, folder: true,
      want: { kind: 'opened', path: '/p/a.pdf', name: 'a.pdf', pdfs: undefined, annotations: undefined, isPdf: true } },
  ];
  for (const { r, keep, folder, want } of cases) assert.deepEqual(fileOpened(r, keep, folder), want, JSON.stringify(r));
});

test('folder messages name the folder', () => {
  assert.deepEqual(closedFolderMessage('thesis'), ['Closed folder: thesis', '已关闭文件夹：thesis']);
  assert.deepEqual(closedFolderMessage(''), ['Closed current folder', '已关闭当前文件夹']);
  assert.deepEqual(openedFolderMessage('w', 2)[0], 'Opened folder w (2 source file(s), 0 PDFs)');
  assert.deepEqual(openedFolderMessage('w', 0), ['Opened empty folder: w', '已打开空文件夹：w', 2400]);
});
