/**
 * The floating preview of an internal link's target page, shown while the
 * pointer rests on the link; and the switch that turns previews off.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { areaOf } from './area.js';
import { previewTitle } from './destinations.js';
import { previewPlacement, previewMarker } from './geometry.js';
import { pageSize, pageViewport, renderPageInto, viewportY } from './pdfjs.js';
import { goToPdfDestination, resolvePdfDestination } from './navigation.js';

export const HOVER_PREVIEW_KEY = 'vlx_hover_preview_v1';
const SHOW_DELAY_MS = 240;
const HIDE_DELAY_MS = 220;
const MAX_PREVIEW_PAGES = 8;
const PREVIEW_HEAD_PX = 36;

function clearTimers(ctx) {
  const area = areaOf(ctx);
  ctx.g.clearTimeout(area.previewShowTimer);
  ctx.g.clearTimeout(area.previewHideTimer);
  area.previewShowTimer = 0;
  area.previewHideTimer = 0;
}

/** Hides the card and forgets its target. */
export function hideLinkPreview(ctx) {
  clearTimers(ctx);
  ctx.els.previewCard?.classList.remove('visible');
  ctx.state.activePreviewTarget = null;
}

/** Hides the card after a short grace, so the pointer can move onto it. */
export function scheduleHideLinkPreview(ctx) {
  const area = areaOf(ctx);
  ctx.g.clearTimeout(area.previewShowTimer);
  ctx.g.clearTimeout(area.previewHideTimer);
  area.previewHideTimer = ctx.g.setTimeout(() => hideLinkPreview(ctx), HIDE_DELAY_MS);
}

async function previewPage(ctx, pageNum, width) {
  const { state, doc, g } = ctx;
  const cache = state.previewPageCache;
  if (cache.has(pageNum)) {
    const hit = cache.get(pageNum);
    cache.delete(pageNum);
    cache.set(pageNum, hit);
    return hit;
  }
  const pdfDoc = state.pdfDoc;
  const page = await pdfDoc.getPage(pageNum);
  const scale = width / pageSize(page).width;
  const viewport = pageViewport(page, scale);
  const canvas = doc.createElement('canvas');
  await renderPageInto(page, canvas, viewport, Math.min(Number(g.devicePixelRatio) || 1, 2));
  const entry = { canvas, cssWidth: Math.round(viewport.width), cssHeight: Math.round(viewport.height), viewport };
  if (state.pdfDoc === pdfDoc) {
    cache.set(pageNum, entry);
    while (cache.size > MAX_PREVIEW_PAGES) {
      const oldest = cache.keys().next().value;
      const dropped = cache.get(oldest);
      dropped.canvas.width = 0;
      dropped.canvas.height = 0;
      cache.delete(oldest);
    }
  }
  return entry;
}

/**
 * Shows the preview of a destination next to its link after a short rest.
 * @param {object} ctx
 * @param {*} dest
 * @param {HTMLElement} linkEl
 */
export function showLinkPreview(ctx, dest, linkEl) {
  const { els, g, state } = ctx;
  const area = areaOf(ctx);
  g.clearTimeout(area.previewHideTimer);
  g.clearTimeout(area.previewShowTimer);
  area.previewShowTimer = g.setTimeout(async () => {
    const seq = ++area.previewSeq;
    const newest = () => seq === area.previewSeq;
    const target = await resolvePdfDestination(ctx, dest);
    if (!newest() || !target || !state.pdfDoc || !els.previewCard) return;
    state.activePreviewTarget = target;
    if (els.previewTitle) els.previewTitle.textContent = previewTitle(target);
    if (els.previewLoading) {
      els.previewLoading.textContent = translateUiText('Rendering preview...', '正在渲染预览...');
      els.previewLoading.style.display = '';
    }
    if (els.previewCanvasWrap) els.previewCanvasWrap.style.display = 'none';
    const r = linkEl.getBoundingClientRect();
    const place = previewPlacement(r, g.innerWidth, g.innerHeight);
    const card = els.previewCard;
    card.style.left = place.left + 'px';
    card.style.top = place.top + 'px';
    card.style.width = place.width + 'px';
    card.classList.add('visible');
    // The page view keeps the card inside the window below it.
    if (els.previewViewport) els.previewViewport.style.maxHeight = Math.max(120, Math.min(310, g.innerHeight - place.top - 12 - PREVIEW_HEAD_PX)) + 'px';
    try {
      // The card's inner width, so the page needs no sideways scroll.
      const inner = (els.previewViewport && els.previewViewport.clientWidth) || place.width;
      const entry = await previewPage(ctx, target.pageNum, inner);
      if (!newest() || state.activePreviewTarget !== target) return;
      const canvas = els.previewCanvas;
      if (canvas) {
        canvas.width = entry.canvas.width;
        canvas.height = entry.canvas.height;
        canvas.style.width = entry.cssWidth + 'px';
        canvas.style.height = entry.cssHeight + 'px';
        const c2d = canvas.getContext('2d', { alpha: false });
        c2d.drawImage(entry.canvas, 0, 0);
      }
      const vy = typeof target.pdfY === 'number' ? viewportY(entry.viewport, target.pdfY) : null;
      const marker = previewMarker(vy, entry.cssHeight);
      if (els.previewMarker) {
        els.previewMarker.style.display = marker.shown ? '' : 'none';
        els.previewMarker.style.top = marker.top + 'px';
      }
      if (els.previewLoading) els.previewLoading.style.display = 'none';
      if (els.previewCanvasWrap) els.previewCanvasWrap.style.display = '';
      if (els.previewViewport) els.previewViewport.scrollTop = marker.scrollTop;
    } catch (err) {
      if (newest() && els.previewLoading) els.previewLoading.textContent = translateUiText('Preview unavailable', '预览不可用');
    }
  }, SHOW_DELAY_MS);
}

/** The switch of hover previews: button state, storage and message. */
export function setHoverPreview(ctx, on, { persist = true, silent = false } = {}) {
  const { els, state } = ctx;
  state.hoverPreviewEnabled = !!on;
  const button = els.btnHoverPreview;
  if (button) {
    button.classList.toggle('active', state.hoverPreviewEnabled);
    button.setAttribute('aria-pressed', state.hoverPreviewEnabled ? 'true' : 'false');
    button.title = state.hoverPreviewEnabled
      ? translateUiText('Link Hover Preview: ON (click to turn OFF floating theorem/equation previews)', '链接悬停预览：开（点击关闭定理/公式浮窗预览）')
      : translateUiText('Link Hover Preview: OFF (click to enable floating theorem/equation previews)', '链接悬停预览：关（点击开启定理/公式浮窗预览）');
  }
  if (!state.hoverPreviewEnabled) hideLinkPreview(ctx);
  if (persist) ctx.store.set(HOVER_PREVIEW_KEY, state.hoverPreviewEnabled ? '1' : '0');
  if (!silent) showStatus(state.hoverPreviewEnabled ? translateUiText('Link preview ON', '链接预览已开启') : translateUiText('Link preview OFF', '链接预览已关闭'), 1100);
}

/** The card's own controls, the switch, and the stored switch applied once. */
export function installLinkPreview(ctx) {
  const { els } = ctx;
  const card = els.previewCard;
  card?.addEventListener('pointerenter', () => ctx.g.clearTimeout(areaOf(ctx).previewHideTimer));
  card?.addEventListener('pointerleave', () => scheduleHideLinkPreview(ctx));
  els.previewJumpBtn?.addEventListener('click', () => {
    const target = ctx.state.activePreviewTarget;
    hideLinkPreview(ctx);
    if (target) goToPdfDestination(ctx, target, { recordHistory: true, flash: true });
  });
  els.btnHoverPreview?.addEventListener('click', () => setHoverPreview(ctx, !ctx.state.hoverPreviewEnabled));
  const stored = ctx.store.get(HOVER_PREVIEW_KEY);
  setHoverPreview(ctx, stored === null ? ctx.state.hoverPreviewEnabled : stored !== '0', { persist: false, silent: true });
}
