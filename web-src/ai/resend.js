/**
 * Sending again: one reply note on its own, and an edited user message in
 * place of the one it replaces, the thread cut at it first.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { chatAnswerError, scOf } from './chat_model.js';
import { buildQuotePrefix } from './notes_model.js';
import { activeJobRunning, closeMessageEditor } from './render_pane.js';
import { markAiReplyNotesSent } from './notes.js';
import { sendAiRequest } from './requests.js';

const t = translateUiText;

/** Sends one note to the AI on its own; it is marked sent once the back end took it. */
export async function sendNoteNow(ctx, note) {
  if (!note || activeJobRunning(ctx)) return false;
  const accepted = await sendAiRequest(ctx, [], buildQuotePrefix([], [note]));
  if (accepted && note.id) await markAiReplyNotesSent(ctx, [note.id]);
  return accepted;
}

/** Cuts the thread at the message and sends the edited text in its place. */
export async function resendEditedMessage(ctx, message, index, area, buttons) {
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
  closeMessageEditor(ctx);
  sendAiRequest(ctx, [], text);
}
