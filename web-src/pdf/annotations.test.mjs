import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decideAnnotationScreenshot, screenshotChoice, withAnnotationMeta, annotationAnswer, annotationBoxes, buildAnnotationPrompt,
  sendControls, contextMenuItems, commentSaveArgs, nativeHighlights,
} from './annotations.js';

test('the screenshot rule: layout words first, then the LaTeX source', () => {
  const cases = [
    // [hasSource, quote, comment, needed, reason]
    [true, 'x = y', 'the table is too wide', true, 'visual/layout'],
    [true, '\\sum_i a_i', 'fix sign', false, 'LaTeX source available'],
    [false, '\\sum_i a_i', 'fix sign', true, 'no .tex source'],
    [true, '', 'fix this', true, 'no text extracted'],
    [true, ' a ', 'ok', true, 'no text extracted'],
    [true, 'ab', 'the alignment is off', true, 'visual/layout'],
    [true, 'ab', 'text is cut  off here', true, 'visual/layout'],
    [true, 'ab', '公式溢出了', true, 'visual/layout'],
  ];
  for (const [hasSource, quote, comment, needed, reason] of cases) {
    assert.deepEqual(decideAnnotationScreenshot({ hasSource, quote, comment }), { needed, reason }, comment);
  }
  assert.deepEqual(screenshotChoice({ manual: true, checked: false, hasSource: false, quote: '', comment: 'table' }),
    { checked: false, label: ['No screenshot (manual)', '不附截图（手动）'] });
  assert.equal(screenshotChoice({ manual: false, checked: false, hasSource: true, quote: 'abc', comment: 'x' }).label[0],
    'Text + Source only (auto: saves token)');
});

test('answers with isError or an error are failures, so the comment is kept', () => {
  const cases = [
    [{ isError: true, content: [{ type: 'text', text: 'Invalid PDF path.' }], structuredContent: { error: 'Invalid PDF path.' } }, false, 'Invalid PDF path.'],
    [{ isError: true, content: [{ type: 'text', text: 'Disk full.' }] }, false, 'Disk full.'],
    [{ structuredContent: { error: 'Could not write annotations.' } }, false, 'Could not write annotations.'],
    [null, false, 'No answer'],
    [{ structuredContent: { annotation: { id: 'a' }, annotations: [{ id: 'a' }] } }, true, ''],
  ];
  for (const [answer, ok, error] of cases) {
    const got = annotationAnswer(answer);
    assert.equal(got.ok, ok, JSON.stringify(answer));
    if (!ok) assert.equal(got.error, error);
  }
  assert.deepEqual(annotationAnswer({ structuredContent: { annotations: 'no' } }), { ok: true, annotation: null, annotations: null });
});

test('boxes come from rects, else rect; the page meta lays over stored records', () => {
  assert.deepEqual(annotationBoxes({ rects: [{ x: 1 }], rect: { x: 2 } }), [{ x: 1 }]);
  assert.deepEqual(annotationBoxes({ rects: [], rect: { x: 2 } }), [{ x: 2 }]);
  assert.deepEqual(annotationBoxes({}), []);
  const meta = new Map([['a', { includeScreenshot: false, sourceFile: 'main.tex', sourceLine: 4 }]]);
  assert.deepEqual(withAnnotationMeta({ id: 'a', includeScreenshot: true }, meta), { id: 'a', includeScreenshot: false, sourceFile: 'main.tex', sourceLine: 4 });
  assert.deepEqual(withAnnotationMeta({ id: 'b' }, meta), { id: 'b' });
});

test('the prompt lists each annotation with source, screenshot and exact quote', () => {
  const list = [
    { id: 'a', page: 2, comment: 'fix sign', quote: 'x  =\n y', sourceFile: 'sec/intro.tex', sourceLine: 12, imagePath: '/d/a.png', includeScreenshot: false },
    { id: 'b', page: 5, comment: 'the table is too wide', imagePath: '/d/b.png' },
    { id: 'c', page: 7, comment: 'why?', imagePath: '/d/c.png' },
  ];
  const meta = new Map([['c', { includeScreenshot: true }]]);
  const text = buildAnnotationPrompt(list, { path: '/p/paper.pdf', hasLatexSource: true, metaCache: meta });
  assert.equal(text, [
    'The user left 3 annotation(s) on `/p/paper.pdf` via Vorlith.',
    '- If a comment is asking a question or seeking advice, answer and discuss first WITHOUT editing `.tex` files or recompiling.',
    '- Only edit `.tex` files and recompile (with `-synctex=1`) when changes are explicitly requested.',
    '',
    '1. [Page 2]',
    '   Source: `sec/intro.tex:12`',
    '   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): `x = y`',
    '   Comment: fix sign',
    '',
    '2. [Page 5]',
    '   Screenshot: `/d/b.png`',
    '   Comment: the table is too wide',
    '',
    '3. [Page 7]',
    '   Screenshot: `/d/c.png`',
    '   Comment: why?',
  ].join('\n'));
  // Without a source and without a decision, a screenshot counts.
  assert.match(buildAnnotationPrompt([{ page: 1, comment: 'x', imagePath: '/i.png' }], { path: 'p', hasLatexSource: false }), /Screenshot: `\/i.png`/);
  assert.doesNotMatch(buildAnnotationPrompt([{ page: 1, comment: 'x', quote: 'abc', imagePath: '/i.png' }], { path: 'p', hasLatexSource: true }), /Screenshot/);
});

test('send controls follow the mode, the running job and the pending count', () => {
  assert.deepEqual(sendControls({ aiMode: false, jobRunning: false, jobSeconds: 0, pending: 3 }), { shown: false });
  const running = sendControls({ aiMode: true, jobRunning: true, jobSeconds: 12, pending: 0 });
  assert.deepEqual([running.top.shown, running.top.disabled, running.top.text[0], running.all.text[0]], [true, true, '⏳ AI...', '⏳ AI Working (12s)...']);
  assert.equal(sendControls({ aiMode: true, jobRunning: true, jobSeconds: 0, pending: 0 }).all.text[0], '⏳ AI Working...');
  const idle = sendControls({ aiMode: true, jobRunning: false, jobSeconds: 0, pending: 0 });
  assert.deepEqual([idle.top.shown, idle.all.disabled, idle.all.text[0]], [false, true, 'Send All to AI']);
  const some = sendControls({ aiMode: true, jobRunning: false, jobSeconds: 0, pending: 2 });
  assert.deepEqual([some.top.shown, some.top.primary, some.top.text[0], some.all.text[0]], [true, true, 'Send (2)', 'Send All (2) to AI']);
  assert.deepEqual(contextMenuItems({ sentCount: 3, aiMode: true, sent: true }).clear, { disabled: false, text: ['Clear All Green (3)', '清除所有绿色 (3)'] });
  assert.equal(contextMenuItems({ sentCount: 0, aiMode: false, sent: false }).clear.text[0], 'Clear All Green (Done)');
  assert.equal(contextMenuItems({ sentCount: 0, aiMode: false, sent: false }).send.shown, false);
});

test('a saved comment sends its screenshot only when included, and highlights are every boxed mark', () => {
  const draft = { page: 3, rect: { x: 0, y: 0, w: 1, h: 1 }, rects: [], quote: 'q', imageDataUrl: 'data:image/png;base64,AA', kind: 'Region', sourceRef: { relPath: 'a.tex', line: 9, fallback: '' } };
  const args = commentSaveArgs(draft, { path: '/p.pdf', comment: 'c', quote: 'q', includeScreenshot: false, basePageWidth: 0, basePageHeight: 700 });
  assert.deepEqual(args, {
    path: '/p.pdf', page: 3, comment: 'c', quote: 'q', rect: { x: 0, y: 0, w: 1, h: 1 }, rects: null, kind: 'Region', imageDataUrl: null,
    includeScreenshot: false, sourceFile: 'a.tex', sourceLine: 9, pageWidthPt: 612, pageHeightPt: 700,
  });
  assert.equal(commentSaveArgs({ ...draft, kind: '', rects: [{ x: 1 }] }, { includeScreenshot: true }).kind, 'Selection');
  assert.equal(commentSaveArgs({ ...draft, sourceRef: null }, { includeScreenshot: true }).imageDataUrl, 'data:image/png;base64,AA');
  const marks = nativeHighlights([{ page: 1, rect: { x: 0 } }, { page: 2, rects: [] }, { page: 0, rect: {} }, { page: 3, rects: [{ x: 0 }] }]);
  assert.deepEqual(marks.map((m) => m.page), [1, 3]);
});
