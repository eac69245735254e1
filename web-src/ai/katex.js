/**
 * The one module that talks to KaTeX (the index page's global `katex`).
 * KaTeX runs with trust off, so \href, \url, \includegraphics and the
 * \html... commands never reach the page as links, images or attributes.
 */
import { escapeHtml } from '../common/index.js';

/** The options of every formula; errors show as KaTeX's red source. */
export const KATEX_OPTIONS = Object.freeze({ throwOnError: false, strict: false, trust: false });

// A streamed reply is drawn again on every poll, and most of its formulas
// are the same ones each time.
const cache = new Map();
const CACHE_LIMIT = 2000;

/** Forgets the formulas typeset so far (benchmarks measure cold runs). */
export function clearMathCache() {
  cache.clear();
}

/**
 * KaTeX's markup of one formula, or null when KaTeX is missing or throws.
 * @param {string} tex
 * @param {boolean} displayMode
 * @param {object} [g] the page's global object
 * @returns {string|null}
 */
export function katexMarkup(tex, displayMode, g = globalThis) {
  const katex = g.katex;
  if (!katex || typeof katex.renderToString !== 'function') return null;
  const key = (displayMode ? 'D' : 'I') + tex;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  let html;
  try {
    html = katex.renderToString(String(tex), { ...KATEX_OPTIONS, displayMode: !!displayMode });
  } catch (_) {
    return null;
  }
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value);
  cache.set(key, html);
  return html;
}

/**
 * Math as markup; a formula KaTeX cannot take comes back as escaped source
 * so a reply is never lost to one bad formula.
 * @param {string} tex
 * @param {boolean} [displayMode]
 * @param {object} [g]
 * @returns {string}
 */
export function renderMath(tex, displayMode = false, g = globalThis) {
  const html = katexMarkup(String(tex), displayMode, g);
  return html === null ? escapeHtml(tex) : html;
}
