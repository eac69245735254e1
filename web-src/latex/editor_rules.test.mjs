// The editor's own rules: preferences, folds and the automatic \end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizePrefs, fontStackOf, steppedFontSize, prefsView, mergedPrefs, FONT_STACKS } from './editor_prefs.js';
import { texFoldLines, autoEndInsertion } from './tex_structure.js';

test('preferences are held in their limits and the font stack follows the family', () => {
  assert.deepEqual(normalizePrefs({ fontSize: 40.4, lineHeight: 0.9, lineWrap: 0, fontFamily: 'serif' }),
    { fontSize: 28, fontFamily: 'serif', customFont: '', lineHeight: 1.2, lineWrap: false });
  assert.deepEqual(normalizePrefs({ fontSize: 'big', lineHeight: null }), { fontSize: 14, fontFamily: 'default-mono', customFont: '', lineHeight: 1.58, lineWrap: false });
  assert.match(fontStackOf('custom', '"Fira Code";'), /^"Fira Code", /);
  assert.equal(fontStackOf('custom', ' {}<> '), FONT_STACKS['default-mono']);
  assert.equal(fontStackOf('mono', ''), FONT_STACKS['default-mono']);
  assert.deepEqual([steppedFontSize(28, 1), steppedFontSize(10, -1), steppedFontSize(14, 1), steppedFontSize(undefined, -1)], [null, null, 15, 13]);
});

test('the controls show what the stored preferences can show', () => {
  // A stored 1.55 applies while the select keeps its choice; an unknown family shows the default.
  const view = prefsView(normalizePrefs({ fontSize: 13, fontFamily: 'mono', lineHeight: 1.55, lineWrap: true }), '1.8');
  assert.deepEqual(view, {
    cssFamily: FONT_STACKS['default-mono'], cssSize: '13px', cssLineHeight: '1.55', sizeLabel: '13px',
    fontSelect: 'default-mono', customRowShown: false, lineHeightSelect: '1.8',
  });
  assert.equal(prefsView(normalizePrefs({ lineHeight: 1.4, fontFamily: 'custom' }), '1.58').lineHeightSelect, '1.4');
  assert.deepEqual(mergedPrefs({ fontSize: 14, lineWrap: true }, { fontSize: 13, lineWrap: null, other: 1 }), { fontSize: 13, lineWrap: true });
});

const lines = (text) => {
  const all = text.split('\n');
  return { lines: all.length, text: (n) => all[n - 1] };
};

test('folds run over an environment and over a heading up to the next one of its level', () => {
  const doc = lines([
    '\\section{A}',            // 1
    '\\begin{proof}',          // 2
    '\\begin{proof}',          // 3
    '\\end{proof}',            // 4
    '\\end{proof}',            // 5
    '\\subsection{A.1}',       // 6
    'text',                    // 7
    '\\section{B}',            // 8
    '\\begin{x}\\end{x}',      // 9
    '\\chapter*{C}',           // 10
    'more',                    // 11
    '\\end{document}',         // 12
    '\\begin{open}',           // 13
  ].join('\n'));
  const cases = [[1, 7], [2, 5], [3, 4], [6, 7], [8, 9], [9, null], [10, 11], [13, null], [7, null], [12, null]];
  for (const [n, to] of cases) assert.deepEqual(texFoldLines(doc, n), to === null ? null : { to }, 'line ' + n);
});

test('Enter after a lone \\begin adds the indented middle line and the \\end', () => {
  const at = (lineText, nextLineText = null, extra = {}) => autoEndInsertion({ lineText, column: lineText.length, nextLineText, selectionEmpty: true, ...extra });
  assert.deepEqual(at('  \\begin{proof}'), { insert: '\n    \n  \\end{proof}', cursorOffset: 5 });
  assert.deepEqual(at('\\begin{align*}  '), { insert: '\n  \n\\end{align*}', cursorOffset: 3 });
  assert.equal(at('  \\begin{proof}', '  \\end{proof}'), null);
  assert.equal(at('x \\begin{proof}'), null);
  assert.equal(at('\\begin{proof}', null, { column: 3 }), null);
  assert.equal(at('\\begin{proof}', null, { selectionEmpty: false }), null);
});
