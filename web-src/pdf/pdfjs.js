/**
 * The one module that talks to PDF.js. The library itself is a separate
 * script of the index page (global `__PDFJS__`); its parser runs in a module
 * worker built next to the page.
 */

const WORKER_PATH = './pdf.worker.mjs';
const CMAP_URL = '/pdfjs/cmaps/';
const STANDARD_FONT_URL = '/pdfjs/standard_fonts/';

/**
 * @param {object} [g]
 * @returns {object} the PDF.js module record
 */
export function pdfLibrary(g = globalThis) {
  const lib = g.__PDFJS__;
  if (!lib || typeof lib.getDocument !== 'function') throw new Error('PDF library is not loaded');
  const opts = lib.GlobalWorkerOptions;
  if (opts && !opts.workerSrc && !opts.workerPort) {
    const base = g.document && g.document.baseURI ? g.document.baseURI : undefined;
    opts.workerSrc = base ? new URL(WORKER_PATH, base).href : WORKER_PATH;
  }
  return lib;
}

/**
 * Parses a document. PDF.js takes ownership of the buffer it is given.
 * @param {Uint8Array} bytes
 * @returns {Promise<object>} the PDF.js document proxy
 */
export function loadPdfDocument(bytes) {
  const lib = pdfLibrary();
  return lib.getDocument({
    data: bytes,
    useSystemFonts: true,
    isEvalSupported: false,
    cMapUrl: CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: STANDARD_FONT_URL,
  }).promise;
}

/**
 * The page's size in points at zoom 1.
 * @param {object} page PDF.js page proxy
 * @returns {{width: number, height: number}}
 */
export function pageSize(page) {
  const vp = page.getViewport({ scale: 1 });
  return { width: vp.width, height: vp.height };
}

/**
 * Draws a page into a canvas at the given zoom, sharp on high-density screens.
 * @param {object} page PDF.js page proxy
 * @param {HTMLCanvasElement} canvas
 * @param {number} scale CSS pixels per point
 * @param {number} [dpr]
 * @returns {Promise<void>}
 */
export async function renderPageToCanvas(page, canvas, scale, dpr = globalThis.devicePixelRatio || 1) {
  const viewport = page.getViewport({ scale });
  canvas.width = Math.floor(viewport.width * dpr);
  canvas.height = Math.floor(viewport.height * dpr);
  canvas.style.width = Math.floor(viewport.width) + 'px';
  canvas.style.height = Math.floor(viewport.height) + 'px';
  const transform = dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined;
  await page.render({ canvasContext: canvas.getContext('2d'), viewport, transform }).promise;
}
