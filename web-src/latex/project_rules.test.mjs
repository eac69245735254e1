// The file list, reads and writes, and the compile log as the page shows them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileSelectOptions, fileToOpen, newFileRelPath, readOutcome, writeOutcome } from './project_files.js';
import { compileLogView, editorDiagnostics, hostCompileNext, engineDiagnostics, sourceWithoutPdf } from './compile_log.js';
import { toolErrorText } from '../common/index.js';

test('the file select names files by base name, tells twins apart and marks main and unsaved', () => {
  const files = [{ relPath: 'a/main.tex', isMain: true }, { relPath: 'b/main.tex' }, { relPath: 'refs.bib' }];
  assert.deepEqual(fileSelectOptions(files, 'b/main.tex', true).options.map((o) => [o.text, o.selected]),
    [['main.tex · a ★', false], ['main.tex · b ●', true], ['refs.bib', false]]);
  assert.deepEqual(fileSelectOptions([], null, false), { disabled: true, options: [{ value: '', text: '(No .tex files found)', title: '', selected: true }] });
  assert.equal(fileToOpen({ files, mainTex: 'a/main.tex', relPath: 'refs.bib' }, true), null);
  assert.equal(fileToOpen({ files, mainTex: 'a/main.tex', relPath: 'gone.tex' }, true), 'a/main.tex');
  assert.equal(fileToOpen({ files, mainTex: null, relPath: null }, false), 'a/main.tex');
  assert.deepEqual(['\\sections\\intro.tex', '  /refs.bib ', '', '//a/b.tex'].map(newFileRelPath), ['sections/intro.tex', 'refs.bib', '', 'a/b.tex']);
});

test('read and write answers become editor fields, conflicts or messages', () => {
  const ok = { structuredContent: { relPath: 'main.tex', content: 'x', hash: 'h', mtime: 5, projectLabels: ['a'] } };
  assert.deepEqual(readOutcome(ok, toolErrorText), { fields: { relPath: 'main.tex', diskContent: 'x', diskHash: 'h', mtime: 5 }, projectLabels: ['a'], bibKeys: null });
  assert.deepEqual(readOutcome({ isError: true, content: [{ type: 'text', text: 'File not found: x.tex' }], structuredContent: { error: 'File not found: x.tex' } }, toolErrorText), { error: 'File not found: x.tex' });
  assert.deepEqual(readOutcome({}, toolErrorText), { error: 'Could not read file' });
  assert.deepEqual(writeOutcome({ isError: true, structuredContent: { conflict: true, error: 'File changed on disk since last read.' } }, toolErrorText), { kind: 'conflict' });
  assert.deepEqual(writeOutcome({ structuredContent: { saved: true, hash: 'h2', mtime: 9, relPath: 'a.tex' } }, toolErrorText), { kind: 'saved', diskHash: 'h2', mtime: 9, relPath: 'a.tex' });
  assert.deepEqual(writeOutcome({ isError: true, content: [], structuredContent: {} }, toolErrorText), { kind: 'failed', message: 'Save failed' });
});

test('the log drawer shows the result: summary, badge, items or the clean hint', () => {
  const cases = [
    [{ ok: false, error: 'No local LaTeX compiler found', errors: [], warnings: [] },
      { summary: 'No local LaTeX compiler found', badge: { text: '1', tone: 'error' }, items: ['error||No local LaTeX compiler found'], problems: 0 }],
    [{ ok: true, engine: 'xelatex', durationMs: 1234, errors: [], warnings: [{ file: 'a.tex', line: 3, message: 'w1' }, { file: 'a.tex', message: 'w2' }, { file: 'b.tex', line: 'x', message: 'w3' }] },
      { summary: 'xelatex ✓ 1.2s', badge: { text: '3', tone: 'warn' }, items: ['warning|a.tex:3|w1', 'warning|a.tex|w2', 'warning|b.tex|w3'], problems: 3 }],
    [{ ok: false, durationMs: 500, errors: [{ file: 'a.tex', line: 7, message: '<b>bad</b>' }], warnings: [] },
      { summary: 'pdflatex failed (1 error(s), 0.5s)', badge: { text: '1', tone: 'error' }, items: ['error|a.tex:7|<b>bad</b>'], problems: 1 }],
    [{ ok: true, durationMs: 100, errors: [], warnings: [] }, { summary: 'pdflatex ✓ 0.1s', badge: { text: '', tone: 'ok' }, items: [], problems: 0 }],
  ];
  for (const [result, want] of cases) {
    const v = compileLogView(result);
    assert.deepEqual({ summary: v.summary, badge: v.badge, items: v.items.map((i) => [i.severity, i.location, i.message].join('|')), problems: v.problemsCount }, want);
  }
  const missing = compileLogView({ ok: false, errors: [{ file: 'main.tex', line: 3, message: 'Emergency stop.', context: '\\input{a}' }] }).items[0];
  assert.deepEqual([missing.location, missing.context, missing.line], ['main.tex:3', '\\input{a}', 3]);
  assert.deepEqual(compileLogView({ ok: true, durationMs: 100 }).clean, { engine: 'pdflatex', seconds: '0.1' });
  assert.equal(compileLogView(null).problemsCount, 0);
  assert.equal(compileLogView({ ok: false, logTail: '', error: 'E' }).raw, 'E');
});

test('diagnostics reach the editor only for the open file, on lines that exist', () => {
  const result = { errors: [{ file: './main.tex', line: 99, message: '' }, { file: 'other.tex', line: 1, message: 'x' }], warnings: [{ file: 'main.tex', line: 'n/a', message: 'w' }] };
  assert.deepEqual(editorDiagnostics(result, 'main.tex', 20), [
    { line: 20, severity: 'error', message: 'LaTeX diagnostic' },
    { line: 1, severity: 'warning', message: 'w' },
  ]);
  assert.deepEqual(editorDiagnostics(null, 'main.tex', 20), []);
  assert.deepEqual(editorDiagnostics(result, null, 20), []);
});

test('after a host compile the PDF shows, TeX is offered, or the failure is said', () => {
  assert.deepEqual(hostCompileNext({ ok: true, durationMs: 2345 }), { kind: 'show', status: ['Compiled ({s}s)', '编译完成（{s}s）'], seconds: '2.3', ms: 2200 });
  assert.equal(hostCompileNext({ ok: false, pdfUpdated: true }).status[0], 'Compiled with errors');
  assert.deepEqual(hostCompileNext({ ok: false, missingTex: true }), { kind: 'missing' });
  assert.deepEqual(hostCompileNext({ ok: false }), { kind: 'failed' });
});

test('a source whose compile made no PDF is read from the answers that open a .tex', () => {
  const compile = { ok: false, errors: [{ file: 'main.tex', line: 3, message: 'm' }] };
  assert.deepEqual(sourceWithoutPdf({ error: 'Failed to compile .tex to PDF.', texPath: '/p/main.tex', relPath: 'main.tex', compile }),
    { texPath: '/p/main.tex', relPath: 'main.tex', compile });
  // Without the compile's result the error text is its one problem.
  assert.deepEqual(sourceWithoutPdf({ error: 'No local LaTeX compiler', texPath: '/p/a.tex' }),
    { texPath: '/p/a.tex', relPath: '', compile: { ok: false, error: 'No local LaTeX compiler', errors: [], warnings: [] } });
  for (const sc of [null, {}, { error: 'Unsupported file type: .bib' }, { texPath: '' }]) assert.equal(sourceWithoutPdf(sc), null, JSON.stringify(sc));
});

test('the browser engine diagnostics are split by severity, with file and line filled in', () => {
  assert.deepEqual(engineDiagnostics([
    { severity: 'ERROR', file: './ch.tex', line: 4, message: 'bad' },
    { severity: 'warning', message: 'w' },
    { severity: 'info', line: 0, file: '', message: 'i' },
    null,
  ], 'main.tex'), {
    errors: [{ severity: 'error', file: 'ch.tex', line: 4, message: 'bad' }],
    warnings: [{ severity: 'warning', file: 'main.tex', line: 1, message: 'w' }, { severity: 'warning', file: 'main.tex', line: 1, message: 'i' }],
  });
});
