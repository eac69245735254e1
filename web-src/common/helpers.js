/** Small helpers shared by every area of the page. */

const HTML_REFERENCES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/**
 * For markup built as text.
 * @param {*} value
 * @returns {string}
 */
export function escapeHtml(value) {
  // One pass over the text: long replies are escaped whole.
  return String(value === undefined || value === null ? '' : value).replace(/[&<>"]/g, (c) => HTML_REFERENCES[c]);
}

/**
 * @param {number} bytes
 * @returns {string} '' for 0 or none, else B, KB (whole) or MB (one decimal)
 */
export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n)) return '';
  if (n < 1024) return n + ' B';
  if (n < 1048576) return Math.round(n / 1024) + ' KB';
  return (n / 1048576).toFixed(1) + ' MB';
}

/**
 * The last segment of a path, split at either separator; the fallback when
 * there is none (no path, or one that ends in a separator).
 * @param {*} path
 * @param {string} [fallback]
 * @returns {string}
 */
export function baseName(path, fallback = 'document.pdf') {
  const text = typeof path === 'string' ? path : '';
  return text.split(/[/\\]/).pop() || fallback;
}

/**
 * Sets an element's text and keeps its icon: with an svg child, the
 * element's own text nodes give way to one text node (a space and the text)
 * after it.
 * @param {Element} el
 * @param {string} text
 */
export function setTextKeepingIcon(el, text) {
  const icon = [...el.children].find((c) => String(c.tagName).toLowerCase() === 'svg');
  if (!icon) {
    el.textContent = text;
    return;
  }
  for (const node of [...el.childNodes]) if (node.nodeType === 3) node.remove();
  el.appendChild(el.ownerDocument.createTextNode(' ' + text));
}

const EXTERNAL_SCHEMES = [['https://', 8], ['http://', 7], ['mailto:', 7]];

/**
 * The address an external link may open: http, https and mailto only,
 * with the scheme in lower case; null for anything else.
 * @param {*} url
 * @returns {string|null}
 */
export function externalLinkUrl(url) {
  if (typeof url !== 'string') return null;
  const t = url.trim();
  for (const [scheme, n] of EXTERNAL_SCHEMES) {
    if (t.slice(0, n).toLowerCase() === scheme && t.length > n) return scheme + t.slice(n);
  }
  return null;
}
