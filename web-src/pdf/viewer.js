/**
 * The pages column: one box per page, each rendered (canvas, text layer,
 * links, annotation boxes, badge) when it comes near the viewport; the
 * current page from the scroll position; and the zoom.
 */
import { areaOf } from './area.js';
import { pageViewport, renderPageInto, pageTextContent, buildTextLayer } from './pdfjs.js';
import {
  clampScale, fitWidthScale as fitScaleFor, zoomLabel, pageBoxSize, pagesInRenderBand, pageAtProbe, scrollStep, SCROLL_SETTLED_MS,
} from './geometry.js';

const OBSERVER_MARGIN_PX = 950;
const OBSERVER_MARGIN = `${OBSERVER_MARGIN_PX}px 0px ${OBSERVER_MARGIN_PX}px 0px`;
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
  letGoOfDrawings(state);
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
    state.pageRenderState.set(n, { shell, canvas: null, renderedScale: null, rendering: false, viewport: null, paintedScale: null, page: null });
  }
  column.appendChild(frag);
  if (typeof g.IntersectionObserver === 'function') {
    const observer = new g.IntersectionObserver((entries) => {
      for (const e of entries) {
        const n = Number(e.target.dataset.pageNumber);
        if (e.isIntersecting) renderPdfPage(ctx, n);
        else releasePdfPage(ctx, n);
      }
    }, { root: els.viewerWrap || null, rootMargin: OBSERVER_MARGIN });
    for (const rs of state.pageRenderState.values()) observer.observe(rs.shell);
    area.observer = observer;
  }
}

// A page of a document already destroyed has nothing left to free.
function releasePage(page) {
  try {
    if (page && typeof page.cleanup === 'function') page.cleanup();
  } catch (_) {
    // Nothing to do.
  }
}

/**
 * Every page's drawing goes at once (a new document, no document). A canvas
 * dropped from the page keeps its pixels until the collector runs, which a
 * quiet page may not see for a long time: emptied first, they go now.
 */
function letGoOfDrawings(state) {
  for (const rs of state.pageRenderState.values()) {
    for (const canvas of rs.shell.querySelectorAll('canvas')) {
      canvas.width = 0;
      canvas.height = 0;
    }
    releasePage(rs.page);
    rs.canvas = null;
    rs.page = null;
  }
  state.pageRenderState.clear();
}

/**
 * Lets go of a page's drawing once it is far from the view: a long
 * document would otherwise keep a full-size canvas for every page it
 * passed. The page is drawn again when it comes back.
 * @param {object} ctx
 * @param {number} n
 */
export function releasePdfPage(ctx, n) {
  const rs = ctx.state.pageRenderState.get(n);
  if (!rs || rs.rendering || !rs.canvas) return;
  rs.canvas.width = 0;
  rs.canvas.height = 0;
  rs.canvas = null;
  rs.renderedScale = null;
  rs.paintedScale = null;
  // The page's parsed drawing (operator lists, images) is read again when it comes back.
  releasePage(rs.page);
  rs.page = null;
  rs.shell.textContent = '';
  delete rs.shell.dataset.painted;
  rs.shell.classList.remove('page-loading');
  rs.shell.appendChild(badge(ctx.doc, n));
}

/** Forgets the boxes (no document shown). */
export function clearPageBoxes(ctx) {
  const area = areaOf(ctx);
  if (area.observer) area.observer.disconnect();
  area.observer = null;
  area.boxesCache = null;
  letGoOfDrawings(ctx.state);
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

/** Whether a page lies within the observer's reach of the view (950 px). */
function isNearView(ctx, page) {
  const wrap = ctx.els.viewerWrap;
  const box = boxes(ctx).find((b) => b.page === page);
  if (!wrap || !box) return true;
  return box.top + box.height > wrap.scrollTop - OBSERVER_MARGIN_PX && box.top < wrap.scrollTop + wrap.clientHeight + OBSERVER_MARGIN_PX;
}

/**
 * Renders one page at the current zoom unless it is already at that zoom.
 * Pages are drawn one at a time, the one nearest the view first, and in two
 * steps: every waiting canvas before any text layer, so the pages on screen
 * show as early as they can. Every wait re-tests the document and the zoom,
 * so late results of an old document or zoom are dropped.
 * @param {object} ctx
 * @param {number} n
 * @returns {Promise<void>} settles when the page is drawn, or dropped
 */
export function renderPdfPage(ctx, n) {
  const { state } = ctx;
  const rs = state.pageRenderState.get(n);
  if (!state.pdfDoc || !rs || rs.renderedScale === state.scale) return Promise.resolve();
  const area = areaOf(ctx);
  if (!area.renderQueue) area.renderQueue = new Map();
  let job = area.renderQueue.get(n);
  if (!job) {
    job = { rs, waiters: [] };
    area.renderQueue.set(n, job);
    // A frame waiting for its first drawing shows that it is coming.
    if (!rs.shell.dataset.painted) rs.shell.classList.add('page-loading');
  }
  const done = new Promise((resolve) => job.waiters.push(resolve));
  pumpRenders(ctx);
  return done;
}

const settle = (job) => { for (const w of job.waiters.splice(0)) w(); };

/** Text layers wait until the view has rested this long after a scroll. */
const LAYERS_AFTER_SCROLL_MS = 160;

/** Notes a scroll of the viewer and whether it is flung. */
export function viewerScrolled(ctx) {
  const area = areaOf(ctx);
  const wrap = ctx.els.viewerWrap;
  area.lastScroll = scrollStep(area.lastScroll || null, Date.now(), wrap ? wrap.scrollTop : 0, wrap ? wrap.clientHeight : 0);
}

/** Whether the view is flung past the pages too fast to draw them. */
function flinging(ctx) {
  const last = areaOf(ctx).lastScroll;
  return !!last && last.flung && Date.now() - last.at < SCROLL_SETTLED_MS;
}

/** A scroll this long ago no longer holds drawing back. */
const SCROLL_STILL_MS = 1000;

/**
 * Calls `go` once the view is no longer flung and, while it moves, after a
 * frame without a scroll: PDF.js draws each slice of a page in a frame of
 * its own, and one that shares its frame with a scroll makes that frame
 * late.
 */
function whenSteady(ctx, go, givenUp = () => false) {
  if (givenUp()) return;
  if (flinging(ctx)) {
    ctx.g.setTimeout(() => whenSteady(ctx, go, givenUp), SCROLL_SETTLED_MS / 2);
    return;
  }
  const area = areaOf(ctx);
  const last = area.lastScroll;
  if (!last || area.stillAfter === last || Date.now() - last.at > SCROLL_STILL_MS || typeof ctx.g.requestAnimationFrame !== 'function') {
    go();
    return;
  }
  ctx.g.requestAnimationFrame(() => {
    if (area.lastScroll !== last) {
      whenSteady(ctx, go, givenUp);
      return;
    }
    area.stillAfter = last;
    go();
  });
}

/**
 * The queued page to draw next: a missing canvas first, then layers; nearest
 * the view first. While the view moves only canvases are drawn: building a
 * text layer takes longer than a frame, and nobody selects text in flight.
 */
function nextJob(ctx) {
  const { state, els } = ctx;
  const area = areaOf(ctx);
  const wrap = els.viewerWrap;
  const middle = wrap ? wrap.scrollTop + wrap.clientHeight / 2 : 0;
  const byPage = new Map(boxes(ctx).map((b) => [b.page, b]));
  let best = null;
  for (const [n, job] of area.renderQueue) {
    const rs = state.pageRenderState.get(n);
    if (!state.pdfDoc || rs !== job.rs || rs.renderedScale === state.scale || !isNearView(ctx, n)) {
      area.renderQueue.delete(n);
      if (rs === job.rs && !isNearView(ctx, n)) releasePdfPage(ctx, n);
      settle(job);
      continue;
    }
    const b = byPage.get(n);
    const distance = b ? Math.abs(b.top + b.height / 2 - middle) : 0;
    const needsPaint = rs.paintedScale !== state.scale ? 0 : 1;
    if (!best || needsPaint < best.needsPaint || (needsPaint === best.needsPaint && distance < best.distance)) {
      best = { n, job, needsPaint, distance };
    }
  }
  const resting = Date.now() - (area.lastScroll ? area.lastScroll.at : 0);
  if (best && best.needsPaint === 0 && flinging(ctx)) {
    ctx.g.clearTimeout(area.layersTimer);
    area.layersTimer = ctx.g.setTimeout(() => pumpRenders(ctx), SCROLL_SETTLED_MS / 2);
    return null;
  }
  if (best && best.needsPaint === 1 && resting < LAYERS_AFTER_SCROLL_MS) {
    ctx.g.clearTimeout(area.layersTimer);
    area.layersTimer = ctx.g.setTimeout(() => pumpRenders(ctx), LAYERS_AFTER_SCROLL_MS - resting + 5);
    return null;
  }
  // On a slow machine one frame of a scroll can outlast that rest: the view
  // rests once a whole frame has gone by without a scroll.
  if (best && best.needsPaint === 1 && area.lastScroll && area.restFrameAt !== area.lastScroll.at) {
    if (!area.restFrame && typeof ctx.g.requestAnimationFrame === 'function') {
      const at = area.lastScroll.at;
      area.restFrame = ctx.g.requestAnimationFrame(() => ctx.g.requestAnimationFrame(() => {
        area.restFrame = 0;
        if (area.lastScroll && area.lastScroll.at === at) area.restFrameAt = at;
        pumpRenders(ctx);
      }));
    }
    if (area.restFrame) return null;
  }
  return best;
}

async function pumpRenders(ctx) {
  const area = areaOf(ctx);
  if (area.pumping) return;
  area.pumping = true;
  try {
    for (let next = nextJob(ctx); next; next = nextJob(ctx)) {
      const { n, job, needsPaint } = next;
      const ok = needsPaint === 0 ? await paintPage(ctx, n, job.rs) : await layerPage(ctx, n, job.rs);
      // A page whose drawing is complete (or failed) leaves the queue; a
      // stale step leaves it for another turn.
      if (ok !== 'again' && (ok === 'failed' || job.rs.renderedScale === ctx.state.scale)) {
        area.renderQueue.delete(n);
        settle(job);
      }
    }
  } finally {
    area.pumping = false;
  }
}

/** Draws the canvas of a page. */
async function paintPage(ctx, n, rs) {
  const { state, doc, g } = ctx;
  const pdfDoc = state.pdfDoc;
  const scale = state.scale;
  const stale = () => state.pdfDoc !== pdfDoc || state.scale !== scale || state.pageRenderState.get(n) !== rs;
  let canvas = null;
  rs.rendering = true;
  try {
    const page = await pdfDoc.getPage(n);
    if (stale()) return 'again';
    const dpr = Math.min(Number(g.devicePixelRatio) || 1, MAX_PAGE_DPR);
    const viewport = pageViewport(page, scale);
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
    canvas = doc.createElement('canvas');
    // A drawing under way pauses while the view moves past it, and is given
    // up once its page has gone from near the view.
    await renderPageInto(page, canvas, viewport, dpr, {
      cssSize: false,
      onContinue: (go, cancel) => whenSteady(ctx, go, () => {
        if (!stale() && isNearView(ctx, n)) return false;
        cancel();
        return true;
      }),
    });
    if (stale()) {
      canvas.width = 0;
      canvas.height = 0;
      return 'again';
    }
    if (rs.canvas) {
      rs.canvas.width = 0;
      rs.canvas.height = 0;
    }
    // Only the drawing and its layers go: a jump's flash band or a region
    // being drawn stays over the new picture.
    for (const old of shell.querySelectorAll(':scope > canvas, :scope > .textLayer, :scope > .link-layer, :scope > .ann-layer, :scope > .page-badge')) old.remove();
    shell.prepend(canvas);
    shell.appendChild(badge(doc, n));
    rs.canvas = canvas;
    rs.viewport = viewport;
    rs.page = page;
    rs.paintedScale = scale;
    shell.dataset.painted = String(scale);
    shell.classList.remove('page-loading');
    return 'ok';
  } catch (err) {
    if (err && err.name === 'RenderingCancelledException') {
      canvas.width = 0;
      canvas.height = 0;
      return 'again';
    }
    console.warn('[pdf] page render failed:', n, err);
    rs.shell.classList.remove('page-loading');
    return 'failed';
  } finally {
    rs.rendering = false;
  }
}

/** Adds the text, link and annotation layers over a painted page. */
async function layerPage(ctx, n, rs) {
  const { state, doc } = ctx;
  const pdfDoc = state.pdfDoc;
  const scale = state.scale;
  const stale = () => state.pdfDoc !== pdfDoc || state.scale !== scale || state.pageRenderState.get(n) !== rs || rs.paintedScale !== scale;
  const { shell, page, viewport } = rs;
  rs.rendering = true;
  try {
    for (const old of shell.querySelectorAll(':scope > .textLayer, :scope > .link-layer, :scope > .ann-layer')) old.remove();
    const layer = doc.createElement('div');
    layer.className = 'textLayer';
    layer.style.setProperty('--scale-factor', String(scale));
    const links = doc.createElement('div');
    links.className = 'link-layer';
    const ann = doc.createElement('div');
    ann.className = 'ann-layer';
    const badgeEl = shell.querySelector(':scope > .page-badge');
    shell.insertBefore(layer, badgeEl);
    shell.insertBefore(links, badgeEl);
    shell.insertBefore(ann, badgeEl);
    hook(ctx, 'markers', n);
    try {
      const content = await pageTextContent(page);
      if (stale()) return 'again';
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
    if (stale()) return 'again';
    await hook(ctx, 'links', page, viewport, links, n);
    if (stale()) return 'again';
    hook(ctx, 'findHits', n);
    rs.renderedScale = scale;
    return 'ok';
  } catch (err) {
    console.warn('[pdf] page layers failed:', n, err);
    return 'failed';
  } finally {
    rs.rendering = false;
  }
}

/** Renders the pages in the band around the view. */
export function renderVisiblePages(ctx) {
  const wrap = ctx.els.viewerWrap;
  if (!wrap || !ctx.state.pdfDoc) return;
  for (const page of pagesInRenderBand(boxes(ctx), wrap.scrollTop, wrap.clientHeight)) renderPdfPage(ctx, page);
}

/**
 * Resolves once the first page in view is drawn, or after `ms`: the rest of
 * a document's load (outline, file tree, annotations) waits for it, so the
 * page the user looks at is drawn first.
 * @param {object} ctx
 * @param {number} ms
 * @returns {Promise<void>}
 */
export function firstPageInViewDrawn(ctx, ms) {
  const wrap = ctx.els.viewerWrap;
  const { state } = ctx;
  if (!wrap || !state.pdfDoc) return Promise.resolve();
  const first = pagesInRenderBand(boxes(ctx), wrap.scrollTop, wrap.clientHeight)[0];
  const rs = first === undefined ? null : state.pageRenderState.get(first);
  if (!rs || rs.shell.dataset.painted) return Promise.resolve();
  return new Promise((resolve) => {
    let observer = null;
    const end = () => {
      if (observer) observer.disconnect();
      ctx.g.clearTimeout(timer);
      resolve();
    };
    const timer = ctx.g.setTimeout(end, ms);
    if (typeof ctx.g.MutationObserver !== 'function') return;
    // Drawn, failed (no longer loading) or gone with its document.
    observer = new ctx.g.MutationObserver(() => {
      if (rs.shell.dataset.painted || !rs.shell.classList.contains('page-loading') || !rs.shell.isConnected) end();
    });
    observer.observe(rs.shell, { attributes: true, attributeFilter: ['data-painted', 'class'] });
  });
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
    rs.paintedScale = null;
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
