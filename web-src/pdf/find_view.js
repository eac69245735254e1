/**
 * The find bar over the PDF pane: searching every page's text, the count,
 * the marks in the rendered pages' text layers, and stepping through them.
 */
import { areaOf } from './area.js';
import { pageText } from './pdfjs.js';
import { pageMatches, firstActiveIndex, steppedIndex, findCountText, spanSegments, findTextFromSelection } from './find.js';
import { goToPdfPage } from './navigation.js';
import { pageShell, renderPdfPage } from './viewer.js';

const TYPING_DELAY_MS = 140;

/**
 * The text of a page, the strings of its items joined without separators;
 * read once per document.
 * @param {object} ctx
 * @param {number} page
 * @returns {Promise<string>}
 */
export async function getPdfPageText(ctx, page) {
  const { state } = ctx;
  if (!state.pdfDoc) return '';
  const cache = state.pdfFind.pageTextCache;
  if (cache.has(page)) return cache.get(page);
  const pdfDoc = state.pdfDoc;
  const text = await pageText(pdfDoc, page);
  if (state.pdfDoc === pdfDoc) cache.set(page, text);
  return text;
}

function renderCount(ctx) {
  const f = ctx.state.pdfFind;
  if (ctx.els.pdfFindCount) ctx.els.pdfFindCount.textContent = findCountText(f.query, f.matches, f.activeIndex);
}

/** Takes a page's marks out and joins the text back together. */
export function clearPageFindHits(ctx, page) {
  const shell = pageShell(ctx, page);
  if (!shell) return;
  for (const mark of shell.querySelectorAll('mark.pdf-find-hit')) {
    const parent = mark.parentNode;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
  }
}

function clearAllFindHits(ctx) {
  for (const page of ctx.state.pageRenderState.keys()) clearPageFindHits(ctx, page);
}

/** Wraps one segment [start, end) of a span's text in a mark. */
function wrapSegment(doc, span, seg) {
  let offset = 0;
  const walker = doc.createTreeWalker(span, 4);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  for (const node of nodes) {
    const len = node.nodeValue.length;
    const from = Math.max(seg.start, offset);
    const to = Math.min(seg.end, offset + len);
    if (from < to) {
      const middle = node.splitText(from - offset);
      middle.splitText(to - from);
      const mark = doc.createElement('mark');
      mark.className = seg.current ? 'pdf-find-hit current' : 'pdf-find-hit';
      middle.parentNode.replaceChild(mark, middle);
      mark.appendChild(middle);
      return;
    }
    offset += len;
  }
}

/** Marks the query's matches in one page's text layer. */
export function paintPageFindHits(ctx, page) {
  const { state, doc } = ctx;
  clearPageFindHits(ctx, page);
  const f = state.pdfFind;
  const shell = pageShell(ctx, page);
  if (!f.open || !f.query || !shell) return;
  const layer = shell.querySelector('.textLayer');
  const spans = layer ? [...layer.querySelectorAll('span')].filter((s) => !s.querySelector('span')) : [];
  if (!spans.length) return;
  const active = f.matches[f.activeIndex];
  const activeOcc = active && active.page === page ? active.occIdx : -1;
  const bySpan = spanSegments(spans.map((s) => s.textContent), f.query, f.caseSensitive, activeOcc);
  for (const [i, segs] of bySpan) {
    // From the last segment back, so earlier offsets stay valid.
    for (let k = segs.length - 1; k >= 0; k--) wrapSegment(doc, spans[i], segs[k]);
  }
}

function repaintAll(ctx) {
  for (const [page, rs] of ctx.state.pageRenderState) if (rs.renderedScale !== null) paintPageFindHits(ctx, page);
}

async function goToActive(ctx) {
  const { state } = ctx;
  const f = state.pdfFind;
  renderCount(ctx);
  const m = f.matches[f.activeIndex];
  if (!m) return;
  if (m.page !== state.currentPage) await goToPdfPage(ctx, m.page, { recordHistory: true, flash: false });
  await renderPdfPage(ctx, m.page);
  paintPageFindHits(ctx, m.page);
  const mark = pageShell(ctx, m.page)?.querySelector('mark.pdf-find-hit.current');
  const wrap = ctx.els.viewerWrap;
  if (mark && wrap) {
    // Only the viewer scrolls: scrolling the mark into view would also move
    // the page's own frame.
    const r = mark.getBoundingClientRect();
    const w = wrap.getBoundingClientRect();
    const top = wrap.scrollTop + (r.top - w.top) - (wrap.clientHeight - r.height) / 2;
    try {
      wrap.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
    } catch (_) {
      wrap.scrollTop = Math.max(0, top);
    }
  }
}

/**
 * Searches the whole document; a newer search, closing the bar or another
 * document stops this one at its next page.
 * @param {object} ctx
 * @param {string} query
 */
export async function runPdfFind(ctx, query) {
  const { state } = ctx;
  const f = state.pdfFind;
  f.query = String(query || '');
  const seq = ++f.searchSeq;
  const stopped = () => f.searchSeq !== seq;
  if (!f.query || !state.pdfDoc || !state.numPages) {
    f.matches = [];
    f.activeIndex = -1;
    clearAllFindHits(ctx);
    renderCount(ctx);
    return;
  }
  const matches = [];
  for (let page = 1; page <= state.numPages; page++) {
    if (stopped()) return;
    let text;
    try {
      text = await getPdfPageText(ctx, page);
    } catch (_) {
      text = '';
    }
    if (stopped()) return;
    for (const m of pageMatches(page, text, f.query, f.caseSensitive)) matches.push(m);
  }
  f.matches = matches;
  if (!matches.length) {
    f.activeIndex = -1;
    clearAllFindHits(ctx);
    renderCount(ctx);
    return;
  }
  f.activeIndex = firstActiveIndex(matches, state.currentPage);
  repaintAll(ctx);
  await goToActive(ctx);
}

/** One step through the matches; without matches, searches the input. */
export function stepPdfFind(ctx, direction) {
  const f = ctx.state.pdfFind;
  const n = f.matches.length;
  if (!n) {
    const text = ctx.els.pdfFindInput ? ctx.els.pdfFindInput.value : '';
    if (text) runPdfFind(ctx, text);
    return;
  }
  f.activeIndex = steppedIndex(f.activeIndex, direction, n);
  repaintAll(ctx);
  goToActive(ctx);
}

/** Opens the bar, taking a short selection as the query. */
export function openPdfFind(ctx) {
  const { els, state, g } = ctx;
  state.pdfFind.open = true;
  if (els.pdfFindBar) els.pdfFindBar.style.display = 'flex';
  els.btnPdfFind?.classList.add('active');
  const input = els.pdfFindInput;
  if (!input) return;
  let selected = '';
  try {
    selected = g.getSelection ? String(g.getSelection()) : '';
  } catch (_) {
    selected = '';
  }
  const taken = findTextFromSelection(selected);
  if (taken !== null) input.value = taken;
  input.focus();
  input.select();
  if (input.value) runPdfFind(ctx, input.value);
}

/**
 * Closes the bar; a running search stops. The query and matches stay.
 * @returns {boolean} true when the bar was open
 */
export function closePdfFind(ctx) {
  const { els, state } = ctx;
  const was = state.pdfFind.open;
  state.pdfFind.open = false;
  state.pdfFind.searchSeq++;
  if (els.pdfFindBar) els.pdfFindBar.style.display = 'none';
  els.btnPdfFind?.classList.remove('active');
  clearAllFindHits(ctx);
  return was;
}

/** Forgets the find state of the previous document. */
export function resetFindForDocument(ctx) {
  const f = ctx.state.pdfFind;
  f.pageTextCache = new Map();
  f.matches = [];
  f.activeIndex = -1;
  f.searchSeq++;
  if (ctx.els.pdfFindCount) ctx.els.pdfFindCount.textContent = '';
}

/** The bar's input and buttons. */
export function installFindBar(ctx) {
  const { els, g, state } = ctx;
  const area = areaOf(ctx);
  const input = els.pdfFindInput;
  input?.addEventListener('input', () => {
    g.clearTimeout(area.findTimer);
    area.findTimer = g.setTimeout(() => runPdfFind(ctx, input.value), TYPING_DELAY_MS);
  });
  input?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      g.clearTimeout(area.findTimer);
      if (input.value !== state.pdfFind.query) runPdfFind(ctx, input.value);
      else stepPdfFind(ctx, e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePdfFind(ctx);
    }
  });
  els.btnPdfFindCase?.addEventListener('click', () => {
    state.pdfFind.caseSensitive = !state.pdfFind.caseSensitive;
    els.btnPdfFindCase.classList.toggle('active', state.pdfFind.caseSensitive);
    els.btnPdfFindCase.setAttribute('aria-pressed', state.pdfFind.caseSensitive ? 'true' : 'false');
    runPdfFind(ctx, input ? input.value : state.pdfFind.query);
  });
  els.btnPdfFindNext?.addEventListener('click', () => stepPdfFind(ctx, 1));
  els.btnPdfFindPrev?.addEventListener('click', () => stepPdfFind(ctx, -1));
  els.btnPdfFindClose?.addEventListener('click', () => closePdfFind(ctx));
  els.btnPdfFind?.addEventListener('click', () => (state.pdfFind.open ? closePdfFind(ctx) : openPdfFind(ctx)));
}
