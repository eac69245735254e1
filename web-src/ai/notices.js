/**
 * Where the AI's progress is shown besides the pane: the AI box of the
 * sidebar's Comments panel and the floating notice while the pane is
 * hidden.
 */
import { translateUiText, isChinese } from '../common/index.js';
import { areaOf, byId, make } from './area.js';
import { renderAiMarkdown } from './markdown.js';
import { wireAiMarkdown } from './reply_links.js';
import { showPane } from './shell_link.js';

const DONE_TOAST_MS = 9000;

/** The sidebar box, made inside the Comments panel on first use. */
function sidebarBox(ctx) {
  let box = byId(ctx, 'sidebarAiBox');
  if (box) return box;
  const panel = byId(ctx, 'panelComments');
  if (!panel) return null;
  const { doc } = ctx;
  box = make(doc, 'div', 'sb-ai-box');
  box.id = 'sidebarAiBox';
  box.style.display = 'none';
  const head = make(doc, 'div', 'sb-ai-head');
  const title = make(doc, 'span', 'sb-ai-title', 'AI Assistant');
  title.id = 'sidebarAiTitle';
  const close = make(doc, 'button', 'icon-btn', '×');
  close.id = 'btnCloseSidebarAiBox';
  close.title = translateUiText('Close', '关闭');
  close.addEventListener('click', () => hideSidebarAiBox(ctx));
  head.append(title, close);
  const body = make(doc, 'div', 'sb-ai-body');
  body.id = 'sidebarAiBody';
  box.append(head, body);
  panel.insertBefore(box, panel.firstChild);
  return box;
}

/**
 * @param {object} ctx
 * @param {'running'|'done'|'warn'|'error'} kind
 * @param {string} title
 * @param {string} text
 */
export function showSidebarAiBox(ctx, kind, title, text) {
  const box = sidebarBox(ctx);
  if (!box) return;
  box.className = 'sb-ai-box ' + kind;
  box.style.display = '';
  const t = byId(ctx, 'sidebarAiTitle');
  if (t) t.textContent = title || translateUiText('AI Assistant', 'AI 助手');
  const body = byId(ctx, 'sidebarAiBody');
  if (!body) return;
  const message = text === undefined || text === null ? '' : String(text);
  if (kind === 'done' && message) {
    body.className = 'sb-ai-body ai-md';
    body.innerHTML = renderAiMarkdown(message);
    wireAiMarkdown(ctx, body);
  } else {
    body.className = 'sb-ai-body';
    body.textContent = message;
  }
}

export function hideSidebarAiBox(ctx) {
  const box = byId(ctx, 'sidebarAiBox');
  if (box) box.style.display = 'none';
}

function toastElement(ctx) {
  const { doc } = ctx;
  let toast = doc.getElementById('aiFloatToast');
  if (toast) return toast;
  if (!doc.getElementById('aiFloatToastStyle')) {
    const style = doc.createElement('style');
    style.id = 'aiFloatToastStyle';
    style.textContent = `
#aiFloatToast { position: fixed; right: 16px; bottom: 16px; z-index: 9000; min-width: 220px; max-width: 320px; display: none;
  gap: 8px; align-items: flex-start; padding: 9px 10px 9px 12px; border-radius: 10px; background: var(--bg-secondary);
  color: var(--text-primary); border: 1px solid var(--border-strong); box-shadow: var(--shadow-pop); cursor: pointer;
  font-size: 12px; opacity: 0; transform: translateY(8px); transition: opacity 0.18s, transform 0.18s; }
#aiFloatToast.show { opacity: 1; transform: none; }
#aiFloatToast .ai-toast-dot { flex: none; width: 8px; height: 8px; margin-top: 4px; border-radius: 50%; background: var(--accent); }
#aiFloatToast.running .ai-toast-dot { animation: ai-pulse 1.1s ease-in-out infinite; }
#aiFloatToast.done .ai-toast-dot { background: var(--green); }
#aiFloatToast.error .ai-toast-dot { background: var(--danger); }
#aiFloatToast.error .ai-toast-title { color: var(--danger); }
#aiFloatToast .ai-toast-text { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 2px; }
#aiFloatToast .ai-toast-title { font-weight: 650; }
#aiFloatToast .ai-toast-body { color: var(--text-secondary); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#aiFloatToast .ai-toast-hint { color: var(--text-muted); font-size: 11px; }
#aiFloatToast .ai-toast-close { flex: none; border: 0; background: transparent; color: var(--text-muted); cursor: pointer; font-size: 14px; line-height: 1; }`;
    doc.head.appendChild(style);
  }
  toast = make(doc, 'div', '');
  toast.id = 'aiFloatToast';
  toast.setAttribute('role', 'status');
  const text = make(doc, 'div', 'ai-toast-text');
  text.append(make(doc, 'div', 'ai-toast-title'), make(doc, 'div', 'ai-toast-body'), make(doc, 'div', 'ai-toast-hint'));
  const close = make(doc, 'button', 'ai-toast-close', '×');
  close.setAttribute('aria-label', 'Close');
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    hideAiFloatToast(ctx);
  });
  toast.append(make(doc, 'span', 'ai-toast-dot'), text, close);
  toast.addEventListener('click', () => {
    hideAiFloatToast(ctx);
    showPane(ctx, 'ai');
  });
  doc.body.appendChild(toast);
  return toast;
}

const zhOnly = (en, zh) => (isChinese() ? zh : en);

/**
 * @param {object} ctx
 * @param {'running'|'done'|'error'} kind
 * @param {string} title
 * @param {string} [body]
 */
export function showAiFloatToast(ctx, kind, title, body = '') {
  const toast = toastElement(ctx);
  const area = areaOf(ctx);
  // The poller updates a shown notice four times a second; it must not fade in anew each time.
  const wasShown = toast.style.display !== 'none' && toast.classList.contains('show');
  toast.className = kind + (wasShown ? ' show' : '');
  toast.querySelector('.ai-toast-title').textContent = title || 'AI';
  const line = String(body || '').replace(/\s+/g, ' ').trim();
  const b = toast.querySelector('.ai-toast-body');
  b.textContent = line;
  b.style.display = line ? '' : 'none';
  toast.querySelector('.ai-toast-hint').textContent = zhOnly('Click to open AI pane', '点击打开 AI 栏');
  toast.style.display = 'flex';
  if (!wasShown) ctx.g.requestAnimationFrame(() => toast.classList.add('show'));
  if (area.toastTimer) ctx.g.clearTimeout(area.toastTimer);
  area.toastTimer = kind === 'done' ? ctx.g.setTimeout(() => hideAiFloatToast(ctx), DONE_TOAST_MS) : 0;
}

export function hideAiFloatToast(ctx) {
  const area = areaOf(ctx);
  if (area.toastTimer) ctx.g.clearTimeout(area.toastTimer);
  area.toastTimer = 0;
  const toast = ctx.doc.getElementById('aiFloatToast');
  if (!toast) return;
  toast.classList.remove('show');
  toast.style.display = 'none';
}

/** A notice text in English, or in Chinese for the interface language "zh". */
export { zhOnly };
