/**
 * Moving through the document: pages, destinations, the jump history with
 * its buttons, the page field, and the places other features point at
 * (a point on a page, a marker there).
 */
import { showStatus, translateUiText } from '../common/index.js';
import { destinationKey, resolveDestination } from './destinations.js';
import { jumpPlacement, pageFromField, isPageInRange, pdfPointFromClient } from './geometry.js';
import { pushedHistory, historyStep, historyButtons } from './history.js';
import { destinationLookup, pageViewport, viewportY } from './pdfjs.js';
import { pageShell, renderPdfPage, updateCurrentPageFromScroll, renderVisiblePages } from './viewer.js';

const FLASH_MS = 1550;

function setPageField(ctx, page) {
  const input = ctx.els.pageInput;
  if (input) input.value = page ? String(page) : '-';
}

/** The current view as a history entry. */
function currentEntry(ctx) {
  const wrap = ctx.els.viewerWrap;
  return { page: ctx.state.currentPage, scrollTop: wrap ? wrap.scrollTop : 0, scrollLeft: wrap ? wrap.scrollLeft : 0 };
}

/** Shows and labels the back and forward buttons. */
export function renderPdfHistoryButtons(ctx) {
  const { els, state } = ctx;
  const b = historyButtons(state);
  if (els.pdfHistoryGroup) els.pdfHistoryGroup.style.display = b.shown ? '' : 'none';
  if (els.pdfHistorySep) els.pdfHistorySep.style.display = b.shown ? '' : 'none';
  if (els.btnBack) {
    els.btnBack.disabled = b.backDisabled;
    els.btnBack.title = translateUiText(...b.backTitle);
  }
  if (els.btnForward) {
    els.btnForward.disabled = b.forwardDisabled;
    els.btnForward.title = translateUiText(...b.forwardTitle);
  }
}

/** Records the current view before a jump. */
export function pushPdfHistory(ctx) {
  Object.assign(ctx.state, pushedHistory(ctx.state, currentEntry(ctx)));
  renderPdfHistoryButtons(ctx);
}

function historyMove(ctx, direction) {
  const step = historyStep(ctx.state, currentEntry(ctx), direction);
  if (!step) return;
  Object.assign(ctx.state, step.stacks);
  renderPdfHistoryButtons(ctx);
  ctx.features.call('hideLinkPreview');
  const wrap = ctx.els.viewerWrap;
  if (wrap) {
    wrap.scrollTop = step.entry.scrollTop;
    wrap.scrollLeft = step.entry.scrollLeft;
  }
  updateCurrentPageFromScroll(ctx);
  renderVisiblePages(ctx);
  const p = step.entry.page;
  showStatus(direction < 0 ? translateUiText(`Back to p. ${p}`, `返回第 ${p} 页`) : translateUiText(`Forward to p. ${p}`, `前进到第 ${p} 页`), 1200);
}

export const pdfHistoryBack = (ctx) => historyMove(ctx, -1);
export const pdfHistoryForward = (ctx) => historyMove(ctx, 1);

/** A short pale band that shows where a jump arrived. */
export function flashAt(ctx, shell, top) {
  const band = ctx.doc.createElement('div');
  band.className = 'jump-flash';
  band.style.top = Math.max(0, top) + 'px';
  shell.appendChild(band);
  ctx.g.setTimeout(() => band.remove(), FLASH_MS);
}

/**
 * Goes to a target {pageNum, pdfY, label}.
 * @param {object} ctx
 * @param {{pageNum: number, pdfY: (number|null)}} target
 * @param {{recordHistory?: boolean, flash?: boolean}} [options]
 */
export async function goToPdfDestination(ctx, target, { recordHistory = true, flash = true } = {}) {
  const { state, els } = ctx;
  const shell = target ? pageShell(ctx, target.pageNum) : null;
  if (!state.pdfDoc || !shell) return;
  if (recordHistory) pushPdfHistory(ctx);
  let vy = null;
  let height = shell.offsetHeight;
  if (typeof target.pdfY === 'number') {
    const rs = state.pageRenderState.get(target.pageNum);
    let viewport = rs.viewport && rs.renderedScale === state.scale ? rs.viewport : null;
    if (!viewport) {
      try {
        viewport = pageViewport(await state.pdfDoc.getPage(target.pageNum), state.scale);
      } catch (_) {
        viewport = null;
      }
    }
    if (viewport) {
      vy = viewportY(viewport, target.pdfY);
      height = viewport.height;
    }
  }
  const place = jumpPlacement(shell.offsetTop, vy, height);
  if (els.viewerWrap) els.viewerWrap.scrollTop = place.scrollTop;
  state.currentPage = target.pageNum;
  setPageField(ctx, target.pageNum);
  if (flash) flashAt(ctx, shell, place.flashTop);
  const drawn = renderPdfPage(ctx, target.pageNum);
  if (target.pageNum > 1) renderPdfPage(ctx, target.pageNum - 1);
  if (target.pageNum < state.numPages) renderPdfPage(ctx, target.pageNum + 1);
  await drawn;
}

/**
 * Goes to the top of a page.
 * @param {object} ctx
 * @param {number} page
 * @param {{recordHistory?: boolean, flash?: boolean}} [options]
 */
export function goToPdfPage(ctx, page, { recordHistory = true, flash = false } = {}) {
  const n = ctx.state.numPages > 0 ? Math.min(ctx.state.numPages, Math.max(1, Math.round(Number(page)) || 1)) : 1;
  return goToPdfDestination(ctx, { pageNum: n, pdfY: null, label: `p. ${n}` }, { recordHistory, flash });
}

/**
 * A destination (name or explicit array) as {pageNum, pdfY, label}, or
 * null; cached per document.
 */
export async function resolvePdfDestination(ctx, dest) {
  const { state } = ctx;
  if (!state.pdfDoc || dest === undefined || dest === null || dest === '') return null;
  const key = destinationKey(dest);
  if (key && state.destCache.has(key)) return state.destCache.get(key);
  const pdfDoc = state.pdfDoc;
  let target = null;
  try {
    target = await resolveDestination(dest, destinationLookup(pdfDoc));
  } catch (_) {
    target = null;
  }
  if (target && key && state.pdfDoc === pdfDoc) state.destCache.set(key, target);
  return target;
}

/**
 * The page and PDF point under a client position: points from the page's
 * top left, at the base page size. Null outside every page.
 * @param {object} ctx
 * @param {number} clientX
 * @param {number} clientY
 * @returns {{page: number, x: number, y: number}|null}
 */
export function pdfPointAt(ctx, clientX, clientY) {
  const { state } = ctx;
  for (const [page, rs] of state.pageRenderState) {
    const box = rs.shell.getBoundingClientRect();
    if (clientX < box.left || clientX > box.right || clientY < box.top || clientY > box.bottom) continue;
    const p = pdfPointFromClient(box, clientX, clientY, { width: state.basePageWidth, height: state.basePageHeight });
    return p ? { page, ...p } : null;
  }
  return null;
}

/**
 * Scrolls to a point of a page (points from its top left at the base page
 * size) and marks it with a flash band, recording the history. Answers
 * false when the page has no box yet.
 * @param {object} ctx
 * @param {number} page
 * @param {number} y points from the page's top
 * @param {{recordHistory?: boolean, scrollMargin?: number, bandAbove?: number}} [options]
 */
export function showPdfMarker(ctx, page, y, { recordHistory = true, scrollMargin = 60, bandAbove = 6 } = {}) {
  const { state, els } = ctx;
  const shell = pageShell(ctx, page);
  if (!state.pdfDoc || !shell) return false;
  if (recordHistory) pushPdfHistory(ctx);
  const offset = Math.max(0, (Number(y) || 0) * state.scale);
  if (els.viewerWrap) els.viewerWrap.scrollTop = Math.max(0, shell.offsetTop + offset - scrollMargin);
  state.currentPage = page;
  setPageField(ctx, page);
  renderPdfPage(ctx, page);
  flashAt(ctx, shell, offset - bandAbove);
  return true;
}

/** The page field, the page buttons and the history buttons. */
export function installNavigation(ctx) {
  const { els, state } = ctx;
  const input = els.pageInput;
  const restore = () => setPageField(ctx, state.pdfDoc ? state.currentPage : 0);
  if (input) {
    input.readOnly = false;
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        const page = pageFromField(input.value, state.numPages);
        if (state.pdfDoc && page !== null) {
          setPageField(ctx, page);
          goToPdfPage(ctx, page, { recordHistory: true });
        } else {
          restore();
        }
        input.blur();
      } else if (e.key === 'Escape') {
        restore();
        input.blur();
      }
    });
    input.addEventListener('blur', () => {
      if (!isPageInRange(input.value, state.numPages)) restore();
    });
  }
  els.btnPrevPage?.addEventListener('click', () => {
    if (state.pdfDoc && state.currentPage > 1) goToPdfPage(ctx, state.currentPage - 1, { recordHistory: false });
  });
  els.btnNextPage?.addEventListener('click', () => {
    if (state.pdfDoc && state.currentPage < state.numPages) goToPdfPage(ctx, state.currentPage + 1, { recordHistory: false });
  });
  els.btnBack?.addEventListener('click', () => pdfHistoryBack(ctx));
  els.btnForward?.addEventListener('click', () => pdfHistoryForward(ctx));
  renderPdfHistoryButtons(ctx);
}
