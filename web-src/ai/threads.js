/**
 * The project's chat threads: loading a thread's history, switching,
 * creating, renaming and deleting threads, and each thread's unsent draft.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { areaOf, byId, aiAction } from './area.js';
import {
  OPEN_THREADS_KEY, aiProjectKey, documentInAiProject, historyFields, rememberedThread, chatAnswerError, scOf,
  deleteQuestion, NEW_CHAT_TITLE,
} from './chat_model.js';
import { isRunning, historyJobTable } from './jobs_model.js';
import { callChatTool, rememberActiveAiThread } from './chat_calls.js';
import { renderAiThreadList, renderAiMessages, setAiDrawerOpen } from './render_pane.js';
import { renderAiQuoteChips } from './note_cards.js';

const t = translateUiText;

function saveDraft(ctx) {
  const { state } = ctx;
  if (!state.activeAiThreadId) return;
  const input = byId(ctx, 'aiChatInput');
  state.aiThreadDrafts.set(state.activeAiThreadId, { inputText: input ? input.value : '', quotes: state.aiChatQuotes.slice() });
}

function restoreDraft(ctx, threadId) {
  const { state } = ctx;
  const draft = state.aiThreadDrafts.get(threadId);
  const input = byId(ctx, 'aiChatInput');
  if (input) input.value = draft ? draft.inputText : '';
  state.aiChatQuotes = draft ? draft.quotes.slice() : [];
}

function closeOverlayDrawer(ctx) {
  if (byId(ctx, 'aiThreadDrawer')?.classList.contains('overlay') && ctx.state.aiDrawerOpen) setAiDrawerOpen(ctx, false, { persist: true });
}

/** Takes a history (or delete) answer's state into the pane. */
function takeHistory(ctx, taken) {
  const { state } = ctx;
  Object.assign(state, taken.fields);
  if (!state.aiNoProject) rememberActiveAiThread(ctx);
  if (taken.jobs && taken.jobs.table) state.aiJobsByThread = historyJobTable(state.aiJobsByThread, taken.jobs.table);
  else if (taken.jobs) state.aiJobsByThread = historyJobTable(state.aiJobsByThread, { ...state.aiJobsByThread, [taken.jobs.threadId]: taken.jobs.job });
  state.aiChatMessages = taken.messages;
  state.aiReplyNotes = taken.notes;
  state.editingAiMsgIdx = -1;
  renderAiThreadList(ctx);
  renderAiQuoteChips(ctx);
  renderAiMessages(ctx);
  if (Object.values(state.aiJobsByThread).some(isRunning)) aiAction(ctx, 'startPoller');
}

/**
 * Loads the history of a thread of the open project.
 * @param {object} ctx
 * @param {{threadId?: string, keepActive?: boolean, keepActiveThread?: boolean}} [options]
 */
export async function loadAiChatHistory(ctx, options = {}) {
  const { state } = ctx;
  const keep = !!(options.keepActive || options.keepActiveThread);
  const remembered = keep ? '' : rememberedThread(ctx.store.getJson(OPEN_THREADS_KEY), aiProjectKey(state));
  const requested = options.threadId || (keep ? state.activeAiThreadId : remembered);
  const area = areaOf(ctx);
  const seq = ++area.historySeq;
  let answer;
  try {
    answer = await callChatTool(ctx, 'get_ai_chat_history', requested ? { threadId: requested } : {});
  } catch (_) {
    return;
  }
  // A later load (another thread, another project) has the last word.
  if (seq !== area.historySeq) return;
  const taken = historyFields(answer);
  if (taken) takeHistory(ctx, taken);
}

/**
 * After a document has loaded: one from another project starts without a
 * thread (the back end picks that project's), one inside keeps the thread.
 * @param {object} ctx
 * @param {string} docPath
 */
export function followLoadedDocument(ctx, docPath) {
  const inside = documentInAiProject(docPath, ctx.state.aiProjectFolder);
  if (!inside) ctx.state.activeAiThreadId = '';
  return loadAiChatHistory(ctx, { keepActiveThread: inside });
}

/** Shows another thread of the project, keeping the current one's draft. */
export function openAiThread(ctx, threadId) {
  const { state } = ctx;
  if (!threadId) return;
  if (threadId === state.activeAiThreadId) {
    state.aiUnreadThreadIds.delete(threadId);
    renderAiThreadList(ctx);
    return;
  }
  saveDraft(ctx);
  state.activeAiThreadId = threadId;
  state.aiUnreadThreadIds.delete(threadId);
  state.editingAiMsgIdx = -1;
  rememberActiveAiThread(ctx);
  restoreDraft(ctx, threadId);
  renderAiQuoteChips(ctx);
  renderAiThreadList(ctx);
  return loadAiChatHistory(ctx, { threadId });
}

/** Starts a new thread of the project. */
export async function createAiThread(ctx) {
  const { state } = ctx;
  saveDraft(ctx);
  let answer;
  try {
    answer = await callChatTool(ctx, 'create_ai_chat_thread');
  } catch (_) {
    return;
  }
  const sc = scOf(answer);
  if (chatAnswerError(answer) || typeof sc.threadId !== 'string' || !sc.threadId) return;
  if (Array.isArray(sc.threads)) state.aiThreads = sc.threads;
  state.activeAiThreadId = sc.threadId;
  rememberActiveAiThread(ctx);
  state.aiChatMessages = [];
  state.aiReplyNotes = [];
  state.aiChatQuotes = [];
  state.editingAiMsgIdx = -1;
  const input = byId(ctx, 'aiChatInput');
  if (input) input.value = '';
  closeOverlayDrawer(ctx);
  renderAiThreadList(ctx);
  renderAiQuoteChips(ctx);
  renderAiMessages(ctx);
  ctx.features.call('renderCommentsPanel');
  input?.focus();
  showStatus(t('Started new AI conversation', '已开始新的 AI 对话'), 1400);
}

/** Asks for a new title and renames the thread. */
export async function renameAiThread(ctx, threadId, currentTitle) {
  const { state } = ctx;
  if (!threadId) return;
  const answerText = ctx.g.prompt(t('Rename AI conversation:', '重命名 AI 对话：'), currentTitle || NEW_CHAT_TITLE);
  if (answerText === null || answerText === undefined || !String(answerText).trim()) return;
  let answer;
  try {
    answer = await callChatTool(ctx, 'rename_ai_chat_thread', { threadId, title: String(answerText).trim() });
  } catch (_) {
    return;
  }
  if (chatAnswerError(answer)) return;
  const sc = scOf(answer);
  if (Array.isArray(sc.threads)) state.aiThreads = sc.threads;
  renderAiThreadList(ctx);
}

/**
 * Deletes a thread, asking first unless it is empty and idle.
 * @param {object} ctx
 * @param {string} threadId
 * @param {string} [title]
 * @param {{skipConfirm?: boolean}} [options]
 */
export async function deleteAiThread(ctx, threadId, title, { skipConfirm = false } = {}) {
  const { state } = ctx;
  if (!threadId) return;
  const thread = state.aiThreads.find((th) => th && th.id === threadId) || { title, messageCount: 1 };
  const question = deleteQuestion({ ...thread, title: thread.title || title }, isRunning(state.aiJobsByThread[threadId]));
  if (question && !skipConfirm && !ctx.g.confirm(t(...question))) return;
  const wasActive = threadId === state.activeAiThreadId;
  let answer;
  try {
    answer = await callChatTool(ctx, 'delete_ai_chat_thread', { threadId });
  } catch (_) {
    return;
  }
  if (chatAnswerError(answer)) return;
  const sc = scOf(answer);
  state.aiThreadDrafts.delete(threadId);
  state.aiUnreadThreadIds.delete(threadId);
  const { [threadId]: _gone, ...jobs } = state.aiJobsByThread;
  state.aiJobsByThread = jobs;
  if (Array.isArray(sc.threads)) state.aiThreads = sc.threads;
  if (wasActive && typeof sc.threadId === 'string' && sc.threadId) {
    state.activeAiThreadId = sc.threadId;
    restoreDraft(ctx, sc.threadId);
    state.aiChatMessages = Array.isArray(sc.messages) ? sc.messages : [];
    state.aiReplyNotes = Array.isArray(sc.replyNotes) ? sc.replyNotes : [];
    state.editingAiMsgIdx = -1;
  }
  rememberActiveAiThread(ctx);
  renderAiThreadList(ctx);
  renderAiQuoteChips(ctx);
  renderAiMessages(ctx);
}
