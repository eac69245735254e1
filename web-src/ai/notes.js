/**
 * The note tools: storing a note on an excerpt of a reply, deleting one and
 * marking notes sent, each answer's notes taken into the pane.
 */
import { chatAnswerError, scOf } from './chat_model.js';
import { callChatTool } from './chat_calls.js';
import { renderAiMessages } from './render_pane.js';
import { renderAiQuoteChips } from './note_cards.js';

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
