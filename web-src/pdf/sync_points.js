/**
 * What SyncTeX needs of the PDF pane: a click on a page as a page number
 * and a point in PDF units (from the page's top left), the text of the
 * clicked line as a hint, scrolling to a spot of a page, and the short
 * flash band that marks it. Pages are the `.page-box` elements of the pages
 * column, each with its 1-based `data-page`.
 */
import { pageSize } from './pdfjs.js';

/** The page size SyncTeX assumes when a page has none. */
export const FALLBACK_PAGE_PT = Object.freeze({ width: 612, height: 792 });
export const JUMP_FLASH_MS = 1550;
const HINT_LINE_PX = 10;
const HINT_MAX_CHARS = 140;
const SCROLL_MARGIN_PX = 60;

/** The page box of a page number, or null before it is laid out. */
export function pageBoxOf(ctx, page) {
  return ctx.doc.getElementById('pageBox' + page) || ctx.doc.querySelector(`#pagesColumn .page-box[data-page="${Number(page)}"]`);
}

/**
 * A point given in CSS pixels within a page box, in PDF units.
 * @param {{left: number, top: number, width: number, height: number}} rect the box on screen
 * @param {{width: number, height: number}|null} sizePt the page in points
 */
export function pointInPage(clientX, clientY, rect, sizePt) {
  const size = sizePt && sizePt.width > 0 && sizePt.height > 0 ? sizePt : FALLBACK_PAGE_PT;
  const fx = rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
  const fy = rect.height > 0 ? (clientY - rect.top) / rect.height : 0;
  return { x: fx * size.width, y: fy * size.height };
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
 * A pointer event on a page, as SyncTeX reads it.
 * @returns {Promise<null|{page: number, x: number, y: number, box: Element}>}
 */
export async function pdfPagePoint(ctx, event) {
  const box = event.target && event.target.closest ? event.target.closest('.page-box') : null;
  if (!box) return null;
  const page = Number(box.dataset.page);
  if (!Number.isInteger(page) || page < 1) return null;
  const rect = box.getBoundingClientRect();
  const proxy = await pageOf(ctx, page);
  const size = proxy ? pageSize(proxy) : null;
  return { page, ...pointInPage(event.clientX, event.clientY, rect, size), box };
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
 * The hint text of a click on a page: from its text layer when one is
 * drawn, else from the page's text content.
 */
export async function clickedLineText(ctx, page, box, clientY) {
  const rect = box.getBoundingClientRect();
  const y = clientY - rect.top;
  const spans = [...box.querySelectorAll('.textLayer span')];
  if (spans.length) {
    return lineTextAt(spans.map((s) => {
      const r = s.getBoundingClientRect();
      return { left: r.left - rect.left, top: r.top - rect.top, bottom: r.bottom - rect.top, text: s.textContent || '' };
    }), y);
  }
  const proxy = await pageOf(ctx, page);
  if (!proxy || typeof proxy.getTextContent !== 'function') return '';
  try {
    const size = pageSize(proxy);
    const scale = size.width > 0 ? rect.width / size.width : 1;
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
 * Calls `onPoint` for a double-click on a page (with the clicked line's
 * text) and for a Ctrl- or Command-click (without).
 * @param {(point: {page: number, x: number, y: number, hintText: string}) => void} onPoint
 */
export function installPdfSyncClicks(ctx, onPoint) {
  const column = ctx.doc.getElementById('pagesColumn');
  if (!column) return;
  const handle = async (event, withHint) => {
    const point = await pdfPagePoint(ctx, event);
    if (!point) return;
    const hintText = withHint ? await clickedLineText(ctx, point.page, point.box, event.clientY) : '';
    onPoint({ page: point.page, x: point.x, y: point.y, hintText });
  };
  column.addEventListener('dblclick', (e) => handle(e, true));
  column.addEventListener('click', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.button === 0) {
      handle(e, false);
      return;
    }
    // The first click of a double-click fetches the page's text for the hint meanwhile.
    const box = e.target && e.target.closest ? e.target.closest('.page-box') : null;
    if (e.detail === 1 && box && !box.querySelector('.textLayer span')) {
      pageOf(ctx, Number(box.dataset.page)).then((proxy) => {
        if (proxy && typeof proxy.getTextContent === 'function') pageTextContent(proxy).catch(() => {});
      });
    }
  });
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
