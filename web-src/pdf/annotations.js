/**
 * Annotations as data: reading the annotation tools' answers, the page's
 * own meta laid over stored records, whether a screenshot is worth
 * sending, the request text for an outside AI agent, and the labels of
 * the comment controls.
 */
import { structuredOf, toolErrorText } from '../common/index.js';

/**
 * Comments that speak of the look of the page; these always ask for a
 * screenshot. Matched anywhere, without word boundaries.
 */
export const layoutWordPattern = /排版|格式|对齐|溢出|超出|重叠|断行|换行|间距|边距|字体|颜色|图表|图片|表格|渲染|显示|模糊|截断|太宽|太挤|缩进|页眉|页脚|layout|overflow|overfull|margin|overlap|align|spacing|figure|diagram|table|render|visual|clip|cut\s*off|wrap/i;

/**
 * Whether an annotation's screenshot is needed, first rule that applies.
 * @param {{hasSource: boolean, quote?: string, comment?: string}} facts
 * @returns {{needed: boolean, reason: string}}
 */
export function decideAnnotationScreenshot({ hasSource, quote, comment }) {
  if (layoutWordPattern.test(String(comment || ''))) return { needed: true, reason: 'visual/layout' };
  if (hasSource && String(quote || '').replace(/\s+/g, '').length < 2) return { needed: true, reason: 'no text extracted' };
  if (hasSource) return { needed: false, reason: 'LaTeX source available' };
  return { needed: true, reason: 'no .tex source' };
}

/**
 * The composer's check box and label under the screenshot rule.
 * @param {{manual: boolean, checked: boolean, hasSource: boolean, quote: string, comment: string}} facts
 * @returns {{checked: boolean, label: [string, string]}}
 */
export function screenshotChoice({ manual, checked, hasSource, quote, comment }) {
  if (manual) {
    return { checked, label: checked ? ['Attach screenshot (manual)', '附带截图（手动）'] : ['No screenshot (manual)', '不附截图（手动）'] };
  }
  const d = decideAnnotationScreenshot({ hasSource, quote, comment });
  return {
    checked: d.needed,
    label: d.needed
      ? [`Attach screenshot (auto: ${d.reason})`, `附带截图（自动：${d.reason}）`]
      : ['Text + Source only (auto: saves token)', '仅文字 + 源码（自动：节省 token）'],
  };
}

/**
 * A record with the page's own meta of its id laid over it.
 * @param {object} record
 * @param {Map<string, object>} metaCache
 */
export function withAnnotationMeta(record, metaCache) {
  const meta = record && metaCache ? metaCache.get(record.id) : undefined;
  return meta ? { ...record, ...meta } : record;
}

/**
 * What an annotation tool answered: its failure, or the record and list.
 * A failure is a thrown call, an answer with "isError", or an "error" in
 * its structured content; the caller then keeps what the user wrote.
 * @param {*} result
 * @returns {{ok: false, error: string}|{ok: true, annotation: (object|null), annotations: (object[]|null)}}
 */
export function annotationAnswer(result) {
  const error = toolErrorText(result);
  if (error) return { ok: false, error };
  const sc = structuredOf(result);
  return {
    ok: true,
    annotation: sc.annotation && typeof sc.annotation === 'object' ? sc.annotation : null,
    annotations: Array.isArray(sc.annotations) ? sc.annotations : null,
  };
}

/** The boxes an annotation is drawn with: its rects, else its rect, else none. */
export function annotationBoxes(record) {
  if (Array.isArray(record.rects) && record.rects.length) return record.rects;
  return record.rect && typeof record.rect === 'object' ? [record.rect] : [];
}

export const isSent = (a) => !!a && a.status === 'sent';

/** "Comments ({n})" with pending ones, else "Comments". */
export function commentsTabLabel(pendingCount) {
  return pendingCount > 0 ? [`Comments (${pendingCount})`, `批注 (${pendingCount})`] : ['Comments', '批注'];
}

/**
 * The request that lists annotations for an outside AI agent.
 * @param {object[]} list records
 * @param {{path: string, hasLatexSource: boolean, metaCache?: Map<string, object>}} context
 * @returns {string}
 */
export function buildAnnotationPrompt(list, context) {
  const lines = [
    `The user left ${list.length} annotation(s) on \`${context.path || ''}\` via Vorlith.`,
    '- If a comment is asking a question or seeking advice, answer and discuss first WITHOUT editing `.tex` files or recompiling.',
    '- Only edit `.tex` files and recompile (with `-synctex=1`) when changes are explicitly requested.',
    '',
  ];
  list.forEach((raw, i) => {
    const a = withAnnotationMeta(raw, context.metaCache);
    lines.push(`${i + 1}. [Page ${a.page}]`);
    if (a.sourceFile && a.sourceLine) lines.push(`   Source: \`${a.sourceFile}:${a.sourceLine}\``);
    if (a.imagePath) {
      const counts = typeof a.includeScreenshot === 'boolean'
        ? a.includeScreenshot
        : decideAnnotationScreenshot({ hasSource: !!a.sourceFile || !!context.hasLatexSource, quote: a.quote, comment: a.comment }).needed;
      if (counts) lines.push(`   Screenshot: \`${a.imagePath}\``);
    }
    const quote = String(a.quote || '').replace(/\s+/g, ' ').trim();
    if (quote) lines.push(`   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): \`${quote}\``);
    lines.push(`   Comment: ${a.comment === undefined || a.comment === null ? '' : a.comment}`);
    lines.push('');
  });
  return lines.join('\n').trim();
}

/**
 * The send controls of the comments panel.
 * @param {{aiMode: boolean, jobRunning: boolean, jobSeconds: number, pending: number}} facts
 */
export function sendControls({ aiMode, jobRunning, jobSeconds, pending }) {
  if (!aiMode) return { shown: false };
  if (jobRunning) {
    return {
      shown: true,
      top: { shown: true, disabled: true, primary: false, text: ['⏳ AI...', '⏳ AI...'] },
      all: {
        disabled: true,
        text: jobSeconds > 0 ? [`⏳ AI Working (${jobSeconds}s)...`, `⏳ AI 处理中 (${jobSeconds}s)...`] : ['⏳ AI Working...', '⏳ AI 处理中...'],
      },
    };
  }
  return {
    shown: true,
    top: { shown: pending > 0, disabled: false, primary: pending > 0, text: [`Send (${pending})`, `发送 (${pending})`] },
    all: pending > 0
      ? { disabled: false, text: [`Send All (${pending}) to AI`, `全部发送 (${pending}) 给 AI`] }
      : { disabled: true, text: ['Send All to AI', '全部发送给 AI'] },
  };
}

/** The context menu's clear and send items. */
export function contextMenuItems({ sentCount, aiMode, sent }) {
  return {
    clear: sentCount > 0
      ? { disabled: false, text: [`Clear All Green (${sentCount})`, `清除所有绿色 (${sentCount})`] }
      : { disabled: true, text: ['Clear All Green (Done)', '清除所有绿色 (已完成)'] },
    send: { shown: !!aiMode, text: sent ? ['Resend to AI', '重新发送给 AI'] : ['Send to AI', '发送给 AI'] },
  };
}

/**
 * The arguments of save_annotation for a composed comment.
 * @param {object} draft the composer's draft
 * @param {{comment: string, quote: string, includeScreenshot: boolean, path: string, basePageWidth: number, basePageHeight: number}} inputs
 */
export function commentSaveArgs(draft, inputs) {
  const source = draft.sourceRef ? { ...draft.sourceRef } : null;
  const rects = Array.isArray(draft.rects) && draft.rects.length ? draft.rects : null;
  return {
    path: inputs.path,
    page: draft.page,
    comment: inputs.comment,
    quote: inputs.quote,
    rect: draft.rect || null,
    rects,
    kind: draft.kind || (rects ? 'Selection' : 'Region'),
    imageDataUrl: inputs.includeScreenshot && draft.imageDataUrl ? draft.imageDataUrl : null,
    includeScreenshot: !!inputs.includeScreenshot,
    sourceFile: source ? source.relPath : '',
    sourceLine: source ? source.line : 0,
    pageWidthPt: inputs.basePageWidth || 612,
    pageHeightPt: inputs.basePageHeight || 792,
  };
}

/** The arguments of save_annotation for a plain highlight of a selection. */
export function highlightSaveArgs(selection, inputs) {
  return {
    path: inputs.path,
    page: selection.page,
    comment: '',
    quote: selection.quote,
    rect: selection.rect,
    rects: Array.isArray(selection.rects) && selection.rects.length ? selection.rects : null,
    kind: 'Highlight',
    imageDataUrl: null,
    includeScreenshot: false,
    sourceFile: '',
    sourceLine: 0,
    pageWidthPt: inputs.basePageWidth || 612,
    pageHeightPt: inputs.basePageHeight || 792,
  };
}

/**
 * The marks that write_pdf_native keeps in the file: every annotation with
 * a page and boxes.
 * @param {object[]} annotations
 */
export function nativeHighlights(annotations) {
  return annotations.filter((a) => a && a.page && ((Array.isArray(a.rects) && a.rects.length) || (a.rect && typeof a.rect === 'object')));
}
