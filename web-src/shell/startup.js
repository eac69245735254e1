/**
 * The page's start-up: the stored preferences, the bridge's first payload
 * and what it shows (a folder, a PDF, or nothing).
 */
import { structuredOf, toolErrorText } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import { installWindowControls } from './window_controls.js';
import { payloadFields, initialView } from './workspace_state.js';
import { loadPaneLayout, readStoredMode, hasStoredLayout, applyPaneLayout, applyModeChrome, setWorkspaceMode, togglePane } from './panes.js';
import { MODES, FOLDER_MODES } from './layout.js';
import { applyTheme, readThemePref, setChatFontSize, CHAT_FONT_KEY, readCenteredWide } from './theme.js';
import { setUiLanguage, readStoredLanguage } from './language.js';
import { openSidebar } from './sidebar.js';
import { renderFileTree } from './file_tree_view.js';
import { openTexPath, setDocTitle } from './open_workspace.js';
import { showEmptyNotice, showOpenError } from './center_notice.js';
import {
  takeRestartFromAddress, resumesView, installViewSession, markViewShown, showRestartNotice, showStoppedNotice,
  resumedOpenOptions, placeResumedView, resumedTexEntry,
} from './view_restart.js';

/** agy effort suffixes of a model id. */
const EFFORTS = ['low', 'medium', 'high', 'xhigh'];

/** The effort an agy model id names by its suffix, else the stored effort. */
export function agyEffortOf(model, storedEffort) {
  const m = /-(low|medium|high|xhigh)$/i.exec(String(model || '').trim());
  if (m) return m[1].toLowerCase();
  return EFFORTS.includes(storedEffort) ? storedEffort : '';
}

/**
 * @param {object} ctx
 */
export async function startWorkbench(ctx) {
  const { g, state, bridge, els } = ctx;
  g.__VLX_APP_BOOTED__ = true;
  installWindowControls(ctx);
  try {
    loadPaneLayout(ctx);
    const mode = readStoredMode(ctx);
    if (hasStoredLayout(ctx)) {
      state.workspaceMode = mode;
      applyModeChrome(ctx);
      applyPaneLayout(ctx, true, true);
      state.annotateMode = MODES[state.workspaceMode].annotate;
      ctx.features.call('setBoxAnnotateMode', state.annotateMode, { silent: true });
    } else {
      setWorkspaceMode(ctx, mode, false, true, true);
    }
    // Back after the page's process died: a loop opens nothing and says so.
    const restart = takeRestartFromAddress(g);
    bridge.ontoolresult = restart && restart.kind === 'loop'
      ? () => {
        showEmptyNotice(ctx);
        showStoppedNotice(ctx, restart);
        markViewShown(ctx, { whenOpen: true });
      }
      : (result) => {
        Promise.resolve(showInitialPayload(ctx, result)).catch(() => {}).finally(() => markViewShown(ctx));
      };
    const connected = bridge.connect(resumesView(restart) ? { resume: true } : {});
    installViewSession(ctx);
    if (restart && (restart.kind === 'crashed' || restart.kind === 'memory')) showRestartNotice(ctx, restart);
    applyTheme(ctx, readThemePref(ctx), false);
    setUiLanguage(ctx, readStoredLanguage(ctx), false);
    setChatFontSize(ctx, ctx.store.get(CHAT_FONT_KEY), false);
    state.centeredWidePanes = readCenteredWide(ctx);
    if (els.centeredWideCheck) els.centeredWideCheck.checked = state.centeredWidePanes;
    const host = bridge.getHostContext();
    if (readThemePref(ctx) === 'auto') {
      ctx.doc.documentElement.setAttribute('data-theme', host.theme);
      ctx.features.call('themeCodeEditor', host.theme);
    }
    ctx.features.call('renderCommentsPanel');
    ctx.features.call('renderShareControls');
    ctx.features.call('restorePdfTabs');
    ctx.features.call('restoreAiDrawer');
    ctx.features.call('refitAiDrawer');
    ctx.features.call('refitPdfTabDrawer');
    loadAiSettings(ctx);
    await connected;
  } catch (err) {
    console.error('[vorlith] Connect failed:', err);
    return;
  }
  try {
    const answer = await bridge.callServerTool({ name: 'get_collab_config', arguments: {} });
    const sc = structuredOf(answer);
    if (!toolErrorText(answer) && sc.config && typeof sc.config === 'object') ctx.features.call('applyCollabConfig', sc.config);
  } catch (_) {
    // Collaboration keeps its defaults.
  }
  try {
    const answer = await bridge.callServerTool({ name: 'get_live_share_status', arguments: {} });
    const sc = structuredOf(answer);
    if (!toolErrorText(answer) && Object.keys(sc).length) {
      state.liveShare = sc;
      if (typeof sc.shareMode === 'string') state.shareMode = sc.shareMode;
      ctx.features.call('renderShareButton');
      ctx.features.call('renderShareControls');
    }
  } catch (_) {
    // No live share status: the share button shows no marker.
  }
}

/** Starts get_ai_settings without waiting; its failure (no such tool yet) is ignored. */
function loadAiSettings(ctx) {
  ctx.bridge.callServerTool({ name: 'get_ai_settings', arguments: {} }).then((answer) => {
    // Until the AI settings exist in the back end this is its failure answer.
    if (toolErrorText(answer)) return;
    const sc = structuredOf(answer);
    ctx.state.agyFound = !!sc.agyFound;
    ctx.state.agyModel = typeof sc.agyModel === 'string' ? sc.agyModel : '';
    const effort = agyEffortOf(ctx.state.agyModel, sc.agyEffort);
    if (effort) {
      for (const id of ['aiEffortSelect', 'aiAgyEffortSelect']) {
        const select = ctx.doc.getElementById(id);
        if (select) select.value = effort;
      }
    }
    ctx.features.call('applyAiSettingsView', sc);
  }).catch(() => {});
}

/**
 * The bridge's first payload.
 * @param {object} ctx
 * @param {{structuredContent?: object}} result
 */
export function showInitialPayload(ctx, result) {
  const p = result && result.structuredContent;
  if (!p || typeof p !== 'object') return;
  // The first frame with the start payload shown, for the start-up benchmark.
  ctx.g.requestAnimationFrame(() => ctx.g.performance?.mark?.('vlx-workbench-drawn'));
  const { state, doc } = ctx;
  const { editorPrefs, ...fields } = payloadFields(p, state.editor.prefs);
  Object.assign(state, fields);
  // Folder modes fall back to "read" until a folder is known; the start
  // payload is where the last folder comes back, so the stored mode does too.
  const stored = readStoredMode(ctx);
  if (fields.workspaceFolder) {
    if (state.workspaceMode === 'read' && FOLDER_MODES.includes(stored)) {
      state.workspaceMode = stored;
      applyPaneLayout(ctx, true, true);
    }
    // The folder modes are offered once a folder is open.
    applyModeChrome(ctx);
  }
  if (fields.pdfs || state.workspaceFolder) renderFileTree(ctx);
  if (fields.annotations) ctx.features.call('renderCommentsPanel');
  if (fields.shareMode) ctx.features.call('renderShareControls');
  if (editorPrefs) {
    state.editor.prefs = editorPrefs;
    state.editor.prefsLoaded = true;
    ctx.features.call('applyEditorPrefs', { persist: false });
  }
  const next = initialView(p);
  if (next.kind === 'source') {
    togglePane(ctx, 'code', true);
    ctx.features.call('openSourceWithoutPdf', p);
    openSidebar(ctx, 'files');
    return;
  }
  if (next.kind === 'error') {
    showOpenError(ctx, next.text);
    openSidebar(ctx, 'files');
    return;
  }
  // A page restarted after its process died gets its view back.
  const resumed = p.resumeView && typeof p.resumeView === 'object' ? p.resumeView : null;
  if (resumed) ctx.features.call('resumeTexFile', { projectRoot: resumed.projectRoot, relPath: resumed.relPath });
  if (next.kind === 'open') {
    const options = resumedOpenOptions(resumed, next.path);
    const opening = openPdfDocument(ctx, next.path, options || { initialPage: next.page });
    return options ? opening.then(() => placeResumedView(ctx, resumed)) : opening;
  }
  const folder = state.workspaceFolder;
  if (folder) {
    setDocTitle(ctx, folder.name || 'Vorlith', folder.path);
    const texFiles = folder.texFiles || [];
    const first = resumedTexEntry(texFiles, resumed);
    if (texFiles.length && state.workspaceMode === 'read') setWorkspaceMode(ctx, 'latex', true, true);
    if (first && first.absPath && state.workspaceMode !== 'read') openTexPath(ctx, first);
  }
  showEmptyNotice(ctx);
  openSidebar(ctx, 'files');
  ctx.features.call('loadAiChatHistory', { keepActive: false });
}
