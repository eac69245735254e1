/**
 * Two settings of the PDF side: the live share button (the back end of
 * this system runs no share server, so it ends in its refusal) and the
 * folder that new LaTeX notes go into when a single PDF is open.
 */
import { showStatus, translateUiText, catalogText, structuredOf, toolErrorText } from '../common/index.js';
import { isDesktop } from './area.js';

export const NOTES_DIR_KEY = 'vlx_pdf_notes_dir_v1';

/** Labels the share button. */
export function renderLiveShareState(ctx) {
  const label = ctx.els.btnShare ? ctx.els.btnShare.querySelector('.set-lbl') : null;
  if (label) label.textContent = catalogText('settings.shareLive');
}

/** The share button's click. */
export async function startLiveShare(ctx) {
  const { state, els } = ctx;
  if (!state.path) {
    showStatus(translateUiText('Open a PDF first', '请先打开 PDF'), 1800);
    return;
  }
  const button = els.btnShare;
  const label = button ? button.querySelector('.set-lbl') : null;
  if (button) button.disabled = true;
  if (label) label.textContent = translateUiText('Starting...', '启动中...');
  showStatus(translateUiText('Starting Cloudflare tunnel (~3-5s)...', '正在启动 Cloudflare 隧道（约 3-5 秒）...'), 5000);
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'start_live_share', arguments: { path: state.path } });
    const sc = structuredOf(answer);
    if (sc && typeof sc === 'object' && Object.keys(sc).length) {
      state.liveShare = { running: !!sc.running, shareUrl: sc.shareUrl || null, localUrl: sc.localUrl || null };
    }
    const error = toolErrorText(answer);
    showStatus(error && error !== 'No answer' ? error : translateUiText('Failed to start share', '启动分享失败'), 2800);
  } catch (_) {
    showStatus(translateUiText('Failed to start share', '启动分享失败'), 2600);
  } finally {
    if (button) button.disabled = false;
    renderLiveShareState(ctx);
  }
}

/** The stored notes folder, trimmed; empty when unset. */
export function getPdfNotesDir(ctx) {
  const v = ctx.store.get(NOTES_DIR_KEY);
  return typeof v === 'string' ? v.trim() : '';
}

function rowParts(ctx) {
  const row = ctx.doc.getElementById('pdfNotesDirRow');
  if (!row) return null;
  if (!row.querySelector('#pdfNotesDirValue')) {
    const { doc } = ctx;
    const text = doc.createElement('div');
    text.className = 'set-text';
    const title = doc.createElement('div');
    title.id = 'lblPdfNotesDirTitle';
    const value = doc.createElement('div');
    value.id = 'pdfNotesDirValue';
    value.className = 'set-desc notes-dir-value';
    text.append(title, value);
    const choose = doc.createElement('button');
    choose.id = 'btnChoosePdfNotesDir';
    choose.className = 'btn';
    const reset = doc.createElement('button');
    reset.id = 'btnResetPdfNotesDir';
    reset.className = 'btn';
    row.append(text, choose, reset);
    choose.addEventListener('click', () => choosePdfNotesDir(ctx));
    reset.addEventListener('click', () => {
      setPdfNotesDir(ctx, '');
      showStatus(translateUiText('Reset to same folder as PDF', '已恢复为跟随 PDF 同级目录'), 2200);
    });
  }
  return {
    title: row.querySelector('#lblPdfNotesDirTitle'),
    value: row.querySelector('#pdfNotesDirValue'),
    choose: row.querySelector('#btnChoosePdfNotesDir'),
    reset: row.querySelector('#btnResetPdfNotesDir'),
  };
}

/** Draws the notes folder row in the interface language. */
export function renderNotesFolderRow(ctx) {
  const parts = rowParts(ctx);
  if (!parts) return;
  const dir = getPdfNotesDir(ctx);
  parts.title.textContent = translateUiText('PDF Notes Folder', 'PDF 笔记默认目录');
  parts.value.textContent = dir || translateUiText('Same folder as PDF (default)', '跟随 PDF 同级目录（默认）');
  parts.value.title = dir;
  parts.choose.textContent = translateUiText('Choose', '选择');
  parts.reset.textContent = translateUiText('Reset', '重置');
  parts.reset.style.display = dir ? '' : 'none';
}

/** Stores a folder (an empty text removes the key) and redraws. */
export function setPdfNotesDir(ctx, path) {
  const dir = String(path || '').trim();
  if (dir) ctx.store.set(NOTES_DIR_KEY, dir);
  else ctx.store.remove(NOTES_DIR_KEY);
  renderNotesFolderRow(ctx);
}

/**
 * Asks for the notes folder. The AI settings keep no extra folders, so
 * choosing one does not claim that AI runs may use it.
 */
export async function choosePdfNotesDir(ctx) {
  if (!isDesktop(ctx)) return;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'pick_local_folder', arguments: {} });
    const sc = structuredOf(answer);
    const folder = typeof sc.folderPath === 'string' ? sc.folderPath.trim() : '';
    if (!answer || sc.cancelled === true || !folder) return;
    setPdfNotesDir(ctx, folder);
    showStatus(translateUiText(`Default PDF notes folder: ${folder}`, `已设置默认笔记目录：${folder}`), 2800);
  } catch (_) {
    // The dialog could not be shown; nothing changes.
  }
}

