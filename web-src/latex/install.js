/**
 * Plugs the LaTeX editor into the page shell: the functions it offers by
 * name, its listeners, its mount points and the workspace watcher.
 */
import {
  ensureCodeEditor, measureCodeEditor, applyEditorPrefs, clearCodeEditor, openEditorSearch, themeCodeEditor, languageCodeEditor,
  revealEditorLine, getEditorText, setEditorText, editorHandle, installEditorControls,
} from './editor.js';
import {
  refreshTexProject, openTexFile, saveTexFile, saveBeforeLeaving, renderTexFileSelect, resetEditorProject,
  openNewFileDialog, closeNewFileDialog, installProjectControls,
} from './project.js';
import { compileProject, renderCompileLog, refreshEditorDiagnostics, installCompileControls } from './compile.js';
import { checkTexEnv, installTinyTex, renderTexEnvStatus, mountTexEnvRow } from './tex_env.js';
import { syncTexForward, syncTexInverse, installSyncControls } from './synctex.js';
import {
  refreshShareModeUi, openProposalsDialog, openSnapshotHistory, closeProposalsDialog, closeHistoryDialog, installReviewControls,
} from './review.js';
import { mountSourceOutline, renderSourceOutline, scheduleSourceOutline } from './outline_view.js';
import { installSubmissionControls } from './submission.js';
import { startWorkspaceWatcher } from './watcher.js';
import { openSourceWithoutPdf } from './source_document.js';
import { compileInBrowser, browserCompiler } from './wasm/compile_in_browser.js';
import { addLatexElementTexts } from './texts.js';
import { resumeTexFile, addRecoveryTexts } from './recovery.js';
import { createLatexEditor } from './codemirror.js';

function standaloneEditor(parent, text) {
  const none = () => {};
  return createLatexEditor(parent, {
    doc: text, theme: 'light', lineWrap: true, completions: () => null, onChange: none,
    keys: { findReplace: none, fontStep: none, fontReset: none, compile: none, save: none, syncForward: none },
  });
}

/**
 * Call before `installWorkbench`, so the shell shows the rows of the
 * features provided here.
 * @param {object} ctx the workbench context
 */
export function installLatexEditor(ctx) {
  const f = ctx.features;
  const offered = {
    ensureCodeEditor: () => { ensureCodeEditor(ctx); },
    measureCodeEditor: () => measureCodeEditor(ctx),
    applyEditorPrefs: (options) => applyEditorPrefs(ctx, options),
    refreshEditorPrefControls: () => applyEditorPrefs(ctx),
    clearCodeEditor: () => clearCodeEditor(ctx),
    themeCodeEditor: () => themeCodeEditor(ctx),
    languageCodeEditor: () => languageCodeEditor(ctx),
    openEditorSearch: (options) => openEditorSearch(ctx, options),
    revealEditorLine: (n) => revealEditorLine(ctx, n),
    getEditorText: () => getEditorText(ctx),
    setEditorText: (text, options) => setEditorText(ctx, text, options),
    saveBeforeLeaving: () => saveBeforeLeaving(ctx),
    refreshTexProject: (options) => refreshTexProject(ctx, options),
    openTexFile: (relPath, options) => openTexFile(ctx, relPath, options),
    saveTexFile: (options) => saveTexFile(ctx, options),
    renderTexFileSelect: () => renderTexFileSelect(ctx),
    resetEditorProject: () => resetEditorProject(ctx),
    openNewFileDialog: () => openNewFileDialog(ctx),
    closeNewFileDialog: () => closeNewFileDialog(ctx),
    compileProject: () => compileProject(ctx),
    openSourceWithoutPdf: (sc) => openSourceWithoutPdf(ctx, sc),
    latexCompile: () => compileProject(ctx),
    compileInBrowser: () => compileInBrowser(ctx),
    renderCompileLog: () => renderCompileLog(ctx),
    refreshEditorDiagnostics: () => refreshEditorDiagnostics(ctx),
    checkTexEnv: () => checkTexEnv(ctx),
    texEnv: () => checkTexEnv(ctx),
    installTinyTex: () => installTinyTex(ctx),
    renderTexEnvStatus: () => renderTexEnvStatus(ctx),
    syncTexForward: (line, col) => syncTexForward(ctx, line, col),
    syncTexInverse: (point) => syncTexInverse(ctx, point),
    renderShareControls: () => refreshShareModeUi(ctx),
    shareMode: () => refreshShareModeUi(ctx),
    openProposalsDialog: () => openProposalsDialog(ctx),
    closeProposalsDialog: () => closeProposalsDialog(ctx),
    openSnapshotHistory: () => openSnapshotHistory(ctx),
    closeHistoryDialog: () => closeHistoryDialog(ctx),
    renderSourceOutline: () => renderSourceOutline(ctx),
    scheduleSourceOutline: () => scheduleSourceOutline(ctx),
    latexEditor: () => ensureCodeEditor(ctx),
    resumeTexFile: (view) => resumeTexFile(ctx, view),
  };
  for (const [name, fn] of Object.entries(offered)) f.provide(name, fn);
  addLatexElementTexts();
  addRecoveryTexts();
  mountSourceOutline(ctx);
  mountTexEnvRow(ctx);
  installEditorControls(ctx);
  installProjectControls(ctx);
  installCompileControls(ctx);
  installSyncControls(ctx);
  installReviewControls(ctx);
  installSubmissionControls(ctx);
  renderCompileLog(ctx);
  refreshShareModeUi(ctx);
  renderTexFileSelect(ctx);
  startWorkspaceWatcher(ctx);
  // For the window tests and the benchmark: the editor as a user drives it,
  // and a second editor of the same configuration on its own.
  ctx.g.__VLX_LATEX__ = {
    editor: () => editorHandle(ctx),
    browserCompiler: () => browserCompiler(ctx),
    standaloneEditor: (parent, text) => standaloneEditor(parent, text),
  };
}
