/**
 * Sending AI requests and following their jobs, as pure functions: the
 * request's arguments, what its answer means, the poller's job table and
 * which jobs finished, and the texts made from a job.
 */
import { chatAnswerError, scOf, changedFilePath, localizedSummary } from './chat_model.js';

export const POLL_INTERVAL_MS = 250;
export const AUTO_OPEN_KEY = 'ks_ai_auto_open_pane_v1';
export const PROVISIONAL_STAGE = 'Sending request to AI...';

const list = (v) => (Array.isArray(v) ? v : []);
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** The job the page shows before the back end has answered. */
export function provisionalJob(threadId, nowMs) {
  return { id: null, threadId, status: 'running', stage: PROVISIONAL_STAGE, streamText: '', startedAt: nowMs / 1000 };
}

export const isRunning = (job) => !!job && job.status === 'running';

/**
 * The arguments of send_ai_chat (with a text) or run_standalone_ai.
 * @param {object} state
 * @param {Array<{id: string}>} annotations
 * @param {string} message the trimmed text
 */
export function aiRequestCall(state, annotations, message) {
  const args = {
    path: typeof state.path === 'string' ? state.path : '',
    workspaceRoot: state.workspaceFolder && typeof state.workspaceFolder.path === 'string' ? state.workspaceFolder.path : '',
    ids: list(annotations).map((a) => a && a.id).filter((id) => id !== undefined && id !== null),
    message: message || '',
    reviewMode: state.workspaceMode === 'ai_suggest' ? 'suggest' : 'auto',
  };
  if (state.activeAiThreadId) args.threadId = state.activeAiThreadId;
  return { name: message ? 'send_ai_chat' : 'run_standalone_ai', arguments: args };
}

/**
 * What the answer of a request means.
 * @param {*} answer
 * @param {string} activeId the active thread when the request left
 * @returns {{kind: 'needsSetup'|'busy'|'failed'|'started', threadId: string, threads: (Array|null), job: (object|null), error: string}}
 */
export function requestOutcome(answer, activeId) {
  const sc = scOf(answer);
  const threadId = typeof sc.threadId === 'string' && sc.threadId ? sc.threadId : activeId;
  const base = { threadId, threads: Array.isArray(sc.threads) ? sc.threads : null, job: isObject(sc.job) ? sc.job : null };
  const error = typeof sc.error === 'string' ? sc.error : '';
  if (sc.needsSetup === true) return { ...base, kind: 'needsSetup', error };
  if (sc.busy === true && !(answer && answer.isError === true)) return { ...base, kind: 'busy', error };
  const failure = chatAnswerError(answer);
  if (failure || sc.started !== true) return { ...base, kind: 'failed', error: failure || error };
  return { ...base, kind: 'started', error: '' };
}

/**
 * The job table and the running thread ids of a poll's answer.
 * @param {object} sc the structured content of get_standalone_ai_job
 */
export function pollTable(sc) {
  let table = {};
  if (isObject(sc.jobsByThread)) table = sc.jobsByThread;
  else if (typeof sc.threadId === 'string' && sc.threadId) table = { [sc.threadId]: sc };
  const running = Array.isArray(sc.runningThreadIds)
    ? sc.runningThreadIds.filter((id) => typeof id === 'string')
    : Object.keys(table).filter((id) => isRunning(table[id]));
  return { table, running };
}

/**
 * The jobs that were running before and are not now, in table order.
 * @returns {Array<[string, object]>}
 */
export function finishedJobs(before, after) {
  const out = [];
  for (const [id, job] of Object.entries(after || {})) {
    const was = before && isObject(before[id]) ? before[id].status : 'idle';
    if (was === 'running' && job && job.status !== 'running') out.push([id, job]);
  }
  return out;
}

/**
 * The job table a history answer leaves: a job that ended since the last
 * tick stays running here, so that the poller's next tick sees it end and
 * reports it (the done notice, reloading annotations and changed files).
 * @param {object} before the table held now
 * @param {object} after the jobs of the history answer
 * @returns {object}
 */
export function historyJobTable(before, after) {
  const out = { ...(after || {}) };
  for (const [id] of finishedJobs(before, out)) out[id] = before[id];
  return out;
}

/** The key of what the running entry shows; a redraw is due when it changes. */
export function progressKey(threadId, seconds, stage, streamText) {
  return `${threadId}|${seconds}|${stage || ''}|${String(streamText || '').length}`;
}

/**
 * The title of a finished job: the files it edited, else its summary.
 * @param {object} job
 * @param {boolean} zh Chinese (only the interface language "zh" gets it)
 */
export function describeAiDone(job, zh) {
  const files = list(job && job.changedFiles).map(changedFilePath).filter(Boolean).map((p) => p.split(/[/\\]/).pop());
  const summary = job && typeof job.summaryShort === 'string' ? job.summaryShort : '';
  if (!files.length) return localizedSummary(summary, zh ? 'zh' : 'en') || (zh ? 'AI 已完成 ✓' : 'AI completed ✓');
  let named = files.slice(0, 2).join(zh ? '、' : ', ');
  if (files.length > 2) named += zh ? ` 等 ${files.length} 个文件` : ` +${files.length - 2} more`;
  if (/compile had errors/i.test(summary)) return zh ? `AI 已修改 ${named}，但编译有错误` : `AI edited ${named} (compile had errors)`;
  return zh ? `AI 已修改 ${named} 并重新编译` : `AI edited ${named} & recompiled`;
}

const LOST_SERVICE = /Failed to fetch|NetworkError|Load failed/;

/**
 * The text of a failed call: its message, or the notice that the local
 * desktop service could not be reached.
 * @param {*} err
 * @returns {[string, string]} [English, Chinese]
 */
export function aiFailureText(err) {
  let message = '';
  if (typeof err === 'string') message = err;
  else if (err && typeof err.message === 'string') message = err.message;
  else if (err !== undefined && err !== null) message = String(err);
  if (!message.trim() || LOST_SERVICE.test(message)) {
    return ['Could not reach the local Kestrova service. Close this window and start Kestrova again.',
      '无法连接本机 Kestrova 服务。请关闭此窗口并重新启动 Kestrova。'];
  }
  return [message, message];
}

const EFFORTS = ['none', 'low', 'medium', 'high', 'xhigh', 'max'];

/** The label of the AI speed message. */
export function effortLabel(value) {
  return {
    low: 'Fast (low effort)', medium: 'Balanced (medium effort)', high: 'Deep (high effort)', xhigh: 'XHigh (max math depth)',
  }[value] || String(value);
}

/**
 * The sibling of an agy model for another effort: "base-value" (and for
 * "xhigh" then "base-high") when the model list has it; '' otherwise.
 * @param {string} model the current agy model id
 * @param {string} value the chosen effort
 * @param {Array<{id: string}|string>} models
 */
export function effortSibling(model, value, models) {
  const m = /^(.*)-([a-z]+)$/i.exec(String(model || '').trim());
  if (!m || !EFFORTS.includes(m[2].toLowerCase())) return '';
  const ids = new Set(list(models).map((x) => (typeof x === 'string' ? x : x && x.id)).filter(Boolean));
  const candidates = [`${m[1]}-${value}`];
  if (value === 'xhigh') candidates.push(`${m[1]}-high`);
  return candidates.find((c) => ids.has(c)) || '';
}

/** Whether the model id ends in an effort suffix. */
export function hasEffortSuffix(model) {
  const m = /-([a-z]+)$/i.exec(String(model || '').trim());
  return !!m && EFFORTS.includes(m[1].toLowerCase());
}

/** The quick review's request text. */
export function quickReviewText(relPath) {
  const where = relPath ? ` (currently viewing ${relPath})` : '';
  return `Please review the current paper${where} and give numbered, concrete suggestions (clarity, mathematical rigor, typos, or LaTeX improvements) for me to apply manually.`;
}

/** The first 200 characters of a finished job's reply, for the notice. */
export function replyPreview(job) {
  const t = job && typeof job.replyText === 'string' ? job.replyText.trim() : '';
  return t.slice(0, 200);
}
