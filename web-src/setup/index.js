// The AI set-up area: the AI settings dialog, provider sign-in and the agy
// installer, quota cards and usage statistics. It plugs into the shell
// through the feature registry before the workbench starts.
import { addElementTexts } from '../common/index.js';
import { ensureSetupMarkup } from './markup.js';
import {
  installAiSettings, openAiSettingsDialog, closeAiSettingsDialog, applyAiSettingsView, applyProviderVisibility,
  refreshEnginePills, renderAgyModelSelect, loadAgyModels,
} from './ai_settings.js';
import { installSignIn, ensureCliSignedIn, showSetupFailure, refreshAgyInstallRow, renderAgyInstallStatus } from './signin.js';
import { installQuota, loadAiQuota, renderQuotaDisplays, loadAiUsageStats, renderAiUsageStats } from './quota.js';
import { FALLBACK_AGY_MODELS } from './settings_model.js';

export {
  classifyModelVendor, agySelects, cliModelSelect, pillStates, pillClickPlan, providerVisibility, saveArguments,
} from './settings_model.js';
export { currentQuotaCard, quotaBadge, formatQuotaResetText, localizeQuotaText, formatTokenCount } from './quota_model.js';

addElementTexts({
  btnRescanAllClis: { text: ['🔍 Auto Scan', '🔍 自动扫描'], title: ['Rescan installed AI CLIs, models, and subscription quotas', '重新扫描本机 AI CLI、模型与订阅额度'] },
  aiPillsLead: { text: ['Select AI Engine (auto-detects installed CLIs & models):', '快速选择 AI 引擎（自动探测本机 CLI 与模型）：'] },
  btnCancelAiModal: { text: ['Close', '关闭'] },
  btnSaveAiSettings: { text: ['Save Settings', '保存设置'] },
  aiGeminiKeyInput: { placeholder: ['AIza... (saved in the system keyring)', 'AIza...（保存在系统密钥环中）'] },
  aiOpenaiKeyInput: { placeholder: ['sk-... (saved in the system keyring)', 'sk-...（保存在系统密钥环中）'] },
  aiAnthropicKeyInput: { placeholder: ['sk-ant-... (saved in the system keyring)', 'sk-ant-...（保存在系统密钥环中）'] },
  btnCopyAiPromptFallback: { text: ['Copy Pending Prompt', '复制待发送提示词'] },
  btnCancelAgyInstall: { text: ['Cancel', '取消'] },
  btnLaunchClaudeCliLogin: { text: ['Launch Claude Code CLI Install / Sign-In', '启动 Claude Code CLI 安装 / 登录'] },
  btnLaunchCodexCliLogin: { text: ['Launch OpenAI Codex CLI Install / Sign-In', '启动 OpenAI Codex CLI 安装 / 登录'] },
  btnLaunchGeminiCliLogin: { text: ['Launch Google Gemini CLI Install / Sign-In', '启动 Google Gemini CLI 安装 / 登录'] },
  aiExtraDirsLabel: { text: ['Extra Reference Folders (--add-dir)', '额外参考文件夹 (--add-dir)'] },
  btnAddAiExtraDir: { text: ['+ Add Folder', '+ 添加文件夹'] },
  btnRefreshAiQuota: { text: ['↻ Refresh', '↻ 刷新'] },
  btnRefreshAiUsageStats: { text: ['↻ Refresh', '↻ 刷新'] },
  btnResetAiUsageStats: { text: ['Clear', '清空'] },
});

/** Adds the dialog to the page and offers its functions to the other areas. */
export function installSetupArea(ctx) {
  ensureSetupMarkup(ctx.doc);
  const p = (name, fn) => ctx.features.provide(name, fn);
  p('openAiSettingsDialog', (a, b) => openAiSettingsDialog(ctx, a, b));
  p('closeAiSettingsDialog', () => closeAiSettingsDialog(ctx));
  p('applyAiSettingsView', (sc) => applyAiSettingsView(ctx, sc));
  p('applyProviderVisibility', () => applyProviderVisibility(ctx));
  p('refreshEnginePills', () => refreshEnginePills(ctx));
  p('renderAgyModelSelect', (models, saved, vendor) => renderAgyModelSelect(ctx, models, saved, vendor));
  p('loadAgyModels', (saved, opts) => loadAgyModels(ctx, saved, !!(opts && opts.refresh)));
  p('ensureCliSignedIn', (kind) => ensureCliSignedIn(ctx, kind));
  p('showSetupFailure', (reason) => showSetupFailure(ctx, reason));
  p('refreshAgyInstallRow', () => refreshAgyInstallRow(ctx));
  p('renderAgyInstallStatus', (status) => renderAgyInstallStatus(ctx, status));
  p('loadAiQuota', (opts) => loadAiQuota(ctx, opts));
  p('renderQuotaDisplays', () => renderQuotaDisplays(ctx));
  p('loadAiUsageStats', () => loadAiUsageStats(ctx));
  p('renderAiUsageStats', () => renderAiUsageStats(ctx));
  // The composer's effort select picks sibling models from this list while agy gave none.
  p('builtinAgyModels', () => FALLBACK_AGY_MODELS);
  installAiSettings(ctx);
  installSignIn(ctx);
  installQuota(ctx);
}
