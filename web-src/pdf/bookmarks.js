/**
 * The user's PDF bookmarks as data: the stored object by PDF, adding and
 * removing, and the AI bookmark run's request and reply.
 */
import { pdfKey } from './tabs.js';

export const BOOKMARKS_KEY = 'vlx_pdf_bookmarks_v1';
export const AI_SNIPPET_PAGES = 200;
export const AI_SNIPPET_TOTAL = 26000;

/** A list sorted by page; bookmarks of one page keep their order. */
export function sortedByPage(list) {
  return list.map((b, i) => [b, i]).sort((a, b) => a[0].page - b[0].page || a[1] - b[1]).map(([b]) => b);
}

const isBookmark = (b) => b && typeof b === 'object' && typeof b.id === 'string' && Number.isInteger(b.page) && typeof b.title === 'string';

/**
 * The bookmarks of a PDF in the stored object (parsed JSON, or anything).
 * @param {*} stored
 * @param {string} path
 */
export function bookmarksOf(stored, path) {
  const key = pdfKey(path);
  if (!key || !stored || typeof stored !== 'object' || Array.isArray(stored)) return [];
  const list = stored[key];
  return Array.isArray(list) ? list.filter(isBookmark) : [];
}

/** The stored object with a PDF's list replaced (a broken object starts anew). */
export function withBookmarks(stored, path, list) {
  const base = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return { ...base, [pdfKey(path)]: list };
}

/** A bookmark added by hand: the answer's trimmed text, else "Page {n}". */
export function addedBookmark(list, page, answer, nowMs, defaultTitle) {
  const title = String(answer || '').trim() || defaultTitle;
  return sortedByPage([...list, { id: 'bm_' + nowMs, page, title }]);
}

/**
 * The page snippets the AI reads: pages 1..min(N, 200) with text, white
 * space collapsed; 700 characters of pages 1..15, 220 of later pages;
 * stopping before the total would pass 26,000 characters.
 * @param {(string|null)[]} pageTexts index 0 is page 1; null for a page that could not be read
 */
export function aiSnippets(pageTexts) {
  const out = [];
  let total = 0;
  const last = Math.min(pageTexts.length, AI_SNIPPET_PAGES);
  for (let i = 0; i < last; i++) {
    if (pageTexts[i] === null || pageTexts[i] === undefined) continue;
    const text = String(pageTexts[i]).replace(/\s+/g, ' ').trim();
    if (!text) continue;
    const page = i + 1;
    const snippet = `[p.${page}] ` + text.slice(0, page <= 15 ? 700 : 220);
    if (total + snippet.length > AI_SNIPPET_TOTAL) break;
    out.push(snippet);
    total += snippet.length;
  }
  return out;
}

/** The request text of an AI bookmark run. */
export function aiBookmarkRequest(name, numPages, snippets) {
  return [
    `Generate a clean PDF bookmark outline (table of contents) for "${name || 'document.pdf'}" (${numPages} pages).`,
    'Below are extracted text snippets from each page ([p.N]). Use actual PDF page numbers N (1-based integers).',
    'Output ONLY a valid JSON array of objects with "title" (string) and "page" (integer), ordered by page, up to 45 entries. No extra explanation.',
    'Example: [{"title":"1 Introduction","page":1},{"title":"2 Preliminaries","page":5}]',
    '',
    ...snippets,
  ].join('\n');
}

/**
 * The array in an AI reply: from its first "[" to its last "]", parsed.
 * @param {string} reply
 * @returns {{kind: 'none'}|{kind: 'error', message: string}|{kind: 'empty'}|{kind: 'ok', items: Array}}
 */
export function parseAiBookmarkReply(reply) {
  const text = String(reply || '');
  const from = text.indexOf('[');
  const to = text.lastIndexOf(']');
  if (from < 0 || to < from) return { kind: 'none' };
  let value;
  try {
    value = JSON.parse(text.slice(from, to + 1));
  } catch (err) {
    return { kind: 'error', message: (err && err.message) || 'Bookmark parse failed' };
  }
  if (!Array.isArray(value) || !value.length) return { kind: 'empty' };
  return { kind: 'ok', items: value };
}

/**
 * Merges the AI's entries into the stored list: titles trimmed, pages
 * rounded and held in 1..N, entries without title or already present (by
 * page and title) skipped.
 * @param {object[]} stored
 * @param {Array} items
 * @param {number} numPages
 * @param {number} nowMs
 * @returns {{list: object[], added: number}}
 */
export function mergeAiBookmarks(stored, items, numPages, nowMs) {
  const n = Math.max(1, numPages || 1);
  const keys = new Set(stored.map((b) => `${b.page}:${b.title}`));
  const added = [];
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    const title = item.title === undefined || item.title === null ? '' : String(item.title).trim();
    if (!title) continue;
    let page = Math.round(Number(item.page));
    if (!Number.isFinite(page)) page = 0;
    page = Math.min(n, Math.max(1, page));
    const key = `${page}:${title}`;
    if (keys.has(key)) continue;
    keys.add(key);
    added.push({ id: `bm_ai_${nowMs}_${added.length}`, page, title });
  }
  return { list: added.length ? sortedByPage([...stored, ...added]) : stored, added: added.length };
}

/** The last assistant message with text in a chat history's messages. */
export function lastAssistantText(messages) {
  const list = Array.isArray(messages) ? messages : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (m && m.role === 'assistant' && typeof m.text === 'string' && m.text.trim()) return m.text;
  }
  return '';
}
