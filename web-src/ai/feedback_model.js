/**
 * The feedback request and what its answer means. The service's address is
 * a setting: the built-in one, or the one stored under
 * "vlx_feedback_service_v1" (for a test service or a private deployment).
 */

export const FEEDBACK_SERVICE_URL = 'https://feedback.kestrova.app';
export const FEEDBACK_SERVICE_KEY = 'vlx_feedback_service_v1';
export const SUPPORT_MAILBOX = 'support@kestrova.app';
export const FEEDBACK_CATEGORIES = Object.freeze([
  ['Bug / Issue', '问题 / 故障'], ['Feature Request', '功能建议'], ['Other', '其他'],
]);

/**
 * The service's base address: a stored http(s) address, else the built-in.
 * @param {*} stored
 */
export function feedbackServiceBase(stored) {
  const text = typeof stored === 'string' ? stored.trim() : '';
  const base = /^https?:\/\/[^\s]+$/i.test(text) ? text : FEEDBACK_SERVICE_URL;
  return base.replace(/\/+$/, '');
}

/**
 * The JSON body of the request.
 * @param {{category: string, message: string, email: string, includeEnv: boolean,
 *   version: string, platform: string, userAgent: string}} form
 */
export function feedbackBody(form) {
  const env = !!form.includeEnv;
  const platform = typeof form.platform === 'string' ? form.platform : '';
  const agent = typeof form.userAgent === 'string' ? form.userAgent : '';
  return {
    category: String(form.category || ''),
    message: String(form.message || '').trim(),
    contactEmail: String(form.email || '').trim(),
    appVersion: env ? 'v' + String(form.version || '') : '',
    os: env ? platform || agent.slice(0, 40) : '',
  };
}

/**
 * Whether the service took the report, and why not.
 * @param {number} status the HTTP status
 * @param {*} body the answer read as JSON ({} when it is not JSON)
 * @returns {{ok: boolean, reason: string}}
 */
export function feedbackOutcome(status, body) {
  const b = body && typeof body === 'object' ? body : {};
  const success = status >= 200 && status < 300;
  if (success && b.ok === true) return { ok: true, reason: '' };
  const pick = (v) => (typeof v === 'string' && v.trim() ? v : '');
  return { ok: false, reason: pick(b.message) || pick(b.error) || `HTTP ${status}` };
}
