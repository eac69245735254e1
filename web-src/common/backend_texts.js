/**
 * The back end words some refusals and progress lines in Chinese only.
 * The page shows the ones it knows in the interface language; any other
 * text is shown as it came.
 */
import { pairTextIn, currentLanguage } from './i18n.js';

/**
 * The known back-end texts: [code, Chinese as the back end first sent it,
 * English]. The code (src/common/backend_texts.h) arrives beside the text
 * ("errorCode" beside "error", "stageCode" beside "stage") and is what the
 * translation goes by; the Chinese text is matched only for an answer that
 * carries no code.
 */
const BACKEND_TEXTS = [
  ['ai.noEngine',
    '尚未配置可用的 AI 引擎。可登录任意 CLI（Antigravity / Claude / Codex / Gemini / Custom CLI）或填入 API Key。',
    'No AI engine is set up yet. Sign in to any CLI (Antigravity / Claude / Codex / Gemini / Custom CLI) or enter an API key.'],
  ['ai.agyMissing',
    'Antigravity CLI (agy) 未安装。请点击“安装 / 登录 agy”或切换其他 CLI / API。',
    'Antigravity CLI (agy) is not installed. Click "Install Antigravity CLI" or switch to another CLI / API.'],
  ['ai.claudeCliMissing',
    '未找到 Claude Code CLI (claude)。请点击设置中的“安装 / 登录 Claude CLI”或填写 claude 可执行文件路径。',
    'Claude Code CLI (claude) was not found. Click "Launch Claude Code CLI Install / Sign-In" in the settings or enter the path of the claude executable.'],
  ['ai.codexCliMissing',
    '未找到 OpenAI Codex CLI (codex)。请点击设置中的“安装 / 登录 Codex CLI”或填写 codex 可执行文件路径。',
    'OpenAI Codex CLI (codex) was not found. Click "Launch OpenAI Codex CLI Install / Sign-In" in the settings or enter the path of the codex executable.'],
  ['ai.geminiCliMissing',
    '未找到 Google Gemini CLI (gemini)。请点击设置中的“安装 / 登录 Gemini CLI”或填写 gemini 可执行文件路径。',
    'Google Gemini CLI (gemini) was not found. Click "Launch Google Gemini CLI Install / Sign-In" in the settings or enter the path of the gemini executable.'],
  ['ai.customCliTemplateMissing',
    '请在 AI Settings 中填写 Custom CLI 命令模板（如 `aider --yes --message-file {prompt_file}`）。',
    'Enter a Custom CLI command template in AI Settings (e.g. `aider --yes --message-file {prompt_file}`).'],
  ['styleAssist.busy',
    'AI 正在处理当前风格草稿，请稍候或先点击停止。',
    'AI is still working on the current style draft. Wait for it or click Stop first.'],
  ['styleAssist.emptyDraft',
    '请先在下方编辑框写下你的写作风格想法或初步准则（哪怕只有几句话），再让 AI 提问澄清或润色。',
    'First write your style ideas or draft rules in the editor below (even a few sentences), then let AI ask questions or polish them.'],
  ['styleAssist.stopped',
    '已手动停止 AI 风格协助。',
    'AI style assist was stopped.'],
  ['styleAssist.emptyReply',
    'AI 返回了空内容，请重试。',
    'AI returned an empty answer. Please try again.'],
  ['styleAssist.clarifying',
    'AI 正在审阅草稿并梳理需要澄清的细节...',
    'AI is reading your draft and gathering the details to clarify...'],
  ['styleAssist.polishing',
    'AI 正在结合你的想法润色写作风格规范...',
    'AI is polishing your writing style guide from your ideas...'],
  ['styles.noProject',
    '请先打开一个 LaTeX 项目或 PDF，才能在中间代码栏打开编辑。',
    'Open a LaTeX project or a PDF first to edit this in the Code pane.'],
  ['styles.emptyMarkdown',
    '写作风格 Markdown 内容不能为空。',
    'The writing style Markdown cannot be empty.'],
];

const ENGLISH_BY_CODE = new Map(BACKEND_TEXTS.map(([code, , english]) => [code, english]));
const ENGLISH_BY_TEXT = new Map(BACKEND_TEXTS.map(([, chinese, english]) => [chinese, english]));

/** The codes the page has a translation for. */
export const translatedBackendCodes = () => [...ENGLISH_BY_CODE.keys()];

/**
 * A back-end text in `lang` (default: the interface language): a text of a
 * known code, else a known Chinese text, in its English form (or the
 * other-language table's); any other text unchanged.
 * @param {unknown} text
 * @param {unknown} code the code sent beside the text, if any
 * @param {string} [lang]
 */
export function localizeCodedText(text, code, lang = currentLanguage()) {
  if (typeof text !== 'string') return '';
  const english = (typeof code === 'string' && ENGLISH_BY_CODE.get(code)) || ENGLISH_BY_TEXT.get(text.trim());
  return english ? pairTextIn(lang, english, text) : text;
}

/**
 * `localizeCodedText` for a text that came without a code.
 * @param {unknown} text
 * @param {string} [lang]
 */
export function localizeBackendText(text, lang = currentLanguage()) {
  return localizeCodedText(text, undefined, lang);
}
