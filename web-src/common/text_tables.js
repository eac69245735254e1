/**
 * The tables that relabel fixed elements when the interface language
 * changes: elements by id (text, tooltip, placeholder), select options by
 * value, and texts that have no id of their own by selector. Each pair is
 * [English, Chinese]. A feature that adds elements adds their rows with
 * addElementTexts when it loads.
 */

/** @type {Map<string, {text?: string[], title?: string[], placeholder?: string[]}>} */
const elementTexts = new Map();

/**
 * @param {Object<string, {text?: string[], title?: string[], placeholder?: string[]}>} rows
 */
export function addElementTexts(rows) {
  for (const [id, pairs] of Object.entries(rows)) elementTexts.set(id, { ...elementTexts.get(id), ...pairs });
}

/** @returns {Array<[string, {text?: string[], title?: string[], placeholder?: string[]}]>} */
export function elementTextRows() {
  return [...elementTexts.entries()];
}

// The page shell's own elements.
addElementTexts({
  topbarPullTab: { title: ['Hover here to reveal main top bar', '鼠标移到这里唤出主顶栏'] },
  btnPaneAi: { text: ['AI', 'AI 对话'], title: ['Click to toggle AI Chat · Drag left/right to reorder', '点击显示/隐藏 AI 对话 · 左右拖动调整顺序'] },
  btnPaneCode: { text: ['Code', '代码'], title: ['Click to toggle LaTeX Code · Drag left/right to reorder', '点击显示/隐藏 LaTeX 代码 · 左右拖动调整顺序'] },
  btnPanePdf: { text: ['PDF', 'PDF'], title: ['Click to toggle PDF · Drag left/right to reorder', '点击显示/隐藏 PDF · 左右拖动调整顺序'] },
  btnAppSettings: { text: ['Settings', '设置'], title: ['Settings', '设置'] },
  btnZenMode: { text: ['Zen', '禅模式'] },
  btnWinMin: { title: ['Minimize', '最小化'] },
  btnWinClose: { title: ['Close', '关闭'] },
  tabOutline: { text: ['PDF Bookmarks', 'PDF 书签'] },
  tabFiles: { text: ['Files', '文件'] },
  tabComments: { text: ['Comments', '批注'] },
  btnCollapseSidebar: { title: ['Collapse sidebar', '收起侧边栏'] },
  btnHidePaneAi: { title: ['Hide AI Chat pane', '隐藏 AI 对话栏'] },
  btnHidePaneCode: { title: ['Hide Code pane', '隐藏代码栏'] },
  btnHidePanePdf: { title: ['Hide PDF pane', '隐藏 PDF 栏'] },
});

/** Select id to option value to [English, Chinese]; other options keep their text. */
export const SELECT_TEXTS = Object.freeze({
  workspaceModeSelect: {
    read: ['PDF Read', '纯 PDF 阅读'], latex: ['LaTeX Edit', 'LaTeX 编辑'],
    ai_auto: ['Annotate → AI Edit', '批注 → AI 自动修改'], ai_suggest: ['AI Suggest → Human Edit', 'AI 建议 → 人工编辑'],
  },
  aiEffortSelect: { low: ['Fast', '快速'], medium: ['Balanced', '均衡'], high: ['Deep', '深度'], xhigh: ['XHigh', '极限'] },
  appThemeSelect: { auto: ['Auto (Follow System / Host)', '自动（跟随系统）'], light: ['Light', '浅色'], dark: ['Dark', '深色'] },
  editorFontSelect: {
    'default-mono': ['Consolas / Cascadia + Microsoft YaHei', 'Consolas / Cascadia + 微软雅黑'],
    'modern-code': ['JetBrains / Fira Code + Microsoft YaHei', 'JetBrains / Fira Code + 微软雅黑'],
    courier: ['Courier New + NSimSun', 'Courier New + 新宋体'],
    sans: ['Sans-Serif (Segoe UI + Microsoft YaHei)', '无衬线 (Segoe UI + 微软雅黑)'],
    serif: ['Academic Serif (Times + SimSun)', '学术衬线 (Times + 宋体)'],
    custom: ['Custom System Font...', '自定义系统字体...'],
  },
  editorLineHeightSelect: { 1.4: ['Compact (1.40)', '紧凑 (1.40)'], 1.58: ['Normal (1.58)', '标准 (1.58)'], 1.8: ['Relaxed (1.80)', '宽松 (1.80)'] },
  texEngineSelect: {
    auto: ['Auto (latexmk / pdflatex / xelatex)', '自动探测 (latexmk / pdflatex / xelatex)'],
    wasm: ['Browser (WebAssembly)', '浏览器内置编译 (WebAssembly)'],
  },
  shareModeSelect: {
    readonly: ['Read & Comment Only', '仅阅读与批注'], propose: ['Propose Edits (Needs Approval)', '提交修改建议（需房主审批）'],
    edit: ['Direct Edit & Compile', '直接编辑并编译'],
  },
  aiProviderSelect: {
    auto: ['Auto (Detected Subscription CLI, else API Key)', '自动（优先本机订阅 CLI，否则 API Key）'],
    agy: ['Antigravity CLI (agy — Antigravity Subscription)', 'Antigravity CLI（agy — 反重力订阅）'],
    claude_cli: ['Claude Code CLI (claude — Claude Pro / Max)', 'Claude Code CLI（claude — Claude 订阅）'],
    codex_cli: ['OpenAI Codex CLI (codex — ChatGPT Plus / Pro)', 'OpenAI Codex CLI（codex — ChatGPT 订阅）'],
    gemini_cli: ['Google Gemini CLI (gemini — Google Account)', 'Google Gemini CLI（gemini — Google 账号）'],
    custom_cli: ['Custom CLI Template (Connect Any Agent CLI)', '自定义 CLI 模板（接入任意智能体 CLI）'],
    gemini: ['Google Gemini API Key', 'Google Gemini API Key'],
    openai: ['OpenAI / DeepSeek / Ollama Compatible API', 'OpenAI / DeepSeek / Ollama 兼容 API'],
    anthropic: ['Anthropic Claude API Key', 'Anthropic Claude API Key'],
  },
  aiAgyEffortSelect: {
    low: ['Fast (low effort — quick answers)', '快速（low — 快速响应）'], medium: ['Balanced (medium effort)', '均衡（medium — 日常推荐）'],
    high: ['Deep (high effort — complex proofs)', '深度（high — 复杂证明）'], xhigh: ['Max / XHigh (xhigh effort — hardest math)', '极限（xhigh — 疑难数学推导）'],
  },
  aiAgyVendorSelect: {
    '': ['Default (Gemini Auto)', '默认（Gemini 自动）'], google: ['Google (Gemini Pool)', 'Google（Gemini 模型池）'],
    anthropic: ['Bundled Claude (Opus/Sonnet)', '附赠 Claude（Opus/Sonnet）'],
  },
  aiAgyAgentModeSelect: {
    auto: ['Full Agent (--mode auto — create projects & run commands)', '完整智能体（--mode auto — 可建项目、跑命令）'],
    'accept-edits': ['Edit Files Only (--mode accept-edits — no commands)', '仅改文件（--mode accept-edits — 不执行命令）'],
  },
  aiApplyModeSelect: {
    direct: ['Auto-Apply & Recompile (saves backup snapshot)', '自动应用并编译（自动保留备份快照）'],
    propose: ['Submit as Diff Proposal (review before applying)', '提交为差异建议（审阅后再应用）'],
  },
});

/** [selector, English, Chinese] for texts without an id. */
export const SELECTOR_TEXTS = Object.freeze([
  ['#diskChangeBanner > span', 'This file was modified on disk (e.g. by AI agent or collaborator).', '该文件已在磁盘上被修改（例如被 AI 或协作者更新）。'],
  ['#proposalsModal .modal-head > span', 'Collaborator Edit Proposals', '协作者修改建议'],
  ['#proposeModal .modal-head > span', 'Propose LaTeX Edit', '提交 LaTeX 修改建议'],
  ['#newTexModal .modal-head > span', 'New LaTeX Project File', '新建 LaTeX 项目文件'],
  ['#newTexForm button[type="submit"]', 'Create File', '创建文件'],
  ['#aiSettingsModal .modal-head > span', 'Standalone AI Auto-Edit Settings', 'AI 引擎、模型与智能体设置'],
  ['#collabModal .modal-head > span', '☁ Equal-Permission E2EE Collaboration', '☁ 对等权限端到端加密协作'],
  ['label[for="aiProviderSelect"]', 'AI Engine', 'AI 引擎'],
  ['label[for="aiAgyEffortSelect"]', 'Speed / Effort', '推理深度'],
  ['label[for="aiAgyVendorSelect"]', 'CLI Model', 'CLI 模型'],
  ['label[for="aiAgyAgentModeSelect"]', 'Agent Mode', '智能体模式'],
  ['label[for="aiApplyModeSelect"]', 'Edit Mode', '写入模式'],
  ['#aiSmartContextCheck + span', 'Smart SyncTeX Context (saves ~75% API tokens)', '智能 SyncTeX 上下文裁剪（约省 75% Token）'],
  ['label[for="collabServerUrlInput"]', 'Server URL', '服务器地址'],
  ['label[for="collabNameInput"]', 'Display Name', '显示名称'],
  ['label[for="collabColorInput"]', 'Cursor Color', '光标颜色'],
  ['label[for="collabWasmBaseInput"]', 'WASM Assets', 'WASM 资源'],
  ['[data-ai-tab="engine"]', 'Engine & Model', '引擎与模型'],
  ['[data-ai-tab="quota"]', 'Quota & Usage', '额度与用量'],
  ['#projectsHomeView .proj-home-head h2', 'Your projects', '你的项目'],
  ['[data-proj-filter="all"]', 'All projects', '全部项目'],
  ['[data-proj-filter="folder"]', 'Folders', '文件夹'],
  ['[data-proj-filter="file"]', 'Files', '文件'],
  ['[data-proj-filter="archived"]', 'Archive', '已归档'],
  ['#projectsHomeView .proj-table th:nth-child(1)', 'Title', '名称'],
  ['#projectsHomeView .proj-table th:nth-child(2)', 'Type', '类型'],
  ['#projectsHomeView .proj-table th:nth-child(3)', 'Last opened', '最近打开'],
  ['#feedbackModal .modal-head > span', 'Send Feedback / Report Issue', '问题反馈与建议'],
  ['#btnCancelFeedback', 'Cancel', '取消'],
  ['#btnSubmitFeedback', 'Send Feedback', '提交反馈'],
]);
