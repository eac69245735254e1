/**
 * What the set-up area keeps beside `WorkbenchState`: the installer poll,
 * the sign-in check times and the last settings view's extras. One record
 * per workbench.
 */
import { isChinese, showStatus, translateUiText } from '../common/index.js';

const records = new WeakMap();

export function areaOf(ctx) {
  let r = records.get(ctx);
  if (!r) {
    r = {
      installTimer: 0,
      installedSinceLoad: false,
      signInTimes: {},
      lastInstallStatus: null,
      cliModels: { claude_cli: [], codex_cli: [], gemini_cli: [] },
      resolved: { claude_cli: '', codex_cli: '', gemini_cli: '' },
      settingsSeq: 0,
    };
    records.set(ctx, r);
  }
  return r;
}

export const byId = (ctx, id) => ctx.els[id] || ctx.doc.getElementById(id);
export const zh = () => isChinese();
export const say = (en, cn, ms) => showStatus(translateUiText(en, cn), ms);

export function show(el, on, display = '') {
  if (el) el.style.display = on ? display : 'none';
}

export function make(doc, tag, className, text) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/** Refills a select with {value, label, title?} options. */
export function fillSelect(doc, select, options, selected) {
  if (!select) return;
  select.textContent = '';
  for (const o of options) {
    const opt = doc.createElement('option');
    opt.value = o.value;
    opt.textContent = o.label;
    if (o.title) opt.title = o.title;
    select.appendChild(opt);
  }
  select.value = selected;
}

/** One tool call; answers the result or null when the call threw. */
export async function callTool(ctx, name, args = {}) {
  try {
    return await ctx.bridge.callServerTool({ name, arguments: args });
  } catch (_) {
    return null;
  }
}
