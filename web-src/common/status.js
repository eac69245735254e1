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
 * The pill stands in the title's room of the top bar; when the message does
 * not fit there it floats just below the bars, over the document, so it never
 * covers a control.
 */
function placePill(doc, el, span) {
  if (typeof el.getBoundingClientRect !== 'function') return;
  // The top bar scrolls sideways and so clips what leaves it: below the bars
  // the pill hangs from the shell instead.
  const slot = doc.querySelector('.tb-title-slot');
  if (!slot) return;
  if (el.parentNode !== slot) slot.appendChild(el);
  el.classList.remove('below');
  el.style.top = '';
  if (span.scrollWidth <= span.clientWidth + 1) return;
  let bottom = 0;
  for (const bar of doc.querySelectorAll('.topbar, .pane-subbar')) {
    const r = bar.getBoundingClientRect();
    if (r.height > 0 && r.top < 160) bottom = Math.max(bottom, r.bottom);
  }
  (doc.getElementById('appShell') || doc.body).appendChild(el);
  el.classList.add('below');
  el.style.top = `${Math.round(bottom + 8)}px`;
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
  // A narrow title slot cuts the text; the whole message stays readable here.
  span.title = message;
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
  placePill(doc, el, span);
  if (hideTimer !== null) pill.clearTimeout(hideTimer);
  hideTimer = pill.setTimeout(() => {
    hideTimer = null;
    el.classList.remove('show');
  }, statusDuration(message, durationMs));
}
