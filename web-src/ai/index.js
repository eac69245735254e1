// The AI area's offered functions. Other areas reach them through the
// feature registry (see install.js) or through these exports; KaTeX stays
// inside this area.
export { installAiArea } from './install.js';
export { renderMath } from './katex.js';
export { renderAiMarkdown, renderAiMath, renderAiInline } from './markdown.js';
export { wireAiMarkdown } from './reply_links.js';
export { sendAiRequest } from './requests.js';
export { loadAiChatHistory } from './threads.js';
export { aiChatScopeArgs } from './chat_model.js';
