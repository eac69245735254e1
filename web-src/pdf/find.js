/**
 * Find in PDF as data: matching a query in a text, the first active match,
 * stepping, the count text, and cutting matches into the pieces of the
 * text-layer spans they cover.
 */

/**
 * A text folded for case-blind matching, one character at a time so each
 * piece of the folded text knows where in the original it came from: case
 * folding can change a text's length ("İ" becomes two units), so matching in
 * a lowered copy must not hand its positions to the original.
 * @param {string} text
 * @returns {{folded: string, from: number[], edge: boolean[]}} from[k] is the
 *   original offset of folded unit k (and from[folded.length] the text's
 *   length); edge[k] says a character of the original starts at unit k
 */
function foldText(text) {
  let folded = '';
  const from = [];
  const edge = [];
  for (let at = 0; at < text.length; ) {
    const cp = text.codePointAt(at);
    const ch = String.fromCodePoint(cp);
    // A final sigma folds as the sigma it is, as full case folding does.
    const low = ch.toLowerCase().replace(/ς/g, 'σ');
    for (let k = 0; k < low.length; k++) {
      from.push(at);
      edge.push(k === 0);
    }
    folded += low;
    at += ch.length;
  }
  from.push(text.length);
  edge.push(true);
  return { folded, from, edge };
}

/**
 * The non-overlapping occurrences of a query, as offsets into the original
 * text; a case-blind match counts only where it covers whole characters.
 * @param {string} text
 * @param {string} query
 * @param {boolean} caseSensitive
 * @returns {{start: number, end: number}[]}
 */
export function findMatches(text, query, caseSensitive) {
  if (!text || !query) return [];
  const out = [];
  if (caseSensitive) {
    for (let at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) {
      out.push({ start: at, end: at + query.length });
    }
    return out;
  }
  const { folded, from, edge } = foldText(text);
  const needle = foldText(query).folded;
  for (let at = folded.indexOf(needle); at >= 0; ) {
    const stop = at + needle.length;
    if (edge[at] && edge[stop]) {
      out.push({ start: from[at], end: from[stop] });
      at = folded.indexOf(needle, stop);
    } else {
      at = folded.indexOf(needle, at + 1);
    }
  }
  return out;
}

/**
 * Start offsets of the non-overlapping occurrences of a query.
 * @param {string} text
 * @param {string} query
 * @param {boolean} caseSensitive
 * @returns {number[]}
 */
export function findOccurrences(text, query, caseSensitive) {
  return findMatches(text, query, caseSensitive).map((m) => m.start);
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
  findMatches(joined, query, caseSensitive).forEach(({ start, end }, k) => {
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
