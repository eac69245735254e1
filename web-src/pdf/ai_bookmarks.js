/**
 * Letting the AI propose a bookmark outline from the page texts: one chat
 * request through the AI chat tools, its job followed until it ends, the
 * reply's array merged into the stored bookmarks and written into the PDF.
 */
import { showStatus, translateUiText, structuredOf, toolErrorText } from '../common/index.js';
import { isDesktop } from './area.js';
import { aiSnippets, aiBookmarkRequest, parseAiBookmarkReply, mergeAiBookmarks, lastAssistantText, AI_SNIPPET_PAGES } from './bookmarks.js';
import { getPdfPageText } from './find_view.js';
import { loadPdfBookmarks, storePdfBookmarks, renderOutlinePanel, syncOpenPdf } from './outline_panel.js';

const POLL_MS = 750;
const WAIT_MS = 90000;

/** The project arguments of the chat tools. */
function scopeArgs(ctx) {
  const given = ctx.features.call('aiChatScopeArgs');
  if (given && typeof given === 'object') return given;
  const { state } = ctx;
  return { path: state.path || '', workspaceRoot: state.workspaceFolder && state.workspaceFolder.path ? state.workspaceFolder.path : '' };
}

/**
 * A chat tool that this build does not have answers "Unknown or disallowed
 * tool"; for the user that means the AI is not set up.
 */
function isMissingTool(answer) {
  return /^Unknown or disallowed tool/.test(toolErrorText(answer));
}

const sleep = (ctx, ms) => new Promise((r) => ctx.g.setTimeout(r, ms));

async function waitForJob(ctx, threadId) {
  const until = Date.now() + WAIT_MS;
  while (Date.now() < until) {
    await sleep(ctx, POLL_MS);
    try {
      const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'get_standalone_ai_job', arguments: { threadId } }));
      const job = sc.jobsByThread && sc.jobsByThread[threadId] ? sc.jobsByThread[threadId] : sc;
      if (job && job.status && job.status !== 'running') return job;
    } catch (_) {
      // A failed poll; the next one may answer.
    }
  }
  return null;
}

/**
 * The pill always turns from "Generating..." to the failure: the settings
 * dialog opens only in the AI modes, and the outline offers this road in
 * every mode.
 */
function notSetUp(ctx, error) {
  showStatus(translateUiText('Could not start AI: AI is not set up yet', '无法启动 AI：尚未配置 AI'), 3000);
  const message = error || translateUiText('Configure AI first:', '请先配置 AI：');
  if (ctx.features.has('openAiSettingsDialog')) ctx.features.call('openAiSettingsDialog', { banner: message });
}

/** The whole run; every failure ends in a status message. */
export async function generatePdfBookmarksWithAi(ctx) {
  const { state, bridge } = ctx;
  if (!isDesktop(ctx) || !state.pdfDoc || !state.path) return;
  const path = state.path;
  const name = state.name || 'document.pdf';
  const n = Math.max(1, state.numPages || 1);
  showStatus(translateUiText('Extracting PDF page headings...', '正在提取 PDF 页面结构…'), 4000);
  const texts = [];
  for (let page = 1; page <= Math.min(n, AI_SNIPPET_PAGES); page++) {
    try {
      texts.push(await getPdfPageText(ctx, page));
    } catch (_) {
      texts.push(null);
    }
    if (state.path !== path) return;
  }
  const snippets = aiSnippets(texts);
  if (!snippets.length) {
    showStatus(translateUiText('No selectable text found in this PDF.', '未能从 PDF 提取到文本（可能是纯扫描版 PDF）'), 3000);
    return;
  }
  const message = aiBookmarkRequest(name, n, snippets);
  const scope = scopeArgs(ctx);
  let threadId = '';
  try {
    const created = await bridge.callServerTool({
      name: 'create_ai_chat_thread', arguments: { ...scope, title: translateUiText('AI Bookmarks', 'AI 书签生成') },
    });
    if (!toolErrorText(created)) {
      const sc = structuredOf(created);
      threadId = typeof sc.threadId === 'string' ? sc.threadId : sc.thread && typeof sc.thread.id === 'string' ? sc.thread.id : '';
    }
  } catch (_) {
    threadId = '';
  }
  showStatus(translateUiText('Generating bookmarks with AI...', '正在让 AI 生成书签…'), 6000);
  let answer;
  try {
    const args = { ...scope, ids: [], message, reviewMode: 'suggest' };
    if (threadId) args.threadId = threadId;
    answer = await bridge.callServerTool({ name: 'send_ai_chat', arguments: args });
  } catch (err) {
    const why = err && err.message ? ': ' + err.message : '';
    showStatus(translateUiText('AI call failed', 'AI 调用失败') + why, 3000);
    return;
  }
  const sent = structuredOf(answer);
  if (sent.needsSetup || isMissingTool(answer)) {
    notSetUp(ctx, typeof sent.error === 'string' ? sent.error : '');
    return;
  }
  if (typeof sent.threadId === 'string' && sent.threadId) threadId = sent.threadId;
  if (sent.started !== true && sent.busy !== true) {
    showStatus(toolErrorText(answer) || translateUiText('Could not start AI', 'AI 启动失败'), 3000);
    return;
  }
  const job = await waitForJob(ctx, threadId);
  if (job && job.status === 'error') {
    showStatus(job.error || translateUiText('AI bookmark generation failed', 'AI 生成失败'), 3000);
    return;
  }
  try {
    const history = structuredOf(await bridge.callServerTool({ name: 'get_ai_chat_history', arguments: { ...scope, threadId } }));
    const parsed = parseAiBookmarkReply(lastAssistantText(history.messages));
    if (parsed.kind === 'none') {
      showStatus(translateUiText('Could not parse AI bookmark JSON', 'AI 返回格式无法解析为书签'), 3000);
      return;
    }
    if (parsed.kind === 'error') {
      showStatus(translateUiText('Bookmark parse failed: ', '书签解析失败：') + parsed.message, 3000);
      return;
    }
    if (parsed.kind === 'empty') {
      showStatus(translateUiText('No valid bookmarks generated', 'AI 未生成有效书签'), 2600);
      return;
    }
    const merged = mergeAiBookmarks(loadPdfBookmarks(ctx, path), parsed.items, n, Date.now());
    if (!merged.added) {
      showStatus(translateUiText('No new bookmarks added', '未新增书签'), 2200);
      return;
    }
    storePdfBookmarks(ctx, path, merged.list);
    if (state.path === path) {
      await renderOutlinePanel(ctx);
      syncOpenPdf(ctx);
    }
    showStatus(translateUiText(`AI added ${merged.added} bookmarks & saved to PDF`, `AI 已生成 ${merged.added} 条书签并写入 PDF`), 2800);
  } catch (err) {
    const why = err && err.message ? ': ' + err.message : '';
    showStatus(translateUiText('Bookmark parse failed', '书签解析失败') + why, 3000);
  }
}
