/**
 * Drawing the AI pane from `WorkbenchState`: the conversations drawer and
 * its rows, the head, the message list with its notes and the running
 * entry, and the editor of a user message. Every text of a reply, a thread
 * title, a note or a file name reaches the page as text; replies go through
 * the renderer. What a row or the editor sets going is an action install.js
 * handed in (area.js).
 */
import { translateUiText, currentLanguage } from '../common/index.js';
import { fitCenteredPanes, openLocalFile, openLocalFolder } from '../shell/index.js';
import { byId, make, aiAction } from './area.js';
import {
  DRAWER_OPEN_KEY, drawerIsOverlay, drawerOpenByRule, drawerToggleModel, noteOwners, paneStatusLabel, jobSeconds,
  threadTitle, threadMeta, annotationChip, changedFilePath, storedDrawerChoice, noProjectOpen, summaryBesideName,
} from './chat_model.js';
import { isRunning } from './jobs_model.js';
import { renderAiMarkdown } from './markdown.js';
import { wireAiMarkdown } from './reply_links.js';
import { hideAiFloatToast } from './notices.js';
import { paneVisible } from './shell_link.js';
import { buildNoteCard } from './note_cards.js';

const t = translateUiText;
const nowMs = (ctx) => ctx.g.Date.now();
const runningIds = (state) => Object.keys(state.aiJobsByThread || {}).filter((id) => isRunning(state.aiJobsByThread[id]));

/** The shown thread's job, or null. */
export function activeJob(ctx) {
  const { state } = ctx;
  return state.activeAiThreadId ? state.aiJobsByThread[state.activeAiThreadId] || null : null;
}

export const activeJobRunning = (ctx) => isRunning(activeJob(ctx));

function activeTitle(ctx) {
  const { state } = ctx;
  if (noProjectOpen(state)) return 'AI Chat';
  const thread = state.aiThreads.find((th) => th && th.id === state.activeAiThreadId);
  return thread && typeof thread.title === 'string' && thread.title.trim() ? thread.title.trim() : 'AI Chat';
}

// Replies are drawn again on every change of a job; their markup is kept.
const renderedCache = new Map();
function renderReply(text) {
  const key = currentLanguage() + '\u0000' + text;
  let html = renderedCache.get(key);
  if (html === undefined) {
    html = renderAiMarkdown(text);
    if (renderedCache.size > 400) renderedCache.delete(renderedCache.keys().next().value);
    renderedCache.set(key, html);
  }
  return html;
}

function threadRow(ctx, thread, running) {
  const { doc, state } = ctx;
  const active = thread.id === state.activeAiThreadId;
  const unread = !active && state.aiUnreadThreadIds.has(thread.id);
  const row = make(doc, 'div', 'ai-thread-row' + (active ? ' active' : ''));
  row.dataset.threadId = thread.id;
  const title = threadTitle(thread);
  row.title = thread.pdfName ? `${title} · ${thread.pdfName}` : title;
  const dot = make(doc, 'span', 'ai-thread-dot' + (running ? ' running' : unread ? ' unread' : ''));
  if (running) dot.title = t('AI running...', 'AI 运行中...');
  else if (unread) dot.title = t('New AI reply', '有新的 AI 回复');
  const text = make(doc, 'div', 'ai-thread-text');
  const name = make(doc, 'div', 'ai-thread-title', title);
  name.addEventListener('dblclick', (e) => {
    e.stopPropagation();
    aiAction(ctx, 'renameThread', thread.id, thread.title);
  });
  text.append(name, make(doc, 'div', 'ai-thread-meta', threadMeta(thread, nowMs(ctx) / 1000, currentLanguage())));
  const actions = make(doc, 'span', 'ai-thread-actions');
  const rename = make(doc, 'button', 'icon-btn ai-thread-rename', '✎');
  rename.title = t('Rename conversation', '重命名对话');
  rename.addEventListener('click', (e) => {
    e.stopPropagation();
    aiAction(ctx, 'renameThread', thread.id, thread.title);
  });
  const del = make(doc, 'button', 'icon-btn ai-thread-delete', '🗑');
  del.title = t('Delete conversation', '删除对话');
  del.addEventListener('click', (e) => {
    e.stopPropagation();
    aiAction(ctx, 'deleteThread', thread.id, thread.title);
  });
  actions.append(rename, del);
  row.append(dot, text, actions);
  row.addEventListener('click', () => {
    const overlay = byId(ctx, 'aiThreadDrawer')?.classList.contains('overlay');
    aiAction(ctx, 'openThread', thread.id);
    if (overlay) setAiDrawerOpen(ctx, false, { persist: true, userAction: false });
  });
  return row;
}

/** Redraws the drawer, the scope badge, the new-chat buttons and the head's title. */
export function renderAiThreadList(ctx) {
  const { state, doc } = ctx;
  const listEl = byId(ctx, 'aiThreadList');
  const badge = byId(ctx, 'aiProjectScopeBadge');
  const running = new Set(runningIds(state));
  for (const id of ['btnAiThreadAdd', 'btnAiHeadNew']) {
    const b = byId(ctx, id);
    if (b) b.disabled = noProjectOpen(state);
  }
  if (badge) {
    badge.classList.toggle('none', noProjectOpen(state));
    if (noProjectOpen(state)) {
      badge.textContent = t('No project folder opened', '未打开项目文件夹');
      badge.title = t('Open a PDF or LaTeX folder to save conversations inside that project', '打开 PDF 或 LaTeX 文件夹后，对话会保存在该项目中');
    } else {
      const name = state.aiProjectName || (state.workspaceFolder && state.workspaceFolder.name) || t('Project', '项目');
      badge.textContent = '📁 ' + name;
      badge.title = state.aiChatStoragePath || state.aiProjectFolder || '';
    }
  }
  if (listEl) {
    listEl.textContent = '';
    if (noProjectOpen(state)) {
      listEl.appendChild(make(doc, 'div', 'ai-thread-empty', t('Open a PDF or LaTeX folder to view its saved AI conversations.', '打开 PDF 或 LaTeX 文件夹即可查看其保存的 AI 对话。')));
    } else if (!state.aiThreads.length) {
      const empty = make(doc, 'div', 'ai-thread-empty');
      empty.append(t('No saved conversations yet.', '还没有保存的对话。'), doc.createElement('br'), t('Click ', '点击上方 '));
      empty.append(make(doc, 'b', '', t('+ New Chat', '+ 新对话')), t(' above.', ' 新建。'));
      listEl.appendChild(empty);
    } else {
      const frag = doc.createDocumentFragment();
      for (const thread of state.aiThreads) if (thread && typeof thread.id === 'string') frag.appendChild(threadRow(ctx, thread, running.has(thread.id)));
      listEl.appendChild(frag);
    }
  }
  const title = activeTitle(ctx);
  const others = (set) => [...set].some((id) => id !== state.activeAiThreadId);
  const model = drawerToggleModel({ title, runningElsewhere: others(running), unreadElsewhere: others(state.aiUnreadThreadIds) });
  const toggle = byId(ctx, 'btnToggleAiDrawer');
  if (toggle) {
    toggle.classList.toggle('running', model.kind === 'running');
    toggle.classList.toggle('unread', model.kind === 'unread');
    toggle.title = t(...model.tip);
  }
  const head = byId(ctx, 'aiActiveThreadTitle');
  if (head) {
    head.style.display = noProjectOpen(state) ? 'none' : '';
    head.textContent = '🤖 ' + title;
    head.title = noProjectOpen(state) ? t('Open a PDF or project folder first', '请先打开 PDF 或项目文件夹')
      : t(`${title} — Click to toggle conversations list; double-click to rename`, `${title} — 单击显示/隐藏对话列表；双击重命名`);
  }
}

/**
 * Opens or closes the drawer.
 * @param {object} ctx
 * @param {boolean} open
 * @param {{persist?: boolean, userAction?: boolean}} [options]
 */
export function setAiDrawerOpen(ctx, open, { persist = true, userAction = false } = {}) {
  const { state } = ctx;
  state.aiDrawerOpen = !!open;
  if (userAction) state.aiDrawerUserToggled = true;
  if (persist) ctx.store.set(DRAWER_OPEN_KEY, open ? '1' : '0');
  updateAiDrawer(ctx);
}

/** The drawer's stored choice, taken at start as the user's. */
export function restoreAiDrawer(ctx) {
  const choice = storedDrawerChoice(ctx.store.get(DRAWER_OPEN_KEY));
  if (choice === null) return;
  ctx.state.aiDrawerOpen = choice;
  ctx.state.aiDrawerUserToggled = true;
}

/** Fits the drawer to the pane: open by rule or choice, column or overlay. */
export function updateAiDrawer(ctx) {
  const { state } = ctx;
  const pane = byId(ctx, 'aiChatPane');
  const drawer = byId(ctx, 'aiThreadDrawer');
  const visible = paneVisible(ctx, 'ai');
  if (visible) hideAiFloatToast(ctx);
  const width = pane && visible ? pane.getBoundingClientRect().width : 0;
  const aiAlone = visible && !paneVisible(ctx, 'code') && !paneVisible(ctx, 'pdf');
  state.aiDrawerOpen = drawerOpenByRule({ userToggled: state.aiDrawerUserToggled, open: state.aiDrawerOpen, aiAlone, width });
  if (drawer) {
    drawer.classList.toggle('open', state.aiDrawerOpen);
    drawer.classList.toggle('overlay', drawerIsOverlay(width));
  }
  byId(ctx, 'btnToggleAiDrawer')?.setAttribute('aria-expanded', state.aiDrawerOpen ? 'true' : 'false');
  fitCenteredPanes(ctx);
}

function emptyState(ctx, noProject) {
  const { doc } = ctx;
  const box = make(doc, 'div', 'ai-empty');
  if (noProject) {
    box.appendChild(make(doc, 'h3', '', t('AI Chat (Per-Project History)', 'AI 对话（按项目保存）')));
    const p = make(doc, 'p');
    p.append(t('Open a PDF or LaTeX project folder first. Each project’s conversations are saved separately inside its ', '请先打开 PDF 或 LaTeX 项目文件夹。每个项目的对话都单独保存在其 '));
    p.append(make(doc, 'code', '', '.vorlith/chats/'), t(' folder so different projects never mix.', ' 文件夹中，不同项目互不混淆。'));
    box.appendChild(p);
    const row = make(doc, 'div', 'center-actions');
    const file = make(doc, 'button', 'btn primary', t('📄 Open File...', '📄 打开文件...'));
    file.addEventListener('click', () => openLocalFile(ctx));
    const folder = make(doc, 'button', 'btn', t('📁 Open Folder...', '📁 打开文件夹...'));
    folder.addEventListener('click', () => openLocalFolder(ctx));
    row.append(file, folder);
    box.appendChild(row);
    return box;
  }
  box.appendChild(make(doc, 'h3', '', t('AI Chat (Multi-turn)', 'AI 对话（多轮）')));
  box.appendChild(make(doc, 'p', '', t('Ask questions about this PDF or request LaTeX edits directly here.', '在这里就 PDF 提问，或直接要求修改 LaTeX。')));
  const hint = make(doc, 'p');
  hint.append(t('Click ', '点击上方 '), make(doc, 'b', '', '☰'), t(' above to open the conversations list or start a new chat; select text/formulas in any reply to quote or add a note.',
    ' 打开对话列表或新建对话；在回复中选中文字或公式即可引用或添加笔记。'));
  box.appendChild(hint);
  return box;
}

function messageElement(ctx, m, index, { threadRunning }) {
  const { doc, state } = ctx;
  const user = m.role === 'user';
  const error = !!m.isError;
  const el = make(doc, 'div', 'ai-msg ' + (user ? 'user' : 'assistant') + (error ? ' error' : ''));
  if (typeof m.id === 'string') el.dataset.msgId = m.id;
  const meta = make(doc, 'div', 'ai-msg-meta');
  const provider = typeof m.provider === 'string' && m.provider ? m.provider : 'assistant';
  const name = user ? t('You', '你') : error ? t('AI Error', 'AI 出错') : `AI (${provider})`;
  meta.appendChild(make(doc, 'span', 'ai-msg-name', name));
  const summary = !user && !error ? summaryBesideName(m.summary, provider, currentLanguage()) : '';
  if (summary) meta.appendChild(make(doc, 'span', 'ai-msg-summary', summary));
  const editing = user && state.editingAiMsgIdx === index;
  if (user && !threadRunning && !editing) {
    const edit = make(doc, 'button', 'ai-msg-edit', t('✎ Edit', '✎ 编辑'));
    edit.title = t('Edit and resend from this message', '重新编辑并从此条重新发送');
    edit.addEventListener('click', () => startEditingMessage(ctx, index));
    meta.appendChild(edit);
  }
  el.appendChild(meta);
  const annotations = Array.isArray(m.annotations) ? m.annotations : [];
  if (annotations.length) {
    const chips = make(doc, 'div', 'ai-msg-chips');
    for (const a of annotations) {
      const chip = annotationChip(a);
      const c = make(doc, 'span', 'ai-ann-chip', chip.text);
      c.title = chip.tip;
      chips.appendChild(c);
    }
    el.appendChild(chips);
  }
  const text = typeof m.text === 'string' ? m.text : '';
  if (editing) el.appendChild(buildMessageEditor(ctx, m, index));
  else if (text.trim()) {
    if (user || error) el.appendChild(make(doc, 'div', 'ai-msg-body', text));
    else {
      const body = make(doc, 'div', 'ai-msg-body ai-md');
      body.innerHTML = renderReply(text);
      el.appendChild(body);
    }
  }
  const files = (Array.isArray(m.changedFiles) ? m.changedFiles : []).map(changedFilePath).filter(Boolean);
  if (files.length) {
    const box = make(doc, 'div', 'ai-msg-files');
    for (const f of files) box.appendChild(make(doc, 'span', 'ai-file-badge', '✎ ' + f));
    el.appendChild(box);
  }
  return el;
}

function runningEntry(ctx, job) {
  const { doc } = ctx;
  const el = make(doc, 'div', 'ai-msg assistant running');
  const seconds = jobSeconds(job, nowMs(ctx));
  const stage = (job && typeof job.stage === 'string' && job.stage) || 'AI Working...';
  el.appendChild(make(doc, 'div', 'ai-msg-stage', `⏳ ${stage} (${seconds}s)`));
  const stream = job && typeof job.streamText === 'string' ? job.streamText : '';
  if (stream.trim()) {
    const body = make(doc, 'div', 'ai-msg-body ai-md');
    body.innerHTML = renderAiMarkdown(stream);
    body.appendChild(make(doc, 'span', 'ai-stream-cursor'));
    el.appendChild(body);
  }
  return el;
}

/** Redraws the message list, the send and stop buttons and the status label. */
export function renderAiMessages(ctx) {
  const { state, doc } = ctx;
  const job = activeJob(ctx);
  const running = isRunning(job);
  const send = byId(ctx, 'btnSendAiChat');
  if (send) {
    send.style.display = running ? 'none' : '';
    send.disabled = running || noProjectOpen(state);
    send.textContent = t('Send', '发送');
  }
  const stop = byId(ctx, 'btnStopAiChat');
  if (stop) {
    stop.style.display = running ? '' : 'none';
    if (!running) {
      stop.disabled = false;
      stop.textContent = t('■ Stop', '■ 停止');
    }
  }
  const all = runningIds(state);
  const label = byId(ctx, 'aiPaneStatusLabel');
  if (label) {
    label.textContent = t(...paneStatusLabel({
      running, seconds: jobSeconds(job, nowMs(ctx)), runningCount: all.length,
      othersRunning: all.filter((id) => id !== state.activeAiThreadId).length, messages: state.aiChatMessages.length,
    }));
  }
  const list = byId(ctx, 'aiChatMessages');
  if (!list) return;
  const nearEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= 48;
  const frag = doc.createDocumentFragment();
  // Messages that are there are shown; the no-project box stands for an empty list.
  if (!state.aiChatMessages.length && !running) frag.appendChild(emptyState(ctx, noProjectOpen(state)));
  else {
    const owners = noteOwners(state.aiChatMessages, state.aiReplyNotes);
    state.aiChatMessages.forEach((m, i) => {
      if (!m || typeof m !== 'object') return;
      frag.appendChild(messageElement(ctx, m, i, { threadRunning: running }));
      for (const note of owners.get(i) || []) frag.appendChild(buildNoteCard(ctx, note));
    });
    if (running) frag.appendChild(runningEntry(ctx, job));
  }
  list.textContent = '';
  list.appendChild(frag);
  wireAiMarkdown(ctx, list);
  if (!(running && !nearEnd)) list.scrollTop = list.scrollHeight;
}

/** Opens a user message for editing. */
export function startEditingMessage(ctx, index) {
  if (activeJobRunning(ctx)) return;
  ctx.state.editingAiMsgIdx = index;
  renderAiMessages(ctx);
  const area = byId(ctx, 'aiChatMessages')?.querySelector('.ai-msg-editor textarea');
  if (area) {
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
  }
}

/** Closes the editor of a user message. */
export function closeMessageEditor(ctx) {
  ctx.state.editingAiMsgIdx = -1;
  renderAiMessages(ctx);
}

/** The input that takes a user message's place while it is edited. */
export function buildMessageEditor(ctx, message, index) {
  const { doc } = ctx;
  const box = make(doc, 'div', 'ai-msg-editor');
  const area = doc.createElement('textarea');
  area.value = typeof message.text === 'string' ? message.text : '';
  const actions = make(doc, 'div', 'ai-msg-editor-actions');
  const cancel = make(doc, 'button', 'btn', t('Cancel', '取消'));
  const send = make(doc, 'button', 'btn primary', t('Resend', '重新发送'));
  cancel.addEventListener('click', () => closeMessageEditor(ctx));
  send.addEventListener('click', () => aiAction(ctx, 'resendMessage', message, index, area, [cancel, send]));
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMessageEditor(ctx);
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send.click();
    }
  });
  actions.append(cancel, send);
  box.append(area, actions);
  return box;
}
