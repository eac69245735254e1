/**
 * The one module that talks to KaTeX (the index page's global `katex`).
 */
import { escapeHtml } from '../common/index.js';

/**
 * Math as markup; a formula KaTeX cannot read comes back as escaped source
 * so a reply is never lost to one bad formula.
 * @param {string} tex
 * @param {boolean} [displayMode]
 * @param {object} [g]
 * @returns {string}
 */
export function renderMath(tex, displayMode = false, g = globalThis) {
  const katex = g.katex;
  if (!katex || typeof katex.renderToString !== 'function') return escapeHtml(tex);
  try {
    return katex.renderToString(String(tex), { displayMode, throwOnError: false, output: 'htmlAndMathml' });
  } catch (_) {
    return escapeHtml(tex);
  }
}
