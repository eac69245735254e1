/**
 * What the editor offers at the cursor: labels in reference commands,
 * bibliography keys in citations, project paths in input commands,
 * environment names after `\begin{` and `\end{`, and the command table with
 * the macros the file defines. Pure: the editor adapter turns the answer
 * into the completion library's result.
 */
import { LATEX_ENVIRONMENTS, LATEX_SNIPPETS } from './completion_table.js';

const REFERENCE_RE = /\\(?:ref|cref|Cref|eqref|pageref|autoref|vref)\{([^}]*)$/;
const CITATION_RE = /\\(?:cite|citet|citep|parencite|textcite)\{([^}]*)$/;
const FILE_RE = /\\(?:input\{|include\{|includegraphics(?:\[[^\]]*\])?\{)([^}]*)$/;
const BEGIN_RE = /\\begin\{([^}]*)$/;
const END_RE = /\\end\{([^}]*)$/;
const COMMAND_RE = /\\[A-Za-z*]*$/;

const KEY_VALID = /^[^},\s]*$/;
const PATH_VALID = /^[^}\s]*$/;
const ENV_VALID = /^[A-Za-z*]*$/;
const COMMAND_VALID = /^\\[A-Za-z*]*$/;
const MAX_MACRO_ARGS = 6;

const TABLE_LABELS = new Set(LATEX_SNIPPETS.map((row) => row.label));

/**
 * The definitions of the whole document.
 * @param {string} text
 * @returns {{macros: Array<{label: string, template: (string|null), detail: string}>, environments: string[], labels: string[]}}
 */
export function localDefinitions(text) {
  const macros = [];
  const names = new Set();
  for (const m of text.matchAll(/\\(?:newcommand|renewcommand|providecommand)\*?\{\\([A-Za-z@]+)\}(?:\[(\d)\])?/g)) {
    if (names.has(m[1])) continue;
    names.add(m[1]);
    const count = Math.min(MAX_MACRO_ARGS, Math.max(0, Number(m[2] || 0)));
    let template = null;
    if (count > 0) {
      template = '\\' + m[1];
      for (let i = 1; i <= count; i++) template += `{#{${i}}}`;
    }
    macros.push({ label: '\\' + m[1], template, detail: 'local macro' });
  }
  for (const m of text.matchAll(/\\DeclareMathOperator\*?\{\\([A-Za-z@]+)\}/g)) {
    if (names.has(m[1])) continue;
    names.add(m[1]);
    macros.push({ label: '\\' + m[1], template: null, detail: 'local operator' });
  }
  const environments = unique([...text.matchAll(/\\newtheorem\*?\{([A-Za-z*]+)\}/g)].map((m) => m[1]));
  const labels = unique([...text.matchAll(/\\label\{([^}\s]+)\}/g)].map((m) => m[1]));
  return { macros, environments, labels };
}

function unique(list) {
  return [...new Set(list.filter((x) => typeof x === 'string' && x !== ''))];
}

/**
 * Environments still open at the end of `text`, innermost first.
 * @param {string} text
 * @returns {string[]}
 */
export function openEnvironments(text) {
  const stack = [];
  for (const m of text.matchAll(/\\(begin|end)\{([^}]*)\}/g)) {
    if (m[1] === 'begin') {
      stack.push(m[2]);
    } else {
      const at = stack.lastIndexOf(m[2]);
      if (at >= 0) stack.length = at;
    }
  }
  return stack.reverse();
}

/**
 * @param {{before: string, pos: number, text: (string|(() => string)), fullBefore?: () => string,
 *   projectLabels?: string[], bibKeys?: string[], projectFiles?: string[], workspaceFiles?: string[]}} at
 *   before = the text before the cursor at pos (its tail is enough but for `\end`, which reads
 *   fullBefore when given); text = the whole document
 * @returns {null|{from: number, validFor: RegExp, options: Array<object>, closesBrace: boolean}}
 *   closesBrace: the option itself writes the closing brace
 */
export function latexCompletion(at) {
  const { before, pos } = at;
  let locals = null;
  const defs = () => (locals ||= localDefinitions(typeof at.text === 'function' ? at.text() : at.text));
  const keyStart = (typed) => pos - typed.length + Math.max(typed.lastIndexOf(',') + 1, 0);

  let m = REFERENCE_RE.exec(before);
  if (m) {
    const labels = unique([...defs().labels, ...(at.projectLabels || [])]);
    if (labels.length) {
      return { from: keyStart(m[1]), validFor: KEY_VALID, closesBrace: false, options: labels.map((label) => ({ label, type: 'variable', detail: 'label' })) };
    }
  }
  m = CITATION_RE.exec(before);
  if (m) {
    const keys = unique(at.bibKeys || []);
    if (keys.length) {
      return { from: keyStart(m[1]), validFor: KEY_VALID, closesBrace: false, options: keys.map((label) => ({ label, type: 'constant', detail: 'bib' })) };
    }
  }
  m = FILE_RE.exec(before);
  if (m) {
    const paths = unique([...(at.projectFiles || []), ...(at.workspaceFiles || [])]);
    if (paths.length) {
      return { from: pos - m[1].length, validFor: PATH_VALID, closesBrace: false, options: paths.map((label) => ({ label, type: 'text', detail: 'file' })) };
    }
  }
  m = BEGIN_RE.exec(before);
  if (m) {
    const names = unique([...defs().environments, ...LATEX_ENVIRONMENTS]);
    return {
      from: pos - m[1].length, validFor: ENV_VALID, closesBrace: true,
      options: names.map((name) => ({ label: name, type: 'keyword', detail: 'env', template: `${name}}\n\t#{}\n\\end{${name}}` })),
    };
  }
  m = END_RE.exec(before);
  if (m) {
    const all = typeof at.fullBefore === 'function' ? at.fullBefore() : before;
    const open = openEnvironments(all.slice(0, all.length - m[0].length));
    const names = unique([...open, ...defs().environments, ...LATEX_ENVIRONMENTS]);
    return {
      from: pos - m[1].length, validFor: ENV_VALID, closesBrace: true,
      options: names.map((name, i) => ({
        label: name, type: 'keyword', apply: name + '}',
        detail: i === 0 && open.length ? 'close unclosed' : 'env', boost: i === 0 && open.length ? 99 : 0,
      })),
    };
  }
  m = COMMAND_RE.exec(before);
  if (m) {
    const options = LATEX_SNIPPETS.map((row) => commandOption(row));
    for (const macro of defs().macros) if (!TABLE_LABELS.has(macro.label)) options.push(commandOption(macro));
    return { from: pos - m[0].length, validFor: COMMAND_VALID, closesBrace: false, options };
  }
  return null;
}

function commandOption(row) {
  const option = { label: row.label, type: 'keyword', detail: row.detail };
  if (row.template) option.template = row.template;
  return option;
}
