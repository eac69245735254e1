import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState } from '@codemirror/state';
import { snippet } from '@codemirror/autocomplete';
import { latexCompletion, localDefinitions, openEnvironments } from './completions.js';
import { LATEX_ENVIRONMENTS, LATEX_SNIPPETS, librarySnippetText } from './completion_table.js';

// The completion at the end of `text` (the cursor after its last character).
const at = (text, symbols = {}) => latexCompletion({ before: text, pos: text.length, text, ...symbols });
const labels = (r) => r.options.map((o) => o.label);

test('the tables hold the 53 environments and the 197 commands, 85 of them with templates', () => {
  assert.equal(LATEX_ENVIRONMENTS.length, 53);
  assert.equal(LATEX_SNIPPETS.length, 197);
  assert.equal(LATEX_SNIPPETS.filter((r) => r.template).length, 85);
  assert.equal(LATEX_SNIPPETS.filter((r) => r.template === r.label + '{#{}}').length, 42);
  assert.equal(new Set(LATEX_SNIPPETS.map((r) => r.label)).size, 197);
});

test('each context offers its candidates in order, starting where the typed key starts', () => {
  const doc = '\\newtheorem{claimx}{Claim}\\label{loc:a}\n';
  const symbols = { projectLabels: ['proj:b', 'loc:a'], bibKeys: ['knuth84'], projectFiles: ['main.tex', 'ch/one.tex'], workspaceFiles: ['ch/one.tex', 'x.tex', ''] };
  const cases = [
    // [text, first labels, detail of the first, replaced text]
    ['\\cref{a,b', ['loc:a', 'proj:b'], 'label', 'b'],
    ['\\eqref{', ['loc:a', 'proj:b'], 'label', ''],
    ['\\citep{kn', ['knuth84'], 'bib', 'kn'],
    ['\\includegraphics[width=3cm]{ch/', ['main.tex', 'ch/one.tex', 'x.tex'], 'file', 'ch/'],
    ['\\input{', ['main.tex', 'ch/one.tex', 'x.tex'], 'file', ''],
    ['\\begin{pro', ['claimx', 'theorem'], 'env', 'pro'],
    ['\\frac', null, 'fraction', '\\frac'],
  ];
  for (const [typed, first, detail, replaced] of cases) {
    const text = doc + typed;
    const r = at(text, symbols);
    assert.ok(r, typed);
    if (first) assert.deepEqual(labels(r).slice(0, first.length), first, typed);
    assert.equal(r.options[0].detail === detail || r.options.some((o) => o.detail === detail), true, typed);
    assert.equal(text.slice(r.from), replaced, typed);
  }
});

test('a context without candidates falls through, and only a command starts the last context', () => {
  assert.equal(at('\\eqref{sec:'), null);
  assert.equal(at('plain text'), null);
  assert.equal(at('\\cite{'), null);
  const r = at('\\input{', {});
  assert.equal(r, null);
});

test('after \\end{ the innermost open environment comes first and closes it', () => {
  const text = '\\begin{proof}\nx\n\\begin{align}\na\n\\end{align}\ny\n\\end{';
  const r = at(text);
  assert.deepEqual(r.options[0], { label: 'proof', type: 'keyword', apply: 'proof}', detail: 'close unclosed', boost: 99 });
  assert.equal(r.options[1].detail, 'env');
  assert.equal(r.options[1].boost, 0);
  assert.equal(r.closesBrace, true);
  assert.deepEqual(openEnvironments('\\begin{a}\\begin{b}\\begin{c}\\end{b}'), ['a']);
  assert.deepEqual(openEnvironments('\\begin{a}\\end{z}'), ['a']);
});

test('local macros and operators join the command list without replacing table rows', () => {
  const text = '\\newcommand{\\R}{\\mathbb{R}}\\newcommand*{\\ip}[2]{#1 #2}\\newcommand{\\frac}{x}\\DeclareMathOperator{\\Hom}{Hom}\\DeclareMathOperator{\\R}{R}\\providecommand{\\big}[9]{}\n\\';
  const defs = localDefinitions(text);
  assert.deepEqual(defs.macros.map((m) => [m.label, m.template, m.detail]), [
    ['\\R', null, 'local macro'], ['\\ip', '\\ip{#{1}}{#{2}}', 'local macro'], ['\\frac', null, 'local macro'],
    ['\\big', '\\big{#{1}}{#{2}}{#{3}}{#{4}}{#{5}}{#{6}}', 'local macro'], ['\\Hom', null, 'local operator'],
  ]);
  const r = at(text);
  const locals = r.options.slice(197);
  assert.deepEqual(locals.map((o) => o.label), ['\\R', '\\ip', '\\big', '\\Hom']);
  assert.equal(r.options.filter((o) => o.label === '\\frac').length, 1);
  assert.equal(r.options.find((o) => o.label === '\\frac').template, '\\frac{#{1}}{#{2}}');
});

// Inserts a template with the completion library, as choosing the option does.
function expand(template) {
  let state = EditorState.create({ doc: '' });
  const view = { get state() { return state; }, dispatch(...specs) { state = state.update(...specs).state; } };
  snippet(librarySnippetText(template))(view, null, 0, 0);
  const sel = state.selection.main;
  return { text: state.doc.toString(), selected: state.sliceDoc(sel.from, sel.to), cursor: sel.from };
}

test('templates expand into their text with the first field selected', () => {
  const cases = [
    ['\\frac{#{1}}{#{2}}', '\\frac{}{}', '', 6],
    ['\\sum_{#{i=1}}^{#{n}}', '\\sum_{i=1}^{n}', 'i=1', 6],
    ['\\lim_{#{x \\to \\infty}}', '\\lim_{x \\to \\infty}', 'x \\to \\infty', 6],
    ['\\left\\{ #{}\\right\\}', '\\left\\{ \\right\\}', '', 8],
    ['\\substack{#{a} \\\\ #{b}}', '\\substack{a \\\\ b}', 'a', 10],
    ['\\newcommand{\\#{cmd}}[#{1}]{#{body}}', '\\newcommand{\\cmd}[]{body}', '', 18],
    // The tab becomes the editor's indent unit.
    ['proof}\n\t#{}\n\\end{proof}', 'proof}\n  \n\\end{proof}', '', 9],
  ];
  for (const [template, text, selected, cursor] of cases) {
    assert.deepEqual(expand(template), { text, selected, cursor }, template);
  }
  // Every template of the table expands without its field marks.
  for (const row of LATEX_SNIPPETS.filter((r) => r.template)) {
    assert.ok(!/#\{/.test(expand(row.template).text), row.label);
  }
});
