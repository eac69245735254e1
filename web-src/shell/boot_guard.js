/**
 * The boot diagnostic: while no PDF has been parsed, a script failure or a
 * page script that never starts replaces the PDF column with a notice and a
 * retry button, so the user is not left looking at an empty pane.
 */

export const BOOT_TIMEOUT_MS = 15000;
export const BOOT_TIMEOUT_MESSAGE =
  '页面脚本加载超时或中断（跨国网络较慢），请刷新重试或直接下载 PDF';

/**
 * Shows the diagnostic in `pagesColumn`, replacing any earlier one.
 * @param {object} g the page's global object (reads __VLX_PDF_LOADED__, location)
 * @param {Document} doc
 * @param {string} [message]
 */
export function showBootDiagnostic(g, doc, message) {
  if (g.__VLX_PDF_LOADED__ === true) return;
  const column = doc && doc.getElementById('pagesColumn');
  if (!column) return;
  column.textContent = '';
  const box = doc.createElement('div');
  box.className = 'center-state';
  const heading = doc.createElement('h3');
  heading.textContent = '无法加载 PDF / Failed to Load PDF';
  const para = doc.createElement('p');
  let text = '网络连接中断或浏览器不兼容，请重试或直接下载原始 PDF。';
  if (message) text += ' (' + message + ')';
  para.textContent = text;
  const actions = doc.createElement('div');
  actions.style.cssText =
    'display:flex;gap:8px;flex-wrap:wrap;justify-content:center;margin-top:8px';
  const retry = doc.createElement('button');
  retry.className = 'btn primary';
  retry.textContent = '刷新重试 / Retry';
  retry.addEventListener('click', () => g.location.reload());
  actions.appendChild(retry);
  box.append(heading, para, actions);
  column.appendChild(box);
}

/**
 * The text a rejection reason is shown with.
 * @param {*} reason
 * @returns {string}
 */
export function rejectionText(reason) {
  if (reason === undefined || reason === null) return 'Promise rejected';
  if (typeof reason === 'object' && reason.message) return String(reason.message);
  const text = String(reason);
  return text || 'Promise rejected';
}

/**
 * Sets the two progress flags and installs the error listeners and the
 * start-up timer. Runs first in the page head.
 * @param {object} g the page's global object (addEventListener, setTimeout)
 * @param {Document} doc
 */
export function installBootGuards(g, doc) {
  g.__VLX_PDF_LOADED__ = false;
  g.__VLX_APP_BOOTED__ = false;
  g.addEventListener('error', (event) => {
    if (g.__VLX_PDF_LOADED__ === true) return;
    showBootDiagnostic(g, doc, (event && event.message) || 'Script error');
  });
  g.addEventListener('unhandledrejection', (event) => {
    if (g.__VLX_PDF_LOADED__ === true) return;
    showBootDiagnostic(g, doc, rejectionText(event ? event.reason : undefined));
  });
  g.setTimeout(() => {
    if (g.__VLX_APP_BOOTED__ === true || g.__VLX_PDF_LOADED__ === true) return;
    showBootDiagnostic(g, doc, BOOT_TIMEOUT_MESSAGE);
  }, BOOT_TIMEOUT_MS);
}
