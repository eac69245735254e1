/**
 * The code editor of the Code pane: created on first need inside `cmHost`,
 * its text, the line flash, the search, and the editor preferences with
 * their controls in the settings dialog.
 */
import { showStatus, translateUiText, currentLanguage } from '../common/index.js';
import { createLatexEditor } from './codemirror.js';
import { latexCompletion } from './completions.js';
import {
  normalizePrefs, prefsView, steppedFontSize, prefsSaveArguments, FONT_SIZE_DEFAULT, PREFS_SAVE_DELAY_MS,
} from './editor_prefs.js';
import { runtime } from './runtime.js';
import { noteEditorEdit } from './recovery.js';

const FONT_STATUS_MS = 900;

const pageTheme = (ctx) => (ctx.doc.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light');

/**
 * Creates the editor once; later calls answer the same handle.
 * @returns {object|null} the editor handle, null without a host element
 */
export function ensureCodeEditor(ctx) {
  const rt = runtime(ctx);
  if (rt.editor) return rt.editor;
  const host = ctx.els.cmHost;
  if (!host) return null;
  const f = ctx.features;
  const prefs = normalizePrefs(ctx.state.editor.prefs);
  rt.editor = createLatexEditor(host, {
    theme: pageTheme(ctx),
    lang: currentLanguage(),
    lineWrap: prefs.lineWrap,
    completions: (at) => latexCompletion({
      ...at,
      text: at.text,
      projectLabels: ctx.state.editor.projectLabels,
      bibKeys: ctx.state.editor.bibKeys,
      projectFiles: ctx.state.editor.files.map((file) => file.relPath),
      workspaceFiles: ((ctx.state.workspaceFolder && ctx.state.workspaceFolder.texFiles) || []).map((file) => file && file.relPath),
    }),
    onChange: (programmatic) => onEditorChange(ctx, programmatic),
    keys: {
      findReplace: () => openEditorSearch(ctx, { focusReplace: true }),
      fontStep: (delta) => stepEditorFontSize(ctx, delta),
      fontReset: () => resetEditorFontSize(ctx),
      compile: () => f.call('compileProject'),
      save: () => f.call('saveTexFile', { silent: false }),
      syncForward: () => f.call('syncTexForward'),
    },
  });
  applyEditorPrefs(ctx);
  return rt.editor;
}

/** The handle when the editor exists. */
export function editorHandle(ctx) {
  return runtime(ctx).editor;
}

function onEditorChange(ctx, programmatic) {
  ctx.features.call('scheduleSourceOutline');
  if (programmatic) return;
  const ed = ctx.state.editor;
  const handle = runtime(ctx).editor;
  // Texts of different lengths differ; only equal lengths need the whole text.
  const dirty = handle.length() !== ed.diskContent.length || handle.getText() !== ed.diskContent;
  noteEditorEdit(ctx);
  if (dirty !== ed.dirty) {
    ed.dirty = dirty;
    ctx.features.call('renderTexFileSelect');
  }
}

/**
 * Replaces the whole text; the change does not mark the file dirty and
 * leaves nothing to undo.
 */
export function setEditorText(ctx, text, { preserveCursor = false } = {}) {
  const handle = ensureCodeEditor(ctx);
  if (handle) handle.setText(text, { preserveCursor });
}

/** @returns {string} the document, '' without an editor */
export function getEditorText(ctx) {
  const handle = runtime(ctx).editor;
  return handle ? handle.getText() : '';
}

/** Cursor to line n, centred, flashed and focused. */
export function revealEditorLine(ctx, n) {
  const handle = ensureCodeEditor(ctx);
  if (handle) handle.revealLine(n);
}

/** Opens the search panel; with focusReplace the replace field takes the focus. */
export function openEditorSearch(ctx, options = {}) {
  const handle = ensureCodeEditor(ctx);
  if (handle) handle.openSearch({ focusReplace: !!(options.focusReplace || options.replace) });
}

/** Follows the interface language. */
export function languageCodeEditor(ctx) {
  const handle = runtime(ctx).editor;
  if (handle) handle.setLanguage(currentLanguage());
}

/** Follows the page theme. */
export function themeCodeEditor(ctx) {
  const handle = runtime(ctx).editor;
  if (handle) handle.setTheme(pageTheme(ctx));
}

export function measureCodeEditor(ctx) {
  const handle = runtime(ctx).editor;
  if (handle) handle.measure();
}

/**
 * Normalises and applies the preferences; with persist the save follows
 * 250 ms after the last change.
 */
export function applyEditorPrefs(ctx, { persist = false } = {}) {
  const { state, els } = ctx;
  const prefs = normalizePrefs(state.editor.prefs);
  state.editor.prefs = prefs;
  const view = prefsView(prefs, els.editorLineHeightSelect ? els.editorLineHeightSelect.value : '');
  const host = els.cmHost;
  if (host) {
    host.style.setProperty('--editor-font-family', view.cssFamily);
    host.style.setProperty('--editor-font-size', view.cssSize);
    host.style.setProperty('--editor-line-height', view.cssLineHeight);
  }
  if (els.fontSizeRange) els.fontSizeRange.value = String(prefs.fontSize);
  if (els.fontSizeLabel) els.fontSizeLabel.textContent = view.sizeLabel;
  if (els.editorFontSelect) els.editorFontSelect.value = view.fontSelect;
  if (els.customFontRow) els.customFontRow.style.display = view.customRowShown ? 'flex' : 'none';
  const input = els.editorCustomFontInput;
  if (input && ctx.doc.activeElement !== input) input.value = prefs.customFont;
  if (els.editorLineHeightSelect && view.lineHeightSelect) els.editorLineHeightSelect.value = view.lineHeightSelect;
  if (els.editorWrapCheck) els.editorWrapCheck.checked = prefs.lineWrap;
  const handle = runtime(ctx).editor;
  if (handle) {
    handle.setLineWrap(prefs.lineWrap);
    handle.measure();
  }
  if (persist) schedulePrefsSave(ctx);
}

function schedulePrefsSave(ctx) {
  const rt = runtime(ctx);
  if (rt.prefsSaveTimer !== null) ctx.g.clearTimeout(rt.prefsSaveTimer);
  rt.prefsSaveTimer = ctx.g.setTimeout(() => {
    rt.prefsSaveTimer = null;
    const args = prefsSaveArguments(ctx.state.editor.prefs);
    Promise.resolve().then(() => ctx.bridge.callServerTool({ name: 'save_editor_prefs', arguments: args })).catch(() => {});
  }, PREFS_SAVE_DELAY_MS);
}

function setPref(ctx, key, value) {
  ctx.state.editor.prefs = { ...ctx.state.editor.prefs, [key]: value };
  applyEditorPrefs(ctx, { persist: true });
}

/** Font size +/- delta within its limits, with the status. */
export function stepEditorFontSize(ctx, delta) {
  const next = steppedFontSize(ctx.state.editor.prefs.fontSize, delta);
  if (next === null) return;
  setPref(ctx, 'fontSize', next);
  showStatus(translateUiText(`Font ${next}px`, `字号 ${next}px`), FONT_STATUS_MS);
}

function resetEditorFontSize(ctx) {
  setPref(ctx, 'fontSize', FONT_SIZE_DEFAULT);
  showStatus(translateUiText(`Font ${FONT_SIZE_DEFAULT}px`, `字号 ${FONT_SIZE_DEFAULT}px`), FONT_STATUS_MS);
}

/** Empties the editor after the workspace or document is closed. */
export function clearCodeEditor(ctx) {
  const handle = runtime(ctx).editor;
  if (handle) handle.setText('');
  handle?.setDiagnostics([]);
}

/** The settings controls, Ctrl+wheel, the wheel around the editor, double-click to sync. */
export function installEditorControls(ctx) {
  const { els, g } = ctx;
  els.btnFontDec?.addEventListener('click', () => stepEditorFontSize(ctx, -1));
  els.btnFontInc?.addEventListener('click', () => stepEditorFontSize(ctx, 1));
  els.btnFontReset?.addEventListener('click', () => resetEditorFontSize(ctx));
  els.fontSizeRange?.addEventListener('input', () => setPref(ctx, 'fontSize', Number(els.fontSizeRange.value)));
  els.editorFontSelect?.addEventListener('change', () => {
    setPref(ctx, 'fontFamily', els.editorFontSelect.value);
    if (els.editorFontSelect.value === 'custom') g.setTimeout(() => els.editorCustomFontInput?.focus(), 20);
  });
  els.editorCustomFontInput?.addEventListener('input', () => setPref(ctx, 'customFont', els.editorCustomFontInput.value));
  els.editorLineHeightSelect?.addEventListener('change', () => setPref(ctx, 'lineHeight', Number(els.editorLineHeightSelect.value)));
  els.editorWrapCheck?.addEventListener('change', () => setPref(ctx, 'lineWrap', !!els.editorWrapCheck.checked));
  els.btnTexFind?.addEventListener('click', () => openEditorSearch(ctx));
  const host = els.cmHost;
  if (!host) return;
  host.addEventListener('wheel', (e) => {
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      stepEditorFontSize(ctx, e.deltaY < 0 ? 1 : -1);
      return;
    }
    const handle = runtime(ctx).editor;
    if (e.target === host && handle) {
      handle.scroller.scrollTop += e.deltaY;
      e.preventDefault();
    }
  }, { passive: false });
  host.addEventListener('dblclick', (e) => {
    const handle = runtime(ctx).editor;
    if (e.target === host || !handle || !ctx.state.path || !ctx.state.editor.relPath) return;
    const inGutter = !!(e.target.closest && e.target.closest('.cm-gutters'));
    const at = handle.positionAt(e.clientX, e.clientY, inGutter);
    if (at) ctx.features.call('syncTexForward', at.line, at.column);
  });
}
