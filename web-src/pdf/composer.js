/**
 * The floating composer of a new annotation: the quote, the screenshot of
 * the region, the source line found through SyncTeX, the screenshot rule,
 * and saving (optionally sending it to the AI at once).
 */
import { showStatus, translateUiText, catalogText, structuredOf, toolErrorText } from '../common/index.js';
import { composerPlacement, sourcePointOf } from './geometry.js';
import { annotationAnswer, commentSaveArgs, screenshotChoice, withAnnotationMeta } from './annotations.js';
import { hideLinkPreview } from './preview.js';

const SOURCE_WAIT_MS = 350;
const AI_MODES = ['ai_auto', 'ai_suggest'];

/** True when the open work has LaTeX sources to point an AI at. */
export function hasLatexSource(ctx) {
  const { state } = ctx;
  if (state.editor.hasTex || (Array.isArray(state.editor.files) && state.editor.files.length)) return true;
  const tex = state.workspaceFolder && Array.isArray(state.workspaceFolder.texFiles) ? state.workspaceFolder.texFiles : [];
  return tex.some((f) => /\.tex$/i.test(String((f && (f.relPath || f.name || f.absPath)) || '')));
}

const isOpen = (ctx, draft) => ctx.state.draftAnnotation === draft;

/** The check box, its label and the preview under the screenshot rule. */
export function applyScreenshotRule(ctx) {
  const { els, state } = ctx;
  const draft = state.draftAnnotation;
  if (!draft) return;
  const check = els.composerAttachImgCheck;
  const choice = screenshotChoice({
    manual: !!draft.imageManualOverride,
    checked: !!(check && check.checked),
    hasSource: !!draft.sourceRef || hasLatexSource(ctx),
    quote: draft.quote,
    comment: els.composerInput ? els.composerInput.value : '',
  });
  if (check) check.checked = choice.checked;
  if (els.composerAttachImgLabel) els.composerAttachImgLabel.textContent = translateUiText(...choice.label);
  if (els.composerPreview) els.composerPreview.style.display = draft.imageDataUrl && choice.checked ? '' : 'none';
}

function setBadge(ctx, text, tip) {
  const badge = ctx.els.composerSourceBadge;
  if (!badge) return;
  badge.textContent = text;
  badge.title = tip;
  badge.style.display = text ? '' : 'none';
}

function lookUpSource(ctx, draft) {
  const { state } = ctx;
  const point = sourcePointOf(draft, state.basePageWidth, state.basePageHeight);
  const promise = ctx.bridge.callServerTool({
    name: 'synctex_inverse',
    arguments: { path: state.path, page: draft.page || 1, x: point.x, y: point.y, hintText: draft.quote || '' },
  }).then((answer) => {
    const sc = structuredOf(answer);
    if (!toolErrorText(answer) && sc.found && sc.relPath) {
      state.editor.hasTex = true;
      draft.sourceRef = { relPath: String(sc.relPath), line: Number(sc.line) || 1, fallback: sc.fallback ? String(sc.fallback) : '' };
      if (isOpen(ctx, draft)) {
        setBadge(ctx, `📄 ${draft.sourceRef.relPath}:${draft.sourceRef.line}`, draft.sourceRef.fallback === 'text'
          ? translateUiText('Matched via text fallback', '通过文本匹配定位') : translateUiText('Exact SyncTeX location', '精确 SyncTeX 位置'));
      }
    } else if (isOpen(ctx, draft)) {
      setBadge(ctx, '', '');
    }
  }).catch(() => {
    if (isOpen(ctx, draft)) setBadge(ctx, '', '');
  }).then(() => {
    if (isOpen(ctx, draft)) applyScreenshotRule(ctx);
  });
  draft.synctexPromise = promise;
}

/**
 * Opens the composer for a marked place.
 * @param {object} ctx
 * @param {{page: number, rect: object, rects?: object[], quote?: string, imageDataUrl?: string, anchorRect?: object, kind: string}} input
 */
export function openAnnotationComposer(ctx, input) {
  const { els, state, g } = ctx;
  const draft = {
    page: input.page, rect: input.rect, rects: input.rects || null, quote: input.quote || '', imageDataUrl: input.imageDataUrl || null,
    anchorRect: input.anchorRect || null, kind: input.kind, sourceRef: null, synctexPromise: null, imageManualOverride: false,
  };
  state.draftAnnotation = draft;
  hideLinkPreview(ctx);
  const kindText = draft.kind === 'Selection' ? translateUiText('Selection', '选区') : translateUiText('Region', '区域');
  if (els.composerTitle) els.composerTitle.textContent = translateUiText(`Comment on Page ${draft.page} (${kindText})`, `第 ${draft.page} 页批注（${kindText}）`);
  if (els.composerPreview) {
    if (draft.imageDataUrl) els.composerPreview.src = draft.imageDataUrl;
    else els.composerPreview.removeAttribute('src');
    els.composerPreview.style.display = draft.imageDataUrl ? '' : 'none';
  }
  if (els.composerQuote) {
    els.composerQuote.textContent = draft.quote;
    els.composerQuote.style.display = draft.quote ? '' : 'none';
  }
  if (els.composerInput) {
    els.composerInput.value = '';
    els.composerInput.placeholder = catalogText('composer.placeholder');
  }
  if (els.composerAttachImgCheck) els.composerAttachImgCheck.checked = true;
  if (state.path) setBadge(ctx, translateUiText('Locating .tex line...', '正在定位 .tex 行...'), '');
  else setBadge(ctx, '', '');
  applyScreenshotRule(ctx);
  if (state.path) lookUpSource(ctx, draft);
  const ai = AI_MODES.includes(state.workspaceMode);
  if (els.btnComposerSave) els.btnComposerSave.textContent = translateUiText('Save', '保存');
  if (els.btnComposerSend) {
    els.btnComposerSend.textContent = translateUiText('Save & Send', '保存并发送');
    els.btnComposerSend.style.display = ai ? '' : 'none';
  }
  const card = els.composerCard;
  if (!card) return;
  const place = composerPlacement(draft.anchorRect, g.innerWidth, g.innerHeight);
  card.style.left = place.left + 'px';
  card.style.top = place.top + 'px';
  card.style.width = place.width + 'px';
  card.classList.add('visible');
  g.setTimeout(() => els.composerInput?.focus(), 20);
}

/**
 * Closes the composer and drops its draft.
 * @returns {boolean} true when it was open
 */
export function closeAnnotationComposer(ctx) {
  const was = !!ctx.state.draftAnnotation || !!ctx.els.composerCard?.classList.contains('visible');
  ctx.els.composerCard?.classList.remove('visible');
  ctx.state.draftAnnotation = null;
  return was;
}

/**
 * Saves the composed annotation; the composer stays open with its text
 * when the back end refuses it.
 * @param {object} ctx
 * @param {boolean} send also send it to the AI
 */
export async function saveComposerAnnotation(ctx, send) {
  const { els, state, features } = ctx;
  const draft = state.draftAnnotation;
  if (!draft || !state.path) return;
  const input = els.composerInput;
  const comment = input ? input.value.trim() : '';
  if (!comment) {
    input?.focus();
    return;
  }
  if (!draft.sourceRef && draft.synctexPromise) {
    await Promise.race([draft.synctexPromise.catch(() => {}), new Promise((r) => ctx.g.setTimeout(r, SOURCE_WAIT_MS))]);
    if (!isOpen(ctx, draft)) return;
    applyScreenshotRule(ctx);
  }
  const quoteShown = els.composerQuote && els.composerQuote.style.display !== 'none';
  const quote = quoteShown ? els.composerQuote.textContent.trim() : String(draft.quote || '').trim();
  const includeScreenshot = !!(els.composerAttachImgCheck && els.composerAttachImgCheck.checked);
  const args = commentSaveArgs(draft, {
    path: state.path, comment, quote, includeScreenshot, basePageWidth: state.basePageWidth, basePageHeight: state.basePageHeight,
  });
  const path = state.path;
  let outcome;
  try {
    outcome = annotationAnswer(await ctx.bridge.callServerTool({ name: 'save_annotation', arguments: args }));
  } catch (err) {
    outcome = { ok: false, error: String((err && err.message) || err) };
  }
  if (!outcome.ok) {
    console.warn('[pdf] save_annotation failed:', outcome.error);
    showStatus(translateUiText('Save failed: ', '保存失败：') + outcome.error, 2000);
    return;
  }
  if (state.path !== path) return;
  const saved = outcome.annotation;
  if (saved) {
    features.call('collabShareAnnotation', saved);
    saved.includeScreenshot = includeScreenshot;
    if (args.sourceFile) {
      saved.sourceFile = args.sourceFile;
      saved.sourceLine = args.sourceLine || 1;
    }
    state.annMetaCache.set(saved.id, { includeScreenshot, sourceFile: saved.sourceFile || '', sourceLine: saved.sourceLine || 0 });
    if (includeScreenshot && draft.imageDataUrl) state.thumbDataUrls.set(saved.id, draft.imageDataUrl);
    else state.thumbDataUrls.delete(saved.id);
  }
  if (outcome.annotations) state.annotations = outcome.annotations.map((a) => withAnnotationMeta(a, state.annMetaCache));
  else if (saved) state.annotations = [...state.annotations, saved];
  closeAnnotationComposer(ctx);
  features.call('renderCommentsPanel');
  features.call('renderAnnotationMarkers', draft.page);
  // Said before sending too: the send may report only in the AI pane and the
  // settings dialog, and the pill must not keep an earlier "Save failed".
  showStatus(translateUiText('Comment saved', '批注已保存'), 1800);
  if (send && AI_MODES.includes(state.workspaceMode) && saved) features.call('sendAnnotationsToAi', [saved]);
}

/** The composer's keys and buttons. */
export function installComposer(ctx) {
  const { els } = ctx;
  const input = els.composerInput;
  input?.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      saveComposerAnnotation(ctx, true);
    } else if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      saveComposerAnnotation(ctx, false);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAnnotationComposer(ctx);
    }
  });
  input?.addEventListener('input', () => {
    if (ctx.state.draftAnnotation && !ctx.state.draftAnnotation.imageManualOverride) applyScreenshotRule(ctx);
  });
  els.composerQuote?.addEventListener('input', () => {
    const draft = ctx.state.draftAnnotation;
    if (!draft) return;
    draft.quote = els.composerQuote.textContent.trim();
    if (!draft.imageManualOverride) applyScreenshotRule(ctx);
  });
  els.composerAttachImgCheck?.addEventListener('change', () => {
    const draft = ctx.state.draftAnnotation;
    if (!draft) return;
    draft.imageManualOverride = true;
    applyScreenshotRule(ctx);
  });
  els.btnComposerClose?.addEventListener('click', () => closeAnnotationComposer(ctx));
  els.btnComposerSave?.addEventListener('click', () => saveComposerAnnotation(ctx, false));
  els.btnComposerSend?.addEventListener('click', () => saveComposerAnnotation(ctx, true));
}
