/**
 * Texts in the interface language: catalogue keys, hard-coded
 * English/Chinese pairs, and the five partial languages that translate a
 * fixed set of English texts. The current language is read from a source
 * the page sets once (the state record's `uiLang`), so there is one place
 * that holds it.
 */
import { CATALOG } from './catalog.js';
import { OTHER_LANGUAGE_TEXTS } from './other_languages.js';

/** Codes and names in the order of the language select. */
export const LANGUAGES = Object.freeze([
  ['en', 'English'], ['zh', '简体中文'], ['ja', '日本語'], ['ko', '한국어'],
  ['fr', 'Français'], ['de', 'Deutsch'], ['es', 'Español'],
]);
const CODES = new Set(LANGUAGES.map(([code]) => code));

/**
 * @param {*} code
 * @returns {string} one of the seven codes, "en" for anything else
 */
export function normalizeLanguage(code) {
  return typeof code === 'string' && CODES.has(code) ? code : 'en';
}

let languageSource = () => 'en';

/**
 * Where the current language is read from.
 * @param {() => *} source
 */
export function setLanguageSource(source) {
  languageSource = typeof source === 'function' ? source : () => 'en';
}

/** @returns {string} the current language code */
export function currentLanguage() {
  try {
    return normalizeLanguage(languageSource());
  } catch (_) {
    return 'en';
  }
}

/** @returns {boolean} true when the current language is Chinese */
export function isChinese() {
  return currentLanguage() === 'zh';
}

const hasText = (t) => typeof t === 'string' && t !== '';

/**
 * The text of an English/Chinese pair in a given language.
 * @param {string} lang
 * @param {string} english
 * @param {string} [chinese]
 * @returns {string}
 */
export function pairTextIn(lang, english, chinese) {
  const en = english === undefined || english === null ? '' : String(english);
  if (lang === 'zh') return hasText(chinese) ? chinese : en;
  if (lang === 'en') return en;
  const table = OTHER_LANGUAGE_TEXTS[lang];
  return table && hasText(table[en]) ? table[en] : en;
}

/**
 * The catalogue text of a key in a given language.
 * @param {string} lang
 * @param {string} key
 * @param {string} [fallback]
 * @returns {string}
 */
export function catalogTextIn(lang, key, fallback) {
  const en = hasText(CATALOG.en[key]) ? CATALOG.en[key] : hasText(fallback) ? fallback : String(key);
  if (lang === 'zh') return hasText(CATALOG.zh[key]) ? CATALOG.zh[key] : en;
  return pairTextIn(lang, en);
}

/**
 * Fills {name} placeholders with the values' texts.
 * @param {string} text
 * @param {Object<string, *>} [values]
 * @returns {string}
 */
export function fillPlaceholders(text, values = {}) {
  let out = String(text);
  for (const [name, value] of Object.entries(values || {})) {
    out = out.split('{' + name + '}').join(value === undefined || value === null ? '' : String(value));
  }
  return out;
}

/** `pairTextIn` in the current language; published on the page's global object. */
export function translateUiText(english, chinese) {
  return pairTextIn(currentLanguage(), english, chinese);
}

/** The same choice with the Chinese form first. */
export function uiText(chinese, english) {
  return translateUiText(english, chinese);
}

/** `catalogTextIn` in the current language. */
export function catalogText(key, fallback) {
  return catalogTextIn(currentLanguage(), key, fallback);
}

/** `catalogText` with its placeholders filled. */
export function catalogFormat(key, values) {
  return fillPlaceholders(catalogText(key), values);
}
