/**
 * The AI pane's state as pure functions: what a history answer sets, the
 * project key, relative times, which reply a note belongs to, the status
 * label, the thread rows and the drawer's rules.
 */

export const NEW_CHAT_TITLE = 'New Chat';
export const OPEN_THREADS_KEY = 'vlx_open_ai_threads_v1';
export const DRAWER_OPEN_KEY = 'vlx_ai_drawer_open_v1';
/** The pane width from which the drawer opens by itself (AI pane alone). */
export const DRAWER_AUTO_OPEN_PX = 1060;
/** Below this pane width the drawer floats over the messages. */
export const DRAWER_OVERLAY_BELOW_PX = 450;

const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (typeof v === 'string' ? v : '');

/**
 * The failure text of a chat tool's answer: "isError", or an "error" text
 * in its structured content; '' when it succeeded.
 * @param {*} answer
 * @returns {string}
 */
export function chatAnswerError(answer) {
  if (!answer || typeof answer !== 'object') return 'No answer';
  const sc = answer.structuredContent && typeof answer.structuredContent === 'object' ? answer.structuredContent : {};
  if (typeof sc.error === 'string' && sc.error.trim()) return sc.error;
  if (answer.isError === true) {
    const first = list(answer.content).find((c) => c && typeof c.text === 'string' && c.text);
    return first ? first.text : 'Tool failed';
  }
  return '';
}

/** The structured content of an answer, {} when absent. */
export function scOf(answer) {
  const sc = answer && typeof answer === 'object' ? answer.structuredContent : undefined;
  return sc && typeof sc === 'object' ? sc : {};
}

/**
 * The key under which the page remembers a project's active thread: the
 * chat's project folder, else the workspace folder, else the open PDF.
 * @param {object} state
 * @returns {string}
 */
export function aiProjectKey(state) {
  const raw = state.aiProjectFolder || (state.workspaceFolder && state.workspaceFolder.path) || state.path || '';
  return String(raw).replace(/\\/g, '/').toLowerCase();
}

/**
 * Whether a document's folder lies in the AI project folder (the folder
 * itself or below it); false without a project folder.
 * @param {string} docPath
 * @param {string} projectFolder
 */
export function documentInAiProject(docPath, projectFolder) {
  const norm = (p) => String(p || '').replace(/\\/g, '/').replace(/\/+$/, '');
  const folder = norm(projectFolder);
  const path = norm(docPath);
  if (!folder || !path) return false;
  const dir = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
  return dir === folder || dir.startsWith(folder + '/');
}

/** The open project as every chat tool is given it. */
export function aiChatScopeArgs(state) {
  return {
    path: typeof state.path === 'string' ? state.path : '',
    workspaceRoot: state.workspaceFolder && typeof state.workspaceFolder.path === 'string' ? state.workspaceFolder.path : '',
  };
}

/**
 * Whether the pane shows its state without a project: the back end said so,
 * or nothing is open at all (at start no history is asked for, and the back
 * end would answer the same).
 * @param {object} state
 */
export function noProjectOpen(state) {
  return !!state.aiNoProject || (!state.path && !(state.workspaceFolder && state.workspaceFolder.path));
}

/**
 * What a history answer (or a delete answer, which carries the same state)
 * sets; null when it is not one to take.
 * @param {*} answer
 * @returns {null|{fields: object, messages: Array, notes: Array, jobs: (null|{table: object}|{threadId: string, job: object})}}
 */
export function historyFields(answer) {
  if (chatAnswerError(answer)) return null;
  const sc = scOf(answer);
  if (!Array.isArray(sc.messages)) return null;
  const fields = {
    aiNoProject: !!sc.noProject,
    aiProjectFolder: text(sc.projectFolder),
    aiProjectName: text(sc.projectName),
    aiChatStoragePath: text(sc.chatStoragePath),
    aiThreads: list(sc.threads),
    activeAiThreadId: text(sc.threadId),
  };
  let jobs = null;
  const job = sc.job && typeof sc.job === 'object' ? sc.job : null;
  if (job && job.jobsByThread && typeof job.jobsByThread === 'object' && !Array.isArray(job.jobsByThread)) jobs = { table: job.jobsByThread };
  else if (job && text(sc.threadId)) jobs = { threadId: sc.threadId, job };
  return { fields, messages: sc.messages, notes: list(sc.replyNotes), jobs };
}

/**
 * The remembered threads record with one project's thread set.
 * @param {*} stored the parsed storage value
 * @param {string} key
 * @param {string} threadId
 */
export function rememberThread(stored, key, threadId) {
  const base = stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...stored } : {};
  if (key && threadId) base[key] = threadId;
  return base;
}

/** The thread remembered for a project, '' when none (only a text counts). */
export function rememberedThread(stored, key) {
  const v = stored && typeof stored === 'object' ? stored[key] : undefined;
  return typeof v === 'string' ? v : '';
}

/**
 * A relative time, [English, Chinese].
 * @param {*} ts Unix seconds (missing counts as 0)
 * @param {number} nowSec
 */
export function formatAgo(ts, nowSec) {
  const t = Number(ts);
  const s = Math.max(0, Math.floor(nowSec - (Number.isFinite(t) ? t : 0)));
  if (s < 60) return ['just now', '刚刚'];
  if (s < 3600) return [`${Math.floor(s / 60)}m ago`, `${Math.floor(s / 60)} 分钟前`];
  if (s < 86400) return [`${Math.floor(s / 3600)}h ago`, `${Math.floor(s / 3600)} 小时前`];
  return [`${Math.floor(s / 86400)}d ago`, `${Math.floor(s / 86400)} 天前`];
}

const isReply = (m) => !!m && m.role !== 'user' && !m.isError && typeof m.id === 'string' && m.id !== '';

/**
 * Which message each note is drawn under: the reply it names, else the
 * last reply; notes without any reply are not drawn.
 * @param {Array} messages
 * @param {Array} notes
 * @returns {Map<number, Array>} message index to its notes, in note order
 */
export function noteOwners(messages, notes) {
  const owners = new Map();
  const msgs = list(messages);
  const byId = new Map();
  let last = -1;
  msgs.forEach((m, i) => {
    if (!isReply(m)) return;
    byId.set(m.id, i);
    last = i;
  });
  for (const note of list(notes)) {
    if (!note || typeof note !== 'object') continue;
    const at = byId.has(note.msgId) ? byId.get(note.msgId) : last;
    if (at < 0) continue;
    if (!owners.has(at)) owners.set(at, []);
    owners.get(at).push(note);
  }
  return owners;
}

/** Whole seconds since a job started (0 when the start is missing). */
export function jobSeconds(job, nowMs) {
  const started = Number(job && job.startedAt);
  if (!Number.isFinite(started) || started <= 0) return 0;
  return Math.max(0, Math.floor(nowMs / 1000 - started));
}

/**
 * The pane head's status label, [English, Chinese].
 * @param {{running: boolean, seconds: number, runningCount: number, othersRunning: number, messages: number}} s
 */
export function paneStatusLabel(s) {
  if (s.running) {
    if (s.runningCount > 1) return [`Working (${s.seconds}s) · ${s.runningCount} active`, `处理中（${s.seconds}s）· ${s.runningCount} 个进行中`];
    return [`Working (${s.seconds}s)...`, `处理中（${s.seconds}s）...`];
  }
  if (s.othersRunning > 0) return [`${s.othersRunning} bg running`, `${s.othersRunning} 个后台运行`];
  if (s.messages > 0) return [`${s.messages} msg`, `${s.messages} 条`];
  return ['', ''];
}

/**
 * The drawer toggle's look: 'running' (a job runs elsewhere), 'unread'
 * (another thread has a new reply) or 'plain', and its tooltip pair.
 */
export function drawerToggleModel({ title, runningElsewhere, unreadElsewhere }) {
  if (runningElsewhere) {
    return { kind: 'running', tip: [`${title} — Conversations list (AI running in another thread)`, `${title} — 对话列表（其他对话中 AI 正在运行）`] };
  }
  if (unreadElsewhere) return { kind: 'unread', tip: [`${title} — Conversations list (new unread reply)`, `${title} — 对话列表（有新的未读回复）`] };
  return { kind: 'plain', tip: [`${title} — Show/hide AI conversations list`, `${title} — 显示/隐藏 AI 对话列表`] };
}

/**
 * The question before a thread is deleted, [English, Chinese]; null when
 * an empty thread without a running job goes without asking.
 */
export function deleteQuestion(thread, running) {
  const count = Number(thread && thread.messageCount) || 0;
  if (count === 0 && !running) return null;
  const title = (thread && typeof thread.title === 'string' && thread.title) || 'Chat';
  return running
    ? [`Stop & permanently delete running conversation "${title}"?`, `停止并永久删除正在运行的对话“${title}”？`]
    : [`Permanently delete conversation "${title}"?`, `永久删除对话“${title}”？`];
}

/** Whether the drawer floats over the messages at this pane width. */
export function drawerIsOverlay(width) {
  return width > 0 && width < DRAWER_OVERLAY_BELOW_PX;
}

/**
 * Whether the drawer is open: the user's choice once made, else open
 * exactly when the AI pane is the only pane and wide enough.
 */
export function drawerOpenByRule({ userToggled, open, aiAlone, width }) {
  if (userToggled) return !!open;
  return !!aiAlone && width >= DRAWER_AUTO_OPEN_PX;
}

/** The stored drawer choice: true, false, or null when none is stored. */
export function storedDrawerChoice(value) {
  if (value === '1') return true;
  if (value === '0') return false;
  return null;
}

/** A thread title as shown ("New Chat" when empty). */
export function threadTitle(thread) {
  const t = thread && typeof thread.title === 'string' ? thread.title.trim() : '';
  return t || NEW_CHAT_TITLE;
}

/** The meta line of a thread row: "{n} msg", the relative time and the PDF name. */
export function threadMeta(thread, nowSec, lang) {
  const n = Number(thread && thread.messageCount) || 0;
  const ago = formatAgo(thread && thread.updatedAt, nowSec);
  const parts = [lang === 'zh' ? `${n} 条` : `${n} msg`, lang === 'zh' ? ago[1] : ago[0]];
  if (thread && typeof thread.pdfName === 'string' && thread.pdfName) parts.push(thread.pdfName);
  return parts.join(' · ');
}

/** The chip text of an annotation attached to a message, and its tooltip. */
export function annotationChip(a) {
  const page = a && a.page !== undefined && a.page !== null && a.page !== '' ? a.page : '?';
  const comment = a && typeof a.comment === 'string' ? a.comment : '';
  const quote = a && typeof a.quote === 'string' ? a.quote : '';
  return { text: `p.${page} ${comment || quote || 'annotation'}`, tip: `${quote} — ${comment}` };
}

/** The path a changed-file entry names (a text, or an object with path or relPath). */
export function changedFilePath(entry) {
  if (typeof entry === 'string') return entry;
  if (entry && typeof entry === 'object') return text(entry.path) || text(entry.relPath);
  return '';
}

// The job summary's phrases in Chinese, longest first so that a phrase inside
// another is not replaced before it.
const SUMMARY_PHRASES_ZH = [
  [' (compile had errors — check Logs)', '（编译有错误，请查看日志）'],
  ['could not keep its edits', '未能保留其修改'],
  ['suggestions ready ✓', '建议已就绪 ✓'],
  [' & recompiled', '，并已重新编译'],
  ['replied ✓', '已回复 ✓'],
  [' — not written: ', ' — 未写入：'],
];

/**
 * A job's summary line in the interface language.
 * @param {*} summary
 * @param {string} lang
 * @returns {string}
 */
export function localizedSummary(summary, lang) {
  let s = text(summary).trim();
  if (lang !== 'zh') return s;
  s = s.replace(/^AI \((.+?)\) /, 'AI（$1）')
    .replace(/(^|）)edited (.+?)(?=( & recompiled|;| ✓| \(| —|$))/, '$1已修改 $2')
    .replace(/proposed edits to (.+?) for review/, '已提出对 $1 的修改建议，等待审阅');
  for (const [en, zh] of SUMMARY_PHRASES_ZH) s = s.split(en).join(zh);
  return s;
}

/**
 * The summary shown beside a reply's name "AI ({provider})": without the
 * name it would repeat, in the interface language.
 * @param {*} summary the job's summary line
 * @param {string} provider
 * @param {string} lang
 * @returns {string}
 */
export function summaryBesideName(summary, provider, lang) {
  let s = text(summary).trim();
  const name = `AI (${provider}) `;
  if (s.startsWith(name)) s = s.slice(name.length);
  return localizedSummary(s, lang);
}
