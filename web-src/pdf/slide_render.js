/**
 * A whole page drawn to fit a box, for slide views outside the reader:
 * white behind the page, an opaque canvas, the largest scale that fits.
 */
import { pageSize, pageViewport } from './pdfjs.js';

/**
 * @param {object} pdfDoc the loaded document (`WorkbenchState.pdfDoc`)
 * @param {number} pageNumber 1-based
 * @param {HTMLCanvasElement} canvas drawn into; its size becomes the fitted size
 * @param {number} boxW device pixels
 * @param {number} boxH device pixels
 * @returns {Promise<{w: number, h: number}>} the canvas size
 */
export async function renderPdfPageFitted(pdfDoc, pageNumber, canvas, boxW, boxH) {
  const page = await pdfDoc.getPage(pageNumber);
  const { width, height } = pageSize(page);
  const scale = Math.max(0.05, Math.min(boxW / width, boxH / height));
  const w = Math.max(1, Math.floor(width * scale));
  const h = Math.max(1, Math.floor(height * scale));
  canvas.width = w;
  canvas.height = h;
  const context = canvas.getContext('2d', { alpha: false });
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, w, h);
  await page.render({ canvasContext: context, viewport: pageViewport(page, scale) }).promise;
  return { w, h };
}
