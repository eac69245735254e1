/**
 * What the editor derives from the shape of TeX lines: folds of
 * environments and headings, and the `\end` that Enter adds after a
 * `\begin`. The document is read through a line accessor, so these run on
 * the editor's document and on plain arrays alike.
 */

const HEADING_LEVELS = ['part', 'chapter', 'section', 'subsection', 'subsubsection'];
const HEADING_RE = /^\s*\\(part|chapter|section|subsection|subsubsection)\*?\{/;

/** The environment name of the first `\begin{...}` on a line, or null. */
function beginName(text) {
  const at = text.indexOf('\\begin{');
  if (at < 0) return null;
  const close = text.indexOf('}', at + 7);
  if (close < 0) return null;
  return text.slice(at + 7, close);
}

/** 1 to 5 for a heading line, else 0. */
export function headingLevel(text) {
  const m = HEADING_RE.exec(text);
  return m ? HEADING_LEVELS.indexOf(m[1]) + 1 : 0;
}

/**
 * The lines a fold on line `n` covers: from the end of line n to the end of
 * line `to`, or null.
 * @param {{lines: number, text: (n: number) => string}} doc 1-based lines
 * @param {number} n
 * @returns {{to: number}|null}
 */
export function texFoldLines(doc, n) {
  const text = doc.text(n);
  const name = beginName(text);
  if (name !== null && !text.includes(`\\end{${name}}`)) {
    const begin = `\\begin{${name}}`;
    const end = `\\end{${name}}`;
    let depth = 1;
    for (let k = n + 1; k <= doc.lines; k++) {
      const line = doc.text(k);
      if (line.includes(begin)) depth++;
      if (line.includes(end)) depth--;
      if (depth === 0) return { to: k };
    }
    return null;
  }
  const level = headingLevel(text);
  if (!level) return null;
  let last = doc.lines;
  for (let k = n + 1; k <= doc.lines; k++) {
    const line = doc.text(k);
    const other = headingLevel(line);
    if ((other && other <= level) || line.includes('\\end{document}')) {
      last = k - 1;
      break;
    }
  }
  return last > n ? { to: last } : null;
}

/**
 * The insertion Enter makes after a lone `\begin{name}`, or null when the
 * plain line break applies.
 * @param {{lineText: string, column: number, nextLineText: (string|null), selectionEmpty: boolean}} at
 * @returns {{insert: string, cursorOffset: number}|null} the text to insert at the cursor and where the cursor lands in it
 */
export function autoEndInsertion(at) {
  if (!at.selectionEmpty || at.column !== at.lineText.length) return null;
  const m = /^(\s*)\\begin\{([^}]*)\}\s*$/.exec(at.lineText);
  if (!m) return null;
  const [, indent, name] = m;
  if (at.nextLineText !== null && at.nextLineText !== undefined && at.nextLineText.includes(`\\end{${name}}`)) return null;
  const middle = '\n' + indent + '  ';
  return { insert: middle + '\n' + indent + `\\end{${name}}`, cursorOffset: middle.length };
}
