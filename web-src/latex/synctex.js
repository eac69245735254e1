/**
 * SyncTeX both ways: from a line of the open file to a spot of the PDF,
 * and from a point of a PDF page to a file and line of the project. The
 * back end's texts reach the status pill as they are.
 */
import { revealPdfSpot } from '../pdf/index.js';
import { togglePane } from '../shell/index.js';
import { showStatus, structuredOf, toolErrorText, translateUiText } from '../common/index.js';
import { editorHandle, revealEditorLine } from './editor.js';
import { openTexFile } from './project.js';

/**
 * The offset in CSS pixels below the page top of a forward answer.
 * @param {{v?: number, y?: number}} sc
 * @param {number} scale the viewer's zoom
 */
export function forwardOffset(sc, scale) {
  const v = typeof sc.v === 'number' && Number.isFinite(sc.v) ? sc.v : typeof sc.y === 'number' && Number.isFinite(sc.y) ? sc.y : 0;
  return Math.max(0, v * (Number(scale) || 1));
}

/** The status after an inverse jump. */
export function inverseStatus(sc) {
  const line = Number(sc.line) > 0 ? Math.floor(Number(sc.line)) : 1;
  return `${sc.relPath}:${line}` + (sc.fallback === 'text' ? ' (text match)' : '');
}

const paneShown = (ctx, id) => {
  const el = ctx.els[id];
  return !!el && el.style.display !== 'none';
};

/** From the cursor (or the given line and column) to the PDF. */
export async function syncTexForward(ctx, line, col) {
  const { state, bridge, features } = ctx;
  const handle = editorHandle(ctx);
  if (!state.path || !state.editor.relPath || !handle) return;
  const at = line ? { line, column: col || 1 } : handle.cursor();
  try {
    const answer = await bridge.callServerTool({
      name: 'synctex_forward',
      arguments: { path: state.path, relPath: state.editor.relPath, line: at.line, column: at.column || 1 },
    });
    const sc = structuredOf(answer);
    if (!sc.found) {
      showStatus(sc.error || toolErrorText(answer) || translateUiText('No SyncTeX match (recompile first)', '没有 SyncTeX 匹配（请先编译）'), 2400);
      return;
    }
    if (!paneShown(ctx, 'pdfPane')) togglePane(ctx, 'pdf', true);
    const page = Number(sc.page);
    if (page >= 1 && ctx.doc.getElementById('pageBox' + page)) {
      features.call('pushPdfHistory');
      const offset = forwardOffset(sc, state.scale);
      revealPdfSpot(ctx, page, offset);
      state.currentPage = page;
      if (ctx.els.pageInput) ctx.els.pageInput.value = String(page);
      features.call('renderPdfPage', page);
    }
    showStatus(translateUiText(`Synced to p. ${sc.page}`, `已定位到第 ${sc.page} 页`), 1200);
  } catch (_) {
    showStatus(translateUiText('SyncTeX lookup failed', 'SyncTeX 查找失败'), 2000);
  }
}

/**
 * From a point of a PDF page to the source line. When the open file had
 * unsaved edits that could not be saved, the jump stops there and says so,
 * so the editor never shows the target line in the wrong file.
 */
export async function syncTexInverse(ctx, { page, x, y, hintText = '' }) {
  const { state, bridge, features, g } = ctx;
  if (!state.path) return;
  try {
    const answer = await bridge.callServerTool({
      name: 'synctex_inverse',
      arguments: { path: state.path, page, x, y, hintText: String(hintText || '') },
    });
    const sc = structuredOf(answer);
    if (!sc.found || !sc.relPath) {
      showStatus(sc.error || toolErrorText(answer) || translateUiText('No SyncTeX target here', '此处没有 SyncTeX 目标'), 3200);
      return;
    }
    const paneWasShown = paneShown(ctx, 'editorPane');
    if (!paneWasShown) togglePane(ctx, 'code', true);
    const previous = state.editor.relPath;
    const opened = await openTexFile(ctx, sc.relPath);
    if (!opened || state.editor.relPath !== sc.relPath) {
      const target = inverseStatus(sc);
      showStatus(previous && previous !== sc.relPath
        ? translateUiText(`Could not save ${previous}, so ${target} was not opened`, `无法保存 ${previous}，未跳转到 ${target}`)
        : translateUiText(`Could not open ${target}`, `无法打开 ${target}`), 3200);
      return;
    }
    const line = Number(sc.line) > 0 ? Math.floor(Number(sc.line)) : 1;
    // A pane just shown is laid out in the coming frame first. In a pane
    // already on screen the line goes with the file's text into the
    // editor's next measure, which paints it a frame sooner.
    if (paneWasShown) revealEditorLine(ctx, line);
    else g.requestAnimationFrame(() => revealEditorLine(ctx, line));
    showStatus(inverseStatus(sc), 1800);
  } catch (_) {
    showStatus(translateUiText('SyncTeX lookup failed', 'SyncTeX 查找失败'), 2000);
  }
}

/**
 * The forward button. The PDF pages hand their double-clicks and
 * Ctrl-clicks to the "syncTexInverse" feature themselves, after their
 * region drawing and link checks.
 */
export function installSyncControls(ctx) {
  ctx.els.btnSyncForward?.addEventListener('click', () => syncTexForward(ctx));
}
