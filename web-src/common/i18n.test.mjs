import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  catalogTextIn, pairTextIn, fillPlaceholders, normalizeLanguage, setLanguageSource, catalogFormat, uiText, isChinese,
} from './i18n.js';
import { CATALOG } from './catalog.js';
import { OTHER_LANGUAGE_TEXTS, PARTIAL_LANGUAGES } from './other_languages.js';

test('English and Chinese hold the same keys, each with a text', () => {
  assert.deepEqual(Object.keys(CATALOG.zh).sort(), Object.keys(CATALOG.en).sort());
  assert.equal(Object.keys(CATALOG.en).length, 135);
  for (const lang of ['en', 'zh']) {
    for (const [key, text] of Object.entries(CATALOG[lang])) assert.ok(text && text.trim(), `${lang} ${key}`);
  }
  // A placeholder of a key is in both languages.
  for (const [key, en] of Object.entries(CATALOG.en)) {
    const names = (t) => (t.match(/\{\w+\}/g) || []).sort();
    assert.deepEqual(names(CATALOG.zh[key]), names(en), key);
  }
});

test('the partial languages translate one fixed set of English texts', () => {
  const english = Object.keys(OTHER_LANGUAGE_TEXTS.ja);
  assert.equal(english.length, 79);
  for (const lang of PARTIAL_LANGUAGES) {
    assert.deepEqual(Object.keys(OTHER_LANGUAGE_TEXTS[lang]), english, lang);
    for (const en of english) {
      const icon = en.match(/^[^\p{L}\p{N}\s]+/u);
      if (icon) assert.ok(OTHER_LANGUAGE_TEXTS[lang][en].startsWith(icon[0]), `${lang}: ${en}`);
    }
  }
});

test('catalogue lookups by language, with their fallbacks', () => {
  const cases = [
    ['en', 'settings.title', undefined, 'Settings'],
    ['zh', 'settings.title', undefined, '设置'],
    ['ja', 'settings.title', undefined, '設定'],
    ['ja', 'settings.mcpCopy', undefined, 'Copy MCP config'],
    ['de', 'common.close', undefined, 'Schließen'],
    ['en', 'no.such.key', 'Fallback', 'Fallback'],
    ['zh', 'no.such.key', 'Fallback', 'Fallback'],
    ['fr', 'no.such.key', undefined, 'no.such.key'],
  ];
  for (const [lang, key, fallback, want] of cases) assert.equal(catalogTextIn(lang, key, fallback), want, `${lang} ${key}`);
});

test('pairs choose by language; a missing Chinese form gives the English one', () => {
  const cases = [
    ['zh', 'Zen', '禅模式', '禅模式'],
    ['zh', 'Only English', undefined, 'Only English'],
    ['zh', 'Only English', '', 'Only English'],
    ['en', 'Zen', '禅模式', 'Zen'],
    ['es', 'Zen', '禅模式', 'Enfoque'],
    ['ko', 'UI language updated', '界面语言已切换为简体中文', 'UI language updated'],
  ];
  for (const [lang, en, zh, want] of cases) assert.equal(pairTextIn(lang, en, zh), want, `${lang} ${en}`);
});

test('placeholders, language codes and the current language', () => {
  assert.equal(fillPlaceholders('Line {n} of {n}', { n: 3 }), 'Line 3 of 3');
  assert.equal(fillPlaceholders('Install failed: {err}', { err: null }), 'Install failed: ');
  for (const [code, want] of [['zh', 'zh'], ['es', 'es'], ['pt', 'en'], [undefined, 'en'], ['EN', 'en']]) {
    assert.equal(normalizeLanguage(code), want, String(code));
  }
  const state = { uiLang: 'zh' };
  setLanguageSource(() => state.uiLang);
  assert.equal(catalogFormat('sourceOutline.line', { n: 7 }), '第 7 行');
  assert.equal(uiText('界面语言已切换为简体中文', 'UI language updated'), '界面语言已切换为简体中文');
  assert.equal(isChinese(), true);
  state.uiLang = 'klingon';
  assert.equal(catalogFormat('sourceOutline.line', { n: 7 }), 'Line 7');
  setLanguageSource(() => { throw new Error('gone'); });
  assert.equal(isChinese(), false);
  setLanguageSource(null);
});
