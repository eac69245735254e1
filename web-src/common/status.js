/**
 * The status pill: one short message at a time in the top bar. A message
 * that reads as a failure stays at least 4.5 s and offers to be sent as
 * feedback, when the feedback form is part of the page.
 */

const FAILURE_WORDS = ['error', 'failed', 'could not', 'cannot', 'unable to', '失败', '出错', '报错', '无法'];
export const DEFAULT_STATUS_MS = 2200;
export const FAILURE_STATUS_MS = 4500;

/**
 * @param {*} text
 * @returns {boolean} true when the message reads as a failure
 */
export function isFailureText(text) {
  const t = String(text === undefined || text === null ? '' : text).toLowerCase();
  if (t.includes('send feedback')) return false;
  return FAILURE_WORDS.some((w) => t.includes(w));
}

/**
 * How long a message stays.
 * @param {*} text
 * @param {number} [ms]
 * @returns {number}
 */
export function statusDuration(text, ms = DEFAULT_STATUS_MS) {
  const asked = Number.isFinite(Number(ms)) ? Number(ms) : DEFAULT_STATUS_MS;
  return isFailureText(text) ? Math.max(asked, FAILURE_STATUS_MS) : asked;
}

/**
 * The message field of a feedback report made from a status text.
 * @param {string} text
 * @returns {string}
 */
export function feedbackReportText(text) {
  return '[Auto Error Report]\n' + text + '\n\nWhat I was doing:\n';
}

let pill = {
  doc: globalThis.document,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  /** @type {null|((message: string) => void)} opens the feedback form */
  report: null,
};
let hideTimer = null;

/**
 * Where the pill lives and how a failure is reported.
 * @param {{doc?: Document, setTimeout?: Function, clearTimeout?: Function, report?: null|Function}} config
 */
export function configureStatus(config) {
  pill = { ...pill, ...config };
}

/**
 * Shows a message in `statusPill`.
 * @param {*} text
 * @param {number} [durationMs]
 */
export function showStatus(text, durationMs = DEFAULT_STATUS_MS) {
  const doc = pill.doc;
  const el = doc && doc.getElementById('statusPill');
  if (!el) return;
  const message = text === undefined || text === null ? '' : String(text);
  el.textContent = '';
  const span = doc.createElement('span');
  span.textContent = message;
  el.appendChild(span);
  if (isFailureText(message) && typeof pill.report === 'function') {
    const report = pill.report;
    const button = doc.createElement('button');
    button.className = 'status-report-btn';
    button.textContent = 'Report?';
    button.title = 'Click to send this error as feedback';
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      el.classList.remove('show');
      report(feedbackReportText(message));
    });
    el.appendChild(button);
  }
  // A failure looks like one, whether or not it can be reported.
  el.classList.toggle('failure', isFailureText(message));
  el.classList.add('show');
  if (hideTimer !== null) pill.clearTimeout(hideTimer);
  hideTimer = pill.setTimeout(() => {
    hideTimer = null;
    el.classList.remove('show');
  }, statusDuration(message, durationMs));
}
