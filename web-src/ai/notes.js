/**
 * Reply notes and quotes: the note cards under replies, the quote chips
 * and the attach bar of the composer, the note tools, and editing a user
 * message to send it again.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { byId, make } from './area.js';
import { chatAnswerError, scOf } from './chat_model.js';
import { attachBarModel, buildQuotePrefix, newChatQuote, noteAsQuote } from './notes_model.js';
import { renderAiMarkdown } from './markdown.js';
import { callChatTool } from './threads.js';
import { renderAiMessages, activeJobRunning } from './render_pane.js';
import { sendAiRequest } from './requests.js';
import { isAiMode } from './shell_link.js';

const t = translateUiText;
const threadArg = (ctx) => (ctx.state.activeAiThreadId ? { threadId: ctx.state.activeAiThreadId } : {});

function takeNotes(ctx, answer) {
  if (chatAnswerError(answer)) return false;
  const notes = scOf(answer).replyNotes;
  if (!Array.isArray(notes)) return false;
  ctx.state.aiReplyNotes = notes;
  renderAiQuoteChips(ctx);
  renderAiMessages(ctx);
  return true;
}

/**
 * Stores a note on an excerpt of a reply.
 * @returns {Promise<object|null>} the stored note
 */
export async function addAiReplyNote(ctx, msgId, quote, comment) {
  try {
    const answer = await callChatTool(ctx, 'add_ai_reply_note', { ...threadArg(ctx), msgId: msgId || '', quote, comment });
    if (!takeNotes(ctx, answer)) return null;
    const note = scOf(answer).note;
    return note && typeof note === 'object' ? note : null;
  } catch (_) {
    return null;
  }
}

export async function deleteAiReplyNote(ctx, id) {
  try {
    takeNotes(ctx, await callChatTool(ctx, 'delete_ai_reply_note', { ...threadArg(ctx), id }));
  } catch (_) {
    // The notes stay as they were.
  }
}

export async function markAiReplyNotesSent(ctx, ids) {
  if (!Array.isArray(ids) || !ids.length) return;
  try {
    takeNotes(ctx, await callChatTool(ctx, 'mark_ai_reply_notes_sent', { ...threadArg(ctx), ids }));
  } catch (_) {
    // The notes stay pending.
  }
}

/** Sends one note to the AI on its own; it is marked sent once the back end took it. */
export async function sendNoteNow(ctx, note) {
  if (!note || activeJobRunning(ctx)) return false;
  const accepted = await sendAiRequest(ctx, [], buildQuotePrefix([], [note]));
  if (accepted && note.id) await markAiReplyNotesSent(ctx, [note.id]);
  return accepted;
}

/** Adds a quote chip to the composer and focuses the input. */
export function addQuoteChip(ctx, msgId, quote) {
  ctx.state.aiChatQuotes = [...ctx.state.aiChatQuotes, newChatQuote(msgId, quote, ctx.g.Date.now(), Math.random())];
  renderAiQuoteChips(ctx);
  byId(ctx, 'aiChatInput')?.focus();
}

/** A note card drawn under its reply. */
export function buildNoteCard(ctx, note) {
  const { doc } = ctx;
  const sent = note.status === 'sent';
  const card = make(doc, 'div', 'ai-reply-note-card' + (sent ? ' sent' : ''));
  if (typeof note.id === 'string') card.dataset.noteId = note.id;
  card.appendChild(make(doc, 'span', 'ai-note-badge', sent ? t('Note ✓ sent', '笔记 ✓ 已发送') : t('Note • pending', '笔记 • 待发送')));
  if (typeof note.quote === 'string' && note.quote.trim()) {
    const quote = make(doc, 'div', 'ai-note-quote ai-md');
    quote.innerHTML = renderAiMarkdown(note.quote);
    card.appendChild(quote);
  }
  if (typeof note.comment === 'string' && note.comment.trim()) card.appendChild(make(doc, 'div', 'ai-note-comment', note.comment));
  const actions = make(doc, 'div', 'ai-note-actions');
  const button = (label, tip, fn) => {
    const b = make(doc, 'button', '', label);
    b.title = tip;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      fn();
    });
    actions.appendChild(b);
  };
  button(t('Quote', '引用'), t('Add quote & note to chat input', '把引用和笔记加入输入框'), () => addQuoteChip(ctx, note.msgId, noteAsQuote(note)));
  button(t('Send', '发送'), t('Send this note to AI now', '立即把这条笔记发给 AI'), () => sendNoteNow(ctx, note));
  button('×', t('Delete note', '删除笔记'), () => deleteAiReplyNote(ctx, note.id));
  card.appendChild(actions);
  return card;
}

/** Redraws the quote chips above the chat input, then the attach bar. */
export function renderAiQuoteChips(ctx) {
  const { state, doc } = ctx;
  const row = byId(ctx, 'aiQuoteChips');
  if (row) {
    row.textContent = '';
    row.style.display = state.aiChatQuotes.length ? '' : 'none';
    for (const q of state.aiChatQuotes) {
      const chip = make(doc, 'span', 'ai-quote-chip');
      chip.title = q.quote;
      chip.appendChild(make(doc, 'span', 'ai-quote-chip-text', '💬 ' + String(q.quote).replace(/\s+/g, ' ').trim()));
      const x = make(doc, 'button', '', '×');
      x.title = t('Remove quote', '移除引用');
      x.addEventListener('click', () => {
        state.aiChatQuotes = state.aiChatQuotes.filter((c) => c.id !== q.id);
        renderAiQuoteChips(ctx);
      });
      chip.appendChild(x);
      row.appendChild(chip);
    }
  }
  renderAiAttachBar(ctx);
}

/** The attach bar: what the composer sends along besides the text. */
export function renderAiAttachBar(ctx) {
  const { state } = ctx;
  const bar = byId(ctx, 'aiChatAttachBar');
  const m = attachBarModel({ aiMode: isAiMode(ctx), annotations: state.annotations, notes: state.aiReplyNotes });
  if (bar) bar.style.display = m.shown ? '' : 'none';
  const pendingBox = byId(ctx, 'aiAttachPendingCheck')?.closest('label');
  if (pendingBox) pendingBox.style.display = m.annotations ? '' : 'none';
  const pendingLabel = byId(ctx, 'aiAttachPendingLabel');
  if (pendingLabel) pendingLabel.textContent = t(`Comments (${m.annotations})`, `批注 (${m.annotations})`);
  const notesWrap = byId(ctx, 'aiAttachNotesWrap');
  if (notesWrap) notesWrap.style.display = m.notes ? '' : 'none';
  const notesLabel = byId(ctx, 'aiAttachNotesLabel');
  if (notesLabel) notesLabel.textContent = t(`AI notes (${m.notes})`, `AI 笔记 (${m.notes})`);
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

function closeEditor(ctx) {
  ctx.state.editingAiMsgIdx = -1;
  renderAiMessages(ctx);
}

/** Cuts the thread at the message and sends the edited text in its place. */
async function resend(ctx, message, index, area, buttons) {
  const { state } = ctx;
  const text = area.value.trim();
  const target = state.path || (state.workspaceFolder && state.workspaceFolder.path) || '';
  if (!text || !target) {
    area.focus();
    return;
  }
  for (const b of buttons) b.disabled = true;
  try {
    const answer = await ctx.bridge.callServerTool({
      name: 'truncate_ai_thread_from',
      arguments: {
        path: target, workspaceRoot: (state.workspaceFolder && state.workspaceFolder.path) || '', threadId: state.activeAiThreadId || '',
        messageId: typeof message.id === 'string' ? message.id : '', messageIndex: index,
      },
    });
    const error = chatAnswerError(answer);
    if (error) throw new Error(error);
    const sc = scOf(answer);
    if (Array.isArray(sc.messages)) state.aiChatMessages = sc.messages;
    if (Array.isArray(sc.threads)) state.aiThreads = sc.threads;
  } catch (_) {
    showStatus(t('Resend failed, please try again', '重新发送失败，请重试'), 2400);
    for (const b of buttons) b.disabled = false;
    return;
  }
  closeEditor(ctx);
  sendAiRequest(ctx, [], text);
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
  cancel.addEventListener('click', () => closeEditor(ctx));
  send.addEventListener('click', () => resend(ctx, message, index, area, [cancel, send]));
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeEditor(ctx);
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send.click();
    }
  });
  actions.append(cancel, send);
  box.append(area, actions);
  return box;
}
