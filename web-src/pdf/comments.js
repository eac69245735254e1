/**
 * The Comments panel: one card per annotation of the open PDF, the send
 * and clear controls, and the actions on annotations (delete, clear the
 * sent ones, send to the AI, save a highlight).
 */
import { showStatus, translateUiText, setTextKeepingIcon } from '../common/index.js';
import {
  annotationAnswer, commentsTabLabel, highlightSaveArgs, isSent, sendControls, withAnnotationMeta,
} from './annotations.js';
import { renderAnnotationMarkers, renderAllAnnotationMarkers } from './markers.js';
import { goToPdfPage, pushPdfHistory } from './navigation.js';
import { renderPdfPage } from './viewer.js';

const AI_MODES = ['ai_auto', 'ai_suggest'];
const isAiMode = (ctx) => AI_MODES.includes(ctx.state.workspaceMode);

/** The active AI thread's job when it runs: {running, seconds}. */
function activeJob(ctx) {
  const { state } = ctx;
  const job = state.aiJobsByThread && state.activeAiThreadId ? state.aiJobsByThread[state.activeAiThreadId] : null;
  if (!job || job.status !== 'running') return { running: false, seconds: 0 };
  const started = Number(job.startedAt) || 0;
  return { running: true, seconds: started > 0 ? Math.max(0, Math.floor(Date.now() / 1000 - started)) : 0 };
}

const pendingOf = (ctx) => ctx.state.annotations.filter((a) => !isSent(a));

function button(doc, cls, text, onClick) {
  const b = doc.createElement('button');
  b.className = cls;
  b.textContent = text;
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

/** Moves the view to an annotation: its box when the page is laid out, else the page. */
export function jumpToAnnotation(ctx, a) {
  const { state, els } = ctx;
  const rs = state.pageRenderState.get(Number(a.page));
  if (rs && a.rect && typeof a.rect.y === 'number' && els.viewerWrap) {
    pushPdfHistory(ctx);
    els.viewerWrap.scrollTop = Math.max(0, rs.shell.offsetTop + a.rect.y * rs.shell.offsetHeight - 48);
    state.currentPage = Number(a.page);
    if (els.pageInput) els.pageInput.value = String(a.page);
    renderPdfPage(ctx, Number(a.page));
    return;
  }
  goToPdfPage(ctx, Number(a.page) || 1, { recordHistory: true, flash: true });
}

function card(ctx, raw, k, { ai, job }) {
  const { doc, state } = ctx;
  const a = withAnnotationMeta(raw, state.annMetaCache);
  const sent = isSent(a);
  const el = doc.createElement('div');
  el.className = sent ? 'ann-card sent' : 'ann-card';
  el.dataset.annId = String(a.id);
  const head = doc.createElement('div');
  head.className = 'ann-card-head';
  const num = doc.createElement('span');
  num.textContent = `#${k} · p. ${a.page}`;
  const tag = doc.createElement('span');
  tag.className = 'ann-status';
  tag.textContent = sent ? translateUiText('sent', '已发送') : translateUiText('pending', '待处理');
  head.append(num, tag);
  el.appendChild(head);
  if (a.sourceFile && a.sourceLine) {
    const src = doc.createElement('div');
    src.className = 'ann-card-source';
    src.textContent = `📄 ${a.sourceFile}:${a.sourceLine}`;
    el.appendChild(src);
  }
  if (a.includeScreenshot === false) {
    const note = doc.createElement('div');
    note.className = 'ann-card-note';
    note.textContent = translateUiText('Text + Source (no screenshot)', '文字 + 源码（无截图）');
    el.appendChild(note);
  }
  const thumb = state.thumbDataUrls.get(a.id);
  if (a.includeScreenshot !== false && thumb) {
    const img = doc.createElement('img');
    img.className = 'ann-card-thumb';
    img.src = thumb;
    img.alt = `Region #${k}`;
    img.addEventListener('click', () => jumpToAnnotation(ctx, a));
    el.appendChild(img);
  }
  if (a.quote) {
    const q = doc.createElement('div');
    q.className = 'ann-card-quote';
    q.textContent = a.quote;
    el.appendChild(q);
  }
  const c = doc.createElement('div');
  c.className = 'ann-card-comment';
  c.textContent = a.comment || '';
  el.appendChild(c);
  const actions = doc.createElement('div');
  actions.className = 'ann-card-actions';
  actions.appendChild(button(doc, 'btn', translateUiText('Jump', '跳转'), () => jumpToAnnotation(ctx, a)));
  if (ai && !sent) {
    const send = button(doc, 'btn', translateUiText('Send', '发送'), () => sendAnnotationsToAi(ctx, [raw]));
    send.disabled = job.running;
    actions.appendChild(send);
  }
  actions.appendChild(button(doc, 'btn danger', translateUiText('Delete', '删除'), () => removeAnnotation(ctx, raw)));
  el.appendChild(actions);
  return el;
}

/** The tab label, the send controls and the cards. */
export function renderCommentsPanel(ctx) {
  const { els, state, doc, features } = ctx;
  const pending = pendingOf(ctx).length;
  if (els.tabComments) els.tabComments.textContent = translateUiText(...commentsTabLabel(pending));
  const ai = isAiMode(ctx);
  const job = activeJob(ctx);
  const controls = sendControls({ aiMode: ai, jobRunning: job.running, jobSeconds: job.seconds, pending });
  if (els.commentsFooter) els.commentsFooter.style.display = controls.shown ? '' : 'none';
  if (els.btnSendComments) {
    const top = controls.shown ? controls.top : { shown: false };
    els.btnSendComments.style.display = top.shown ? '' : 'none';
    if (top.shown) {
      setTextKeepingIcon(els.btnSendComments, translateUiText(...top.text));
      els.btnSendComments.disabled = !!top.disabled;
      els.btnSendComments.classList.toggle('primary', !!top.primary);
    }
  }
  if (els.btnSidebarSendAll) {
    els.btnSidebarSendAll.style.display = controls.shown ? '' : 'none';
    if (controls.shown) {
      els.btnSidebarSendAll.textContent = translateUiText(...controls.all.text);
      els.btnSidebarSendAll.disabled = !!controls.all.disabled;
    }
  }
  if (!ai) features.call('hideSidebarAiBox');
  if (els.btnClearSent) els.btnClearSent.disabled = !state.annotations.some(isSent);
  features.call('renderAiAttachBar');
  const list = els.commentsList;
  if (!list) return;
  list.textContent = '';
  if (!state.annotations.length) {
    const empty = doc.createElement('div');
    empty.className = 'comments-empty';
    const t = doc.createElement('div');
    t.className = 'comments-empty-title';
    t.textContent = translateUiText('No comments yet.', '还没有批注。');
    const hint = doc.createElement('div');
    hint.className = 'comments-empty-hint';
    hint.textContent = translateUiText('Click ✎ Annotate (or press C) and drag a box around any formula, or select text and click + Comment.',
      '点击 ✎ 批注（或按 C），在公式周围拖出一个框；或选中文字后点击 + 批注。');
    empty.append(t, hint);
    list.appendChild(empty);
    return;
  }
  state.annotations.forEach((a, i) => list.appendChild(card(ctx, a, i + 1, { ai, job })));
}

const listAnswered = (ctx, list) => {
  ctx.state.annotations = list.map((a) => withAnnotationMeta(a, ctx.state.annMetaCache));
};

/** Rewrites the marks in the PDF after the list changed. */
function syncFile(ctx) {
  ctx.features.call('syncPdfNativeFile');
}

/**
 * Deletes an annotation, then writes the file's marks again so the PDF no
 * longer shows it.
 * @returns {Promise<boolean>} true when deleted
 */
export async function removeAnnotation(ctx, record) {
  const { state, features } = ctx;
  features.call('closeAnnotationContextMenu');
  if (!state.path || !record) return false;
  let outcome;
  try {
    outcome = annotationAnswer(await ctx.bridge.callServerTool({ name: 'delete_annotation', arguments: { path: state.path, id: record.id } }));
  } catch (err) {
    outcome = { ok: false, error: String((err && err.message) || err) };
  }
  if (!outcome.ok) {
    showStatus(translateUiText('Delete failed: ', '删除失败：') + outcome.error, 2400);
    return false;
  }
  state.thumbDataUrls.delete(record.id);
  state.annMetaCache.delete(record.id);
  if (outcome.annotations) {
    listAnswered(ctx, outcome.annotations);
    renderCommentsPanel(ctx);
    renderAnnotationMarkers(ctx, Number(record.page));
  }
  syncFile(ctx);
  showStatus(translateUiText('Annotation deleted', '批注已删除'), 1800);
  return true;
}

/**
 * Removes the annotations the AI has done (sent), then writes the file's
 * marks again.
 * @param {object} ctx
 * @param {{silent: boolean}} options silent: the footer button, no messages
 */
export async function clearSentAnnotations(ctx, { silent }) {
  const { state } = ctx;
  if (!state.path) return;
  const sent = state.annotations.filter(isSent);
  if (!silent && !sent.length) {
    showStatus(translateUiText('No green (done) annotations to clear', '没有可清除的绿色（已完成）批注'), 1800);
    return;
  }
  let outcome;
  try {
    outcome = annotationAnswer(await ctx.bridge.callServerTool({ name: 'clear_annotations', arguments: { path: state.path, onlySent: true } }));
  } catch (err) {
    outcome = { ok: false, error: String((err && err.message) || err) };
  }
  if (!outcome.ok) {
    if (!silent) showStatus(translateUiText('Clear failed: ', '清除失败：') + outcome.error, 2400);
    return;
  }
  for (const a of sent) {
    state.thumbDataUrls.delete(a.id);
    state.annMetaCache.delete(a.id);
  }
  if (outcome.annotations) listAnswered(ctx, outcome.annotations);
  renderCommentsPanel(ctx);
  renderAllAnnotationMarkers(ctx);
  syncFile(ctx);
  if (!silent) showStatus(translateUiText(`Cleared ${sent.length} green annotation(s)`, `已清除 ${sent.length} 条绿色批注`), 2000);
}

/**
 * Hands annotations to the AI request of the active thread.
 * @param {object} ctx
 * @param {object[]} list
 */
export function sendAnnotationsToAi(ctx, list) {
  const { state, features } = ctx;
  if (!isAiMode(ctx) || !Array.isArray(list) || !list.length || !state.path) return;
  if (!features.has('sendAiRequest')) {
    showStatus(translateUiText('Could not send to AI: AI is not set up yet', '无法发送给 AI：尚未配置 AI'), 3000);
    return;
  }
  features.call('sendAiRequest', list, '');
}

/**
 * Saves a text selection as a plain highlight and writes it into the PDF.
 * @param {object} ctx
 * @param {object} selection the pending selection
 */
export async function saveSelectionHighlight(ctx, selection) {
  const { state, g, features } = ctx;
  try {
    g.getSelection()?.removeAllRanges();
  } catch (_) {
    // Nothing selected.
  }
  if (!state.path || !selection) return;
  const path = state.path;
  let outcome;
  try {
    const args = highlightSaveArgs(selection, { path, basePageWidth: state.basePageWidth, basePageHeight: state.basePageHeight });
    outcome = annotationAnswer(await ctx.bridge.callServerTool({ name: 'save_annotation', arguments: args }));
  } catch (err) {
    outcome = { ok: false, error: String((err && err.message) || err) };
  }
  if (!outcome.ok || !outcome.annotation) {
    showStatus(translateUiText('Could not save highlight', '无法保存高亮'), 2000);
    return;
  }
  if (state.path !== path) return;
  features.call('collabShareAnnotation', outcome.annotation);
  state.annotations = [...state.annotations, outcome.annotation];
  renderAnnotationMarkers(ctx, Number(outcome.annotation.page));
  renderCommentsPanel(ctx);
  syncFile(ctx);
  showStatus(translateUiText('Highlighted & saved to PDF ✓', '已高亮并写入 PDF ✓'), 1800);
}

/** The footer's and the top bar's buttons. */
export function installComments(ctx) {
  const { els } = ctx;
  const sendPending = () => {
    const pending = pendingOf(ctx);
    if (pending.length) sendAnnotationsToAi(ctx, pending);
  };
  els.btnSendComments?.addEventListener('click', sendPending);
  els.btnSidebarSendAll?.addEventListener('click', sendPending);
  els.btnClearSent?.addEventListener('click', () => clearSentAnnotations(ctx, { silent: true }));
}
