/**
 * Saved annotations drawn as boxes on their pages, and the context menu a
 * right click on a box opens.
 */
import { translateUiText } from '../common/index.js';
import { areaOf } from './area.js';
import { annotationBoxes, contextMenuItems, isSent, withAnnotationMeta } from './annotations.js';
import { menuPlacement, percentBox } from './geometry.js';

const AI_MODES = ['ai_auto', 'ai_suggest'];

function annLayer(ctx, page) {
  const rs = ctx.state.pageRenderState.get(page);
  return rs ? rs.shell.querySelector('.ann-layer') : null;
}

/** Draws the boxes of one page's annotations. */
export function renderAnnotationMarkers(ctx, page) {
  const layer = annLayer(ctx, page);
  if (!layer) return;
  const { doc, state, features } = ctx;
  layer.textContent = '';
  state.annotations.forEach((raw, i) => {
    const a = withAnnotationMeta(raw, state.annMetaCache);
    if (Number(a.page) !== page) return;
    const k = i + 1;
    const boxes = annotationBoxes(a);
    const line = Array.isArray(a.rects) && a.rects.length > 0;
    const els = boxes.map((box, j) => {
      const el = doc.createElement('div');
      el.className = 'ann-box' + (isSent(a) ? ' sent' : '') + (line ? ' ann-highlight-seg' : '');
      const p = percentBox(box);
      Object.assign(el.style, { left: p.left, top: p.top, width: p.width, height: p.height });
      el.title = translateUiText(`#${k}: ${a.comment || ''} (Right-click for actions)`, `#${k}：${a.comment || ''}（右键查看操作）`);
      el.dataset.annId = String(a.id);
      if (j === 0) {
        const tag = doc.createElement('span');
        tag.className = 'ann-box-tag';
        tag.textContent = '#' + k;
        el.appendChild(tag);
      }
      el.addEventListener('click', (e) => {
        e.stopPropagation();
        closeAnnotationContextMenu(ctx);
        features.call('openSidebar', 'comments');
      });
      el.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openAnnotationContextMenu(ctx, raw, e.clientX, e.clientY);
      });
      layer.appendChild(el);
      return el;
    });
    for (const el of els) {
      el.addEventListener('pointerenter', () => els.forEach((x) => x.classList.add('hover-peer')));
      el.addEventListener('pointerleave', () => els.forEach((x) => x.classList.remove('hover-peer')));
    }
  });
}

/** Draws the boxes of every page. */
export function renderAllAnnotationMarkers(ctx) {
  for (let n = 1; n <= ctx.state.numPages; n++) renderAnnotationMarkers(ctx, n);
}

/**
 * Opens the menu of an annotation at the pointer.
 * @param {object} ctx
 * @param {object} record
 */
export function openAnnotationContextMenu(ctx, record, x, y) {
  const { els, state, g } = ctx;
  const menu = els.annContextMenu;
  if (!menu) return;
  areaOf(ctx).menuAnnotation = record;
  const items = contextMenuItems({
    sentCount: state.annotations.filter(isSent).length,
    aiMode: AI_MODES.includes(state.workspaceMode),
    sent: isSent(record),
  });
  if (els.btnAnnCtxClearSent) {
    els.btnAnnCtxClearSent.textContent = translateUiText(...items.clear.text);
    els.btnAnnCtxClearSent.disabled = items.clear.disabled;
  }
  if (els.btnAnnCtxResend) {
    els.btnAnnCtxResend.style.display = items.send.shown ? '' : 'none';
    els.btnAnnCtxResend.textContent = translateUiText(...items.send.text);
  }
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.classList.add('visible');
  const at = menuPlacement(x, y, menu.offsetWidth, menu.offsetHeight, g.innerWidth, g.innerHeight);
  menu.style.left = at.left + 'px';
  menu.style.top = at.top + 'px';
}

/**
 * Closes the menu.
 * @returns {boolean} true when it was open
 */
export function closeAnnotationContextMenu(ctx) {
  const menu = ctx.els.annContextMenu;
  const was = !!menu && menu.classList.contains('visible');
  menu?.classList.remove('visible');
  return was;
}

/** The menu's items and the presses that close it. */
export function installContextMenu(ctx) {
  const { els, doc, features } = ctx;
  const menu = els.annContextMenu;
  const current = () => areaOf(ctx).menuAnnotation;
  els.btnAnnCtxDelete?.addEventListener('click', () => {
    const a = current();
    closeAnnotationContextMenu(ctx);
    if (a) features.call('removeAnnotation', a);
  });
  els.btnAnnCtxClearSent?.addEventListener('click', () => {
    closeAnnotationContextMenu(ctx);
    features.call('clearSentAnnotations', { silent: false });
  });
  els.btnAnnCtxResend?.addEventListener('click', () => {
    const a = current();
    closeAnnotationContextMenu(ctx);
    if (a) features.call('sendAnnotationsToAi', [a]);
  });
  els.btnAnnCtxView?.addEventListener('click', () => {
    closeAnnotationContextMenu(ctx);
    features.call('openSidebar', 'comments');
  });
  doc.addEventListener('mousedown', (e) => {
    if (menu && menu.classList.contains('visible') && !menu.contains(e.target)) closeAnnotationContextMenu(ctx);
  });
  doc.addEventListener('contextmenu', (e) => {
    const t = e.target;
    if (menu && !menu.contains(t) && !(t && t.closest && t.closest('.ann-box'))) closeAnnotationContextMenu(ctx);
  });
}
