/**
 * The feedback form: a bug report, a feature request or another remark,
 * sent from the page straight to the makers' feedback service.
 */
import { showStatus, translateUiText, hostErrorText } from '../common/index.js';
import { byId } from './area.js';
import {
  FEEDBACK_SERVICE_KEY, FEEDBACK_CATEGORIES, SUPPORT_MAILBOX, feedbackServiceBase, feedbackBody, feedbackOutcome,
} from './feedback_model.js';

const t = translateUiText;
const FOCUS_DELAY_MS = 40;

/** The version of this build's application configuration. */
// eslint-disable-next-line no-undef
export const APP_VERSION = typeof __KESTROVA_VERSION__ === 'string' ? __KESTROVA_VERSION__ : '0.0.0';

/**
 * Shows the form; a prefill that is not blank replaces the details.
 * @param {object} ctx
 * @param {string} [prefill]
 */
export function openFeedbackForm(ctx, prefill) {
  const modal = byId(ctx, 'feedbackModal');
  if (!modal) return;
  const message = byId(ctx, 'feedbackMessage');
  if (message && typeof prefill === 'string' && prefill.trim()) message.value = prefill;
  renderFeedbackTexts(ctx);
  modal.classList.add('visible');
  ctx.g.setTimeout(() => message?.focus(), FOCUS_DELAY_MS);
}

/** Hides the form and keeps what it holds. */
export function closeFeedbackForm(ctx) {
  byId(ctx, 'feedbackModal')?.classList.remove('visible');
}

/** The form's texts in the interface language. */
export function renderFeedbackTexts(ctx) {
  const set = (id, en, zh) => {
    const el = byId(ctx, id);
    if (el) el.textContent = t(en, zh);
  };
  set('feedbackIntro', `Found a bug or have a suggestion? Send it directly to the Kestrova team (${SUPPORT_MAILBOX})`,
    `发现问题或有建议？可直接发送给 Kestrova 团队（${SUPPORT_MAILBOX}）`);
  set('feedbackTitle', 'Send Feedback', '问题反馈');
  set('feedbackCategoryLabel', 'Category', '类别');
  set('feedbackMessageLabel', 'Details *', '详细描述 *');
  set('feedbackEmailLabel', "Your Email (optional, if you'd like a reply)", '你的邮箱（可选，便于回复）');
  set('feedbackIncludeEnvLabel', 'Include app version & OS info (no file paths or documents)', '附带应用版本与系统信息（不含文件路径或文档）');
  const message = byId(ctx, 'feedbackMessage');
  if (message) message.placeholder = t('Describe what happened or what you would like to see...', '描述发生了什么，或你希望看到的功能...');
  const select = byId(ctx, 'feedbackCategory');
  if (select) {
    for (const option of select.options) {
      const pair = FEEDBACK_CATEGORIES.find(([en]) => en === option.value);
      if (pair) option.textContent = t(...pair);
    }
  }
}

async function submitFeedback(ctx) {
  const { g } = ctx;
  const message = byId(ctx, 'feedbackMessage');
  const button = byId(ctx, 'btnSubmitFeedback');
  const text = message ? message.value.trim() : '';
  if (!text) {
    showStatus(t('Please enter your feedback first', '请先填写反馈内容'), 2400);
    message?.focus();
    return;
  }
  if (button) {
    button.disabled = true;
    button.textContent = t('Sending...', '发送中...');
  }
  const nav = g.navigator || {};
  const body = feedbackBody({
    category: byId(ctx, 'feedbackCategory')?.value || FEEDBACK_CATEGORIES[0][0], message: text,
    email: byId(ctx, 'feedbackEmail')?.value || '', includeEnv: !!byId(ctx, 'feedbackIncludeEnv')?.checked,
    version: APP_VERSION, platform: nav.platform || '', userAgent: nav.userAgent || '',
  });
  try {
    const url = feedbackServiceBase(ctx.store.get(FEEDBACK_SERVICE_KEY)) + '/api/feedback';
    let outcome;
    try {
      const res = await g.fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      let parsed = {};
      try {
        parsed = JSON.parse(await res.text());
      } catch (_) {
        parsed = {};
      }
      outcome = feedbackOutcome(res.status, parsed);
    } catch (err) {
      outcome = { ok: false, reason: hostErrorText(err) || 'Network error' };
    }
    if (outcome.ok) {
      if (message) message.value = '';
      closeFeedbackForm(ctx);
      showStatus(t('Feedback sent ✓ — thank you!', '反馈已发送 ✓ — 谢谢！'), 3500);
    } else {
      // "send feedback" in the text keeps the pill from offering to report it.
      showStatus(t('Could not send feedback: ', '无法发送反馈（Send Feedback）：') + outcome.reason, 4000);
    }
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = t('Send Feedback', '提交反馈');
    }
  }
}

export function installFeedbackForm(ctx) {
  byId(ctx, 'btnCloseFeedbackModal')?.addEventListener('click', () => closeFeedbackForm(ctx));
  byId(ctx, 'btnCancelFeedback')?.addEventListener('click', () => closeFeedbackForm(ctx));
  byId(ctx, 'btnSubmitFeedback')?.addEventListener('click', () => submitFeedback(ctx));
}
