/**
 * The one module that talks to PDF.js. The library itself is a separate
 * script of the index page (global `__PDFJS__`); its parser runs in a module
 * worker built next to the page. Everything else in the page works with
 * the plain values these functions answer.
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
  settleFontFacesPlainly(g.document && g.document.fonts);
  const opts = lib.GlobalWorkerOptions;
  if (opts && !opts.workerSrc && !opts.workerPort) {
    const base = g.document && g.document.baseURI ? g.document.baseURI : undefined;
    opts.workerSrc = base ? new URL(WORKER_PATH, base).href : WORKER_PATH;
  }
  return lib;
}

/**
 * PDF.js waits on each font face it adds through the face's own `loaded`
 * or `load()`. WebKit keeps that promise for as long as the page lives and
 * the promise holds its face, so the faces (and font data) of every
 * document ever shown would stay after it was destroyed. Faces added to the
 * set answer both from their status, or from the set's load(), whose
 * promise is let go once settled.
 * @param {object} [set] the page's FontFaceSet
 */
export function settleFontFacesPlainly(set) {
  if (!set || typeof set.add !== 'function' || set.add.plainlySettled) return;
  const add = set.add;
  const settled = (face) => {
    if (face.status === 'loaded') return Promise.resolve(face);
    if (face.status === 'error') return Promise.reject(new Error(`font ${face.family} did not load`));
    return set.load(`16px "${face.family}"`).then(() => {
      if (face.status !== 'loaded') throw new Error(`font ${face.family} did not load`);
      return face;
    });
  };
  const plainAdd = function (face) {
    if (face && typeof face === 'object' && !Object.prototype.hasOwnProperty.call(face, 'load')) {
      Object.defineProperty(face, 'loaded', { configurable: true, get: () => settled(face) });
      Object.defineProperty(face, 'load', { configurable: true, value: () => settled(face) });
    }
    return add.call(this, face);
  };
  plainAdd.plainlySettled = true;
  set.add = plainAdd;
}

let sharedWorker = null;

/**
 * One parser worker for every document the page opens: starting a module
 * worker and loading the parser into it costs more than parsing a paper.
 * A worker that died is replaced.
 */
function parserWorker(lib) {
  if (typeof lib.PDFWorker !== 'function') return undefined;
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new lib.PDFWorker({ name: 'vlx-pdf-parser' });
  return sharedWorker;
}

/**
 * Parses a document. PDF.js takes ownership of the buffer it is given.
 * @param {Uint8Array} bytes
 * @returns {Promise<object>} the PDF.js document proxy
 */
export function loadPdfDocument(bytes) {
  const lib = pdfLibrary();
  return lib.getDocument({
    worker: parserWorker(lib),
    data: bytes,
    useSystemFonts: true,
    isEvalSupported: false,
    cMapUrl: CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: STANDARD_FONT_URL,
  }).promise;
}

/** Lets go of a document; one already gone is fine. */
export function destroyPdfDocument(pdfDoc) {
  if (!pdfDoc || typeof pdfDoc.destroy !== 'function') return Promise.resolve();
  return Promise.resolve().then(() => pdfDoc.destroy()).catch(() => {});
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

/** The page's viewport at a zoom. */
export function pageViewport(page, scale) {
  return page.getViewport({ scale });
}

/**
 * Draws a page into a canvas at its viewport, sharp on high-density screens.
 * @param {object} page PDF.js page proxy
 * @param {HTMLCanvasElement} canvas
 * @param {object} viewport
 * @param {number} dpr device pixels per CSS pixel
 * @param {{cssSize?: boolean, onContinue?: function}} [options] cssSize false leaves the CSS size to
 *   the style sheet; onContinue(go, cancel) is asked before each slice of drawing and calls go when it
 *   may run, or cancel to give the drawing up
 * @returns {Promise<void>}
 */
export function renderPageInto(page, canvas, viewport, dpr, { cssSize = true, onContinue = null } = {}) {
  canvas.width = Math.floor(viewport.width * dpr);
  canvas.height = Math.floor(viewport.height * dpr);
  if (cssSize) {
    canvas.style.width = Math.round(viewport.width) + 'px';
    canvas.style.height = Math.round(viewport.height) + 'px';
  }
  const transform = dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined;
  const canvasContext = canvas.getContext('2d', { alpha: false });
  const task = page.render({ canvasContext, viewport, transform });
  if (onContinue) task.onContinue = (go) => onContinue(go, () => task.cancel());
  return task.promise;
}

/** Draws a page into a canvas at a zoom (the size of one CSS pixel per point × zoom). */
export async function renderPageToCanvas(page, canvas, scale, dpr = globalThis.devicePixelRatio || 1) {
  await renderPageInto(page, canvas, pageViewport(page, scale), dpr);
}

/** The page's text content (items with their strings). */
export function pageTextContent(page) {
  return page.getTextContent();
}

/** The page's text: the strings of its text items joined without separators. */
export async function pageText(pdfDoc, pageNumber) {
  const page = await pdfDoc.getPage(pageNumber);
  const content = await page.getTextContent();
  return content.items.map((item) => (typeof item.str === 'string' ? item.str : '')).join('');
}

/**
 * Builds PDF.js's selectable text layer into a container.
 * @param {object} textContent
 * @param {HTMLElement} container
 * @param {object} viewport
 * @returns {Promise<void>}
 */
export function buildTextLayer(textContent, container, viewport) {
  const lib = pdfLibrary();
  const layer = new lib.TextLayer({ textContentSource: contentStream(textContent), container, viewport });
  return layer.render();
}

/**
 * The text layer reads its content from a stream. Given plain content,
 * PDF.js makes that stream in a closure that also holds the layer, and
 * WebKit keeps a stream whose source reaches back to it for as long as the
 * page lives, with the layer's spans and its page. This one holds the
 * content only.
 */
function contentStream(textContent) {
  return new ReadableStream({
    start(controller) {
      controller.enqueue(textContent);
      controller.close();
    },
  });
}

/**
 * The page's link annotations: rectangle in viewport pixels, and either a
 * destination or a URL.
 * @param {object} page
 * @param {object} viewport
 * @returns {Promise<{left: number, top: number, width: number, height: number, dest: *, url: (string|null)}[]>}
 */
export async function pageLinks(page, viewport) {
  const annotations = await page.getAnnotations({ intent: 'display' });
  const links = [];
  for (const a of annotations) {
    if (!a || a.subtype !== 'Link' || !Array.isArray(a.rect)) continue;
    const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect);
    const link = {
      left: Math.min(x1, x2), top: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1),
      dest: a.dest === undefined ? null : a.dest,
      url: typeof a.url === 'string' ? a.url : typeof a.unsafeUrl === 'string' ? a.unsafeUrl : null,
    };
    links.push(link);
  }
  return links;
}

/** The viewport y of a point of PDF user space on the page. */
export function viewportY(viewport, pdfY) {
  return viewport.convertToViewportPoint(0, pdfY)[1];
}

/** The access to destinations that resolving needs. */
export function destinationLookup(pdfDoc) {
  return {
    numPages: pdfDoc.numPages,
    lookupNamed: (name) => pdfDoc.getDestination(name),
    pageIndexOf: (ref) => pdfDoc.getPageIndex(ref),
  };
}

/**
 * The document outline as plain entries {title, dest, items}.
 * @returns {Promise<{title: string, dest: *, items: Array}[]|null>}
 */
export async function documentOutline(pdfDoc) {
  const outline = await pdfDoc.getOutline();
  if (!Array.isArray(outline)) return null;
  const plain = (items) => items.map((o) => ({
    title: typeof o.title === 'string' ? o.title : '',
    dest: o.dest === undefined ? null : o.dest,
    items: Array.isArray(o.items) ? plain(o.items) : [],
  }));
  return plain(outline);
}
