/**
 * The AI settings dialog: reading the settings view into the controls,
 * the engine pills, the agy pool and model selects, the command-line
 * boxes, extra reference folders, Auto Scan and Save. API keys reach the
 * page only as the masked forms of the view; a typed key lives only in its
 * input until Save sends it.
 */
import { structuredOf, toolErrorText, translateUiText, hostErrorText, localizeBackendText } from '../common/index.js';
import { areaOf, byId, zh, say, show, make, fillSelect, callTool } from './area.js';
import {
  ENGINE_PILLS, CLI_KINDS, agySelects, agyCatalogue, cliModelSelect, cliBoxView, effortSuffix,
  providerVisibility, pillStates, pillClickPlan, viewToControls, saveArguments, siblingModel, withExtraDir, effortOf,
  saveRefusalText,
} from './settings_model.js';

export const CLI_KEYS = Object.freeze({ claude_cli: 'ClaudeCli', codex_cli: 'CodexCli', gemini_cli: 'GeminiCli' });
const FOUND_FIELDS = { agy: 'agyFound', claude_cli: 'claudeCliFound', codex_cli: 'codexCliFound', gemini_cli: 'geminiCliFound' };

export const isAiSettingsOpen = (ctx) => !!byId(ctx, 'aiSettingsModal')?.classList.contains('visible');

export function foundFlags(ctx) {
  const out = {};
  for (const [k, f] of Object.entries(FOUND_FIELDS)) out[k] = !!ctx.state[f];
  return out;
}

/** The provider the dialog shows. */
export function dialogProvider(ctx) {
  const v = byId(ctx, 'aiProviderSelect')?.value;
  return v || ctx.state.aiConfiguredProvider || 'auto';
}

const dialogEffort = (ctx) => byId(ctx, 'aiAgyEffortSelect')?.value || 'medium';

function setEffort(ctx, effort) {
  for (const id of ['aiAgyEffortSelect', 'aiEffortSelect']) {
    const s = byId(ctx, id);
    if (s) s.value = effort;
  }
}

/** Rebuilds the pool and model selects. */
export function renderAgyModelSelect(ctx, models, savedModel = '', vendor) {
  const view = agySelects({ models, cache: ctx.state.agyModelsCache, savedModel, vendor, effort: dialogEffort(ctx), zh: zh() });
  fillSelect(ctx.doc, byId(ctx, 'aiAgyVendorSelect'), view.pools, view.pool);
  const select = byId(ctx, 'aiAgyModelSelect');
  fillSelect(ctx.doc, select, view.options, view.selected);
  if (select) select.disabled = view.disabled;
  return view;
}

export function refreshEnginePills(ctx) {
  const host = byId(ctx, 'aiEnginePills');
  if (!host) return;
  const p = dialogProvider(ctx);
  const pool = byId(ctx, 'aiAgyVendorSelect')?.value ?? '';
  const states = pillStates(p, pool, foundFlags(ctx));
  host.textContent = '';
  ENGINE_PILLS.forEach((pill, i) => {
    const s = states[i];
    const b = make(ctx.doc, 'button', `ai-pill${s.active ? ' active' : ''}`, translateUiText(...pill.label));
    b.dataset.engine = pill.engine;
    if (pill.vendor) b.dataset.agyVendor = pill.vendor;
    if (pill.title) b.title = pill.title;
    if (s.hidden) b.style.display = 'none';
    if (s.mark === 'found') {
      const dot = make(ctx.doc, 'span', 'pill-dot');
      dot.title = 'Detected on this computer ✓';
      b.appendChild(dot);
    } else if (s.mark === 'missing') {
      b.appendChild(make(ctx.doc, 'span', 'pill-missing', translateUiText('Not installed', '未安装')));
    }
    b.addEventListener('click', () => clickPill(ctx, pill));
    host.appendChild(b);
  });
}

export function applyProviderVisibility(ctx) {
  refreshEnginePills(ctx);
  const vis = providerVisibility(dialogProvider(ctx), foundFlags(ctx));
  for (const [id, on] of Object.entries(vis)) show(byId(ctx, id), on, id === 'aiProviderSelectRow' ? '' : 'flex');
  ctx.features.call('renderQuotaDisplays');
}

async function clickPill(ctx, pill) {
  const select = byId(ctx, 'aiProviderSelect');
  const plan = pillClickPlan(pill, dialogProvider(ctx), foundFlags(ctx), '', dialogEffort(ctx));
  if (select) select.value = plan.provider;
  if (plan.save) {
    if (plan.pool !== undefined) {
      const view = renderAgyModelSelect(ctx, [], '', plan.pool);
      const model = plan.pool === '' ? '' : view.selected;
      if (effortSuffix(model)) setEffort(ctx, effortSuffix(model));
      const again = pillClickPlan(pill, plan.provider, foundFlags(ctx), model, dialogEffort(ctx));
      plan.save = again.save;
      plan.status = again.status;
      ctx.state.agyModel = model;
    }
    ctx.state.aiConfiguredProvider = plan.provider;
    const answer = await callTool(ctx, 'save_ai_settings', plan.save);
    // A refused save is told here too: the pill reads as chosen, but nothing was stored.
    const refused = answer ? toolErrorText(answer) : 'no answer';
    showSaveRefusal(ctx, refused);
    if (refused) say(`Failed to save AI settings: ${refused}`, `保存 AI 设置失败：${refused}`, 2600);
    else if (plan.status) say(plan.status[0], plan.status[1], plan.pool !== undefined ? 2200 : 2000);
    if (!refused && plan.signIn) ctx.features.call('ensureCliSignedIn', plan.signIn);
  }
  if (plan.focusCustom) ctx.g.setTimeout(() => byId(ctx, 'aiCustomCliCmdInput')?.focus(), 20);
  applyProviderVisibility(ctx);
}

function renderExtraDirs(ctx) {
  const list = byId(ctx, 'aiExtraDirsList');
  if (!list) return;
  list.textContent = '';
  const dirs = ctx.state.aiExtraDirs || [];
  if (!dirs.length) {
    list.appendChild(make(ctx.doc, 'span', '', translateUiText('None — click + Add Folder to let AI read external papers or notes', '无 — 点击「+ 添加文件夹」让 AI 读取外部论文或笔记')));
    return;
  }
  dirs.forEach((dir, i) => {
    const row = make(ctx.doc, 'div', 'ai-dir-row');
    const code = make(ctx.doc, 'code', '', dir);
    code.title = dir;
    const x = make(ctx.doc, 'button', 'btn icon-btn', '×');
    x.title = 'Remove folder';
    x.addEventListener('click', () => {
      ctx.state.aiExtraDirs = dirs.filter((_, j) => j !== i);
      renderExtraDirs(ctx);
    });
    row.append(code, x);
    list.appendChild(row);
  });
}

async function addExtraDir(ctx) {
  const button = byId(ctx, 'btnAddAiExtraDir');
  if (button) button.disabled = true;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'pick_local_folder', arguments: { title: 'Select Extra Reference Folder for AI — Vorlith' } });
    const sc = structuredOf(answer);
    if (!sc.cancelled && typeof sc.folderPath === 'string' && sc.folderPath.trim()) {
      ctx.state.aiExtraDirs = withExtraDir(ctx.state.aiExtraDirs, sc.folderPath);
      renderExtraDirs(ctx);
    }
  } catch (_) {
    say('Failed to open folder picker', '打开文件夹选择器失败', 2200);
  }
  if (button) button.disabled = false;
}

function renderCliBox(ctx, kind, sc) {
  const key = CLI_KEYS[kind];
  const a = areaOf(ctx);
  const prefix = kind.replace('_cli', 'Cli');
  const found = !!sc[`${prefix}Found`];
  const resolved = typeof sc[`${prefix}ResolvedPath`] === 'string' ? sc[`${prefix}ResolvedPath`] : '';
  const saved = typeof sc[`${prefix}Path`] === 'string' ? sc[`${prefix}Path`] : '';
  a.resolved[kind] = resolved;
  a.cliModels[kind] = Array.isArray(sc[`${prefix}Models`]) ? sc[`${prefix}Models`] : [];
  const view = cliBoxView(found, resolved, saved);
  const badge = byId(ctx, `ai${key}StatusBadge`);
  if (badge) {
    badge.textContent = view.installed ? translateUiText('Installed ✓', '已安装 ✓') : translateUiText('Not found', '未找到');
    badge.className = `ai-badge ${view.installed ? 'ok' : 'warn'}`;
    badge.title = view.badgeTitle;
  }
  show(byId(ctx, `btnLaunch${key}Login`), view.showSignIn);
  const input = byId(ctx, `ai${key}PathInput`);
  if (input) {
    input.value = saved;
    if (view.placeholder) input.placeholder = view.placeholder;
  }
  const detected = byId(ctx, `ai${key}DetectedText`);
  if (detected) detected.textContent = view.showDetected ? translateUiText(`✓ Auto-detected: ${resolved}`, `✓ 已自动扫描定位：${resolved}`) : '';
  show(byId(ctx, `ai${key}DetectedRow`), view.showDetected, 'flex');
  show(byId(ctx, `ai${key}PathRow`), view.showPathRow, 'flex');
  const model = cliModelSelect(a.cliModels[kind], sc[`${prefix}Model`]);
  fillSelect(ctx.doc, byId(ctx, `ai${key}ModelInput`), model.options, model.selected);
}

/** Takes a settings view into the state (at start and on every opening). */
export function applyAiSettingsView(ctx, sc) {
  if (!sc || typeof sc !== 'object') return;
  ctx.state.agyFound = !!sc.agyFound;
  ctx.state.claudeCliFound = !!sc.claudeCliFound;
  ctx.state.codexCliFound = !!sc.codexCliFound;
  ctx.state.geminiCliFound = !!sc.geminiCliFound;
  ctx.state.agyModel = typeof sc.agyModel === 'string' ? sc.agyModel : '';
  ctx.state.aiConfiguredProvider = typeof sc.provider === 'string' && sc.provider ? sc.provider : 'auto';
  if (!isAiSettingsOpen(ctx)) {
    setEffort(ctx, effortOf(ctx.state.agyModel, sc.agyEffort));
    renderAgyModelSelect(ctx, [], ctx.state.agyModel);
  }
}

/** Fills every control from a settings view. */
function fillDialog(ctx, sc) {
  const c = viewToControls(sc);
  applyAiSettingsView(ctx, sc);
  const set = (id, v) => {
    const el = byId(ctx, id);
    if (el) el.value = v;
  };
  set('aiProviderSelect', c.provider);
  set('aiApplyModeSelect', c.applyMode);
  const smart = byId(ctx, 'aiSmartContextCheck');
  if (smart) smart.checked = c.smartContext;
  setEffort(ctx, c.effort);
  set('aiAgyAgentModeSelect', c.agentMode);
  ctx.state.aiExtraDirs = [...c.extraDirs];
  renderExtraDirs(ctx);
  renderAgyModelSelect(ctx, [], c.agyModel);
  const agyBadge = byId(ctx, 'aiAgyStatusBadge');
  if (agyBadge) {
    agyBadge.textContent = ctx.state.agyFound ? translateUiText('Installed ✓', '已安装 ✓') : translateUiText('Not found', '未找到');
    agyBadge.className = `ai-badge ${ctx.state.agyFound ? 'ok' : 'warn'}`;
    agyBadge.title = typeof sc.agyResolvedPath === 'string' ? sc.agyResolvedPath : '';
  }
  for (const kind of CLI_KINDS) renderCliBox(ctx, kind, sc);
  set('aiCustomCliCmdInput', c.customCliCmd);
  set('aiCustomCliModelInput', c.customCliModel);
  // Only the masked forms ever reach these inputs.
  set('aiGeminiKeyInput', c.geminiKey);
  set('aiOpenaiKeyInput', c.openaiKey);
  set('aiAnthropicKeyInput', c.anthropicKey);
  set('aiGeminiModelInput', c.geminiModel);
  set('aiOpenaiBaseUrlInput', c.openaiBaseUrl);
  set('aiOpenaiModelInput', c.openaiModel);
  set('aiAnthropicModelInput', c.anthropicModel);
  const last = byId(ctx, 'aiLastRunBox');
  const job = sc.job && typeof sc.job === 'object' ? sc.job : null;
  if (last) {
    if (job && typeof job.error === 'string' && job.error) {
      last.textContent = `Last AI error: ${job.error}`;
      last.style.color = 'var(--danger)';
      show(last, true);
    } else if (job && typeof job.summaryShort === 'string' && job.summaryShort) {
      last.textContent = `Last AI run: ${job.summaryShort}`;
      last.style.color = '';
      show(last, true);
    } else show(last, false);
  }
}

function showBanner(ctx, text) {
  const banner = byId(ctx, 'aiSetupBanner');
  if (!banner) return;
  // The back end's refusals arrive in Chinese; the known ones are shown in the interface language.
  const shownText = localizeBackendText(text);
  banner.textContent = shownText;
  show(banner, !!shownText);
}

/** Switches the dialog's tab; showing quota loads it unless `load` is false. */
export function selectAiTab(ctx, tab, load = true) {
  const quota = tab === 'quota';
  for (const el of ctx.doc.querySelectorAll('[data-ai-tab]')) el.classList.toggle('active', el.getAttribute('data-ai-tab') === (quota ? 'quota' : 'engine'));
  show(byId(ctx, 'aiTabEngine'), !quota, 'flex');
  show(byId(ctx, 'aiTabQuota'), quota, 'flex');
  if (quota && load) {
    ctx.features.call('loadAiQuota', { force: false });
    ctx.features.call('loadAiUsageStats');
  }
}

/**
 * Opens and fills the dialog. Accepts (banner, {force, rescan}) or one
 * options record {banner, force, rescan}.
 */
export async function openAiSettingsDialog(ctx, bannerOrOptions, maybeOptions) {
  const o = bannerOrOptions && typeof bannerOrOptions === 'object' ? bannerOrOptions : { ...(maybeOptions || {}), banner: bannerOrOptions };
  const mode = ctx.state.workspaceMode;
  if (!o.force && mode !== 'ai_auto' && mode !== 'ai_suggest') return false;
  showBanner(ctx, typeof o.banner === 'string' ? o.banner : '');
  showSaveRefusal(ctx, '');
  byId(ctx, 'aiSettingsModal')?.classList.add('visible');
  selectAiTab(ctx, 'engine', false);
  const seq = ++areaOf(ctx).settingsSeq;
  const answer = await callTool(ctx, 'get_ai_settings', { rescan: !!o.rescan });
  const sc = answer && typeof answer === 'object' ? answer.structuredContent : undefined;
  if (seq !== areaOf(ctx).settingsSeq || !sc || typeof sc !== 'object' || toolErrorText(answer)) return true;
  fillDialog(ctx, sc);
  ctx.features.call('refreshAgyInstallRow');
  applyProviderVisibility(ctx);
  const p = dialogProvider(ctx);
  if (ctx.state.agyFound && (p === 'agy' || p === 'auto')) loadAgyModels(ctx, ctx.state.agyModel);
  return true;
}

export function closeAiSettingsDialog(ctx) {
  byId(ctx, 'aiSettingsModal')?.classList.remove('visible');
}

/** Fetches the agy model list and re-renders the selects. */
export async function loadAgyModels(ctx, savedModel = '', refresh = false) {
  const button = byId(ctx, 'btnRefreshAgyModels');
  if (button) button.disabled = true;
  renderAgyModelSelect(ctx, [], savedModel);
  const answer = await callTool(ctx, 'list_agy_models', { refresh: !!refresh });
  const models = structuredOf(answer).models;
  if (Array.isArray(models) && models.length) ctx.state.agyModelsCache = models;
  if (isAiSettingsOpen(ctx)) {
    const current = byId(ctx, 'aiAgyModelSelect')?.value || '';
    const pool = byId(ctx, 'aiAgyVendorSelect')?.value;
    renderAgyModelSelect(ctx, [], current || savedModel, current ? undefined : pool);
  } else {
    renderAgyModelSelect(ctx, [], savedModel);
  }
  refreshEnginePills(ctx);
  ctx.features.call('renderQuotaDisplays');
  if (button) button.disabled = false;
}

const quotaSoon = (ctx) => ctx.g.setTimeout(() => ctx.features.call('renderQuotaDisplays'), 20);

/** The controls' raw values for Save. */
function controlValues(ctx) {
  const v = (id) => byId(ctx, id)?.value ?? '';
  const smart = byId(ctx, 'aiSmartContextCheck');
  return {
    provider: v('aiProviderSelect') || 'auto',
    applyMode: v('aiApplyModeSelect'),
    smartContext: smart ? !!smart.checked : true,
    effort: byId(ctx, 'aiAgyEffortSelect') ? v('aiAgyEffortSelect') : 'medium',
    agyModel: v('aiAgyModelSelect'),
    agentMode: v('aiAgyAgentModeSelect'),
    extraDirs: ctx.state.aiExtraDirs || [],
    claudeCliPath: v('aiClaudeCliPathInput'), codexCliPath: v('aiCodexCliPathInput'), geminiCliPath: v('aiGeminiCliPathInput'),
    claudeCliModel: v('aiClaudeCliModelInput'), codexCliModel: v('aiCodexCliModelInput'), geminiCliModel: v('aiGeminiCliModelInput'),
    customCliCmd: v('aiCustomCliCmdInput'), customCliModel: v('aiCustomCliModelInput'),
    geminiKey: v('aiGeminiKeyInput'), openaiKey: v('aiOpenaiKeyInput'), anthropicKey: v('aiAnthropicKeyInput'),
    geminiModel: v('aiGeminiModelInput'), openaiBaseUrl: v('aiOpenaiBaseUrlInput'), openaiModel: v('aiOpenaiModelInput'),
    anthropicModel: v('aiAnthropicModelInput'),
  };
}

/**
 * A refused save is told inside the dialog, where the user looks; without a
 * keyring the way forward is the engines' environment variables.
 */
function showSaveRefusal(ctx, refused) {
  const box = byId(ctx, 'aiSettingsSaveError');
  if (!box) return;
  box.style.display = refused ? '' : 'none';
  box.textContent = refused ? saveRefusalText(refused, zh()) : '';
}

export async function saveAiSettings(ctx) {
  const button = byId(ctx, 'btnSaveAiSettings');
  if (button?.disabled) return;
  if (button) button.disabled = true;
  const args = saveArguments(controlValues(ctx));
  let answer = null;
  let thrown = '';
  try {
    answer = await ctx.bridge.callServerTool({ name: 'save_ai_settings', arguments: args });
  } catch (err) {
    thrown = hostErrorText(err);
  }
  if (button) button.disabled = false;
  const refused = thrown || toolErrorText(answer);
  showSaveRefusal(ctx, refused);
  if (refused) {
    // The dialog stays open with what the user entered.
    say(`Failed to save AI settings: ${refused}`, `保存 AI 设置失败：${refused}`, 2200);
    return false;
  }
  ctx.state.agyModel = args.agyModel;
  ctx.state.aiConfiguredProvider = args.provider || 'auto';
  // A typed key does not stay in the page: the inputs take the masks the back end answered.
  const view = viewToControls(structuredOf(answer));
  for (const [id, key] of [['aiGeminiKeyInput', 'geminiKey'], ['aiOpenaiKeyInput', 'openaiKey'], ['aiAnthropicKeyInput', 'anthropicKey']]) {
    const input = byId(ctx, id);
    if (input) input.value = view[key];
  }
  closeAiSettingsDialog(ctx);
  const footer = byId(ctx, 'aiEffortSelect');
  if (footer) footer.value = args.agyEffort;
  ctx.features.call('renderQuotaDisplays');
  say('AI settings saved ✓', 'AI 设置已保存 ✓', 2000);
  return true;
}

async function autoScan(ctx) {
  const button = byId(ctx, 'btnRescanAllClis');
  if (button?.disabled) return;
  if (button) button.disabled = true;
  await openAiSettingsDialog(ctx, { rescan: true });
  if (ctx.state.agyFound) await loadAgyModels(ctx, byId(ctx, 'aiAgyModelSelect')?.value || ctx.state.agyModel, true);
  await ctx.features.call('loadAiQuota', { force: true });
  say('Scanned local CLIs, models and remaining quota ✓', '已自动扫描本机 CLI、模型列表与剩余额度 ✓', 2200);
  if (button) button.disabled = false;
}

export function installAiSettings(ctx) {
  const on = (id, type, fn) => byId(ctx, id)?.addEventListener(type, fn);
  on('btnCloseAiModal', 'click', () => closeAiSettingsDialog(ctx));
  on('btnCancelAiModal', 'click', () => closeAiSettingsDialog(ctx));
  on('btnSaveAiSettings', 'click', () => saveAiSettings(ctx));
  on('btnRescanAllClis', 'click', () => autoScan(ctx));
  on('btnAddAiExtraDir', 'click', () => addExtraDir(ctx));
  on('btnRefreshAgyModels', 'click', () => loadAgyModels(ctx, byId(ctx, 'aiAgyModelSelect')?.value || '', true));
  for (const el of ctx.doc.querySelectorAll('[data-ai-tab]')) {
    el.addEventListener('click', () => selectAiTab(ctx, el.getAttribute('data-ai-tab')));
  }
  on('aiProviderSelect', 'change', () => {
    applyProviderVisibility(ctx);
    ctx.features.call('ensureCliSignedIn', dialogProvider(ctx));
    quotaSoon(ctx);
  });
  on('aiAgyVendorSelect', 'change', () => {
    const view = renderAgyModelSelect(ctx, [], '', byId(ctx, 'aiAgyVendorSelect').value);
    if (effortSuffix(view.selected)) setEffort(ctx, effortSuffix(view.selected));
    refreshEnginePills(ctx);
    quotaSoon(ctx);
  });
  on('aiAgyModelSelect', 'change', () => {
    const e = effortSuffix(byId(ctx, 'aiAgyModelSelect').value);
    if (e) setEffort(ctx, e);
    refreshEnginePills(ctx);
    quotaSoon(ctx);
  });
  on('aiAgyEffortSelect', 'change', () => {
    const effort = dialogEffort(ctx);
    const footer = byId(ctx, 'aiEffortSelect');
    if (footer) footer.value = effort;
    const model = byId(ctx, 'aiAgyModelSelect');
    const sibling = model ? siblingModel(model.value, effort, agyCatalogue(ctx.state.agyModelsCache)) : '';
    if (sibling && [...model.options].some((o) => o.value === sibling)) model.value = sibling;
    refreshEnginePills(ctx);
    quotaSoon(ctx);
  });
  for (const key of Object.values(CLI_KEYS)) {
    on(`btnToggle${key}Path`, 'click', () => {
      const row = byId(ctx, `ai${key}PathRow`);
      if (!row) return;
      const showing = row.style.display === 'none';
      show(row, showing, 'flex');
      if (showing) byId(ctx, `ai${key}PathInput`)?.focus();
    });
  }
  renderExtraDirs(ctx);
  renderAgyModelSelect(ctx, [], ctx.state.agyModel);
  refreshEnginePills(ctx);
}

