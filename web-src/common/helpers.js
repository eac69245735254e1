/** Small helpers shared by every area of the page. */

/**
 * For markup built as text.
 * @param {*} value
 * @returns {string}
 */
export function escapeHtml(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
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
 * @param {string} text standard base64
 * @returns {Uint8Array}
 */
export function base64ToBytes(text) {
  const bin = atob(String(text || ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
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
