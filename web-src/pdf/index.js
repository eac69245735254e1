export { openPdfDocument, showPdfDocument } from './pdf_view.js';
export { readPdfFileBytes, CHUNK_LENGTH } from './read_bytes.js';
export { pdfLibrary, loadPdfDocument, pageSize, renderPageToCanvas } from './pdfjs.js';
