// The PDF side's offered functions. Other areas reach them through the
// feature registry (see install.js) or through these exports; PDF.js
// objects never leave this area.
export { installPdfArea } from './install.js';
export { openPdfDocument, showPdfDocument, reloadPdf, refreshAnnotations } from './document.js';
export { destroyPdfDocument as releasePdfDocument, pdfLibrary, loadPdfDocument, pageSize, renderPageToCanvas } from './pdfjs.js';
export { readPdfFileBytes, CHUNK_LENGTH } from './read_bytes.js';
export { goToPdfPage, goToPdfDestination, pushPdfHistory, pdfPointAt, showPdfMarker } from './navigation.js';
export { getPdfPageText } from './find_view.js';
export { copyTextToClipboard } from './clipboard.js';
export { buildAnnotationPrompt, decideAnnotationScreenshot, layoutWordPattern } from './annotations.js';
export { pdfKey } from './tabs.js';
export { renderPdfPageFitted } from './slide_render.js';
export { revealPdfSpot } from './sync_points.js';
