/**
 * Writing the page's bookmarks and every boxed annotation into the PDF file
 * itself, so other readers show them.
 */
import { isDesktop } from './area.js';
import { nativeHighlights } from './annotations.js';

/**
 * Rewrites the program's marks in the open PDF. The answer is not read:
 * a failure leaves the file as it was.
 * @param {object} ctx
 * @param {object[]} bookmarks the stored bookmarks of the PDF
 * @returns {Promise<void>}
 */
export async function syncPdfNativeFile(ctx, bookmarks) {
  const { state } = ctx;
  if (!isDesktop(ctx) || !state.path || !/\.pdf$/i.test(state.path)) return;
  try {
    await ctx.bridge.callServerTool({
      name: 'write_pdf_native',
      arguments: {
        path: state.path,
        bookmarks: bookmarks.map((b) => ({ title: b.title, page: b.page })),
        highlights: nativeHighlights(state.annotations),
      },
    });
  } catch (_) {
    // The file keeps its previous marks.
  }
}
