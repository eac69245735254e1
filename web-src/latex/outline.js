/**
 * The source outline of a .tex file: its headings, and in the detailed view
 * also its theorem-like, equation, figure and table environments.
 */

export const OUTLINE_MODE_KEY = 'vlx_source_outline_mode_v1';
export const OUTLINE_DELAY_MS = 140;
const MAX_INDENT = 4;

const HEADINGS = ['part', 'chapter', 'section', 'subsection', 'subsubsection', 'paragraph', 'subparagraph'];
const HEADING_RE = /^\\(part|chapter|section|subsection|subsubsection|paragraph|subparagraph)\*?\s*(?:\[[^\]]*\]\s*)?\{/;
const ENV_RE = /^\\begin\{([\w@]+)(\*?)\}\s*(?:\[([^\]]*)\])?/;
const VERBATIM = ['verbatim', 'verbatim*', 'Verbatim', 'lstlisting', 'minted', 'comment'];
const VERBATIM_BEGINS = VERBATIM.map((name) => ({ begin: `\\begin{${name}}`, end: `\\end{${name}}` }));
const BACKSLASH = 92;

/** Environment name to its outline kind. */
export const ENVIRONMENT_KINDS = Object.freeze({
  theorem: 'theorem', lemma: 'lemma', proposition: 'proposition', corollary: 'corollary', definition: 'definition',
  remark: 'remark', example: 'example', proof: 'proof', equation: 'equation', align: 'equation', gather: 'equation',
  multline: 'equation', figure: 'figure', table: 'table',
});

/** True for a file the outline applies to. */
export function isOutlinedPath(relPath) {
  return typeof relPath === 'string' && /\.(tex|ltx)$/i.test(relPath);
}

/** The stored view: only "detail" is kept. */
export function storedOutlineMode(value) {
  return value === 'detail' ? 'detail' : 'outline';
}

// The braced title after the heading's "{": nested braces counted, a
// backslash escapes the next character, "%" ends it.
function braceTitle(text, start) {
  let depth = 1;
  let out = '';
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && i + 1 < text.length) {
      out += c + text[i + 1];
      i++;
      continue;
    }
    if (c === '%') break;
    if (c === '{') depth++;
    if (c === '}') {
      depth--;
      if (depth === 0) break;
    }
    out += c;
  }
  return out.trim();
}

/**
 * @param {string} text the document
 * @param {'outline'|'detail'} mode
 * @returns {Array<{line: number, title: string, indent: number, kind?: string}>}
 */
export function outlineEntries(text, mode) {
  const entries = [];
  const stack = [];
  let skipUntil = null;
  const lines = String(text).split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (skipUntil !== null) {
      if (line.includes(skipUntil)) skipUntil = null;
      continue;
    }
    // Every line the outline takes starts with a command; prose goes by
    // at the cost of one character.
    if (line.charCodeAt(0) !== BACKSLASH) continue;
    const verbatim = VERBATIM_BEGINS.find((v) => line.startsWith(v.begin));
    if (verbatim) {
      if (!line.includes(verbatim.end)) skipUntil = verbatim.end;
      continue;
    }
    const heading = HEADING_RE.exec(line);
    if (heading) {
      const level = HEADINGS.indexOf(heading[1]);
      while (stack.length && stack[stack.length - 1] >= level) stack.pop();
      entries.push({ line: i + 1, title: braceTitle(line, heading[0].length), indent: stack.length });
      stack.push(level);
      continue;
    }
    if (mode !== 'detail') continue;
    const env = ENV_RE.exec(line);
    if (env && ENVIRONMENT_KINDS[env[1]]) {
      entries.push({ line: i + 1, title: (env[3] || '').trim(), indent: stack.length, kind: ENVIRONMENT_KINDS[env[1]] });
    }
  }
  return entries;
}

/**
 * The text, tooltip, class and indentation of one entry's button.
 * @param {{line: number, title: string, indent: number, kind?: string}} entry
 * @param {(key: string, fallback?: string) => string} catalogText
 * @param {(key: string, values: object) => string} catalogFormat
 */
export function outlineItemView(entry, catalogText, catalogFormat) {
  const kind = entry.kind ? catalogText('sourceOutline.' + entry.kind) : '';
  const label = [kind, entry.title].filter(Boolean).join(' · ') || catalogText('sourceOutline.untitled');
  return {
    text: label,
    tooltip: label + ' · ' + catalogFormat('sourceOutline.line', { n: entry.line }),
    className: 'source-outline-item' + (entry.kind ? ' detail' : ''),
    paddingLeft: 5 + 10 * Math.min(entry.indent, MAX_INDENT) + 'px',
  };
}
