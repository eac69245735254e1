/**
 * The source outline below the Files tree: its view select, the list of
 * entries and the jump to a line.
 */
import { catalogFormat, catalogText, currentLanguage } from '../common/index.js';
import { togglePane } from '../shell/index.js';
import { getEditorText, editorHandle, revealEditorLine } from './editor.js';
import { outlineEntries, outlineItemView, isOutlinedPath, storedOutlineMode, OUTLINE_MODE_KEY, OUTLINE_DELAY_MS } from './outline.js';
import { runtime } from './runtime.js';

const modeSelect = (ctx) => ctx.doc.getElementById('sourceOutlineMode');
const listEl = (ctx) => ctx.doc.getElementById('sourceOutlineList');

/** Fills the mount point once and restores a stored "detail" view. */
export function mountSourceOutline(ctx) {
  const wrap = ctx.doc.getElementById('sourceOutlineWrap');
  if (!wrap || wrap.querySelector('#sourceOutlineList')) return;
  const { doc } = ctx;
  const head = doc.createElement('div');
  head.className = 'source-outline-head';
  const title = doc.createElement('span');
  title.className = 'source-outline-title';
  title.setAttribute('data-i18n', 'sourceOutline.title');
  title.textContent = catalogText('sourceOutline.title');
  const label = doc.createElement('label');
  label.className = 'source-outline-view';
  const labelText = doc.createElement('span');
  labelText.setAttribute('data-i18n', 'sourceOutline.view');
  labelText.textContent = catalogText('sourceOutline.view');
  const select = doc.createElement('select');
  select.id = 'sourceOutlineMode';
  for (const value of ['outline', 'detail']) {
    const option = doc.createElement('option');
    option.value = value;
    option.setAttribute('data-i18n', 'sourceOutline.' + value);
    option.textContent = catalogText('sourceOutline.' + value);
    select.appendChild(option);
  }
  select.value = storedOutlineMode(ctx.store.get(OUTLINE_MODE_KEY));
  select.addEventListener('change', () => {
    ctx.store.set(OUTLINE_MODE_KEY, select.value === 'detail' ? 'detail' : 'outline');
    renderSourceOutline(ctx);
    const list = listEl(ctx);
    if (list) list.scrollTop = 0;
  });
  label.append(labelText, select);
  head.append(title, label);
  const list = doc.createElement('div');
  list.id = 'sourceOutlineList';
  list.className = 'source-outline-list';
  wrap.append(head, list);
}

const filesPanelShown = (ctx) => {
  const panel = ctx.els.panelFiles;
  return !!panel && panel.style.display !== 'none' && !(ctx.els.sidebar && ctx.els.sidebar.classList.contains('collapsed'));
};

/** Rebuilds the outline 140 ms after the last request, while the Files panel shows. */
export function scheduleSourceOutline(ctx) {
  const rt = runtime(ctx);
  if (rt.outlineTimer !== null) ctx.g.clearTimeout(rt.outlineTimer);
  rt.outlineTimer = ctx.g.setTimeout(() => {
    rt.outlineTimer = null;
    if (filesPanelShown(ctx)) renderSourceOutline(ctx);
  }, OUTLINE_DELAY_MS);
}

/** Rebuilds the outline list, unless nothing it depends on changed. */
export function renderSourceOutline(ctx) {
  const { state, doc } = ctx;
  const wrap = doc.getElementById('sourceOutlineWrap');
  const list = listEl(ctx);
  if (!wrap || !list) return;
  const rt = runtime(ctx);
  const relPath = state.editor.relPath;
  const shown = state.workspaceMode !== 'read' && isOutlinedPath(relPath) && !!editorHandle(ctx);
  if (!shown) {
    wrap.style.display = 'none';
    list.textContent = '';
    rt.outlineKey = '';
    rt.outlineText = '';
    rt.outlineDrawn = '';
    return;
  }
  wrap.style.display = '';
  const mode = modeSelect(ctx)?.value === 'detail' ? 'detail' : 'outline';
  const text = getEditorText(ctx);
  const key = [relPath, mode, currentLanguage()].join('\u0000');
  if (key === rt.outlineKey && text === rt.outlineText) return;
  rt.outlineKey = key;
  rt.outlineText = text;
  const entries = outlineEntries(text, mode);
  // Typing within a paragraph leaves the entries as they were: the list
  // stays, with its scroll position.
  const drawn = key + '\u0000' + JSON.stringify(entries);
  if (drawn === rt.outlineDrawn) return;
  rt.outlineDrawn = drawn;
  list.textContent = '';
  if (!entries.length) {
    const empty = doc.createElement('div');
    empty.className = 'source-outline-empty';
    empty.textContent = catalogText(mode === 'detail' ? 'sourceOutline.noEntries' : 'sourceOutline.noHeadings');
    list.appendChild(empty);
    return;
  }
  for (const entry of entries) {
    const view = outlineItemView(entry, catalogText, catalogFormat);
    const button = doc.createElement('button');
    button.className = view.className;
    button.style.paddingLeft = view.paddingLeft;
    button.textContent = view.text;
    button.title = view.tooltip;
    button.dataset.line = String(entry.line);
    button.addEventListener('click', () => {
      const pane = ctx.els.editorPane;
      if (pane && pane.style.display === 'none') togglePane(ctx, 'code', true);
      if (state.editor.relPath === relPath && (!pane || pane.style.display !== 'none')) revealEditorLine(ctx, entry.line);
    });
    list.appendChild(button);
  }
}
