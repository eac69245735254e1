import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outlineEntries, outlineItemView, isOutlinedPath, storedOutlineMode } from './outline.js';
import { catalogText, catalogFormat } from '../common/index.js';

const doc = [
  '\\chapter{Intro}',                          // 1
  '\\section{A}',                              // 2
  '  \\subsection{B {nested} \\} done}',       // 3
  '% \\section{commented}',                    // 4
  '\\begin{verbatim}',                         // 5
  '\\section{inside verbatim}',                // 6
  '\\end{verbatim}',                           // 7
  '\\begin{lstlisting}\\section{x}\\end{lstlisting}', // 8
  '\\section*[short]{Long {title}} % note',   // 9
  '\\begin{theorem}[Main result]',             // 10
  '\\begin{align*}',                           // 11
  '\\begin{itemize}',                          // 12
  '\\paragraph{}',                             // 13
  '\\chapter{C}\r',                            // 14
  '\\begin{figure*}',                          // 15
].join('\n');

test('the outline lists headings with their depth, skipping comments and verbatim blocks', () => {
  assert.deepEqual(outlineEntries(doc, 'outline'), [
    { line: 1, title: 'Intro', indent: 0 },
    { line: 2, title: 'A', indent: 1 },
    { line: 3, title: 'B {nested} \\} done', indent: 2 },
    { line: 9, title: 'Long {title}', indent: 1 },
    { line: 13, title: '', indent: 2 },
    { line: 14, title: 'C', indent: 0 },
  ]);
  assert.deepEqual(outlineEntries('\\section{A}\n\\subsection{B}\n\\chapter{C}', 'outline').map((e) => e.indent), [0, 1, 0]);
});

test('the detailed view adds theorem-like, equation, figure and table environments', () => {
  const detail = outlineEntries(doc, 'detail').filter((e) => e.kind);
  assert.deepEqual(detail, [
    { line: 10, title: 'Main result', indent: 2, kind: 'theorem' },
    { line: 11, title: '', indent: 2, kind: 'equation' },
    { line: 15, title: '', indent: 1, kind: 'figure' },
  ]);
});

test('an entry reads as its kind and title, with the line in its tooltip and at most four levels of indent', () => {
  const cases = [
    [{ line: 10, title: 'Main', indent: 7, kind: 'theorem' }, 'Theorem · Main', 'Theorem · Main · Line 10', 'source-outline-item detail', '45px'],
    [{ line: 3, title: '', indent: 0, kind: 'proof' }, 'Proof', 'Proof · Line 3', 'source-outline-item detail', '5px'],
    [{ line: 4, title: '', indent: 1 }, 'Untitled heading', 'Untitled heading · Line 4', 'source-outline-item', '15px'],
  ];
  for (const [entry, text, tooltip, className, paddingLeft] of cases) {
    assert.deepEqual(outlineItemView(entry, catalogText, catalogFormat), { text, tooltip, className, paddingLeft });
  }
  assert.deepEqual(['a.tex', 'b.LTX', 'refs.bib', null].map(isOutlinedPath), [true, true, false, false]);
  assert.deepEqual(['detail', 'outline', 'other', null].map(storedOutlineMode), ['detail', 'outline', 'outline', 'outline']);
});
