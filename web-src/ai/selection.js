/**
 * The selection toolbar over a rendered reply (quote, note, copy as clean
 * LaTeX) and the note popover.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { areaOf, byId } from './area.js';
import { selectionToPlainText, tidySelectionText, toolbarPosition, popoverPosition, buildQuotePrefix } from './notes_model.js';
import { renderAiMarkdown } from './markdown.js';
import { copyText } from './reply_links.js';
import { addQuoteChip } from './note_cards.js';
import { addAiReplyNote, markAiReplyNotesSent } from './notes.js';
import { activeJobRunning } from './render_pane.js';
import { sendAiRequest } from './requests.js';

const t = translateUiText;
const SELECTION_DELAY_MS = 15;
const REPLY_BODY = '.ai-msg-body.ai-md';
const FORMULA = '.katex-display, .katex';

const elementOf = (node) => (node && node.nodeType === 1 ? node : node ? node.parentElement : null);

/** The TeX source of a rendered formula. */
function texOf(formula) {
  const annotation = formula.querySelector('annotation[encoding="application/x-tex"]');
  return (annotation ? annotation.textContent : formula.textContent).trim();
}

/** The cloned contents with formulas written back as TeX and the page's own controls left out. */
function cleanClone(doc, range) {
  const box = doc.createElement('div');
  box.appendChild(range.cloneContents());
  for (const el of box.querySelectorAll('.ai-code-copy, .ai-stream-cursor')) el.remove();
  for (const el of box.querySelectorAll('.katex-display')) el.replaceWith(doc.createTextNode(`\n$$\n${texOf(el)}\n$$\n`));
  for (const el of box.querySelectorAll('.katex')) el.replaceWith(doc.createTextNode(`$${texOf(el)}$`));
  // A formula cut at either end of the range came over in pieces.
  for (const el of box.querySelectorAll('.katex-html, .katex-mathml')) el.remove();
  return box;
}

/**
 * The current selection inside one rendered reply, or null.
 * @returns {null|{msgId: string, quote: string, rect: {left: number, top: number, width: number, bottom: number}}}
 */
export function captureAiSelection(ctx) {
  const { g, doc } = ctx;
  const list = byId(ctx, 'aiChatMessages');
  const sel = g.getSelection ? g.getSelection() : null;
  if (!list || !sel || sel.isCollapsed || !sel.rangeCount) return null;
  const range = sel.getRangeAt(0);
  const start = elementOf(range.startContainer);
  const end = elementOf(range.endContainer);
  if (!start || !end || !list.contains(start) || !list.contains(end)) return null;
  const body = start.closest(REPLY_BODY);
  if (!body || body !== end.closest(REPLY_BODY) || body.closest('.ai-reply-note-card')) return null;
  const wide = range.cloneRange();
  const startFormula = start.closest(FORMULA);
  if (startFormula && body.contains(startFormula)) wide.setStartBefore(startFormula.closest('.katex-display') || startFormula);
  const endFormula = end.closest(FORMULA);
  if (endFormula && body.contains(endFormula)) wide.setEndAfter(endFormula.closest('.katex-display') || endFormula);
  const quote = tidySelectionText(selectionToPlainText(cleanClone(doc, wide)));
  if (!quote) return null;
  let r = range.getBoundingClientRect();
  if ((!r.width && !r.height) && range.getClientRects().length) r = range.getClientRects()[0];
  const msg = body.closest('.ai-msg');
  return { msgId: (msg && msg.dataset.msgId) || '', quote, rect: { left: r.left, top: r.top, width: r.width, bottom: r.bottom } };
}

function view(ctx) {
  return { width: ctx.g.innerWidth, height: ctx.g.innerHeight };
}

function measure(el) {
  const r = el.getBoundingClientRect();
  return { width: r.width, height: r.height };
}

export function hideAiSelToolbar(ctx) {
  const bar = byId(ctx, 'aiSelToolbar');
  if (bar) bar.style.display = 'none';
}

function showToolbar(ctx, draft) {
  const bar = byId(ctx, 'aiSelToolbar');
  if (!bar) return;
  bar.style.display = 'flex';
  const pos = toolbarPosition(draft.rect, measure(bar), view(ctx));
  bar.style.left = pos.left + 'px';
  bar.style.top = pos.top + 'px';
}

/** After a mouse button or key is released in the message list. */
export function scheduleSelectionCheck(ctx) {
  const area = areaOf(ctx);
  if (area.selectionTimer) ctx.g.clearTimeout(area.selectionTimer);
  area.selectionTimer = ctx.g.setTimeout(() => {
    area.selectionTimer = 0;
    const draft = captureAiSelection(ctx);
    if (draft) {
      ctx.state.aiSelDraft = draft;
      showToolbar(ctx, draft);
    } else {
      hideAiSelToolbar(ctx);
    }
  }, SELECTION_DELAY_MS);
}

function takeDraft(ctx) {
  const draft = captureAiSelection(ctx) || ctx.state.aiSelDraft;
  if (draft) ctx.state.aiSelDraft = draft;
  hideAiSelToolbar(ctx);
  return draft;
}

const clearSelection = (ctx) => {
  try {
    ctx.g.getSelection()?.removeAllRanges();
  } catch (_) {
    // Nothing selected.
  }
};

function quoteSelection(ctx) {
  const draft = takeDraft(ctx);
  if (!draft) return;
  clearSelection(ctx);
  addQuoteChip(ctx, draft.msgId, draft.quote);
}

async function copySelection(ctx) {
  const draft = takeDraft(ctx);
  if (!draft) return;
  const ok = await copyText(ctx, draft.quote);
  clearSelection(ctx);
  showStatus(ok ? t('Copied clean LaTeX ✓', '已复制纯净 LaTeX ✓') : t('Copy failed', '复制失败'), 1800);
}

export function closeAiNotePopover(ctx) {
  const pop = byId(ctx, 'aiNotePopover');
  if (pop) pop.style.display = 'none';
}

const popoverOpen = (ctx) => byId(ctx, 'aiNotePopover')?.style.display !== 'none' && !!byId(ctx, 'aiNotePopover');

/** Opens the note popover for the kept selection. */
export function openAiNotePopover(ctx) {
  const pop = byId(ctx, 'aiNotePopover');
  const draft = ctx.state.aiSelDraft;
  hideAiSelToolbar(ctx);
  if (!pop || !draft) return;
  const preview = byId(ctx, 'aiNotePopoverPreview');
  if (preview) preview.innerHTML = renderAiMarkdown(draft.quote);
  const input = byId(ctx, 'aiNotePopoverInput');
  if (input) input.value = '';
  pop.style.display = 'flex';
  const pos = popoverPosition(draft.rect, measure(pop), view(ctx));
  pop.style.left = pos.left + 'px';
  pop.style.top = pos.top + 'px';
  input?.focus();
}

function noteSelection(ctx) {
  const draft = takeDraft(ctx);
  if (!draft) return;
  clearSelection(ctx);
  openAiNotePopover(ctx);
}

async function saveNote(ctx, { send }) {
  const draft = ctx.state.aiSelDraft;
  if (!draft || !draft.quote) return;
  if (send && activeJobRunning(ctx)) return;
  const input = byId(ctx, 'aiNotePopoverInput');
  const comment = input ? input.value.trim() : '';
  if (!send && !comment && !ctx.g.confirm(t('Save empty note?', '保存空白笔记？'))) return;
  const buttons = ['btnAiNoteSave', 'btnAiNoteSaveSend'].map((id) => byId(ctx, id)).filter(Boolean);
  for (const b of buttons) b.disabled = true;
  let note;
  try {
    note = await addAiReplyNote(ctx, draft.msgId, draft.quote, comment);
  } finally {
    for (const b of buttons) b.disabled = false;
  }
  closeAiNotePopover(ctx);
  if (!note) return;
  if (!send) {
    showStatus(t('AI reply note saved ✓', 'AI 回复笔记已保存 ✓'), 1600);
    return;
  }
  if (await sendAiRequest(ctx, [], buildQuotePrefix([], [note]))) await markAiReplyNotesSent(ctx, [note.id]);
}

/** Wires the toolbar, the popover and the presses that close them. */
export function installSelectionToolbar(ctx) {
  const { doc } = ctx;
  const list = byId(ctx, 'aiChatMessages');
  const bar = byId(ctx, 'aiSelToolbar');
  const pop = byId(ctx, 'aiNotePopover');
  if (list) {
    list.addEventListener('mouseup', () => scheduleSelectionCheck(ctx));
    list.addEventListener('keyup', () => scheduleSelectionCheck(ctx));
    list.addEventListener('scroll', () => hideAiSelToolbar(ctx), { passive: true });
  }
  // Pressing on the toolbar must not take the selection away.
  bar?.addEventListener('mousedown', (e) => e.preventDefault());
  byId(ctx, 'btnAiSelQuote')?.addEventListener('click', () => quoteSelection(ctx));
  byId(ctx, 'btnAiSelCopy')?.addEventListener('click', () => copySelection(ctx));
  byId(ctx, 'btnAiSelNote')?.addEventListener('click', () => noteSelection(ctx));
  byId(ctx, 'btnAiNoteCancel')?.addEventListener('click', () => closeAiNotePopover(ctx));
  byId(ctx, 'btnAiNoteSave')?.addEventListener('click', () => saveNote(ctx, { send: false }));
  byId(ctx, 'btnAiNoteSaveSend')?.addEventListener('click', () => saveNote(ctx, { send: true }));
  byId(ctx, 'aiNotePopoverInput')?.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAiNotePopover(ctx);
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      byId(ctx, 'btnAiNoteSave')?.click();
    }
  });
  doc.addEventListener('mousedown', (e) => {
    const target = e.target;
    const inside = (el) => !!el && el.contains(target);
    if (!inside(bar) && !inside(list)) hideAiSelToolbar(ctx);
    if (popoverOpen(ctx) && !inside(pop) && !inside(bar)) closeAiNotePopover(ctx);
  });
}
