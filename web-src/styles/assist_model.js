/**
 * The style AI assist as pure functions: question answers carried into
 * the next request, chip picks, the clarify reply, and what each poll
 * answer does. A job is bound to the generation and the profile it was
 * started for: an answer of an older generation is dropped, a finished
 * job is handled once, and a result never lands in another profile.
 */

import { localizeCodedText } from '../common/index.js';

const pick = (zh, en, cn) => (zh ? cn : en);
const text = (v) => (typeof v === 'string' ? v : '');

export const ASSIST_POLL_MS = 420;

/** qaHistory merged with the answers now in the clarify list. */
export function mergeQaPairs(inputs, history) {
  const collected = inputs
    .map((p) => ({ question: text(p.question).trim(), answer: text(p.answer).trim() }))
    .filter((p) => p.question && p.answer);
  const merged = history.map((p) => ({ ...p }));
  for (const pair of collected) {
    const i = merged.findIndex((p) => p.question === pair.question);
    if (i >= 0) merged[i] = pair;
    else merged.push(pair);
  }
  return merged;
}

/** The answer after a chip is picked (true) or unpicked (false). */
export function toggleChipAnswer(answer, option, picked) {
  const parts = text(answer).split(/[；;]/).map((s) => s.trim()).filter(Boolean);
  const o = text(option).trim();
  const next = picked ? (parts.includes(o) ? parts : [...parts, o]) : parts.filter((s) => s !== o);
  return next.join('；');
}

/** The clarify reply as {intro, questions}; text that is not JSON becomes one question. */
export function parseClarifyReply(replyText) {
  const raw = text(replyText);
  try {
    const v = JSON.parse(raw || '{}');
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      return { intro: text(v.intro), questions: Array.isArray(v.questions) ? v.questions.filter((q) => q && typeof q === 'object') : [] };
    }
  } catch (_) {
    // falls through to the one-question form
  }
  return { intro: '', questions: [{ question: raw, options: [] }] };
}

/** The clarify list's items; positions count every question, blank ones too. */
export function clarifyItems(questions) {
  const out = [];
  questions.forEach((q, i) => {
    const question = text(q.question).trim();
    if (!question) return;
    out.push({
      question,
      line: /^\d+[.、)]/.test(question) ? question : `${i + 1}. ${question}`,
      why: text(q.why).trim(),
      options: (Array.isArray(q.options) ? q.options : []).map((o) => text(o).trim()).filter(Boolean),
    });
  });
  return out;
}

/** The first level-one heading of a guide (trimmed, 64 characters at most), or ''. */
export function headingTitle(reply) {
  const line = text(reply).split('\n').find((l) => /^#[ \t]+\S/.test(l));
  return line ? [...line.replace(/^#[ \t]+/, '').trim()].slice(0, 64).join('') : '';
}

/**
 * A new assist session, bound to the editor's subject.
 * @param {string} subject the selected id, or "draft:" + the draft's serial
 */
export function newAssistSession(previous, mode, subject, editorText) {
  return { gen: (previous ? previous.gen : 0) + 1, mode, subject, backup: mode === 'polish' ? editorText : '', handled: false };
}

/**
 * What one poll answer does.
 * @param {object|null} session the live session
 * @param {number} gen the generation the tick was sent in
 * @param {object|null} job the job record
 * @param {string} subject the editor's subject now
 * @returns {{kind: string, ...}}
 *   'drop' (stale or already handled), 'wait' (no job), 'running' {status, stream},
 *   'clarify' {questions, intro, status}, 'polish' {reply, status}, 'error' {reason, restore}, 'idle',
 *   'elsewhere' (finished for a profile the editor no longer shows)
 */
export function assistStep(session, gen, job, subject, nowSec, zh) {
  if (!session || session.gen !== gen || session.handled) return { kind: 'drop' };
  if (!job || typeof job !== 'object') return { kind: 'wait' };
  const mode = text(job.summaryShort) || session.mode || 'polish';
  const here = subject === session.subject;
  if (job.status === 'running') {
    const started = typeof job.startedAt === 'number' ? job.startedAt : null;
    const elapsed = started === null ? 0 : Math.max(0, Math.round(nowSec - started));
    const stage = localizeCodedText(text(job.stage), job.stageCode, zh ? 'zh' : 'en') || (mode === 'clarify'
      ? pick(zh, 'AI is thinking of clarifying questions...', 'AI 正在思考需要向你确认的澄清问题...')
      : pick(zh, 'AI is polishing your writing style guide...', 'AI 正在忠实润色你的写作风格规范...'));
    return { kind: 'running', status: `⏳ ${stage} (${elapsed}s)`, stream: mode === 'polish' && here ? text(job.streamText) : '' };
  }
  session.handled = true;
  const provider = text(job.providerUsed) || 'AI';
  if (job.status === 'done' && !here) return { kind: 'elsewhere', mode };
  if (job.status === 'done' && mode === 'clarify') {
    const parsed = parseClarifyReply(job.replyText);
    return {
      kind: 'clarify', intro: parsed.intro, questions: parsed.questions,
      status: pick(zh, `✓ AI asked clarifying questions (${provider}). Answer them, then click "Polish with answers".`, `✓ AI 已提出澄清问题 (${provider})，回答后点击「结合回答润色文稿」`),
    };
  }
  if (job.status === 'done') {
    return {
      kind: 'polish', reply: text(job.replyText).trim(),
      status: pick(zh, `✓ AI finished polishing (${provider}). Review it, then click "💾 Save .md" at the bottom right (or "↩ Undo polish").`,
        `✓ AI 已完成润色 (${provider}) — 请审阅微调，满意后点击右下角「💾 保存 .md」生效（或点「↩ 撤销润色」）`),
    };
  }
  if (job.status === 'error') {
    return { kind: 'error', reason: localizeCodedText(text(job.error), job.errorCode, zh ? 'zh' : 'en') || pick(zh, 'AI processing failed', 'AI 处理失败'), restore: mode === 'polish' && here && !!session.backup };
  }
  return { kind: 'idle' };
}

/** The undo stack after a polish: the backup is pushed when it differs from the reply. */
export function pushUndo(stack, backup, reply) {
  const b = text(backup);
  return b.trim() && b.trim() !== text(reply).trim() ? [...stack, b] : [...stack];
}

export function undoButtonText(n, zh) {
  return n > 1 ? pick(zh, `↩ Undo polish (${n})`, `↩ 撤销润色 (${n})`) : pick(zh, '↩ Undo polish', '↩ 撤销润色');
}
