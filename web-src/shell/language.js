/**
 * Switching the interface language: the whole page is relabelled at once,
 * without a reload.
 */
import {
  catalogText, normalizeLanguage, translateUiText, uiText, showStatus, elementTextRows, SELECT_TEXTS, SELECTOR_TEXTS,
  setTextKeepingIcon,
} from '../common/index.js';
import { setAutoHideBars } from './topbar.js';
import { renderFileTree } from './file_tree_view.js';
import { renderRestartButtons } from './restart.js';
import { applyModeChrome } from './panes.js';
import { renderShortcutsSettings } from './shortcuts_view.js';
import { fitCenteredPanes } from './theme.js';
import { renderVersionLine } from './settings_dialog.js';
import { redrawCenterNotice } from './center_notice.js';

export const UI_LANG_KEY = 'vlx_ui_lang';

/** The stored language code, "en" when missing or unknown. */
export function readStoredLanguage(ctx) {
  return normalizeLanguage(ctx.store.get(UI_LANG_KEY));
}

function guarded(fn) {
  try {
    fn();
  } catch (err) {
    console.warn('[i18n] redraw failed:', err);
  }
}

/**
 * @param {object} ctx
 * @param {*} code
 * @param {boolean} [persist]
 */
export function setUiLanguage(ctx, code, persist = true) {
  const { state, doc, els } = ctx;
  const lang = normalizeLanguage(code);
  // The markup is written in English: starting in English needs no pass.
  const unchanged = state.uiLang === undefined && lang === 'en';
  state.uiLang = lang;
  doc.documentElement.setAttribute('lang', lang === 'zh' ? 'zh-CN' : 'en');
  if (persist) ctx.store.set(UI_LANG_KEY, lang);
  if (els.appLangSelect && els.appLangSelect.value !== lang) els.appLangSelect.value = lang;
  if (unchanged) return;
  for (const el of doc.querySelectorAll('[data-i18n]')) {
    const text = catalogText(el.getAttribute('data-i18n'));
    if (text) setTextKeepingIcon(el, text);
  }
  for (const el of doc.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = catalogText(el.getAttribute('data-i18n-placeholder'));
  for (const el of doc.querySelectorAll('[data-i18n-title]')) el.title = catalogText(el.getAttribute('data-i18n-title'));
  for (const [id, pairs] of elementTextRows()) {
    const el = doc.getElementById(id);
    if (!el) continue;
    if (pairs.text) setTextKeepingIcon(el, translateUiText(...pairs.text));
    if (pairs.title) el.title = translateUiText(...pairs.title);
    if (pairs.placeholder) el.placeholder = translateUiText(...pairs.placeholder);
  }
  for (const [id, options] of Object.entries(SELECT_TEXTS)) {
    const select = doc.getElementById(id);
    if (!select) continue;
    for (const option of select.options) {
      if (Object.hasOwn(options, option.value)) option.textContent = translateUiText(...options[option.value]);
    }
  }
  for (const [selector, en, zh] of SELECTOR_TEXTS) {
    for (const el of doc.querySelectorAll(selector)) {
      const text = translateUiText(en, zh);
      const counter = el.querySelector(':scope > .proj-count');
      if (!counter) {
        el.textContent = text;
        continue;
      }
      const first = el.firstChild;
      if (first && first.nodeType === 3) first.textContent = text + ' ';
      else el.insertBefore(doc.createTextNode(text + ' '), first);
    }
  }
  const f = ctx.features;
  guarded(() => setAutoHideBars(ctx, !!state.autoHideTopbar, !!state.autoHideSubbar, false, true));
  if (state.aiUsageStats) guarded(() => f.call('renderAiUsageStats'));
  guarded(() => f.call('renderQuotaDisplays'));
  guarded(() => f.call('refreshEnginePills'));
  guarded(() => f.call('renderTexEnvStatus'));
  guarded(() => renderFileTree(ctx));
  guarded(() => f.call('renderSourceOutline'));
  guarded(() => f.call('renderCompileLog'));
  guarded(() => f.call('languageCodeEditor'));
  guarded(() => f.call('relabelPdfLinks'));
  guarded(() => f.call('renderTexFileSelect'));
  guarded(() => renderRestartButtons(ctx));
  guarded(() => applyModeChrome(ctx));
  guarded(() => f.call('renderProjectsHome'));
  guarded(() => f.call('renderNotesFolderRow'));
  if (state.pdfDoc) guarded(() => f.call('renderOutlinePanel'));
  // Texts of the shell that are drawn with their state.
  guarded(() => renderShortcutsSettings(ctx));
  guarded(() => fitCenteredPanes(ctx));
  guarded(() => renderVersionLine(ctx));
  guarded(() => redrawCenterNotice(ctx));
  if (typeof ctx.refreshMaxIcon === 'function') guarded(() => ctx.refreshMaxIcon());
}

/** The language select: switch, store and say so. */
export function installLanguageSelect(ctx) {
  const select = ctx.els.appLangSelect;
  select?.addEventListener('change', () => {
    setUiLanguage(ctx, select.value, true);
    showStatus(uiText('界面语言已切换为简体中文', 'UI language updated'), 1800);
  });
}
