/**
 * Reply notes and quotes as drawn: the note cards under replies, the quote
 * chips and the attach bar of the composer.
 */
import { translateUiText } from '../common/index.js';
import { byId, make, aiAction } from './area.js';
import { attachBarModel, newChatQuote, noteAsQuote } from './notes_model.js';
import { renderAiMarkdown } from './markdown.js';
import { isAiMode } from './shell_link.js';

const t = translateUiText;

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
  button(t('Send', '发送'), t('Send this note to AI now', '立即把这条笔记发给 AI'), () => aiAction(ctx, 'sendNote', note));
  button('×', t('Delete note', '删除笔记'), () => aiAction(ctx, 'deleteNote', note.id));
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
