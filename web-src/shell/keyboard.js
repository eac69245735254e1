/**
 * The page-wide key handler, the zen and bar-toggle keys, and the mouse's
 * back and forward buttons.
 */
import { forcedVisibility } from './layout.js';
import { togglePane } from './panes.js';
import { handleRecordingKey, matchesShortcut, getShortcutCombo } from './shortcuts_view.js';
import { setAutoHideBars, setZenMode, isZenMode, toggledBars } from './topbar.js';
import { closeAppSettings, isAppSettingsOpen } from './settings_dialog.js';
import { openLocalFile, openLocalFolder } from './open_workspace.js';

const TYPING_SELECTOR = 'input, textarea, select, [contenteditable=""], [contenteditable="true"], .cm-editor';

/** True when the focus is in a field or inside the code editor. */
export function isTypingTarget(el) {
  return !!(el && typeof el.closest === 'function' && el.closest(TYPING_SELECTOR));
}

function paneShown(ctx, pane) {
  const id = { ai: 'aiChatPane', code: 'editorPane', pdf: 'pdfPane' }[pane];
  const el = ctx.els[id];
  const shown = ctx.state.layout ? forcedVisibility(ctx.state.layout, ctx.state.workspaceMode)[pane] : false;
  return !!shown && !!el && el.style.display !== 'none';
}

const focusIn = (ctx, el) => !!el && el.contains(ctx.doc.activeElement);
const isVisible = (el) => !!el && el.classList.contains('visible');

/** Escape's closers, first open first: [element id, what closes it]. */
const ESCAPE_CLOSERS = [
  ['pdfFindBar', (f) => f.call('closePdfFind')],
  ['proposalsModal', (f) => f.call('closeProposalsDialog')],
  ['historyModal', (f) => f.call('closeHistoryDialog')],
  ['newTexModal', (f) => f.call('closeNewFileDialog')],
  ['appSettingsModal', null],
  ['aiStyleModal', (f) => f.call('closeStyleDialog')],
  ['aiSettingsModal', (f) => f.call('closeAiSettingsDialog')],
  ['composerCard', (f) => f.call('closeAnnotationComposer')],
];

function escape(ctx) {
  const f = ctx.features;
  if (f.call('closeAnnotationContextMenu')) return;
  f.call('hideLinkPreview');
  f.call('hideSelectionPill');
  for (const [id, close] of ESCAPE_CLOSERS) {
    const el = ctx.doc.getElementById(id);
    const open = id === 'appSettingsModal' ? isAppSettingsOpen(ctx) : isVisible(el) || (el && el.style.display === 'flex');
    if (!open) continue;
    if (close === null) closeAppSettings(ctx);
    else close(f);
    return;
  }
}

/**
 * The page-wide key handler's steps after recording.
 * @returns {boolean} true when the key was handled
 */
export function handlePageKey(ctx, e) {
  const { state, els, doc, features: f } = ctx;
  const active = doc.activeElement;
  const inCode = focusIn(ctx, els.editorPane);
  const inEditor = !!(active && active.closest && active.closest('.cm-editor'));
  const stop = () => e.preventDefault();
  if (matchesShortcut(ctx, 'recompile', e)) {
    if (getShortcutCombo(ctx, 'recompile') === 'Ctrl+S' && inEditor) return true;
    stop();
    if (state.editor.relPath) f.call('compileProject');
    else if (els.btnCompile && els.btnCompile.offsetParent !== null) els.btnCompile.click();
    return true;
  }
  if (matchesShortcut(ctx, 'find', e)) {
    if (inCode && paneShown(ctx, 'code')) { stop(); f.call('openEditorSearch', { replace: false }); return true; }
    if (paneShown(ctx, 'pdf')) { stop(); f.call('openPdfFind'); return true; }
    if (paneShown(ctx, 'code')) { stop(); f.call('openEditorSearch', { replace: false }); return true; }
  }
  if ((e.ctrlKey || e.metaKey) && !e.altKey && String(e.key).toLowerCase() === 'h' && paneShown(ctx, 'code')) {
    stop();
    f.call('openEditorSearch', { replace: true });
    return true;
  }
  if (matchesShortcut(ctx, 'goToPage', e) && paneShown(ctx, 'pdf') && !inCode && els.pageInput) {
    stop();
    els.pageInput.focus();
    els.pageInput.select();
    return true;
  }
  if ((e.ctrlKey || e.metaKey) && String(e.key).toLowerCase() === 'o') {
    stop();
    if (e.shiftKey) openLocalFolder(ctx);
    else openLocalFile(ctx);
    return true;
  }
  if (matchesShortcut(ctx, 'toggleCode', e)) {
    stop();
    togglePane(ctx, 'code');
    return true;
  }
  if (matchesShortcut(ctx, 'pdfBack', e)) { stop(); f.call('pdfHistoryBack'); return true; }
  if (matchesShortcut(ctx, 'pdfForward', e)) { stop(); f.call('pdfHistoryForward'); return true; }
  if (e.key === 'Escape') {
    escape(ctx);
    return true;
  }
  if (matchesShortcut(ctx, 'annotate', e) && !isTypingTarget(active)) {
    const bare = getShortcutCombo(ctx, 'annotate') === 'C';
    if (bare && (e.ctrlKey || e.metaKey || e.altKey)) return false;
    stop();
    f.call('setBoxAnnotateMode', !state.annotateMode, { silent: false });
    return true;
  }
  return false;
}

/**
 * Zen mode, the bar toggle and Escape's zen rules. Runs in the capture
 * phase, before the dialogs' own Escape closes them, so "no dialog open"
 * means none was open when the key came.
 */
export function handleZenKey(ctx, e) {
  if (ctx.g.__recordingShortcut) return;
  const f = ctx.features;
  if (matchesShortcut(ctx, 'zenMode', e)) {
    if (f.call('isProjectsHomeOpen')) return;
    e.preventDefault();
    setZenMode(ctx, !isZenMode(ctx));
    return;
  }
  if (matchesShortcut(ctx, 'toggleBars', e)) {
    e.preventDefault();
    const [top, sub] = toggledBars(!!ctx.state.autoHideTopbar, !!ctx.state.autoHideSubbar);
    setAutoHideBars(ctx, top, sub, true, false);
    return;
  }
  if (e.key !== 'Escape') return;
  if (f.call('isProjectsHomeOpen')) {
    if (ctx.state.path || ctx.state.workspaceFolder) f.call('toggleProjectsHome', false);
    return;
  }
  if (isZenMode(ctx) && !ctx.doc.querySelector('.modal-backdrop.visible')) setZenMode(ctx, false);
}

export function installKeyboard(ctx) {
  const { g } = ctx;
  g.addEventListener('keydown', (e) => handleZenKey(ctx, e), true);
  g.addEventListener('keydown', (e) => {
    if (handleRecordingKey(ctx, e)) return;
    handlePageKey(ctx, e);
  });
  g.addEventListener('mouseup', (e) => {
    if (e.button === 3) {
      e.preventDefault();
      ctx.features.call('pdfHistoryBack');
    } else if (e.button === 4) {
      e.preventDefault();
      ctx.features.call('pdfHistoryForward');
    }
  });
}
