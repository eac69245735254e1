/**
 * The project's files in the Code pane: the file list, opening a file with
 * its labels and bibliography keys, the dirty state, saving with the
 * content hash it last read, the disk-change banner, the rule that every
 * navigation saves first, and the new-file dialog.
 */
import { confirmDialog, showStatus, structuredOf, toolErrorText, translateUiText, uiText } from '../common/index.js';
import { setEditorText, getEditorText, applyEditorPrefs } from './editor.js';
import { mergedPrefs } from './editor_prefs.js';
import {
  fileListFields, fileToOpen, fileSelectOptions, newFileRelPath, readOutcome, writeOutcome, NO_SOURCE_TEXT, NEW_FILE_CONTENT,
} from './project_files.js';
import { runtime } from './runtime.js';
import { offerRecoveredText, resumedTexFile } from './recovery.js';

/**
 * Takes the shared fields of `get_workspace_state` or `list_tex_files`.
 * @returns {boolean} whether the share fields changed
 */
export function takeShareFields(ctx, sc) {
  const { state } = ctx;
  const before = [state.shareMode, state.pendingProposalsCount];
  if (typeof sc.shareMode === 'string') state.shareMode = sc.shareMode;
  if (typeof sc.pendingProposalsCount === 'number') state.pendingProposalsCount = sc.pendingProposalsCount;
  return before[0] !== state.shareMode || before[1] !== state.pendingProposalsCount;
}

/** The stored editor preferences, taken over once. */
export function takeStoredPrefs(ctx, sc) {
  const ed = ctx.state.editor;
  if (!sc.editorPrefs || typeof sc.editorPrefs !== 'object' || ed.prefsLoaded) return;
  ed.prefs = mergedPrefs(ed.prefs, sc.editorPrefs);
  ed.prefsLoaded = true;
  applyEditorPrefs(ctx);
}

/**
 * Reloads share state, stored preferences and the file list, then opens a
 * file (the open one stays with preserveOpenFile).
 */
export async function refreshTexProject(ctx, options = {}) {
  const preserveOpenFile = !!(options.preserveOpenFile || options.keepFile);
  const { state, bridge } = ctx;
  const path = state.path;
  if (!path) return;
  try {
    const sc = structuredOf(await bridge.callServerTool({ name: 'get_workspace_state', arguments: { path } }));
    takeShareFields(ctx, sc);
    takeStoredPrefs(ctx, sc);
    ctx.features.call('renderShareControls');
  } catch (_) {
    // The share state and preferences stay as they are.
  }
  let sc;
  try {
    const answer = await bridge.callServerTool({ name: 'list_tex_files', arguments: { path } });
    if (!answer || typeof answer.structuredContent !== 'object' || !answer.structuredContent) return;
    sc = answer.structuredContent;
  } catch (_) {
    return;
  }
  if (state.path !== path) return;
  Object.assign(state.editor, fileListFields(sc));
  takeShareFields(ctx, sc);
  ctx.features.call('renderShareControls');
  renderTexFileSelect(ctx);
  const next = resumedTexFile(ctx) || fileToOpen(state.editor, preserveOpenFile);
  if (state.editor.files.length) {
    if (next) await openTexFile(ctx, next, { forceReload: true });
    return;
  }
  state.editor.relPath = null;
  state.editor.diskContent = '';
  state.editor.diskHash = '';
  state.editor.mtime = 0;
  state.editor.dirty = false;
  setEditorText(ctx, NO_SOURCE_TEXT);
  renderTexFileSelect(ctx);
}

/**
 * Shows a project file in the editor.
 * @returns {Promise<boolean>} true when the file is the open one afterwards
 */
export async function openTexFile(ctx, relPath, { forceReload = false, discardChanges = false } = {}) {
  const { state, bridge } = ctx;
  const ed = state.editor;
  if (!state.path || !relPath) return false;
  if (relPath === ed.relPath && !forceReload) return true;
  const room = ctx.features.call('collabSharedText', relPath);
  if (!discardChanges && !ctx.features.call('collabRoomConnected')) {
    if (!(await saveBeforeLeaving(ctx))) return false;
  }
  if (typeof room === 'string') {
    ed.relPath = relPath;
    ed.diskContent = room;
    setEditorText(ctx, room, { preserveCursor: forceReload });
    ed.dirty = false;
    ed.keepMine = false;
    hideDiskBanner(ctx);
    renderTexFileSelect(ctx);
    ctx.features.call('refreshEditorDiagnostics');
    return true;
  }
  const path = state.path;
  const openBefore = ed.relPath;
  const textBefore = getEditorText(ctx);
  const seq = ++runtime(ctx).readSeq;
  let answer;
  try {
    answer = await bridge.callServerTool({ name: 'read_tex_file', arguments: { path, relPath, includeSymbols: true } });
  } catch (err) {
    console.error('[latex] read failed:', err);
    return false;
  }
  if (state.path !== path || ed.relPath !== openBefore || getEditorText(ctx) !== textBefore || seq !== runtime(ctx).readSeq) return false;
  const read = readOutcome(answer, toolErrorText);
  if (read.error) {
    showStatus(read.error, 2200);
    return false;
  }
  Object.assign(ed, read.fields);
  if (!ed.relPath) ed.relPath = relPath;
  if (read.projectLabels) ed.projectLabels = read.projectLabels;
  if (read.bibKeys) ed.bibKeys = read.bibKeys;
  ed.dirty = false;
  ed.keepMine = false;
  hideDiskBanner(ctx);
  setEditorText(ctx, ed.diskContent, { preserveCursor: forceReload });
  renderTexFileSelect(ctx);
  ctx.features.call('refreshEditorDiagnostics');
  offerRecoveredText(ctx);
  return true;
}

/**
 * Writes the editor text.
 * @returns {Promise<boolean>} true when the file on disk now holds it
 */
export async function saveTexFile(ctx, { silent = false, force = false } = {}) {
  const { state, bridge } = ctx;
  const ed = state.editor;
  if (!state.path || !ed.relPath || ed.saving) return false;
  const inRoom = ctx.features.call('collabRoomConnected');
  if (!ed.dirty && !force && !inRoom) return true;
  if (ed.keepMine && !force) {
    // The disk hash is the one before the conflict, so only an overwrite can save.
    const asked = [state.path, ed.relPath];
    ed.saving = true;
    let overwrite = false;
    try {
      overwrite = await confirmDialog(uiText('磁盘上的文件已被修改。用你的编辑覆盖它吗？', 'The file changed on disk. Overwrite it with your edits?'),
        uiText('覆盖磁盘上的文件', 'Overwrite the file on disk'));
    } finally {
      ed.saving = false;
    }
    if (!overwrite || state.path !== asked[0] || ed.relPath !== asked[1]) return false;
    force = true;
  }
  ed.saving = true;
  const path = state.path;
  const relPath = ed.relPath;
  const text = getEditorText(ctx);
  try {
    const answer = await bridge.callServerTool({
      name: 'write_tex_file',
      arguments: { path, relPath, content: text, baseHash: force ? null : ed.diskHash, force: !!force, author: 'host' },
    });
    if (state.path !== path || ed.relPath !== relPath) return false;
    const outcome = writeOutcome(answer, toolErrorText);
    if (outcome.kind === 'conflict') {
      showDiskBanner(ctx);
      showStatus(translateUiText('Conflict: file changed on disk', '冲突：文件已在磁盘上被修改'), 2600);
      return false;
    }
    if (outcome.kind === 'saved') {
      ed.diskContent = text;
      ed.diskHash = outcome.diskHash;
      ed.mtime = outcome.mtime;
      ed.dirty = getEditorText(ctx) !== text;
      ed.keepMine = false;
      hideDiskBanner(ctx);
      renderTexFileSelect(ctx);
      if (!silent) {
        if (ed.dirty) showStatus(uiText('已保存先前内容，后续编辑尚未保存', 'Saved the earlier version. New edits are unsaved.'), 2000);
        else showStatus(translateUiText(`Saved ${relPath}`, `已保存 ${relPath}`), 2000);
      }
      return true;
    }
    showStatus(outcome.message === 'Save failed' ? translateUiText('Save failed', '保存失败') : outcome.message, 2400);
    return false;
  } catch (_) {
    showStatus(translateUiText('Save failed', '保存失败'), 2200);
    return false;
  } finally {
    ed.saving = false;
  }
}

/**
 * True when it is safe to leave the open file: it is saved, or had nothing
 * to save. Unsaved edits are saved silently first.
 */
export async function saveBeforeLeaving(ctx) {
  const ed = ctx.state.editor;
  if (!ed.dirty) return true;
  if (ed.saving) {
    showStatus(uiText('正在保存，请稍后再切换', 'A save is in progress. Try again when it finishes.'), 2400);
    return false;
  }
  const saved = await saveTexFile(ctx, { silent: true });
  return saved && !ctx.state.editor.dirty;
}

/** Redraws the file select of the pane bar, its label and the file tree. */
export function renderTexFileSelect(ctx) {
  const { els, state } = ctx;
  const ed = state.editor;
  const select = els.texFileSelect;
  if (select) {
    const view = fileSelectOptions(ed.files, ed.relPath, ed.dirty);
    select.textContent = '';
    for (const o of view.options) {
      const option = ctx.doc.createElement('option');
      option.value = o.value;
      option.textContent = o.value === '' ? translateUiText('(No .tex files found)', '（未找到 .tex 文件）') : o.text;
      if (o.title) option.title = o.title;
      option.selected = o.selected;
      select.appendChild(option);
    }
    select.disabled = view.disabled;
    select.title = ed.relPath || translateUiText('Switch project LaTeX file', '切换项目 LaTeX 文件');
  }
  if (els.codePaneFileLabel) els.codePaneFileLabel.textContent = ed.relPath || '';
  ctx.features.call('renderFileTree');
}

export function showDiskBanner(ctx) {
  ctx.els.diskChangeBanner?.classList.add('visible');
}

export function hideDiskBanner(ctx) {
  ctx.els.diskChangeBanner?.classList.remove('visible');
}

/** The editor record's project fields after another document was loaded. */
export function resetEditorProject(ctx) {
  const ed = ctx.state.editor;
  Object.assign(ed, { relPath: null, projectRoot: null, projectRootName: '', files: [], dirty: false, lastCompile: null, keepMine: false });
  ed.proposeDrafts.clear();
  hideDiskBanner(ctx);
}

async function reloadFromDisk(ctx) {
  const ed = ctx.state.editor;
  if (!ed.relPath || ed.saving) return;
  if (ed.dirty && !ctx.g.confirm(uiText('放弃未保存的编辑并从磁盘重新加载？', 'Discard unsaved edits and reload from disk?'))) return;
  ed.keepMine = false;
  await openTexFile(ctx, ed.relPath, { forceReload: true, discardChanges: true });
}

/**
 * "Keep Mine": the banner goes and the edits stay. The next save is a
 * confirmed overwrite of the disk version, since a save against the old
 * hash could never succeed.
 */
function keepMine(ctx) {
  hideDiskBanner(ctx);
  ctx.state.editor.keepMine = true;
}

// The new-file dialog.

export function closeNewFileDialog(ctx) {
  ctx.els.newTexModal?.classList.remove('visible');
}

/** Opens the dialog; without a workspace folder a target folder is settled first. */
export async function openNewFileDialog(ctx) {
  const { state, els, bridge } = ctx;
  const rt = runtime(ctx);
  rt.newFileFolder = '';
  if (!(state.workspaceFolder && state.workspaceFolder.path)) {
    let folder = '';
    try {
      folder = String(ctx.store.get('vlx_pdf_notes_dir_v1') || '').trim();
    } catch (_) {
      folder = '';
    }
    if (!folder) {
      try {
        const sc = structuredOf(await bridge.callServerTool({ name: 'pick_local_folder', arguments: {} }));
        if (sc.cancelled || !sc.folderPath) return;
        folder = sc.folderPath;
      } catch (_) {
        return;
      }
    }
    rt.newFileFolder = folder;
  }
  if (els.newTexPathInput) els.newTexPathInput.value = '';
  els.newTexModal?.classList.add('visible');
  ctx.g.setTimeout(() => els.newTexPathInput?.focus(), 20);
}

async function submitNewFile(ctx) {
  const { state, els, bridge } = ctx;
  const rt = runtime(ctx);
  const relPath = newFileRelPath(els.newTexPathInput ? els.newTexPathInput.value : '');
  if (!relPath || !state.path) return;
  try {
    if (rt.newFileFolder && !(state.workspaceFolder && state.workspaceFolder.path)) {
      const sc = structuredOf(await bridge.callServerTool({ name: 'open_local_folder', arguments: { folderPath: rt.newFileFolder } }));
      if (!sc.error) state.workspaceFolder = { path: sc.folderPath, name: sc.folderName, texFiles: Array.isArray(sc.workspaceTexFiles) ? sc.workspaceTexFiles : [] };
      rt.newFileFolder = '';
    }
    const answer = await bridge.callServerTool({
      name: 'write_tex_file', arguments: { path: state.path, relPath, content: NEW_FILE_CONTENT, createNew: true, author: 'host' },
    });
    const sc = structuredOf(answer);
    if (sc.saved) {
      ctx.features.call('collabAddFile', sc.relPath || relPath, NEW_FILE_CONTENT);
      closeNewFileDialog(ctx);
      await refreshTexProject(ctx, { preserveOpenFile: true });
      await openTexFile(ctx, sc.relPath || relPath, { forceReload: true });
      showStatus(translateUiText(`Created ${sc.relPath || relPath}`, `已创建 ${sc.relPath || relPath}`), 1800);
    } else {
      showStatus(toolErrorText(answer) || translateUiText('Could not create file', '无法创建文件'), 2400);
    }
  } catch (_) {
    showStatus(translateUiText('Could not create file', '无法创建文件'), 2200);
  }
}

/** The file select, the banner's buttons and the new-file dialog. */
export function installProjectControls(ctx) {
  const { els } = ctx;
  els.texFileSelect?.addEventListener('change', () => {
    const rel = els.texFileSelect.value;
    if (rel) openTexFile(ctx, rel).finally(() => renderTexFileSelect(ctx));
  });
  els.btnReloadDiskTex?.addEventListener('click', () => reloadFromDisk(ctx));
  els.btnDismissDiskBanner?.addEventListener('click', () => keepMine(ctx));
  els.btnNewTexFile?.addEventListener('click', () => openNewFileDialog(ctx));
  els.newTexForm?.addEventListener('submit', (e) => {
    e.preventDefault();
    submitNewFile(ctx);
  });
  els.btnCloseNewTexModal?.addEventListener('click', () => closeNewFileDialog(ctx));
  els.btnCancelNewTex?.addEventListener('click', () => closeNewFileDialog(ctx));
}
