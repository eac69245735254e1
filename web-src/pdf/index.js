export { openPdfDocument, showPdfDocument, releasePdfDocument, reloadPdf } from './pdf_view.js';
export { readPdfFileBytes, CHUNK_LENGTH } from './read_bytes.js';
export { pdfLibrary, loadPdfDocument, pageSize, renderPageToCanvas } from './pdfjs.js';
export {
  pdfPagePoint, clickedLineText, installPdfSyncClicks, revealPdfSpot, lineTextAt, pointInPage, pageBoxOf, FALLBACK_PAGE_PT,
} from './sync_points.js';
