/**
 * Builds the workbench page: the state record, the element registry and
 * the feature registry, every listener of the shell, and then the start-up
 * sequence. Later features plug into `ctx.features` and their mount points
 * in the markup (the AI pane body, the code editor host, the sidebar
 * panels).
 */
import {
  pageStore, setLanguageSource, configureStatus, configureDialogs, installModalDismiss, translateUiText,
} from '../common/index.js';
import { installPdfArea } from '../pdf/index.js';
import { createPresenter } from '../presenter/index.js';
import { createWorkbenchState } from './state.js';
import { buildElementRegistry } from './elements.js';
import { createFeatures, showFeatureRows } from './features.js';
import { installPaneControls, refreshPdfHeadBar } from './panes.js';
import { installSidebar, syncSidebarToMode, setSidebarWidth, storedSidebarWidth, SIDEBAR_WIDTH_KEY, openSidebar } from './sidebar.js';
import { renderFileTree } from './file_tree_view.js';
import { installAutoHide, applyStoredAutoHide, setZenMode, isZenMode } from './topbar.js';
import { installKeyboard } from './keyboard.js';
import { matchesShortcut, getShortcutCombo, renderShortcutsSettings } from './shortcuts_view.js';
import { installSettingsDialog, selectSettingsTab, checkForUpdate } from './settings_dialog.js';
import { installLanguageSelect } from './language.js';
import { applyTheme, setChatFontSize, setCenteredWide } from './theme.js';
import { renderRestartButtons, restartApp } from './restart.js';
import { closeWorkspaceFolder, openLocalFile, openLocalFolder } from './open_workspace.js';
import { startWorkbench } from './startup.js';
import { showEmptyNotice } from './center_notice.js';
import { installLeaveGuard } from './leave_guard.js';

export const TEX_ENV_CHECK_DELAY_MS = 2500;
export const SILENT_UPDATE_CHECK_DELAY_MS = 4500;

/**
 * @param {object} g the page's global object
 * @param {Document} doc
 * @param {object} bridge the one HostBridge
 * @returns {object} ctx {g, doc, state, els, bridge, store, features}
 */
export function createWorkbench(g, doc, bridge) {
  const state = createWorkbenchState();
  const els = buildElementRegistry(doc);
  const features = createFeatures();
  const ctx = { g, doc, state, els, bridge, store: pageStore(g), features };
  setLanguageSource(() => state.uiLang);
  configureStatus({ doc, report: null });
  configureDialogs({ doc, win: g });

  // The shell's own functions other shell modules call by name.
  features.provide('renderFileTree', () => renderFileTree(ctx));
  features.provide('selectSettingsTab', (name) => selectSettingsTab(ctx, name));
  features.provide('closeWorkspaceFolder', () => closeWorkspaceFolder(ctx));
  features.provide('showEmptyNotice', () => showEmptyNotice(ctx));

  // The PDF reader: the shell functions it calls by name, then its own.
  features.provide('openSidebar', (tab) => openSidebar(ctx, tab));
  features.provide('refreshPdfHeadBar', () => refreshPdfHeadBar(ctx));
  features.provide('openLocalFile', (keepWorkspace) => openLocalFile(ctx, !!keepWorkspace));
  features.provide('openLocalFolder', (folderPath) => openLocalFolder(ctx, folderPath || ''));
  installPdfArea(ctx);
  // Presenter mode: its key listener goes on before the shell's, so a show
  // sees every key first.
  const presenter = createPresenter(ctx);
  if (presenter.install()) {
    features.provide('renderPresenterButton', () => presenter.renderPresenterButton());
    ctx.presenter = presenter;
  }
  return ctx;
}

/** Attaches every listener, applies the stored chrome and starts. */
export function installWorkbench(ctx) {
  const { g, doc, els, features } = ctx;
  configureStatus({ report: features.has('openFeedbackForm') ? (text) => features.call('openFeedbackForm', text) : null });
  showFeatureRows(doc, features);
  installModalDismiss(doc);
  installPaneControls(ctx);
  installSidebar(ctx);
  installAutoHide(ctx);
  installKeyboard(ctx);
  installSettingsDialog(ctx);
  installLanguageSelect(ctx);
  installLeaveGuard(ctx);
  els.appThemeSelect?.addEventListener('change', () => applyTheme(ctx, els.appThemeSelect.value, true));
  els.chatFontSizeRange?.addEventListener('input', () => setChatFontSize(ctx, els.chatFontSizeRange.value, true));
  els.centeredWideCheck?.addEventListener('change', () => setCenteredWide(ctx, !!els.centeredWideCheck.checked));
  for (const id of ['btnAiCenterWidth', 'btnCodeCenterWidth']) {
    doc.getElementById(id)?.addEventListener('click', () => setCenteredWide(ctx, !ctx.state.centeredWidePanes));
  }
  doc.getElementById('btnZenMode')?.addEventListener('click', () => setZenMode(ctx, !isZenMode(ctx)));
  doc.getElementById('btnBrandHome')?.addEventListener('click', () => features.call('toggleProjectsHome', true));
  els.btnRestartApp?.addEventListener('click', () => restartApp(ctx));
  doc.getElementById('btnRestartHome')?.addEventListener('click', () => restartApp(ctx));
  doc.getElementById('btnOpenFeedback')?.addEventListener('click', () => features.call('openFeedbackForm', ''));

  g.translateUiText = translateUiText;
  g.matchesShortcut = (id, event) => matchesShortcut(ctx, id, event);
  g.getShortcutCombo = (id) => getShortcutCombo(ctx, id);
  g.renderShortcutsSettings = () => renderShortcutsSettings(ctx);
  // The state and the drawing functions, for diagnostics and the window tests.
  g.__VLX_WORKBENCH__ = { state: ctx.state, els, features, presenter: ctx.presenter, renderFileTree: () => renderFileTree(ctx), openLocalFile: () => openLocalFile(ctx), openLocalFolder: (p) => openLocalFolder(ctx, p) };

  syncSidebarToMode(ctx);
  const width = storedSidebarWidth(ctx.store.get(SIDEBAR_WIDTH_KEY));
  if (width !== null) setSidebarWidth(ctx, width, false);
  applyStoredAutoHide(ctx);
  for (const id of ['btnRestartApp', 'btnRestartHome']) {
    const button = doc.getElementById(id);
    if (button) button.style.display = '';
  }
  renderRestartButtons(ctx);
  g.setTimeout(() => features.call('checkTexEnv'), TEX_ENV_CHECK_DELAY_MS);
  g.setTimeout(() => checkForUpdate(ctx, true), SILENT_UPDATE_CHECK_DELAY_MS);
  return startWorkbench(ctx);
}
