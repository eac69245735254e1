import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { localizeBackendText, localizeCodedText, translatedBackendCodes } from './backend_texts.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const header = fs.readFileSync(path.join(root, 'src/common/backend_texts.h'), 'utf8');

const NO_ENGINE = '尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。';
const NO_ENGINE_EN = 'No AI engine is set up yet. Sign in to any CLI (Antigravity / Claude / Codex / Gemini / Custom CLI) or enter an API key.';

test('a known back-end text follows the interface language; any other text stays as sent', () => {
  const cases = [
    [NO_ENGINE, 'en', NO_ENGINE_EN],
    [NO_ENGINE, 'de', NO_ENGINE_EN],
    [NO_ENGINE, 'zh', NO_ENGINE],
    [`\n${NO_ENGINE}  `, 'en', NO_ENGINE_EN],
    ['AI 正在处理当前风格草稿，请稍候或先点击停止。', 'en', 'AI is still working on the current style draft. Wait for it or click Stop first.'],
    ['Could not start claude: not found', 'en', 'Could not start claude: not found'],
    ['未知的中文错误', 'en', '未知的中文错误'],
    [`${NO_ENGINE} (details)`, 'en', `${NO_ENGINE} (details)`],
    ['', 'en', ''],
    [null, 'en', ''],
    [42, 'zh', ''],
  ];
  for (const [text, lang, want] of cases) assert.equal(localizeBackendText(text, lang), want, `${lang}: ${text}`);
});

// The codes the back end can send are the table of src/common/backend_texts.h.
function backEndTable() {
  const defined = [...header.matchAll(/CodedText\s+(k\w+)\s*\{\s*"([^"]+)",\s*"((?:[^"\\]|\\.)*)"\s*\}/g)]
    .map(([, name, code, text]) => ({ name, code, text }));
  const list = header.slice(header.indexOf('kCodedTexts[]'));
  const listed = [...list.slice(0, list.indexOf('};')).matchAll(/texts::(k\w+)/g)].map((m) => m[1]);
  return { defined, listed };
}

test('every code the back end can send has a translation, and the lookup table lists every coded text', () => {
  const { defined, listed } = backEndTable();
  assert.ok(defined.length >= 14, `read ${defined.length} coded texts from the header`);
  const codes = defined.map((d) => d.code);
  assert.equal(new Set(codes).size, codes.length, 'codes are unique');
  const translated = new Set(translatedBackendCodes());
  for (const { code } of defined) assert.ok(translated.has(code), `no translation for ${code}`);
  assert.deepEqual([...listed].sort(), defined.map((d) => d.name).sort(), 'kCodedTexts lists every coded text once');
  // Every text as the back end sends it now is translated by its code.
  for (const { code, text } of defined) assert.notEqual(localizeCodedText(text, code, 'en'), text, code);
});

test('a coded text is translated by its code, even after an edit of the text; without a code the text decides', () => {
  const edited = `${NO_ENGINE.slice(0, -1)}!`;
  const cases = [
    [edited, 'ai.noEngine', 'en', NO_ENGINE_EN],
    [edited, 'ai.noEngine', 'zh', edited],
    [edited, undefined, 'en', edited],
    [NO_ENGINE, 'no.suchCode', 'en', NO_ENGINE_EN],
    ['一个新的文字', 'no.suchCode', 'en', '一个新的文字'],
    [null, 'ai.noEngine', 'en', ''],
  ];
  for (const [text, code, lang, want] of cases) assert.equal(localizeCodedText(text, code, lang), want, `${lang}: ${code} ${text}`);
});
