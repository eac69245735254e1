/**
 * A LaTeX source whose PDF could not be made, as the page's document: the
 * path is the source's, the editor opens its project, the Problems list
 * holds the compile's errors and Recompile compiles it. The first PDF a
 * compile makes takes its place.
 */
import { baseName, showStatus, translateUiText } from '../common/index.js';
import { releasePdfDocument } from '../pdf/index.js';
import { sourceWithoutPdf } from './compile_log.js';
import { renderCompileLog, refreshEditorDiagnostics } from './compile.js';
import { openTexFile, refreshTexProject, saveBeforeLeaving } from './project.js';

/**
 * @param {object} ctx
 * @param {object} sc the structuredContent of an answer that opened a .tex
 * @returns {Promise<boolean>} false when the answer names no such source
 */
export async function openSourceWithoutPdf(ctx, sc) {
  const source = sourceWithoutPdf(sc);
  if (!source) return false;
  const { state, els } = ctx;
  if (!(await saveBeforeLeaving(ctx))) return false;
  const shown = state.pdfDoc;
  Object.assign(state, { pdfDoc: null, path: source.texPath, name: baseName(source.texPath), numPages: 0, size: 0, mtime: 0, activePdfTabId: '' });
  state.pageRenderState.clear();
  if (shown) releasePdfDocument(shown);
  state.editor = {
    ...state.editor, relPath: null, projectRoot: null, projectRootName: '', files: [], dirty: false,
    lastCompile: source.compile, logDrawerOpen: true, logTab: 'problems', proposeDrafts: new Map(),
  };
  if (els.docTitle) {
    els.docTitle.textContent = state.name;
    els.docTitle.title = source.texPath;
  }
  // The PDF pane's bar tells of no pages, as before any PDF.
  if (els.pageInput) els.pageInput.value = '-';
  if (els.pageTotal) els.pageTotal.textContent = '/ -';
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = '';
  ctx.features.call('refreshPdfHeadBar');
  ctx.features.call('showEmptyNotice');
  ctx.features.call('renderPdfTabBar');
  renderCompileLog(ctx);
  showStatus(translateUiText('Compile failed — see Logs', '编译失败 — 请查看日志'), 2800);
  await refreshTexProject(ctx, { keepFile: false });
  if (state.path !== source.texPath) return true;
  if (source.relPath && state.editor.relPath !== source.relPath && state.editor.files.some((f) => f.relPath === source.relPath)) {
    await openTexFile(ctx, source.relPath, { forceReload: true });
  }
  refreshEditorDiagnostics(ctx);
  return true;
}
