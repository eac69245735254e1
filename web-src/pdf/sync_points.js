/**
 * What SyncTeX needs of the PDF pane besides the clicks (capture.js): the
 * text of a clicked line read from the page's text content, scrolling to a
 * spot of a page, and the short flash band that marks it. Pages are the
 * `#pageBoxN` elements of the pages column.
 */
import { pageSize } from './pdfjs.js';

export const JUMP_FLASH_MS = 1550;
const HINT_LINE_PX = 10;
const HINT_MAX_CHARS = 140;
const SCROLL_MARGIN_PX = 60;

/** The page box of a page number, or null before it is laid out. */
export function pageBoxOf(ctx, page) {
  return ctx.doc.getElementById('pageBox' + Number(page));
}

async function pageOf(ctx, n) {
  const doc = ctx.state.pdfDoc;
  if (!doc || typeof doc.getPage !== 'function') return null;
  try {
    return await doc.getPage(n);
  } catch (_) {
    return null;
  }
}

// The text content of each page proxy, asked of the PDF worker once: a new
// document brings new proxies, so nothing outlives the text it came from.
const textContents = new WeakMap();

function pageTextContent(proxy) {
  let content = textContents.get(proxy);
  if (!content) {
    content = Promise.resolve().then(() => proxy.getTextContent());
    textContents.set(proxy, content);
    content.catch(() => textContents.delete(proxy));
  }
  return content;
}

/**
 * The words of the clicked line: the pieces of text whose top lies within
 * 10 px of the clicked line's top, left to right, joined by blanks.
 * @param {Array<{left: number, top: number, bottom: number, text: string}>} pieces in CSS pixels of the page
 * @param {number} y the click, in the same pixels
 */
export function lineTextAt(pieces, y) {
  const hit = pieces.find((p) => y >= p.top && y <= p.bottom)
    || pieces.reduce((best, p) => (!best || Math.abs(p.top - y) < Math.abs(best.top - y) ? p : best), null);
  if (!hit) return '';
  return pieces.filter((p) => Math.abs(p.top - hit.top) <= HINT_LINE_PX && p.text.trim())
    .sort((a, b) => a.left - b.left)
    .map((p) => p.text.trim())
    .join(' ')
    .slice(0, HINT_MAX_CHARS);
}

/**
 * The words of the line at `y` pixels below the top of a page shown
 * `width` pixels wide, read from the page's text content rather than its
 * text layer ('' when the page has none).
 */
export async function pageLineText(ctx, page, width, y) {
  const proxy = await pageOf(ctx, page);
  if (!proxy || typeof proxy.getTextContent !== 'function') return '';
  try {
    const size = pageSize(proxy);
    const scale = size.width > 0 && width > 0 ? width / size.width : 1;
    const viewport = proxy.getViewport({ scale });
    const content = await pageTextContent(proxy);
    const pieces = content.items.filter((item) => typeof item.str === 'string').map((item) => {
      const [vx, vy] = viewport.convertToViewportPoint(item.transform[4], item.transform[5]);
      const height = Math.abs(item.height || item.transform[3] || 0) * scale;
      return { left: vx, top: vy - height, bottom: vy, text: item.str };
    });
    return lineTextAt(pieces, y);
  } catch (_) {
    return '';
  }
}

/**
 * Scrolls the viewer so that a spot `offsetPx` below the top of a page
 * shows near the top, and marks it with the flash band.
 * @returns {boolean} false when the page is not laid out yet
 */
export function revealPdfSpot(ctx, page, offsetPx) {
  const box = pageBoxOf(ctx, page);
  const viewer = ctx.doc.getElementById('viewerWrap');
  if (!box) return false;
  const offset = Math.max(0, offsetPx);
  if (viewer) {
    const top = box.getBoundingClientRect().top - viewer.getBoundingClientRect().top + viewer.scrollTop;
    viewer.scrollTop = Math.max(0, top + offset - SCROLL_MARGIN_PX);
  }
  const band = ctx.doc.createElement('div');
  band.className = 'jump-flash';
  band.style.top = Math.max(0, offset - 6) + 'px';
  box.appendChild(band);
  ctx.g.setTimeout(() => band.remove(), JUMP_FLASH_MS);
  return true;
}
