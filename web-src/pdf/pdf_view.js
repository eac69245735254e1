/**
 * Showing a PDF in the pages column: one box per page, each drawn when it
 * comes near the viewport.
 */
import { loadPdfDocument, pageSize, renderPageToCanvas } from './pdfjs.js';
import { readPdfFileBytes } from './read_bytes.js';
import { baseName, formatBytes, showCenterNotice, showStatus, translateUiText, uiText } from '../common/index.js';

/**
 * @param {object} ctx {g, doc, state, bridge}
 * @param {string} path
 * @param {{initialPage?: number}} [options]
 */
export async function openPdfDocument(ctx, path, options = {}) {
  const { doc, state } = ctx;
  if (state.loading) return;
  // Leaving the document leaves its source file: that saves it first.
  if (!options.preserveEditor && path !== state.path && ctx.features && !(await ctx.features.call('saveBeforeLeaving'))) return;
  state.loading = true;
  try {
    const file = baseName(path);
    const hadDoc = !!state.pdfDoc;
    if (!hadDoc) showCenterNotice(doc, { heading: translateUiText('Loading PDF...', '正在加载 PDF...'), line: file });
    const progress = (loaded, total) => {
      if (hadDoc) return;
      const line = total
        ? `${file} (${Math.min(100, Math.round((loaded / total) * 100))}% · ${formatBytes(loaded)} / ${formatBytes(total)})`
        : `${file} (${formatBytes(loaded)})`;
      const p = doc.querySelector('#pagesColumn .center-state p');
      if (p) p.textContent = line;
    };
    try {
      const read = await readPdfFileBytes(path, progress, {
        hostRead: ctx.g.__HOST_READ_PDF__,
        callTool: (call) => ctx.bridge.callServerTool(call),
      });
      await showPdfDocument(ctx, read.bytes, {
        name: read.name, totalSize: read.totalSize, mtime: read.mtime, pdfPath: path,
        initialPage: options.initialPage, preserveScroll: options.preserveScroll, preserveEditor: options.preserveEditor,
      });
    } catch (err) {
      console.error('[pdf] open failed:', err);
      if (hadDoc) {
        showStatus(uiText('重新加载失败', 'Reload failed'));
      } else {
        showCenterNotice(doc, {
          heading: translateUiText('Error loading PDF', 'PDF 加载出错'),
          line: String((err && err.message) || err),
          error: true,
          buttons: [{ label: translateUiText('Retry', '重试'), primary: true, onClick: () => openPdfDocument(ctx, path, options) }],
        });
      }
    }
  } finally {
    state.loading = false;
  }
}

/**
 * @param {object} ctx {g, doc, state}
 * @param {Uint8Array} bytes
 * @param {{name?: string, totalSize?: number, mtime?: number, pdfPath?: string, initialPage?: number,
 *   preserveScroll?: boolean, skipTexRefresh?: boolean, preserveEditor?: boolean}} options
 */
export async function showPdfDocument(ctx, bytes, options = {}) {
  const { g, doc, state } = ctx;
  const length = bytes.length;
  const pdfDoc = await loadPdfDocument(bytes);
  g.__VLX_PDF_LOADED__ = true;
  if (state.pdfDoc) {
    try { await state.pdfDoc.destroy(); } catch (_) { /* already gone */ }
  }
  const otherDocument = !!options.pdfPath && options.pdfPath !== state.path;
  if (otherDocument && !options.preserveEditor && ctx.features) ctx.features.call('resetEditorProject');
  const viewer = doc.getElementById('viewerWrap');
  const keptScroll = options.preserveScroll && viewer ? { top: viewer.scrollTop, left: viewer.scrollLeft } : null;
  if (options.pdfPath) state.path = options.pdfPath;
  state.name = options.name || 'document.pdf';
  state.size = options.totalSize || length;
  state.mtime = options.mtime || Date.now() / 1000;
  state.pdfDoc = pdfDoc;
  state.numPages = pdfDoc.numPages;
  state.currentPage = 1;

  const title = doc.getElementById('docTitle');
  if (title) {
    title.textContent = state.name;
    title.title = state.path || state.name;
  }
  const total = doc.getElementById('pageTotal');
  if (total) total.textContent = '/ ' + state.numPages;
  const input = doc.getElementById('pageInput');
  if (input) input.value = '1';
  await buildPageBoxes(ctx, pdfDoc);
  if (ctx.features) ctx.features.call('renderFileTree');
  if (!options.skipTexRefresh && !options.preserveEditor && ctx.features) {
    Promise.resolve().then(() => ctx.features.call('refreshTexProject', { preserveOpenFile: !!options.preserveScroll })).catch(() => {});
  }
  const first = options.initialPage;
  if (keptScroll && viewer) {
    viewer.scrollTop = keptScroll.top;
    viewer.scrollLeft = keptScroll.left;
  } else if (Number.isInteger(first) && first >= 1 && first <= state.numPages) {
    const box = doc.getElementById('pageBox' + first);
    if (box && box.scrollIntoView) box.scrollIntoView();
    state.currentPage = first;
    if (input) input.value = String(first);
  }
}

async function buildPageBoxes(ctx, pdfDoc) {
  const { g, doc, state } = ctx;
  const column = doc.getElementById('pagesColumn');
  if (!column) return;
  column.textContent = '';
  const first = await pdfDoc.getPage(1);
  const base = pageSize(first);
  const boxes = [];
  for (let n = 1; n <= pdfDoc.numPages; n++) {
    const box = doc.createElement('div');
    box.className = 'page-box';
    box.id = 'pageBox' + n;
    box.dataset.page = String(n);
    box.style.width = Math.floor(base.width * state.scale) + 'px';
    box.style.height = Math.floor(base.height * state.scale) + 'px';
    column.appendChild(box);
    boxes.push(box);
  }
  const draw = async (box) => {
    if (box.dataset.rendered || state.pdfDoc !== pdfDoc) return;
    box.dataset.rendered = '1';
    try {
      const page = await pdfDoc.getPage(Number(box.dataset.page));
      const canvas = doc.createElement('canvas');
      await renderPageToCanvas(page, canvas, state.scale);
      if (state.pdfDoc !== pdfDoc) return;
      box.style.height = canvas.style.height;
      box.style.width = canvas.style.width;
      box.appendChild(canvas);
    } catch (err) {
      delete box.dataset.rendered;
      console.warn('[pdf] page render failed:', err);
    }
  };
  if (typeof g.IntersectionObserver === 'function') {
    const observer = new g.IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) draw(e.target);
    }, { root: doc.getElementById('viewerWrap'), rootMargin: '600px 0px' });
    boxes.forEach((b) => observer.observe(b));
  } else {
    for (const b of boxes) await draw(b);
  }
}

/**
 * Lets go of a loaded document; a document already gone is fine.
 * @param {*} pdfDoc
 */
export function releasePdfDocument(pdfDoc) {
  if (!pdfDoc || typeof pdfDoc.destroy !== 'function') return;
  Promise.resolve().then(() => pdfDoc.destroy()).catch(() => {});
}

/**
 * Reads the open PDF again and shows it at its current page.
 * @param {object} ctx
 */
export function reloadPdf(ctx) {
  const { state } = ctx;
  if (!state.path) return Promise.resolve();
  return openPdfDocument(ctx, state.path, { initialPage: state.currentPage, preserveScroll: true });
}
