/**
 * Signing in to the provider tools and the agy installer row of the AI
 * settings dialog. The installer runs in the back end; the page polls its
 * status, one pending poll at most.
 */
import { structuredOf, hostErrorText, translateUiText, showStatus } from '../common/index.js';
import { areaOf, byId, zh, say, show } from './area.js';
import { isAiSettingsOpen, CLI_KEYS } from './ai_settings.js';
import {
  CLI_NAMES, INSTALL_POLL_MS, INSTALL_RETRY_MS, installerView, takeSignInCheck, signInOpenedText, setupFailureText,
} from './signin_model.js';

function showBanner(ctx, text) {
  const banner = byId(ctx, 'aiSetupBanner');
  if (!banner) return;
  banner.textContent = text;
  show(banner, true);
}

export function showSetupFailure(ctx, reason) {
  const text = setupFailureText(reason, zh());
  showBanner(ctx, text);
  showStatus(text, 6000);
}

export async function ensureCliSignedIn(ctx, kind) {
  if (!takeSignInCheck(areaOf(ctx).signInTimes, kind, Date.now())) return;
  let sc;
  try {
    sc = structuredOf(await ctx.bridge.callServerTool({ name: 'ensure_cli_logged_in', arguments: { kind } }));
  } catch (_) {
    return;
  }
  if (sc.launchedLogin === true) {
    const text = signInOpenedText(kind, sc.directBrowser === true, zh());
    showBanner(ctx, text);
    showStatus(text, 4500);
  } else if (typeof sc.error === 'string' && sc.error) {
    showSetupFailure(ctx, sc.error);
  }
}

async function launchCliLogin(ctx, kind) {
  const n = CLI_NAMES[kind];
  try {
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'launch_external_cli_login', arguments: { kind } }));
    if (sc.launched === true && sc.directBrowser === true) {
      say(`Opened the ${n} sign-in page in your browser. Approve it to finish signing in ✓`, `已在浏览器打开 ${n} 授权登录页，点击同意授权即可完成登录 ✓`, 4000);
    } else if (sc.launched === true) {
      showStatus(`Opened terminal to install/sign in to ${n}`, 3200);
    } else {
      showSetupFailure(ctx, typeof sc.error === 'string' && sc.error ? sc.error : 'unknown error');
    }
  } catch (err) {
    showSetupFailure(ctx, hostErrorText(err));
  }
}

function cancelPoll(ctx) {
  const a = areaOf(ctx);
  if (a.installTimer) ctx.g.clearTimeout(a.installTimer);
  a.installTimer = 0;
}

function schedulePoll(ctx, ms) {
  cancelPoll(ctx);
  const a = areaOf(ctx);
  a.installTimer = ctx.g.setTimeout(() => {
    a.installTimer = 0;
    pollAgyInstallStatus(ctx);
  }, ms);
}

export function renderAgyInstallStatus(ctx, status) {
  cancelPoll(ctx);
  const a = areaOf(ctx);
  a.lastInstallStatus = status && typeof status === 'object' ? status : null;
  const view = installerView(a.lastInstallStatus, ctx.state.agyFound, a.installedSinceLoad, zh());
  const row = byId(ctx, 'aiAgyInstallRow');
  if (row) {
    row.classList.toggle('error', view.error);
    show(row, view.showRow, 'flex');
  }
  const text = byId(ctx, 'aiAgyInstallText');
  if (text) text.textContent = view.text;
  show(byId(ctx, 'btnCancelAgyInstall'), view.showCancel);
  const bar = byId(ctx, 'aiAgyInstallBar');
  show(bar, view.showBar);
  if (bar && bar.firstElementChild) bar.firstElementChild.style.width = `${view.fillPct}%`;
  const button = byId(ctx, 'btnLaunchAgyLogin');
  if (button) button.textContent = view.buttonText;
  show(button, view.showButton);
  if (view.running) schedulePoll(ctx, INSTALL_POLL_MS);
}

export async function pollAgyInstallStatus(ctx) {
  let answer = null;
  try {
    answer = await ctx.bridge.callServerTool({ name: 'get_agy_install_status', arguments: {} });
  } catch (_) {
    answer = null;
  }
  const sc = answer && typeof answer === 'object' && answer.structuredContent && typeof answer.structuredContent === 'object' ? answer.structuredContent : null;
  if (!sc) {
    schedulePoll(ctx, INSTALL_RETRY_MS);
    return;
  }
  if (sc.phase === 'done') {
    areaOf(ctx).installedSinceLoad = true;
    if (isAiSettingsOpen(ctx)) ctx.features.call('openAiSettingsDialog', { force: true, rescan: true });
    else {
      ctx.state.agyFound = true;
      renderAgyInstallStatus(ctx, sc);
    }
    say('Antigravity CLI installed. Sign in from AI settings ✓', 'Antigravity CLI 已安装，请在 AI 设置中登录 ✓', 5000);
    return;
  }
  if (sc.phase === 'error') {
    const e = typeof sc.error === 'string' ? sc.error : '';
    say(`Antigravity CLI install failed: ${e}`, `Antigravity CLI 安装失败：${e}`, 6000);
  }
  renderAgyInstallStatus(ctx, sc);
}

/** The dialog's opening: a fresh status read replaces any pending poll. */
export async function refreshAgyInstallRow(ctx) {
  cancelPoll(ctx);
  let sc = null;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'get_agy_install_status', arguments: {} });
    sc = answer && typeof answer.structuredContent === 'object' ? answer.structuredContent : null;
  } catch (_) {
    sc = null;
  }
  renderAgyInstallStatus(ctx, sc);
}

async function installOrSignIn(ctx) {
  try {
    if (!ctx.state.agyFound) {
      const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'start_agy_install', arguments: {} }));
      if (typeof sc.phase !== 'string' || !sc.phase) {
        showSetupFailure(ctx, translateUiText('the installer did not start; restart Kestrova and try again', '安装程序没有启动，请重启 Kestrova 后再试'));
      }
      renderAgyInstallStatus(ctx, sc);
      return;
    }
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'launch_agy_login', arguments: {} }));
    if (sc.launched === true) say('Opened a terminal. Follow the prompts to sign in', '已打开终端，请按提示登录 Google 账号', 5000);
    else showSetupFailure(ctx, typeof sc.error === 'string' && sc.error ? sc.error : 'unknown error');
  } catch (err) {
    showSetupFailure(ctx, hostErrorText(err));
  }
}

async function copyPromptFallback(ctx) {
  const all = Array.isArray(ctx.state.annotations) ? ctx.state.annotations : [];
  const pending = all.filter((a) => a && a.status !== 'sent');
  const list = pending.length ? pending : all;
  if (!list.length) {
    say('No annotations to copy', '没有可复制的批注', 1800);
    return;
  }
  let ok = false;
  try {
    const text = ctx.features.call('buildAnnotationPrompt', list);
    if (typeof text === 'string' && text) {
      const copied = ctx.features.call('copyTextToClipboard', text);
      ok = copied === undefined ? (await ctx.g.navigator.clipboard.writeText(text), true) : !!(await copied);
    }
  } catch (_) {
    ok = false;
  }
  if (ok) say('Copied prompt & screenshot paths!', '已复制提示词与截图路径！', 2200);
  else say('Copy failed', '复制失败', 2200);
}

export function installSignIn(ctx) {
  const on = (id, fn) => byId(ctx, id)?.addEventListener('click', fn);
  for (const [kind, key] of Object.entries(CLI_KEYS)) on(`btnLaunch${key}Login`, () => launchCliLogin(ctx, kind));
  on('btnLaunchAgyLogin', () => installOrSignIn(ctx));
  on('btnCancelAgyInstall', () => {
    ctx.bridge.callServerTool({ name: 'cancel_agy_install', arguments: {} }).catch(() => {});
  });
  on('btnCopyAiPromptFallback', () => copyPromptFallback(ctx));
  const labels = {
    btnLaunchClaudeCliLogin: ['Launch Claude Code CLI Install / Sign-In', '启动 Claude Code CLI 安装 / 登录'],
    btnLaunchCodexCliLogin: ['Launch OpenAI Codex CLI Install / Sign-In', '启动 OpenAI Codex CLI 安装 / 登录'],
    btnLaunchGeminiCliLogin: ['Launch Google Gemini CLI Install / Sign-In', '启动 Google Gemini CLI 安装 / 登录'],
  };
  for (const [id, pair] of Object.entries(labels)) {
    const el = byId(ctx, id);
    if (el) el.textContent = translateUiText(...pair);
  }
}
