import { test } from 'node:test';
import assert from 'node:assert/strict';
import { localizeBackendText } from './backend_texts.js';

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
