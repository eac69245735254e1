/**
 * Opening a file or a folder as the workspace, closing the folder, and
 * opening the PDF of a project source.
 */
import { showCenterNotice, showStatus, structuredOf, toolErrorText, translateUiText, uiText } from '../common/index.js';
import { openPdfDocument, releasePdfDocument } from '../pdf/index.js';
import {
  fileOpened, folderOpened, newWorkspaceFields, clearedEditorProject, closedFolderFields, closedFolderMessage,
  openedFolderMessage,
} from './workspace_state.js';
import { setWorkspaceMode, applyModeChrome, togglePane } from './panes.js';
import { openSidebar } from './sidebar.js';
import { renderFileTree } from './file_tree_view.js';

const OPEN_FILE_CONTROLS = ['btnCenterOpenLocal', 'btnProjOpenFile', 'btnPdfTabAdd'];
const OPEN_FOLDER_CONTROLS = ['btnCenterOpenFolder', 'btnProjOpenFolder'];

function setDisabled(ctx, ids, on) {
  for (const id of ids) {
    const el = ctx.doc.getElementById(id);
    if (el) el.disabled = on;
  }
}

/** Sets the document title and its tooltip. */
export function setDocTitle(ctx, text, tooltip = '') {
  const title = ctx.els.docTitle;
  if (!title) return;
  title.textContent = text;
  title.title = tooltip;
}

/** Forgets the open PDFs before another workspace is shown. */
export function resetForNewWorkspace(ctx) {
  const { state } = ctx;
  Object.assign(state, newWorkspaceFields());
  state.pageRenderState.clear();
  setDocTitle(ctx, 'Kestrova');
  showCenterNotice(ctx.doc, { heading: 'Kestrova', line: uiText('正在打开项目...', 'Opening project...') });
  ctx.features.call('storePdfTabs');
}

/** Opens the PDF of a project source, then the source in the code pane. */
export async function openTexPath(ctx, entry) {
  if (!entry || !entry.absPath) return;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'open_local_tex_path', arguments: { absPath: entry.absPath } });
    const sc = structuredOf(answer);
    if (toolErrorText(answer)) {
      // A source whose compile made no PDF opens as the document, to be fixed.
      await ctx.features.call('openSourceWithoutPdf', sc);
      return;
    }
    if (sc.pdfPath) {
      await openPdfDocument(ctx, sc.pdfPath);
      if (sc.relPath) ctx.features.call('openTexFile', sc.relPath, { forceReload: true });
    }
  } catch (_) {
    // Opening the first source is a convenience; the folder stays open.
  }
}

/** @param {object} ctx @param {boolean} [keepWorkspace] */
export async function openLocalFile(ctx, keepWorkspace = false) {
  const { state } = ctx;
  if (!(await ctx.features.call('saveBeforeLeaving'))) return;
  setDisabled(ctx, OPEN_FILE_CONTROLS, true);
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'pick_local_file', arguments: keepWorkspace ? { keepWorkspace: true } : {} });
    const opened = fileOpened(answer, keepWorkspace, !!(state.workspaceFolder && state.workspaceFolder.path));
    if (opened.kind === 'none') return;
    if (opened.kind === 'source') {
      if (!keepWorkspace) {
        resetForNewWorkspace(ctx);
        state.workspaceFolder = null;
        state.editor = clearedEditorProject(state.editor);
        ctx.bridge.callServerTool({ name: 'close_local_folder', arguments: {} }).catch(() => {});
        state.pdfs = [];
        renderFileTree(ctx);
      }
      togglePane(ctx, 'code', true);
      await ctx.features.call('openSourceWithoutPdf', opened.sc);
      ctx.features.call('toggleProjectsHome', false);
      return;
    }
    if (opened.kind === 'error') {
      showStatus(opened.text, 2600);
      return;
    }
    if (!keepWorkspace) {
      ctx.features.call('recordRecentProjectNamed', { kind: 'file', path: opened.path, name: opened.name });
      resetForNewWorkspace(ctx);
      state.workspaceFolder = null;
      state.editor = clearedEditorProject(state.editor);
      ctx.bridge.callServerTool({ name: 'close_local_folder', arguments: {} }).catch(() => {});
    }
    if (opened.pdfs) state.pdfs = opened.pdfs;
    renderFileTree(ctx);
    if (opened.annotations) {
      state.annotations = opened.annotations;
      ctx.features.call('renderCommentsPanel');
    }
    if (!keepWorkspace && opened.isPdf && state.workspaceMode !== 'read') setWorkspaceMode(ctx, 'read', true, true);
    await openPdfDocument(ctx, opened.path);
    ctx.features.call('toggleProjectsHome', false);
  } catch (err) {
    console.error('[vorlith] open file failed:', err);
    showStatus(uiText('无法打开文件', 'Could not open file'), 2200);
  } finally {
    setDisabled(ctx, OPEN_FILE_CONTROLS, false);
  }
}

/** @param {object} ctx @param {string} [folderPath] */
export async function openLocalFolder(ctx, folderPath = '') {
  const { state } = ctx;
  if (!(await ctx.features.call('saveBeforeLeaving'))) return;
  setDisabled(ctx, OPEN_FOLDER_CONTROLS, true);
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'open_local_folder', arguments: folderPath ? { folderPath } : {} });
    const opened = folderOpened(answer);
    if (opened.kind === 'none') return;
    if (opened.kind === 'error') {
      showStatus(opened.text, 2600);
      return;
    }
    if (!folderPath) ctx.features.call('recordRecentProjectNamed', { kind: 'folder', path: opened.fields.workspaceFolder.path, name: opened.folderName });
    resetForNewWorkspace(ctx);
    Object.assign(state, opened.fields);
    state.collapsedFolders.clear();
    applyModeChrome(ctx);
    openSidebar(ctx, 'files');
    renderFileTree(ctx);
    if (opened.pdfPath) {
      await openPdfDocument(ctx, opened.pdfPath);
      showStatus(translateUiText(`Opened folder: ${opened.folderName}`, `已打开文件夹：${opened.folderName}`), 2200);
    } else {
      setDocTitle(ctx, opened.folderName || translateUiText('Folder', '文件夹'), opened.fields.workspaceFolder.path);
      if (opened.texCount > 0 && state.workspaceMode === 'read') setWorkspaceMode(ctx, 'latex', true, true);
      const [en, zh, ms] = openedFolderMessage(opened.folderName, opened.texCount);
      showStatus(translateUiText(en, zh), ms);
      ctx.features.call('showEmptyNotice');
      if (opened.texCount > 0 && opened.firstTex && opened.firstTex.absPath && state.workspaceMode !== 'read') {
        openTexPath(ctx, opened.firstTex);
      }
      ctx.features.call('loadAiChatHistory', { keepActive: false });
    }
    ctx.features.call('toggleProjectsHome', false);
  } catch (err) {
    console.error('[vorlith] open folder failed:', err);
    showStatus(uiText('无法打开文件夹', 'Could not open folder'), 2200);
  } finally {
    setDisabled(ctx, OPEN_FOLDER_CONTROLS, false);
  }
}

/** Closes the open workspace folder (the "×" of its group in the Files tree). */
export async function closeWorkspaceFolder(ctx) {
  const { state } = ctx;
  const blocked = async () => state.loading || !(await ctx.features.call('confirmLeaveCollab', { allowDiscard: false })) || !(await ctx.features.call('saveBeforeLeaving'));
  if (await blocked()) return;
  const folder = state.workspaceFolder;
  try {
    await ctx.bridge.callServerTool({ name: 'close_local_folder', arguments: {} });
  } catch (_) {
    // The page forgets the folder anyway; the next start may reopen it.
  }
  if (state.workspaceFolder !== folder || (await blocked())) return;
  ctx.features.call('leaveCollabRoom');
  const doc = state.pdfDoc;
  Object.assign(state, closedFolderFields());
  state.collapsedFolders.clear();
  state.pageRenderState.clear();
  state.editor = clearedEditorProject(state.editor);
  ctx.features.call('clearCodeEditor');
  applyModeChrome(ctx);
  releasePdfDocument(doc);
  setDocTitle(ctx, translateUiText('No PDF opened', '未打开 PDF'));
  const column = ctx.els.pagesColumn;
  if (column) column.textContent = '';
  ctx.features.call('storePdfTabs');
  ctx.features.call('renderPdfTabBar');
  renderFileTree(ctx);
  ctx.features.call('renderCommentsPanel');
  Promise.resolve().then(() => ctx.features.call('loadAiChatHistory', { keepActive: false })).catch(() => {});
  showStatus(translateUiText(...closedFolderMessage(folder && folder.name)), 2200);
  ctx.features.call('toggleProjectsHome', true);
}
