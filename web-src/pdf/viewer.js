/**
 * The pages column: one box per page, each rendered (canvas, text layer,
 * links, annotation boxes, badge) when it comes near the viewport; the
 * current page from the scroll position; and the zoom.
 */
import { areaOf } from './area.js';
import { pageViewport, renderPageInto, pageTextContent, buildTextLayer } from './pdfjs.js';
import { clampScale, fitWidthScale as fitScaleFor, zoomLabel, pageBoxSize, pagesInRenderBand, pageAtProbe } from './geometry.js';

const OBSERVER_MARGIN = '950px 0px 950px 0px';
const MAX_PAGE_DPR = 2.5;

/**
 * What other modules add to every page: handlers on a new box and the
 * layers drawn after each render. Set once when the area is installed.
 * @param {object} ctx
 * @param {{box?: Function, links?: Function, markers?: Function, findHits?: Function}} hooks
 */
export function setPageHooks(ctx, hooks) {
  areaOf(ctx).hooks = hooks;
}

const hook = (ctx, name, ...args) => {
  const fn = areaOf(ctx).hooks && areaOf(ctx).hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
};

/** The page box of a page number, or null. */
export function pageShell(ctx, page) {
  const rs = ctx.state.pageRenderState.get(page);
  return rs ? rs.shell : null;
}

function badge(doc, page) {
  const b = doc.createElement('div');
  b.className = 'page-badge';
  b.textContent = String(page);
  return b;
}

/**
 * Empties the column and lays out one empty box per page at page 1's size,
 * then observes them.
 * @param {object} ctx
 */
export function buildPageBoxes(ctx) {
  const { doc, state, els, g } = ctx;
  const column = els.pagesColumn;
  const area = areaOf(ctx);
  if (area.observer) area.observer.disconnect();
  area.observer = null;
  area.boxesCache = null;
  state.pageRenderState.clear();
  if (!column) return;
  column.textContent = '';
  const size = pageBoxSize(state.basePageWidth, state.basePageHeight, state.scale);
  const frag = doc.createDocumentFragment();
  for (let n = 1; n <= state.numPages; n++) {
    const shell = doc.createElement('div');
    shell.className = 'page-shell';
    shell.id = 'pageBox' + n;
    shell.dataset.pageNumber = String(n);
    shell.style.width = size.width + 'px';
    shell.style.height = size.height + 'px';
    shell.appendChild(badge(doc, n));
    hook(ctx, 'box', shell, n);
    frag.appendChild(shell);
    state.pageRenderState.set(n, { shell, canvas: null, renderedScale: null, rendering: false, viewport: null });
  }
  column.appendChild(frag);
  if (typeof g.IntersectionObserver === 'function') {
    const observer = new g.IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) renderPdfPage(ctx, Number(e.target.dataset.pageNumber));
    }, { root: els.viewerWrap || null, rootMargin: OBSERVER_MARGIN });
    for (const rs of state.pageRenderState.values()) observer.observe(rs.shell);
    area.observer = observer;
  }
}

/** Forgets the boxes (no document shown). */
export function clearPageBoxes(ctx) {
  const area = areaOf(ctx);
  if (area.observer) area.observer.disconnect();
  area.observer = null;
  area.boxesCache = null;
  ctx.state.pageRenderState.clear();
}

/**
 * The boxes' positions in the viewer's scroll coordinates. Kept until the
 * layout changes (zoom, a page taking its own size, a new document).
 */
function boxes(ctx) {
  const area = areaOf(ctx);
  if (area.boxesCache) return area.boxesCache;
  const list = [];
  for (const [page, rs] of ctx.state.pageRenderState) {
    list.push({ page, top: rs.shell.offsetTop, height: rs.shell.offsetHeight });
  }
  area.boxesCache = list;
  return list;
}

/** Marks the cached box positions as stale. */
export function layoutChanged(ctx) {
  areaOf(ctx).boxesCache = null;
}

function isNearView(ctx, page) {
  const wrap = ctx.els.viewerWrap;
  if (!wrap) return true;
  return pagesInRenderBand(boxes(ctx), wrap.scrollTop, wrap.clientHeight).includes(page);
}

/**
 * Renders one page at the current zoom unless it is being rendered or is
 * already at that zoom. Every wait re-tests the document and the zoom, so
 * late results of an old document or zoom are dropped.
 * @param {object} ctx
 * @param {number} n
 */
export async function renderPdfPage(ctx, n) {
  const { state, doc, g } = ctx;
  const rs = state.pageRenderState.get(n);
  if (!state.pdfDoc || !rs) return;
  if (rs.rendering || rs.renderedScale === state.scale) return;
  const pdfDoc = state.pdfDoc;
  const scale = state.scale;
  const stale = () => state.pdfDoc !== pdfDoc || state.scale !== scale || state.pageRenderState.get(n) !== rs;
  rs.rendering = true;
  let retry = false;
  try {
    const page = await pdfDoc.getPage(n);
    if (stale()) { retry = true; return; }
    const dpr = Math.min(Number(g.devicePixelRatio) || 1, MAX_PAGE_DPR);
    const viewport = pageViewport(page, scale);
    rs.viewport = viewport;
    const shell = rs.shell;
    const w = Math.round(viewport.width);
    const h = Math.round(viewport.height);
    if (shell.style.width !== w + 'px' || shell.style.height !== h + 'px') {
      shell.style.width = w + 'px';
      shell.style.height = h + 'px';
      layoutChanged(ctx);
    }
    // Drawn off the page and swapped in, so a re-render after a zoom shows
    // the old picture stretched rather than a blank box.
    const canvas = doc.createElement('canvas');
    await renderPageInto(page, canvas, viewport, dpr, { cssSize: false });
    if (stale()) { retry = true; return; }
    shell.textContent = '';
    shell.appendChild(canvas);
    rs.canvas = canvas;
    shell.dataset.painted = String(scale);

    const layer = doc.createElement('div');
    layer.className = 'textLayer';
    layer.style.setProperty('--scale-factor', String(scale));
    shell.appendChild(layer);
    const links = doc.createElement('div');
    links.className = 'link-layer';
    shell.appendChild(links);
    const ann = doc.createElement('div');
    ann.className = 'ann-layer';
    shell.appendChild(ann);
    shell.appendChild(badge(doc, n));
    hook(ctx, 'markers', n);
    try {
      const content = await pageTextContent(page);
      if (stale()) { retry = true; return; }
      await buildTextLayer(content, layer, viewport);
      for (const span of layer.querySelectorAll('span')) if (span.textContent.trim()) span.classList.add('has-text');
      if (!layer.querySelector('.endOfContent')) {
        const end = doc.createElement('div');
        end.className = 'endOfContent';
        layer.appendChild(end);
      }
      layer.addEventListener('mousedown', () => {
        layer.classList.add('active');
        doc.addEventListener('mouseup', () => layer.classList.remove('active'), { once: true });
      });
    } catch (err) {
      // The page stays readable without a selectable text layer.
    }
    if (stale()) { retry = true; return; }
    await hook(ctx, 'links', page, viewport, links, n);
    if (stale()) { retry = true; return; }
    hook(ctx, 'findHits', n);
    rs.renderedScale = scale;
  } catch (err) {
    console.warn('[pdf] page render failed:', n, err);
  } finally {
    rs.rendering = false;
    // A zoom change during the render leaves the page to draw again.
    if (retry && state.pdfDoc === pdfDoc && state.pageRenderState.get(n) === rs && isNearView(ctx, n)) renderPdfPage(ctx, n);
  }
}

/** Renders the pages in the band around the view. */
export function renderVisiblePages(ctx) {
  const wrap = ctx.els.viewerWrap;
  if (!wrap || !ctx.state.pdfDoc) return;
  for (const page of pagesInRenderBand(boxes(ctx), wrap.scrollTop, wrap.clientHeight)) renderPdfPage(ctx, page);
}

/** Sets the current page from the probe line and shows it in the page field. */
export function updateCurrentPageFromScroll(ctx) {
  const { state, els } = ctx;
  const wrap = els.viewerWrap;
  if (!state.pdfDoc || !wrap) return;
  const page = pageAtProbe(boxes(ctx), wrap.scrollTop, wrap.clientHeight);
  if (page && page !== state.currentPage) {
    state.currentPage = page;
    if (els.pageInput && ctx.doc.activeElement !== els.pageInput) els.pageInput.value = String(page);
  }
}

/** The zoom that fits page 1's width into the viewer. */
export function fitWidthScale(ctx) {
  const wrap = ctx.els.viewerWrap;
  return fitScaleFor(wrap ? wrap.clientWidth : 0, ctx.state.basePageWidth);
}

/** Shows the zoom in its label and the Fit button's state. */
export function renderZoomControls(ctx) {
  const { els, state } = ctx;
  if (els.zoomLabel) els.zoomLabel.textContent = zoomLabel(state.scale);
  if (els.btnFitWidth) {
    els.btnFitWidth.classList.toggle('active', !!state.fitWidth);
    els.btnFitWidth.setAttribute('aria-pressed', state.fitWidth ? 'true' : 'false');
  }
}

/**
 * Sets the zoom: every box takes page 1's size at the new zoom and waits
 * to be rendered again; the scroll keeps its place in proportion.
 * @param {object} ctx
 * @param {number} scale
 * @param {boolean} fitWidth
 */
export function setPdfScale(ctx, scale, fitWidth) {
  const { state, els } = ctx;
  if (!state.pdfDoc) return;
  const next = clampScale(scale);
  const ratio = next / state.scale;
  const wrap = els.viewerWrap;
  const top = wrap ? wrap.scrollTop : 0;
  state.scale = next;
  state.fitWidth = !!fitWidth;
  renderZoomControls(ctx);
  const size = pageBoxSize(state.basePageWidth, state.basePageHeight, next);
  for (const rs of state.pageRenderState.values()) {
    rs.shell.style.width = size.width + 'px';
    rs.shell.style.height = size.height + 'px';
    rs.renderedScale = null;
  }
  layoutChanged(ctx);
  if (wrap) wrap.scrollTop = Math.round(top * ratio);
  renderVisiblePages(ctx);
}

/** Re-fits the zoom to the viewer while fit-width is on. */
export function refitPdfZoom(ctx) {
  if (ctx.state.pdfDoc && ctx.state.fitWidth) {
    const z = fitWidthScale(ctx);
    if (Math.abs(z - ctx.state.scale) > 1e-6) setPdfScale(ctx, z, true);
  }
}

/** The zoom buttons. */
export function installZoomControls(ctx) {
  const { els, g } = ctx;
  els.btnZoomIn?.addEventListener('click', () => setPdfScale(ctx, ctx.state.scale * 1.15, false));
  els.btnZoomOut?.addEventListener('click', () => setPdfScale(ctx, ctx.state.scale / 1.15, false));
  els.btnFitWidth?.addEventListener('click', () => setPdfScale(ctx, fitWidthScale(ctx), true));
  const area = areaOf(ctx);
  g.addEventListener('resize', () => {
    layoutChanged(ctx);
    if (!ctx.state.fitWidth) return;
    g.clearTimeout(area.resizeTimer);
    area.resizeTimer = g.setTimeout(() => refitPdfZoom(ctx), 180);
  });
  renderZoomControls(ctx);
}
