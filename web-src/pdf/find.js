/**
 * Find in PDF as data: matching a query in a text, the first active match,
 * stepping, the count text, and cutting matches into the pieces of the
 * text-layer spans they cover.
 */

/**
 * Start offsets of the non-overlapping occurrences of a query.
 * @param {string} text
 * @param {string} query
 * @param {boolean} caseSensitive
 * @returns {number[]}
 */
export function findOccurrences(text, query, caseSensitive) {
  if (!text || !query) return [];
  const hay = caseSensitive ? text : text.toLowerCase();
  const needle = caseSensitive ? query : query.toLowerCase();
  const out = [];
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) out.push(at);
  return out;
}

/**
 * The matches of one page, {page, occIdx} each.
 * @param {number} page
 * @param {string} text
 */
export function pageMatches(page, text, query, caseSensitive) {
  return findOccurrences(text, query, caseSensitive).map((_, occIdx) => ({ page, occIdx }));
}

/** The first match on or after the current page, else the first. */
export function firstActiveIndex(matches, currentPage) {
  if (!matches.length) return -1;
  const at = matches.findIndex((m) => m.page >= currentPage);
  return at >= 0 ? at : 0;
}

/** The active index after one step, wrapping around. */
export function steppedIndex(active, direction, n) {
  return n > 0 ? (((active + direction) % n) + n) % n : -1;
}

/** The count text: empty without a query, "k / n", or "0 / 0". */
export function findCountText(query, matches, active) {
  if (!query) return '';
  return matches.length ? `${active + 1} / ${matches.length}` : '0 / 0';
}

/**
 * The marks to insert into a page's text layer: each match cut into one
 * segment per span it covers, offsets relative to the span, grouped by span.
 * @param {string[]} spanTexts the texts of the layer's spans, in order
 * @param {string} query
 * @param {boolean} caseSensitive
 * @param {number} activeOcc the occurrence on this page that is active, or -1
 * @returns {Map<number, {start: number, end: number, current: boolean}[]>} span index to segments, in order
 */
export function spanSegments(spanTexts, query, caseSensitive, activeOcc) {
  const starts = [];
  let joined = '';
  for (const t of spanTexts) {
    starts.push(joined.length);
    joined += t;
  }
  const bySpan = new Map();
  findOccurrences(joined, query, caseSensitive).forEach((start, k) => {
    const end = start + query.length;
    for (let i = 0; i < spanTexts.length; i++) {
      const s0 = starts[i];
      const s1 = s0 + spanTexts[i].length;
      if (s1 <= start || s0 >= end) continue;
      const seg = { start: Math.max(start, s0) - s0, end: Math.min(end, s1) - s0, current: k === activeOcc };
      if (!bySpan.has(i)) bySpan.set(i, []);
      bySpan.get(i).push(seg);
    }
  });
  return bySpan;
}

/**
 * The text the find bar takes from a selection: trimmed, at most 120
 * characters and on one line; else null.
 * @param {*} selection
 */
export function findTextFromSelection(selection) {
  const t = String(selection === undefined || selection === null ? '' : selection).trim();
  if (!t || t.length > 120 || /[\r\n]/.test(t)) return null;
  return t;
}
