/**
 * The application settings dialog: its five tabs, the update check and
 * copying the MCP configuration for outside AI clients.
 */
import { showStatus, structuredOf, toolErrorText, translateUiText, uiText, hostErrorText } from '../common/index.js';
import { restartState, renderRestartButtons } from './restart.js';
import { updateOutcome, initialVersionLine } from './update_check.js';
import { renderShortcutsSettings } from './shortcuts_view.js';

export const SETTINGS_TABS = Object.freeze({
  workspace: ['tabSetWorkspace', 'panelSetWorkspace'],
  appearance: ['tabSetAppearance', 'panelSetAppearance'],
  reading: ['tabSetReading', 'panelSetReading'],
  shortcuts: ['tabSetShortcuts', 'panelSetShortcuts'],
  ai: ['tabSetAi', 'panelSetAi'],
});

/** The version line as last set, [English, Chinese], redrawn on a language change. */
let versionLine = initialVersionLine();

export function renderVersionLine(ctx) {
  const line = ctx.doc.getElementById('appVersionStatus');
  if (line) line.textContent = translateUiText(...versionLine);
}

/** @param {object} ctx @param {string} name */
export function selectSettingsTab(ctx, name) {
  const chosen = Object.hasOwn(SETTINGS_TABS, name) ? name : 'workspace';
  for (const [tab, [tabId, panelId]] of Object.entries(SETTINGS_TABS)) {
    ctx.els[tabId]?.classList.toggle('active', tab === chosen);
    const panel = ctx.els[panelId];
    if (panel) panel.style.display = tab === chosen ? 'flex' : 'none';
  }
}

/** @param {object} ctx @param {string} [tab] */
export function openAppSettings(ctx, tab = 'workspace') {
  ctx.features.call('refreshEditorPrefControls');
  renderShortcutsSettings(ctx);
  selectSettingsTab(ctx, tab);
  ctx.els.appSettingsModal?.classList.add('visible');
}

export function closeAppSettings(ctx) {
  ctx.els.appSettingsModal?.classList.remove('visible');
}

export function isAppSettingsOpen(ctx) {
  return !!ctx.els.appSettingsModal?.classList.contains('visible');
}

/**
 * @param {object} ctx
 * @param {boolean} [silent]
 */
export async function checkForUpdate(ctx, silent = false) {
  const button = ctx.doc.getElementById('btnCheckUpdate');
  if (!silent && button) {
    button.disabled = true;
    button.textContent = uiText('检查中...', 'Checking...');
  }
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'check_app_update', arguments: {} });
    const sc = answer && typeof answer === 'object' ? answer.structuredContent : undefined;
    const outcome = updateOutcome(sc && typeof sc === 'object' ? structuredOf(answer) : undefined, silent);
    if (outcome) {
      if (outcome.offer) {
        restartState.update = outcome.offer;
        renderRestartButtons(ctx);
      }
      if (outcome.versionLine) {
        versionLine = outcome.versionLine;
        renderVersionLine(ctx);
      }
      if (outcome.status) showStatus(translateUiText(outcome.status[0], outcome.status[1]), outcome.status[2]);
    }
  } catch (_) {
    // A failed call changes nothing.
  }
  if (!silent && button) {
    button.disabled = false;
    button.textContent = uiText('检查更新', 'Check for updates');
  }
}

/** Copies the MCP configuration to the clipboard. */
export async function copyMcpConfig(ctx) {
  const button = ctx.doc.getElementById('btnCopyMcpConfig');
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'get_mcp_config', arguments: {} });
    const sc = structuredOf(answer);
    if (toolErrorText(answer) || typeof sc.configJson !== 'string' || !sc.configJson) {
      showStatus(uiText('获取 MCP 配置失败', 'Failed to get MCP config'), 2600);
      return;
    }
    await ctx.g.navigator.clipboard.writeText(sc.configJson);
    const before = button ? button.textContent : '';
    if (button) button.textContent = uiText('已复制 ✓', 'Copied ✓');
    showStatus(uiText('已复制标准 MCP 配置 ✓ — 可直接粘贴到 Claude / Cursor / Codex / Antigravity',
      'Copied MCP config ✓ — paste it into Claude / Cursor / Codex / Antigravity'), 3600);
    ctx.g.setTimeout(() => {
      if (button) button.textContent = before || uiText('复制 MCP 配置', 'Copy MCP config');
    }, 2200);
  } catch (err) {
    showStatus(uiText('复制 MCP 配置失败：', 'Failed to copy MCP config: ') + hostErrorText(err), 3000);
  }
}

/** Wires the dialog's tabs, its closers and the rows this dialog owns. */
export function installSettingsDialog(ctx) {
  const { els, doc } = ctx;
  els.btnAppSettings?.addEventListener('click', () => openAppSettings(ctx, 'workspace'));
  els.btnCloseAppSettings?.addEventListener('click', () => closeAppSettings(ctx));
  for (const [tab, [tabId]] of Object.entries(SETTINGS_TABS)) {
    els[tabId]?.addEventListener('click', () => {
      selectSettingsTab(ctx, tab);
      if (tab === 'reading') ctx.features.call('checkTexEnv');
    });
  }
  const f = ctx.features;
  const closesAfter = {
    btnReload: () => f.call('reloadPdf', { force: true }),
    btnCollab: () => f.call('openCollabDialog', { force: true }),
    btnShare: () => f.call('startLiveShare', { force: true }),
    btnAiSettings: () => f.call('openAiSettingsDialog', { force: true }),
  };
  for (const [id, open] of Object.entries(closesAfter)) {
    els[id]?.addEventListener('click', () => {
      closeAppSettings(ctx);
      open();
    });
  }
  doc.getElementById('btnCheckUpdate')?.addEventListener('click', () => checkForUpdate(ctx, false));
  doc.getElementById('btnCopyMcpConfig')?.addEventListener('click', () => copyMcpConfig(ctx));
  renderVersionLine(ctx);
}
