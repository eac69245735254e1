/**
 * Theme (light, dark or following the system), the AI chat text size and
 * the centred column of wide AI and code panes: page preferences kept in
 * local storage.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { forcedVisibility } from './layout.js';

export const THEME_KEY = 'vlx_theme_pref';
export const CHAT_FONT_KEY = 'vlx_chat_font_size';
export const CENTERED_WIDE_KEY = 'vlx_centered_wide_v1';
export const DEFAULT_CHAT_FONT_SIZE = 12.5;
/** Widths from which a pane gets the centred column. */
export const WIDE_AI_PX = 880;
export const WIDE_CODE_PX = 1040;

/** "light" or "dark" when given so, else "auto". */
export function themePref(value) {
  return value === 'light' || value === 'dark' ? value : 'auto';
}

/** The theme drawn for a preference. */
export function resolvedTheme(pref, systemDark) {
  const p = themePref(pref);
  if (p === 'auto') return systemDark ? 'dark' : 'light';
  return p;
}

/**
 * A chat text size: a number in 10..20 rounded to the half pixel; zero or
 * unreadable gives 12.5.
 */
export function chatFontSize(value) {
  const n = typeof value === 'string' && value.trim() === '' ? NaN : Number(value);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_CHAT_FONT_SIZE;
  return Math.round(Math.min(20, Math.max(10, n)) * 2) / 2;
}

/** Whether a pane of this width gets the centred column. */
export function paneCentering(visible, width, threshold, flag) {
  const wide = !!visible && width >= threshold;
  return { wide, centred: wide && !!flag };
}

/** @param {object} ctx */
export function readThemePref(ctx) {
  return themePref(ctx.store.get(THEME_KEY));
}

function systemDark(g) {
  try {
    return !!(g.matchMedia && g.matchMedia('(prefers-color-scheme: dark)').matches);
  } catch (_) {
    return false;
  }
}

/**
 * @param {object} ctx
 * @param {*} pref
 * @param {boolean} [persist]
 */
export function applyTheme(ctx, pref, persist = true) {
  const p = themePref(pref);
  if (persist) ctx.store.set(THEME_KEY, p);
  const select = ctx.els.appThemeSelect;
  if (select) select.value = p;
  const theme = resolvedTheme(p, systemDark(ctx.g));
  ctx.doc.documentElement.setAttribute('data-theme', theme);
  ctx.features.call('themeCodeEditor', theme);
}

/**
 * @param {object} ctx
 * @param {*} size
 * @param {boolean} [persist]
 */
export function setChatFontSize(ctx, size, persist = true) {
  const px = chatFontSize(size);
  ctx.state.chatFontSize = px;
  ctx.doc.documentElement.style.setProperty('--chat-font-size', px + 'px');
  const { chatFontSizeRange: range, chatFontSizeLabel: label } = ctx.els;
  if (range) range.value = String(px);
  if (label) label.textContent = px + 'px';
  const reset = ctx.doc.getElementById('btnAiFontReset');
  if (reset) {
    reset.textContent = String(px);
    reset.title = 'AI chat font size: ' + px + 'px (click to reset to 12.5px)';
  }
  if (persist) ctx.store.set(CHAT_FONT_KEY, String(px));
}

/**
 * @param {object} ctx
 * @param {boolean} on
 * @param {boolean} [persist]
 * @param {boolean} [silent]
 */
export function setCenteredWide(ctx, on, persist = true, silent = false) {
  ctx.state.centeredWidePanes = !!on;
  if (ctx.els.centeredWideCheck) ctx.els.centeredWideCheck.checked = !!on;
  if (persist) ctx.store.set(CENTERED_WIDE_KEY, on ? '1' : '0');
  fitCenteredPanes(ctx);
  if (!silent) showStatus(on ? 'Centered wide layout ON' : 'Full-width layout ON', 1200);
}

/** The stored centred-column flag: on unless "0". */
export function readCenteredWide(ctx) {
  return ctx.store.get(CENTERED_WIDE_KEY) !== '0';
}

function centreButton(button, wide, centred) {
  if (!button) return;
  button.style.display = wide ? '' : 'none';
  button.classList.toggle('active', centred);
  button.textContent = centred ? translateUiText('Center', '居中') : translateUiText('Full', '全宽');
  button.title = centred
    ? translateUiText('Centered reading column (click for full width)', '居中阅读列（点击切换为全宽）')
    : translateUiText('Full width (click for a centered reading column)', '全宽（点击切换为居中阅读列）');
}

/** Re-evaluates which panes get the centred column. */
export function fitCenteredPanes(ctx) {
  const { state, els, doc } = ctx;
  const shown = state.layout ? forcedVisibility(state.layout, state.workspaceMode) : {};
  const visible = (pane) => !!shown[pane];
  const ai = els.aiChatPane;
  if (ai) {
    const main = ai.querySelector('.ai-chat-main');
    const width = (main || ai).getBoundingClientRect().width;
    const { wide, centred } = paneCentering(visible('ai'), width, WIDE_AI_PX, state.centeredWidePanes);
    ai.classList.toggle('centered-reading', centred);
    centreButton(doc.getElementById('btnAiCenterWidth'), wide, centred);
  }
  const code = els.editorPane;
  if (code) {
    const { wide, centred } = paneCentering(visible('code'), code.getBoundingClientRect().width, WIDE_CODE_PX, state.centeredWidePanes);
    const was = code.classList.contains('centered-reading');
    code.classList.toggle('centered-reading', centred);
    centreButton(doc.getElementById('btnCodeCenterWidth'), wide, centred);
    if (was !== centred) ctx.g.requestAnimationFrame(() => ctx.features.call('measureCodeEditor'));
  }
}
