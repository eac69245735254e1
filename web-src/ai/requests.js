/**
 * Every AI request of the page goes through `sendAiRequest`; one poller,
 * `AiJobPoller`, follows all running jobs. Also the composer's Send, the
 * Stop button, the effort select and the quick review.
 */
import { showStatus, translateUiText, isChinese, catalogText, localizeCodedText } from '../common/index.js';
import { reloadPdf } from '../pdf/index.js';
import { renderFileTree } from '../shell/index.js';
import { areaOf, byId } from './area.js';
import { chatAnswerError, scOf, threadTitle, jobSeconds, localizedSummary } from './chat_model.js';
import {
  AUTO_OPEN_KEY, POLL_INTERVAL_MS, provisionalJob, isRunning, aiRequestCall, requestOutcome, pollTable, finishedJobs,
  progressKey, describeAiDone, aiFailureText, replyPreview, effortLabel, effortSibling, hasEffortSuffix, quickReviewText,
} from './jobs_model.js';
import { buildQuotePrefix, composeMessage, isPending } from './notes_model.js';
import { renderAiThreadList, renderAiMessages, activeJobRunning } from './render_pane.js';
import { showSidebarAiBox, hideSidebarAiBox, showAiFloatToast, hideAiFloatToast, zhOnly } from './notices.js';
import { rememberActiveAiThread } from './chat_calls.js';
import { loadAiChatHistory } from './threads.js';
import { renderAiQuoteChips, renderAiAttachBar } from './note_cards.js';
import { markAiReplyNotesSent } from './notes.js';
import { paneVisible, showPane, isAiMode } from './shell_link.js';

const t = translateUiText;

function dropJob(ctx, threadId) {
  if (!threadId || !(threadId in ctx.state.aiJobsByThread)) return;
  const { [threadId]: _gone, ...rest } = ctx.state.aiJobsByThread;
  ctx.state.aiJobsByThread = rest;
}

function redraw(ctx) {
  ctx.features.call('renderCommentsPanel');
  renderAiThreadList(ctx);
  renderAiMessages(ctx);
}

function localError(ctx, text) {
  ctx.state.aiChatMessages = [...ctx.state.aiChatMessages, { role: 'assistant', isError: true, text }];
}

/** Where a failure is reported: the sidebar box with the pane shown, else the floating notice. */
function reportFailure(ctx, sidebarTitle, toastTitle, text) {
  if (paneVisible(ctx, 'ai')) showSidebarAiBox(ctx, 'error', sidebarTitle, text);
  else showAiFloatToast(ctx, 'error', toastTitle, text);
}

function openSetup(ctx, banner) {
  ctx.features.call('openAiSettingsDialog', { banner });
}

/**
 * Hands a request to the back end's chat tools.
 * @param {object} ctx
 * @param {Array<{id: string}>} annotations sent by id
 * @param {string} text the message; may be empty when annotations are given
 * @returns {Promise<boolean>} true when the back end took the request
 */
export async function sendAiRequest(ctx, annotations, text) {
  const { state } = ctx;
  if (!isAiMode(ctx)) return false;
  if (!state.path && !(state.workspaceFolder && state.workspaceFolder.path)) {
    showStatus(t('Open a PDF or folder first to ask AI', '请先打开 PDF 或文件夹再向 AI 提问'), 2400);
    return false;
  }
  const message = String(text === undefined || text === null ? '' : text).trim();
  const list = Array.isArray(annotations) ? annotations : [];
  if (!list.length && !message) return false;
  if (activeJobRunning(ctx)) {
    showStatus(t('Current conversation is already working — open "+" for a new chat.', '当前对话正在处理中 — 点击“+”开始新对话。'), 2400);
    return false;
  }
  if (!paneVisible(ctx, 'ai') && ctx.store.get(AUTO_OPEN_KEY) === '1') showPane(ctx, 'ai');
  const sentFrom = state.activeAiThreadId;
  if (sentFrom) state.aiJobsByThread = { ...state.aiJobsByThread, [sentFrom]: provisionalJob(sentFrom, ctx.g.Date.now()) };
  ctx.features.call('renderCommentsPanel');
  if (!paneVisible(ctx, 'ai')) showAiFloatToast(ctx, 'running', zhOnly('Sending to AI...', '正在发送给 AI…'));
  renderAiThreadList(ctx);
  renderAiMessages(ctx);
  let answer;
  try {
    answer = await ctx.bridge.callServerTool(aiRequestCall(state, list, message));
  } catch (err) {
    dropJob(ctx, sentFrom);
    const failure = t(...aiFailureText(err));
    if (paneVisible(ctx, 'ai')) showSidebarAiBox(ctx, 'error', t('Failed to Start AI', '无法启动 AI'), failure);
    else showAiFloatToast(ctx, 'error', zhOnly('Failed to start AI', 'AI 未能启动'), failure);
    localError(ctx, failure);
    redraw(ctx);
    showStatus(failure, 3500);
    return false;
  }
  const o = requestOutcome(answer, sentFrom);
  if (o.threads) state.aiThreads = o.threads;
  if (o.threadId) state.activeAiThreadId = o.threadId;
  rememberActiveAiThread(ctx);
  if (o.kind === 'needsSetup') {
    dropJob(ctx, o.threadId);
    if (sentFrom !== o.threadId) dropJob(ctx, sentFrom);
    redraw(ctx);
    hideAiFloatToast(ctx);
    const banner = localizeCodedText(o.error, o.errorCode) || 'Choose how Standalone Vorlith connects to AI:';
    showSidebarAiBox(ctx, 'warn', t('AI Setup Required', '需要配置 AI'), banner);
    openSetup(ctx, banner);
    return false;
  }
  if (o.kind === 'busy') {
    if (o.job) state.aiJobsByThread = { ...state.aiJobsByThread, [o.threadId]: o.job };
    showStatus(t('Current conversation is already waiting for AI...', '当前对话正在等待 AI...'), 2200);
    showSidebarAiBox(ctx, 'running', t('AI Working...', 'AI 处理中...'), (o.job && o.job.stage) || 'AI Working...');
    redraw(ctx);
    startAiJobPoller(ctx);
    return false;
  }
  if (o.kind === 'failed') {
    dropJob(ctx, o.threadId);
    if (sentFrom !== o.threadId) dropJob(ctx, sentFrom);
    redraw(ctx);
    const error = o.error || t('Could not start AI job', '无法启动 AI 任务');
    reportFailure(ctx, t('Could Not Start AI', '无法启动 AI'), zhOnly('Could not start AI', 'AI 未能启动'), error);
    showStatus(error, 2800);
    return false;
  }
  if (sentFrom && sentFrom !== o.threadId) dropJob(ctx, sentFrom);
  state.aiJobsByThread = { ...state.aiJobsByThread, [o.threadId]: o.job || provisionalJob(o.threadId, ctx.g.Date.now()) };
  loadAiChatHistory(ctx, { threadId: o.threadId });
  showStatus(t('Sent to AI — waiting for response...', '已发送给 AI — 等待回复...'), 3500);
  const stage = (o.job && o.job.stage) || '';
  if (paneVisible(ctx, 'ai')) showSidebarAiBox(ctx, 'running', t('AI Processing (0s)', 'AI 处理中 (0s)'), stage || t('AI is reading context...', 'AI 正在读取上下文...'));
  else showAiFloatToast(ctx, 'running', zhOnly('AI working (0s)', 'AI 处理中 (0s)'), stage);
  redraw(ctx);
  startAiJobPoller(ctx);
  return true;
}

/**
 * The composer's Send: the typed text with the quotes and pending notes
 * before it, and the pending annotations when attached. What was typed
 * stays in the composer until the back end takes the request.
 */
export async function sendAiChatInput(ctx) {
  const { state } = ctx;
  if (!state.path && !(state.workspaceFolder && state.workspaceFolder.path)) return false;
  const input = byId(ctx, 'aiChatInput');
  const typed = input ? input.value.trim() : '';
  const attachAnnotations = !!byId(ctx, 'aiAttachPendingCheck')?.checked;
  const attachNotes = !!byId(ctx, 'aiAttachNotesCheck')?.checked;
  const annotations = attachAnnotations ? state.annotations.filter(isPending) : [];
  const quotes = state.aiChatQuotes.slice();
  const notes = attachNotes ? state.aiReplyNotes.filter(isPending) : [];
  if (!typed && !annotations.length && !quotes.length && !notes.length) {
    input?.focus();
    return false;
  }
  const message = composeMessage(buildQuotePrefix(quotes, notes), typed);
  if (input) input.readOnly = true;
  let accepted = false;
  try {
    accepted = await sendAiRequest(ctx, annotations, message);
  } finally {
    if (input) input.readOnly = false;
  }
  if (!accepted) return false;
  if (input && input.value.trim() === typed) input.value = '';
  const sentQuotes = new Set(quotes.map((q) => q.id));
  state.aiChatQuotes = state.aiChatQuotes.filter((q) => !sentQuotes.has(q.id));
  renderAiQuoteChips(ctx);
  if (notes.length) await markAiReplyNotesSent(ctx, notes.map((n) => n.id));
  return true;
}

function restoreSettingsEntry(ctx, running) {
  const b = byId(ctx, 'btnAiSettings');
  if (!b) return;
  b.classList.toggle('annotating', running);
  b.textContent = running ? '🤖 AI Running...' : catalogText('settings.openAiSettings');
}

/** Starts following the running jobs (nothing when already following). */
export function startAiJobPoller(ctx) {
  const area = areaOf(ctx);
  if (area.poller) return;
  restoreSettingsEntry(ctx, true);
  area.poller = ctx.g.setInterval(() => pollAiJobs(ctx), POLL_INTERVAL_MS);
}

function stopAiJobPoller(ctx) {
  const area = areaOf(ctx);
  if (area.poller) ctx.g.clearInterval(area.poller);
  area.poller = 0;
  area.pollerRun += 1;
  area.lastProgressKey = '';
  restoreSettingsEntry(ctx, false);
}

export const aiJobPollerRunning = (ctx) => !!areaOf(ctx).poller;

async function refreshAfterDone(ctx, job) {
  const { state, features } = ctx;
  if (state.path) {
    if (features.has('refreshAnnotations')) features.call('refreshAnnotations');
    else refreshAnnotationList(ctx);
  }
  const folder = state.workspaceFolder && state.workspaceFolder.path;
  if (folder) {
    ctx.bridge.callServerTool({ name: 'refresh_workspace_folder', arguments: { path: folder } }).then((answer) => {
      if (chatAnswerError(answer) || !state.workspaceFolder || state.workspaceFolder.path !== folder) return;
      const sc = scOf(answer);
      if (Array.isArray(sc.pdfs)) state.pdfs = sc.pdfs;
      state.workspaceFolder = { ...state.workspaceFolder, texFiles: Array.isArray(sc.workspaceTexFiles) ? sc.workspaceTexFiles : [] };
      renderFileTree(ctx);
    }).catch(() => {});
  }
  const changed = Array.isArray(job.changedFiles) ? job.changedFiles : [];
  if (changed.length && state.path) {
    features.call('refreshTexProject', { keepFile: true });
    if (state.editor.relPath) features.call('openTexFile', state.editor.relPath, { forceReload: true });
    reloadPdf(ctx);
  }
}

/** The open PDF's annotations again, when the PDF side offers no reload of its own. */
async function refreshAnnotationList(ctx) {
  const path = ctx.state.path;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'list_annotations', arguments: { path } });
    if (chatAnswerError(answer) || ctx.state.path !== path) return;
    const list = scOf(answer).annotations;
    if (!Array.isArray(list)) return;
    ctx.state.annotations = list;
    ctx.features.call('renderCommentsPanel');
    renderAiAttachBar(ctx);
  } catch (_) {
    // The list stays as it was.
  }
}

function finishedJob(ctx, id, job) {
  const { state } = ctx;
  const thread = state.aiThreads.find((th) => th && th.id === id);
  const title = thread ? threadTitle(thread) : 'AI Chat';
  const status = job.status;
  if (id === state.activeAiThreadId) {
    loadAiChatHistory(ctx, { threadId: id });
    if (status === 'done') {
      if (paneVisible(ctx, 'ai')) {
        hideSidebarAiBox(ctx);
        hideAiFloatToast(ctx);
      } else {
        showAiFloatToast(ctx, 'done', describeAiDone(job, isChinese()), replyPreview(job));
      }
      showStatus(localizedSummary(job.summaryShort, isChinese() ? 'zh' : 'en') || t('AI completed ✓', 'AI 已完成 ✓'), 3800);
    } else if (status === 'needs_setup') {
      hideAiFloatToast(ctx);
      const banner = localizeCodedText(job.error, job.errorCode) || 'Please configure Antigravity CLI or an API key first.';
      showSidebarAiBox(ctx, 'warn', t('AI Setup Required', '需要配置 AI'), banner);
      openSetup(ctx, banner);
    } else if (status === 'error') {
      reportFailure(ctx, t('AI Request Failed', 'AI 请求失败'), zhOnly('AI request failed', 'AI 请求失败'), job.error || 'AI edit failed.');
      showStatus(t('AI failed — see AI Chat', 'AI 失败 — 请查看 AI 对话'), 2800);
    }
  } else {
    state.aiUnreadThreadIds.add(id);
    if (status === 'done') showStatus(t(`AI replied in "${title}" ✓`, `AI 已在“${title}”中回复 ✓`), 3200);
    else if (status === 'error') showStatus(t(`AI failed in "${title}"`, `AI 在“${title}”中失败`), 2800);
  }
  if (status === 'done') refreshAfterDone(ctx, job);
}

function pollFailed(ctx, err) {
  stopAiJobPoller(ctx);
  ctx.state.aiJobsByThread = {};
  renderAiThreadList(ctx);
  ctx.features.call('renderCommentsPanel');
  const text = t(...aiFailureText(err));
  reportFailure(ctx, t('AI Connection Error', 'AI 连接出错'), zhOnly('AI connection error', 'AI 连接出错'), text);
  localError(ctx, text);
  renderAiMessages(ctx);
  showStatus(text, 3500);
}

/** One tick of the poller; ticks overlap, each compares when its answer comes. */
export async function pollAiJobs(ctx) {
  const { state } = ctx;
  const area = areaOf(ctx);
  const run = area.pollerRun;
  const active = state.activeAiThreadId;
  let answer;
  try {
    answer = await ctx.bridge.callServerTool({ name: 'get_standalone_ai_job', arguments: active ? { threadId: active } : {} });
  } catch (err) {
    if (area.pollerRun === run) pollFailed(ctx, err);
    return;
  }
  // The poller stopped (a failed tick, or nothing left to follow) while this
  // answer was on its way: it would bring back jobs that nobody follows.
  if (area.pollerRun !== run) return;
  if (answer && answer.isError === true) {
    pollFailed(ctx, chatAnswerError(answer));
    return;
  }
  const sc = answer && answer.structuredContent;
  if (!sc || typeof sc !== 'object') return;
  const { table, running } = pollTable(sc);
  // A request still on its way has only its provisional job here.
  for (const [id, job] of Object.entries(state.aiJobsByThread)) {
    if (!(id in table) && job && job.id === null && isRunning(job)) table[id] = job;
  }
  const finished = finishedJobs(state.aiJobsByThread, table);
  state.aiJobsByThread = table;
  if (finished.length) {
    ctx.features.call('loadAiQuota', { refresh: true });
    ctx.features.call('loadAiUsageStats');
  }
  for (const [id, job] of finished) finishedJob(ctx, id, job);
  const shown = state.activeAiThreadId ? state.aiJobsByThread[state.activeAiThreadId] : null;
  if (isRunning(shown)) {
    const seconds = jobSeconds(shown, ctx.g.Date.now());
    const stage = shown.stage || t('AI working...', 'AI 处理中...');
    const sendAll = byId(ctx, 'btnSidebarSendAll');
    if (sendAll) {
      sendAll.disabled = true;
      sendAll.textContent = t(`⏳ AI Working (${seconds}s)...`, `⏳ AI 处理中 (${seconds}s)...`);
    }
    if (!paneVisible(ctx, 'ai')) {
      showAiFloatToast(ctx, 'running', zhOnly(`AI working (${seconds}s)`, `AI 处理中 (${seconds}s)`), stage);
      showStatus(`${stage} (${seconds}s)`, 2000);
    }
    const key = progressKey(state.activeAiThreadId, seconds, shown.stage, shown.streamText);
    if (key !== area.lastProgressKey) {
      area.lastProgressKey = key;
      renderAiMessages(ctx);
    }
  }
  renderAiThreadList(ctx);
  const stillRunning = running.length > 0 || Object.values(state.aiJobsByThread).some(isRunning);
  if (!stillRunning) {
    stopAiJobPoller(ctx);
    ctx.features.call('renderCommentsPanel');
    renderAiMessages(ctx);
  }
}

/** The Stop button: asks the back end to stop the shown thread's job. */
export function stopAiJob(ctx) {
  if (!activeJobRunning(ctx)) return;
  const stop = byId(ctx, 'btnStopAiChat');
  if (stop) {
    stop.disabled = true;
    stop.textContent = t('Stopping...', '正在停止...');
  }
  showStatus(t('Stopping AI...', '正在停止 AI...'), 2500);
  const id = ctx.state.activeAiThreadId;
  ctx.bridge.callServerTool({ name: 'cancel_standalone_ai', arguments: id ? { threadId: id } : {} }).catch(() => {});
}

/** The composer's effort select: saves the effort, and an agy model of the same family when one exists. */
export async function changeAiEffort(ctx, value) {
  const { state, features } = ctx;
  const dialogSelect = byId(ctx, 'aiAgyEffortSelect');
  if (dialogSelect) dialogSelect.value = value;
  const settings = { agyEffort: value };
  const current = state.agyModel || byId(ctx, 'aiAgyModelSelect')?.value || '';
  let chosen = '';
  try {
    if (hasEffortSuffix(current)) {
      if (!state.agyModelsCache.length) {
        const answer = await ctx.bridge.callServerTool({ name: 'list_agy_models', arguments: { refresh: false } });
        const models = scOf(answer).models;
        if (!chatAnswerError(answer) && Array.isArray(models)) state.agyModelsCache = models;
      }
      chosen = effortSibling(current, value, state.agyModelsCache.length ? state.agyModelsCache : features.call('builtinAgyModels') || []);
      if (chosen) {
        settings.agyModel = chosen;
        state.agyModel = chosen;
        // Redrawn around the new model; without it the select falls back to "Auto".
        features.call('renderAgyModelSelect', [], chosen);
      }
    }
    const saved = await ctx.bridge.callServerTool({ name: 'save_ai_settings', arguments: settings });
    if (chatAnswerError(saved)) return;
    showStatus(`AI Speed: ${effortLabel(value)}` + (chosen ? ` (${chosen})` : ''), 1800);
  } catch (_) {
    // The select keeps the choice; nothing is saved.
  }
}

/** The quick review of the suggest mode. */
export function sendQuickReview(ctx) {
  const { state } = ctx;
  if (!state.path) return;
  const annotations = byId(ctx, 'aiAttachPendingCheck')?.checked ? state.annotations.filter(isPending) : [];
  sendAiRequest(ctx, annotations, quickReviewText(state.editor.relPath || ''));
}
