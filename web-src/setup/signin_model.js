/**
 * Sign-in and the agy installer as pure functions: the installer row's
 * texts, bar and buttons, the sign-in messages and the 15-second window
 * of the sign-in check.
 */

const pick = (zh, en, cn) => (zh ? cn : en);

export const CLI_NAMES = Object.freeze({ claude_cli: 'Claude Code CLI', codex_cli: 'OpenAI Codex CLI', gemini_cli: 'Google Gemini CLI' });
export const SIGN_IN_WINDOW_MS = 15000;
export const INSTALL_POLL_MS = 600;
export const INSTALL_RETRY_MS = 2000;
const RUNNING = ['connecting', 'downloading', 'installing'];

export const isRunningPhase = (phase) => RUNNING.includes(phase);

/**
 * The installer row.
 * @param {object|null} status AgyInstallStatus
 * @returns {{phase, running, text, showRow, error, showCancel, showBar, fillPct, showButton, buttonText}}
 */
export function installerView(status, agyFound, installedSinceLoad, zh) {
  const s = status && typeof status === 'object' ? status : {};
  const phase = typeof s.phase === 'string' ? s.phase : '';
  const running = isRunningPhase(phase);
  const received = Number.isFinite(s.received) && s.received > 0 ? s.received : 0;
  const total = Number.isFinite(s.total) && s.total > 0 ? s.total : 0;
  const mb = (n) => (n / 1_000_000).toFixed(0);
  const pct = total ? Math.min(100, (received / total) * 100) : 0;
  const percent = Math.floor(pct);
  const error = typeof s.error === 'string' ? s.error : '';
  let text = '';
  if (phase === 'connecting') text = pick(zh, 'Connecting to Google\'s download server…', '正在连接 Google 下载服务器…');
  else if (phase === 'downloading' && total) {
    text = pick(zh, `Downloading Antigravity CLI: ${mb(received)} / ${mb(total)} MB (${percent}%)`, `正在下载 Antigravity CLI：${mb(received)} / ${mb(total)} MB（${percent}%）`);
  } else if (phase === 'downloading') text = pick(zh, `Downloading Antigravity CLI: ${mb(received)} MB`, `正在下载 Antigravity CLI：${mb(received)} MB`);
  else if (phase === 'installing') text = pick(zh, 'Verifying and installing…', '正在校验并安装…');
  else if (phase === 'cancelled') text = pick(zh, 'Cancelled. Installing again continues where it stopped.', '已取消。再次点击安装会接着下载。');
  else if (phase === 'error') {
    text = pick(zh, `Install failed: ${error}. Check your network or proxy and try again; the part already downloaded is kept. You can also use Codex, Claude or an API key above.`,
      `安装失败：${error}。请检查网络或代理后重试，已下载的部分会保留。也可以在上方改用 Codex、Claude 或 API Key。`);
  } else if (phase === 'done') text = pick(zh, 'Installed. Click below to sign in with your Google account.', '安装完成。点击下方按钮登录 Google 账号。');
  const showRow = !!text && (running || !agyFound || (phase === 'done' && installedSinceLoad));
  let buttonText;
  if (agyFound) buttonText = pick(zh, 'Sign in to Antigravity', '登录 Antigravity');
  else if (phase === 'error' || phase === 'cancelled') buttonText = pick(zh, 'Try installing again', '重新安装 Antigravity CLI');
  else buttonText = pick(zh, 'Install Antigravity CLI', '安装 Antigravity CLI');
  return {
    phase, running, text, showRow,
    error: phase === 'error',
    showCancel: running && phase !== 'installing',
    showBar: running,
    fillPct: phase === 'installing' ? 100 : pct,
    showButton: !running && !(agyFound && !installedSinceLoad),
    buttonText,
  };
}

/** Whether a sign-in check of `kind` may run now; records the time when it may. */
export function takeSignInCheck(times, kind, nowMs) {
  if (!Object.hasOwn(CLI_NAMES, kind)) return false;
  const last = times[kind];
  if (typeof last === 'number' && nowMs - last < SIGN_IN_WINDOW_MS) return false;
  times[kind] = nowMs;
  return true;
}

/** The message after a sign-in check opened the sign-in. */
export function signInOpenedText(kind, directBrowser, zh) {
  const n = CLI_NAMES[kind] || kind;
  if (directBrowser) {
    return pick(zh, `${n} is not signed in yet. The authorization page has opened in your browser; approve it and you're ready to go.`,
      `检测到 ${n} 尚未授权登录，已自动在浏览器打开授权页——点击「同意授权」后即可直接使用！`);
  }
  return pick(zh, `${n} is not signed in yet. A sign-in window has been opened.`, `检测到 ${n} 尚未登录，已自动打开授权引导窗口。`);
}

export function setupFailureText(reason, zh) {
  return pick(zh, `Could not open install / sign-in: ${reason}`, `无法打开安装 / 登录窗口：${reason}`);
}
