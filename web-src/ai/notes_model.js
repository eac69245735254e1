/**
 * Reply notes, quotes and the selection toolbar as pure functions: the
 * text put before a message, the composer's message, where the toolbar and
 * the popover go, the attach bar, and a selection's clean text.
 */

const list = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (typeof v === 'string' ? v : '');

/**
 * A new quote chip.
 * @param {string} msgId
 * @param {string} quote
 * @param {number} nowMs
 * @param {number} random in 0..1
 */
export function newChatQuote(msgId, quote, nowMs, random) {
  const hex = Math.floor(random * 0x10000).toString(16).padStart(4, '0').slice(-4);
  return { id: `q_${nowMs}_${hex}`, msgId: str(msgId), quote: str(quote) };
}

const quoted = (text) => '> ' + str(text).split('\n').join('\n> ');

/**
 * The text put before a message: one part per quote, then per note.
 * @param {Array<{quote: string}>} quotes
 * @param {Array<{quote?: string, comment?: string}>} notes
 */
export function buildQuotePrefix(quotes, notes) {
  const parts = [];
  for (const q of list(quotes)) parts.push('> [Quoted from previous AI reply]:\n' + quoted(q && q.quote));
  for (const n of list(notes)) {
    let part = '[Note on AI reply]\n';
    if (n && str(n.quote)) part += 'Excerpt:\n' + quoted(n.quote) + '\n';
    part += n && str(n.comment) ? 'User note: ' + n.comment : 'User marked this excerpt for follow-up.';
    parts.push(part);
  }
  return parts.join('\n\n');
}

/** The composer's message: the prefix, a blank line and the typed text. */
export function composeMessage(prefix, input) {
  if (prefix && input) return prefix + '\n\n' + input;
  return prefix || input || '';
}

/** The chip a note card's Quote button adds. */
export function noteAsQuote(note) {
  const comment = str(note && note.comment);
  return str(note && note.quote) + (comment ? `\n(Note: ${comment})` : '');
}

export const isPending = (x) => !!x && x.status !== 'sent';

/**
 * The attach bar: shown in an AI mode with pending annotations or notes.
 * @returns {{shown: boolean, annotations: number, notes: number}}
 */
export function attachBarModel({ aiMode, annotations, notes }) {
  const a = list(annotations).filter(isPending).length;
  const n = list(notes).filter(isPending).length;
  return { shown: !!aiMode && (a > 0 || n > 0), annotations: a, notes: n };
}

/**
 * Where the selection toolbar goes: centred over the selection, 8 px above
 * it, or below when there is no room above.
 * @param {{left: number, top: number, width: number, bottom: number}} rect
 * @param {{width: number, height: number}} size 0 when it cannot be measured
 * @param {{width: number, height: number}} view
 */
export function toolbarPosition(rect, size, view) {
  const w = size.width || 220;
  const h = size.height || 32;
  const left = Math.min(Math.max(rect.left + rect.width / 2 - w / 2, 8), view.width - w - 8);
  let top = rect.top - h - 8;
  if (top < 8) top = Math.min(rect.bottom + 8, view.height - h - 8);
  return { left: Math.round(left), top: Math.round(top) };
}

/**
 * Where the note popover goes: below its anchor, or above it when it
 * would end closer than 10 px to the window's bottom.
 */
export function popoverPosition(anchor, size, view) {
  const w = size.width || 320;
  const h = size.height || 220;
  const a = anchor || { left: view.width / 2, top: 120, bottom: 160 };
  const left = Math.min(Math.max(a.left, 10), view.width - w - 10);
  let top = a.bottom + 8;
  if (top + h > view.height - 10) top = Math.max(a.top - h - 8, 10);
  return { left: Math.round(left), top: Math.round(top) };
}

/** Trailing blanks off each line, at most one empty line in a row, trimmed. */
export function tidySelectionText(text) {
  return str(text).replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
}

const BLOCKS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'TR', 'TABLE', 'THEAD', 'TBODY', 'UL', 'OL']);

/**
 * The text of a cloned selection: line ends for breaks and blocks, list
 * items as "- ", code blocks fenced, table cells separated by " | ".
 * @param {Node} node
 * @returns {string}
 */
export function selectionToPlainText(node) {
  if (!node) return '';
  if (node.nodeType === 3) return node.nodeValue || '';
  const kids = () => [...(node.childNodes || [])].map(selectionToPlainText).join('');
  const name = String(node.nodeName || '').toUpperCase();
  if (name === 'BR') return '\n';
  if (name === 'LI') return '\n- ' + kids().trim() + '\n';
  if (name === 'PRE') return '\n```\n' + kids().trim() + '\n```\n';
  if (name === 'TD' || name === 'TH') return kids().trim() + ' | ';
  if (BLOCKS.has(name)) return '\n' + kids() + '\n';
  return kids();
}
