/**
 * Marking a place on a page: dragging a box around a region in box
 * annotate mode, selecting text (with its Highlight / Comment pill), and
 * handing a double-click or Ctrl/Cmd-click to the source jump.
 */
import { showStatus, translateUiText } from '../common/index.js';
import {
  dragBox, dragStarted, isUsableRegion, fractionOfBox, selectionLineBoxes, selectionRect, selectionPillPosition, screenshotCrop,
  textInRegion, pdfPointFromClient,
} from './geometry.js';
import { hideLinkPreview } from './preview.js';
import { pageLineText } from './sync_points.js';

const LINE_HINT_PX = 10;
const MAX_HINT = 140;
const MAX_QUOTE = 1200;

/**
 * A PNG of a region of a rendered page, at the page's rendered resolution
 * (longer side at most 1400 pixels); null without a rendered canvas.
 * @param {object} ctx
 * @param {HTMLCanvasElement} canvas
 * @param {{x: number, y: number, w: number, h: number}} box page fractions
 */
export function captureRegionScreenshot(ctx, canvas, box) {
  if (!canvas || !canvas.width || !canvas.height) return null;
  const crop = screenshotCrop(canvas.width, canvas.height, box);
  if (!crop) return null;
  try {
    const out = ctx.doc.createElement('canvas');
    out.width = crop.outWidth;
    out.height = crop.outHeight;
    const c2d = out.getContext('2d', { alpha: false });
    c2d.fillStyle = '#ffffff';
    c2d.fillRect(0, 0, out.width, out.height);
    c2d.drawImage(canvas, crop.sx, crop.sy, crop.sw, crop.sh, 0, 0, out.width, out.height);
    return out.toDataURL('image/png');
  } catch (_) {
    return null;
  }
}

const rectOf = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });

/** The text-layer text inside a region of a page box. */
export function regionText(ctx, shell, box) {
  const page = shell.getBoundingClientRect();
  const region = { left: page.left + box.x * page.width, top: page.top + box.y * page.height, width: box.w * page.width, height: box.h * page.height };
  const spans = [...shell.querySelectorAll('.textLayer span.has-text')].map((span) => ({
    ...rectOf(span.getBoundingClientRect()),
    text: span.textContent,
    chars: () => {
      const node = span.firstChild;
      if (!node || node.nodeType !== 3) return [];
      const range = ctx.doc.createRange();
      const out = [];
      for (let i = 0; i < node.nodeValue.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        out.push({ ...rectOf(range.getBoundingClientRect()), text: node.nodeValue[i] });
      }
      return out;
    },
  }));
  return textInRegion(spans, region);
}

function clearSelection(ctx) {
  try {
    ctx.g.getSelection()?.removeAllRanges();
  } catch (_) {
    // Nothing selected.
  }
}

/** Hides the selection pill and forgets the selection it offered. */
export function hideSelectionPill(ctx) {
  ctx.state.pendingSelection = null;
  if (ctx.els.selPill) ctx.els.selPill.style.display = 'none';
}

/**
 * @param {object} ctx
 * @param {boolean} on
 * @param {{silent?: boolean}} [options]
 */
export function setBoxAnnotateMode(ctx, on, { silent = false } = {}) {
  const { els, state } = ctx;
  state.annotateMode = !!on;
  const b = els.btnAnnotate;
  if (b) {
    b.classList.toggle('active', state.annotateMode);
    b.setAttribute('aria-pressed', state.annotateMode ? 'true' : 'false');
    b.title = state.annotateMode
      ? translateUiText('Box Annotate: ON (click to disable box-selection; drag blank space or Shift+drag to box formulas)',
        '框选批注：开（点击关闭；在空白处拖动或按住 Shift 拖动即可框选公式）')
      : translateUiText('Box Annotate: OFF (click to enable formula box-selection)', '框选批注：关（点击开启公式框选）');
  }
  els.viewerWrap?.classList.toggle('box-annotate-on', state.annotateMode);
  if (!state.annotateMode) hideLinkPreview(ctx);
  if (!silent) {
    showStatus(state.annotateMode ? translateUiText('Box Annotate: ON', '框选批注：开') : translateUiText('Box Annotate: OFF', '框选批注：关'), 1300);
  }
}

const basePage = (ctx) => ({ width: ctx.state.basePageWidth, height: ctx.state.basePageHeight });

/** The text of the clicked line, for the source jump's text match. */
function clickedLineText(shell, e) {
  const spans = [...shell.querySelectorAll('.textLayer span.has-text')];
  const clicked = e.target && e.target.closest ? e.target.closest('span.has-text') : null;
  const refTop = clicked ? clicked.getBoundingClientRect().top : e.clientY - 6;
  const pieces = spans
    .map((s) => ({ r: s.getBoundingClientRect(), t: s.textContent.trim() }))
    .filter((p) => p.t && Math.abs(p.r.top - refTop) <= LINE_HINT_PX)
    .sort((a, b) => a.r.left - b.r.left);
  const text = pieces.map((p) => p.t).join(' ').slice(0, MAX_HINT);
  if (!text && clicked) return clicked.textContent.trim().slice(0, MAX_HINT);
  return text;
}

// Whether the page's text layer lies at the scale the page is shown at:
// while a page is redrawn after a zoom or a pane change its box already
// has the new size but the old layer still lies at the old one.
function textLayerIsCurrent(ctx, shell) {
  const layer = shell.querySelector(':scope > .textLayer');
  return !!layer && !!layer.querySelector('span.has-text')
    && Number(layer.style.getPropertyValue('--scale-factor')) === ctx.state.scale;
}

function handToSource(ctx, shell, page, e, hintText, box = shell.getBoundingClientRect()) {
  const p = pdfPointFromClient(box, e.clientX, e.clientY, basePage(ctx));
  if (p) ctx.features.call('syncTexInverse', { page, x: p.x, y: p.y, hintText });
}

const onMarkOrLink = (target) => !!(target && target.closest && target.closest('.pdf-link, .ann-box'));

function nearTextSpan(shell, x, y) {
  for (const span of shell.querySelectorAll('.textLayer span.has-text')) {
    const r = span.getBoundingClientRect();
    if (x >= r.left - 2 && x <= r.right + 2 && y >= r.top - 2 && y <= r.bottom + 2) return true;
  }
  return false;
}

/**
 * The handlers of one page box: region drawing, Ctrl/Cmd-click and
 * double-click to the source.
 * @param {object} ctx
 * @param {HTMLElement} shell
 * @param {number} page
 */
export function attachPageHandlers(ctx, shell, page) {
  const { g, els, features } = ctx;
  shell.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.ctrlKey || e.metaKey) {
      if (onMarkOrLink(e.target)) return;
      e.preventDefault();
      clearSelection(ctx);
      hideSelectionPill(ctx);
      handToSource(ctx, shell, page, e, '');
      return;
    }
    if (!ctx.state.annotateMode) return;
    if (!e.shiftKey && (onMarkOrLink(e.target) || nearTextSpan(shell, e.clientX, e.clientY))) return;
    e.preventDefault();
    const box0 = shell.getBoundingClientRect();
    const start = { x: e.clientX - box0.left, y: e.clientY - box0.top };
    let rectEl = null;
    let box = null;
    const move = (ev) => {
      const r = shell.getBoundingClientRect();
      const now = { x: ev.clientX - r.left, y: ev.clientY - r.top };
      if (!rectEl) {
        if (!dragStarted(start, now)) return;
        clearSelection(ctx);
        hideSelectionPill(ctx);
        hideLinkPreview(ctx);
        features.call('closeAnnotationComposer');
        rectEl = ctx.doc.createElement('div');
        rectEl.className = 'draw-rect';
        shell.appendChild(rectEl);
        els.viewerWrap?.classList.add('drawing-box');
      }
      box = dragBox(start, now, r.width, r.height);
      rectEl.style.left = box.left + 'px';
      rectEl.style.top = box.top + 'px';
      rectEl.style.width = box.width + 'px';
      rectEl.style.height = box.height + 'px';
    };
    const up = () => {
      g.removeEventListener('mousemove', move);
      g.removeEventListener('mouseup', up);
      els.viewerWrap?.classList.remove('drawing-box');
      if (!rectEl) return;
      rectEl.remove();
      if (!box || !isUsableRegion(box)) return;
      const r = shell.getBoundingClientRect();
      const rect = fractionOfBox(box, r.width, r.height);
      const rs = ctx.state.pageRenderState.get(page);
      features.call('openAnnotationComposer', {
        page,
        rect,
        quote: regionText(ctx, shell, rect),
        imageDataUrl: captureRegionScreenshot(ctx, rs && rs.canvas, rect),
        anchorRect: { left: r.left + box.left, top: r.top + box.top, right: r.left + box.left + box.width, bottom: r.top + box.top + box.height },
        kind: 'Region',
      });
    };
    g.addEventListener('mousemove', move);
    g.addEventListener('mouseup', up);
  });
  shell.addEventListener('dblclick', (e) => {
    if (onMarkOrLink(e.target)) return;
    const box = shell.getBoundingClientRect();
    const current = textLayerIsCurrent(ctx, shell);
    const hint = current ? clickedLineText(shell, e) : '';
    e.preventDefault();
    clearSelection(ctx);
    hideSelectionPill(ctx);
    g.setTimeout(() => {
      clearSelection(ctx);
      hideSelectionPill(ctx);
    }, 30);
    if (current) {
      handToSource(ctx, shell, page, e, hint, box);
      return;
    }
    pageLineText(ctx, page, box.width, e.clientY - box.top).then((text) => handToSource(ctx, shell, page, e, text, box));
  });
}

/** Reads a finished text selection and offers the pill. */
function offerSelection(ctx) {
  const { g, els, state } = ctx;
  let sel;
  try {
    sel = g.getSelection();
  } catch (_) {
    sel = null;
  }
  const text = sel ? String(sel).trim() : '';
  if (!text || !sel.rangeCount) {
    hideSelectionPill(ctx);
    return;
  }
  const range = sel.getRangeAt(0);
  let node = range.commonAncestorContainer;
  if (node && node.nodeType === 3) node = node.parentElement;
  const shell = node && node.closest ? node.closest('.page-shell') : null;
  const bounding = range.getBoundingClientRect();
  if (!shell || !(bounding.width > 0 || bounding.height > 0)) {
    hideSelectionPill(ctx);
    return;
  }
  const page = Number(shell.dataset.pageNumber);
  const pageBox = rectOf(shell.getBoundingClientRect());
  const clientRects = [...range.getClientRects()].map(rectOf);
  state.pendingSelection = {
    page,
    quote: text.slice(0, MAX_QUOTE),
    rect: selectionRect(bounding, pageBox),
    rects: selectionLineBoxes(clientRects, pageBox),
    clientRect: { left: bounding.left, top: bounding.top, right: bounding.right, bottom: bounding.bottom, width: bounding.width, height: bounding.height },
    firstClientRect: clientRects[0] || null,
  };
  const pill = els.selPill;
  if (!pill) return;
  const ref = clientRects[0] && clientRects[0].width > 0 ? clientRects[0] : rectOf(bounding);
  const at = selectionPillPosition(ref, bounding, g.innerWidth);
  pill.style.left = at.left + 'px';
  pill.style.top = at.top + 'px';
  pill.style.display = 'flex';
}

/** The selection pill and the release that offers it. */
export function installSelection(ctx) {
  const { g, els, features } = ctx;
  g.addEventListener('mouseup', (e) => {
    if (e.button !== 0) return;
    const t = e.target && e.target.nodeType ? e.target : null;
    if (t && ((els.composerCard && els.composerCard.contains(t)) || (els.selPill && els.selPill.contains(t)))) return;
    g.setTimeout(() => offerSelection(ctx), 10);
  });
  const pill = els.selPill;
  pill?.addEventListener('mousedown', (e) => e.preventDefault());
  pill?.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const sel = ctx.state.pendingSelection;
    const highlightButton = ctx.doc.getElementById('btnSelHighlight');
    const highlight = !!(highlightButton && highlightButton.contains(e.target));
    hideSelectionPill(ctx);
    if (!sel) return;
    if (highlight) {
      features.call('saveSelectionHighlight', sel);
      return;
    }
    const rs = ctx.state.pageRenderState.get(sel.page);
    features.call('openAnnotationComposer', {
      page: sel.page, rect: sel.rect, rects: sel.rects, quote: sel.quote,
      imageDataUrl: captureRegionScreenshot(ctx, rs && rs.canvas, sel.rect), anchorRect: sel.clientRect, kind: 'Selection',
    });
  });
  els.btnAnnotate?.addEventListener('click', () => setBoxAnnotateMode(ctx, !ctx.state.annotateMode));
}
