/**
 * Drawing the Files tree from the state record. Every name in it comes
 * from the disk, so it is escaped as text, never taken as markup. Only the
 * rows in view (and a margin) are in the document: a project of thousands
 * of files draws as fast as a small one. One listener on the list handles
 * every row.
 */
import { catalogText, escapeHtml, showStatus, structuredOf, toolErrorText, translateUiText } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import {
  treeGroups, groupRowIndex, HIDDEN_SUBFOLDERS_KEY, hiddenFromStored, withHiddenFolder, withoutHiddenFolders, pathBelow,
} from './file_tree.js';
import { togglePane } from './panes.js';
import { forcedVisibility } from './layout.js';

export const ROW_HEIGHT_PX = 24;
/** Rows drawn beyond the visible ones, above and below. */
export const OVERSCAN_ROWS = 30;

const hiddenFolders = (ctx) => hiddenFromStored(ctx.store.getJson(HIDDEN_SUBFOLDERS_KEY));

/**
 * The tree as one list of rows: each group's head, then its rows, made on
 * demand.
 * @param {{group: object, index: {count: number, rows: Function}}[]} groups
 */
export function treeRows(groups) {
  const starts = [];
  let count = 0;
  for (const { index } of groups) {
    starts.push(count);
    count += 1 + index.count;
  }
  return {
    count,
    /** @returns {{i: number, group: object, row: (object|null)}[]} rows start..end (a head has row null) */
    slice(start, end) {
      const out = [];
      groups.forEach(({ group, index }, g) => {
        const first = starts[g];
        const last = first + 1 + index.count;
        if (end <= first || start >= last) return;
        if (start <= first) out.push({ i: first, group, row: null });
        const from = Math.max(0, start - first - 1);
        const to = Math.min(index.count, end - first - 1);
        if (to > from) index.rows(from, to).forEach((row, k) => out.push({ i: first + 1 + from + k, group, row }));
      });
      return out;
    },
  };
}

/**
 * The rows to draw for a scroll position: [first, end) with the overscan.
 * @param {number} count rows in all
 * @param {number} top the list's visible top, in pixels from its start
 * @param {number} height the visible height
 */
export function visibleRange(count, top, height) {
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT_PX) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((Math.max(top, 0) + Math.max(height, 0)) / ROW_HEIGHT_PX) + OVERSCAN_ROWS);
  return [first, Math.max(first, end)];
}

/** What the list shows now: its rows, the drawn range and the drawn rows by index. */
const lists = new WeakMap();

let outlineTimer = null;

/** Rebuilds `filesList` from the state record. */
export function renderFileTree(ctx) {
  const { els, doc, state, g } = ctx;
  const list = els.filesList;
  if (!list) return;
  installListListeners(ctx, list);
  const active = doc.activeElement;
  const focusedKey = active && list.contains(active) && active.dataset ? active.dataset.folderKey : undefined;
  const view = { tree: treeRows([]), drawn: new Map(), range: [0, 0], focusedKey };
  lists.set(list, view);
  if (state.workspaceMode === 'read') {
    list.textContent = '';
    return;
  }
  if (els.panelFiles && els.panelFiles.style.display !== 'none') {
    if (outlineTimer !== null) g.clearTimeout(outlineTimer);
    outlineTimer = g.setTimeout(() => {
      outlineTimer = null;
      ctx.features.call('renderSourceOutline');
    }, 140);
  }
  const model = treeGroups(state);
  if (model.needsProjectFetch) {
    state._fetchingTexTree = true;
    Promise.resolve()
      .then(() => ctx.features.call('refreshTexProject', { keepFile: true }))
      .catch(() => {})
      .finally(() => { state._fetchingTexTree = false; });
  }
  if (model.hint) {
    list.innerHTML = `<div class="files-hint">${escapeHtml(catalogText(model.hint))}</div>`;
    return;
  }
  const hidden = hiddenFolders(ctx);
  view.tree = treeRows(model.groups.map((group) => ({ group, index: groupRowIndex(group, state, { hidden, collapsed: state.collapsedFolders }) })));
  list.innerHTML = `<div class="tree-virtual" style="height:${view.tree.count * ROW_HEIGHT_PX}px"><div class="tree-window"></div></div>`;
  list.dataset.rowCount = String(view.tree.count);
  drawVisibleRows(ctx, list, true);
}

/** Draws the rows in view; nothing when the range has not changed. */
function drawVisibleRows(ctx, list, force = false) {
  const view = lists.get(list);
  const windowEl = list.querySelector('.tree-window');
  if (!view || !windowEl) return;
  const scroller = ctx.els.panelFiles || list.parentElement;
  // The list's visible part, measured from its own top.
  const top = scroller ? scroller.getBoundingClientRect().top - list.getBoundingClientRect().top : 0;
  const height = scroller ? scroller.clientHeight : 0;
  const range = visibleRange(view.tree.count, top, height);
  if (!force && range[0] === view.range[0] && range[1] === view.range[1]) return;
  view.range = range;
  view.drawn = new Map();
  let html = '';
  for (const item of view.tree.slice(range[0], range[1])) {
    view.drawn.set(item.i, item);
    html += item.row ? rowMarkup(item.row, item.i) : groupHeadMarkup(item.group, item.i);
  }
  windowEl.style.transform = `translateY(${range[0] * ROW_HEIGHT_PX}px)`;
  windowEl.innerHTML = html;
  if (view.focusedKey) {
    for (const b of windowEl.querySelectorAll('.tree-folder-toggle')) {
      if (b.dataset.folderKey === view.focusedKey) {
        b.focus();
        break;
      }
    }
  }
}

/**
 * The markup of a group's head row.
 * @param {object} group from treeGroups
 * @param {number} i its row index
 */
export function groupHeadMarkup(group, i) {
  const title = group.title || catalogText(group.titleKey || 'sidebar.project');
  let head = `<div class="tree-group-head" data-row="${i}"><span class="tree-group-title" title="${escapeHtml(group.fullTitle)}">${escapeHtml(title)}</span>`;
  if (group.showNewButton) head += `<button class="tree-head-btn tree-new-btn" data-act="new" title="${escapeHtml(catalogText('sidebar.newSource'))}">+</button>`;
  if (group.closeFolder) head += `<button class="tree-head-btn tree-close-btn" data-act="close" title="${escapeHtml(translateUiText('Close folder', '关闭当前文件夹'))}">×</button>`;
  return head + '</div>';
}

const hideLabel = () => catalogText('sidebar.hideFolder');

function rowMarkup(row, i) {
  if (row.type === 'folder') {
    return `<div class="tree-folder" data-row="${i}" style="padding-left:${12 * row.depth}px">`
      + `<button class="tree-folder-toggle" data-act="toggle" data-folder-key="${escapeHtml(row.key)}" title="${escapeHtml(row.folderPath)}" aria-expanded="${row.expanded}">`
      + `<span class="tree-chevron${row.expanded ? ' open' : ''}">▸</span><span class="tree-name">${escapeHtml(row.name)}</span></button>`
      + `<button class="tree-hide-btn" data-act="hide" title="${escapeHtml(hideLabel() + ' ' + row.name)}">×</button></div>`;
  }
  if (row.type === 'restore') {
    const text = translateUiText(`Restore ${row.count} hidden folders`, `恢复 ${row.count} 个隐藏的子文件夹`);
    return `<button class="tree-restore-row" data-row="${i}" data-act="restore">${escapeHtml(text)}</button>`;
  }
  const { entry } = row;
  const classes = 'tree-file ' + entry.kind + (row.active ? ' active' : '') + (row.activeCode ? ' active-code' : '');
  const tip = entry.kind === 'pdf' ? entry.path : entry.relPath;
  let html = `<button class="${classes}" data-row="${i}" data-act="open" style="padding-left:${18 + 12 * row.depth}px" title="${escapeHtml(tip)}"`
    + `${row.active || row.activeCode ? ' aria-current="true"' : ''}><span class="tree-icon">${entry.kind === 'pdf' ? 'PDF' : 'TEX'}</span>`
    + `<span class="tree-name">${escapeHtml(row.name || entry.name)}</span>`;
  if (row.isMain) html += `<span class="tree-main-badge">${escapeHtml(catalogText('sidebar.mainFile'))}</span>`;
  if (row.unsaved) html += `<span class="tree-unsaved-dot" title="${escapeHtml(catalogText('sidebar.unsaved'))}"></span>`;
  return html + '</button>';
}

const wired = new WeakSet();

function installListListeners(ctx, list) {
  if (wired.has(list)) return;
  wired.add(list);
  const locate = (target) => {
    const control = target && target.closest && target.closest('[data-act]');
    const rowEl = control && control.closest('[data-row]');
    const view = lists.get(list);
    if (!control || !rowEl || !view || !list.contains(control)) return null;
    const item = view.drawn.get(Number(rowEl.dataset.row));
    return item ? { act: control.dataset.act, group: item.group, row: item.row } : null;
  };
  list.addEventListener('click', (e) => {
    const hit = locate(e.target);
    if (!hit) return;
    if (hit.act === 'new' || hit.act === 'close') e.stopPropagation();
    act(ctx, hit, e);
  });
  list.addEventListener('contextmenu', (e) => {
    const folder = e.target.closest && e.target.closest('.tree-folder');
    if (!folder) return;
    const hit = locate(folder.querySelector('[data-act="hide"]'));
    if (hit) act(ctx, hit, e);
  });
  const scroller = ctx.els.panelFiles || list.parentElement;
  let queued = false;
  const redraw = () => {
    if (queued) return;
    queued = true;
    ctx.g.requestAnimationFrame(() => {
      queued = false;
      drawVisibleRows(ctx, list);
    });
  };
  scroller?.addEventListener('scroll', redraw, { passive: true });
  // Also when the panel first gets a size (the sidebar opens).
  if (scroller && typeof ctx.g.ResizeObserver === 'function') new ctx.g.ResizeObserver(redraw).observe(scroller);
}

function act(ctx, { act: what, group, row }, e) {
  const { state, doc } = ctx;
  if (what === 'new') {
    const button = doc.getElementById('btnNewTexFile');
    if (button) button.click();
    else ctx.features.call('openNewFileDialog');
  } else if (what === 'close') {
    ctx.features.call('closeWorkspaceFolder');
  } else if (what === 'toggle' && row) {
    if (state.collapsedFolders.has(row.key)) state.collapsedFolders.delete(row.key);
    else state.collapsedFolders.add(row.key);
    renderFileTree(ctx);
  } else if (what === 'hide' && row) {
    e.preventDefault();
    e.stopPropagation();
    ctx.store.setJson(HIDDEN_SUBFOLDERS_KEY, withHiddenFolder(hiddenFolders(ctx), group.key, row.folderPath));
    renderFileTree(ctx);
    showStatus(translateUiText(`Hid subfolder: ${row.name} (restore from the bottom of the list)`,
      `已隐藏子文件夹：${row.name}（底部可一键恢复）`), 2200);
  } else if (what === 'restore') {
    ctx.store.setJson(HIDDEN_SUBFOLDERS_KEY, withoutHiddenFolders(hiddenFolders(ctx), group.key));
    renderFileTree(ctx);
    showStatus(translateUiText('Restored all hidden subfolders', '已恢复所有隐藏的子文件夹'), 1800);
  } else if (what === 'open' && row) {
    openTreeEntry(ctx, row.entry);
  }
}

/** What a click on a file row opens. */
export async function openTreeEntry(ctx, entry) {
  const { state } = ctx;
  if (entry.kind === 'pdf') {
    await openPdfDocument(ctx, entry.path);
    return;
  }
  const shown = state.layout ? forcedVisibility(state.layout, state.workspaceMode) : {};
  if (!shown.code && state.workspaceMode !== 'read') togglePane(ctx, 'code', true);
  const root = state.editor.projectRoot;
  if (entry.absPath && (!root || pathBelow(entry.absPath, root) === null)) {
    try {
      const answer = await ctx.bridge.callServerTool({ name: 'open_local_tex_path', arguments: { absPath: entry.absPath } });
      const error = toolErrorText(answer);
      const sc = structuredOf(answer);
      if (error) {
        // A source whose compile made no PDF opens as the document, to be fixed.
        if (!(await ctx.features.call('openSourceWithoutPdf', sc))) showStatus(error, 2600);
        return;
      }
      if (sc.pdfPath) {
        await openPdfDocument(ctx, sc.pdfPath);
        if (sc.relPath) ctx.features.call('openTexFile', sc.relPath, { forceReload: true });
        return;
      }
    } catch (_) {
      // The call failed: open the file by its relative path below.
    }
  }
  ctx.features.call('openTexFile', entry.relPath, { forceReload: false });
}
