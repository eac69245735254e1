/**
 * Drawing the Files tree from the state record. Every name in it comes
 * from the disk, so it is put in as text, never as markup.
 */
import { catalogText, showStatus, structuredOf, toolErrorText, translateUiText } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import {
  treeGroups, groupRows, HIDDEN_SUBFOLDERS_KEY, hiddenFromStored, withHiddenFolder, withoutHiddenFolders, pathBelow,
} from './file_tree.js';
import { togglePane } from './panes.js';
import { forcedVisibility } from './layout.js';

const CHEVRON = '▸';

const hiddenFolders = (ctx) => hiddenFromStored(ctx.store.getJson(HIDDEN_SUBFOLDERS_KEY));

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

let outlineTimer = null;

/** Rebuilds `filesList` from the state record. */
export function renderFileTree(ctx) {
  const { els, doc, state, g } = ctx;
  const list = els.filesList;
  if (!list) return;
  const focusedKey = doc.activeElement && list.contains(doc.activeElement) ? doc.activeElement.dataset.folderKey : undefined;
  list.textContent = '';
  if (state.workspaceMode === 'read') return;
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
    list.appendChild(el(doc, 'div', 'files-hint', catalogText(model.hint)));
    return;
  }
  const hidden = hiddenFolders(ctx);
  const fragment = doc.createDocumentFragment();
  for (const group of model.groups) {
    fragment.appendChild(buildFileTreeGroup(ctx, group, hidden));
  }
  list.appendChild(fragment);
  if (focusedKey) {
    const again = [...list.querySelectorAll('.tree-folder-toggle')].find((b) => b.dataset.folderKey === focusedKey);
    again?.focus();
  }
}

/**
 * One group of the tree: its head and its rows.
 * @param {object} ctx
 * @param {object} group from treeGroups
 * @param {Object<string, string[]>} hidden
 */
export function buildFileTreeGroup(ctx, group, hidden) {
  const { doc, state } = ctx;
  const box = el(doc, 'div', 'tree-group');
  box.dataset.groupKey = group.key;
  const head = el(doc, 'div', 'tree-group-head');
  const title = el(doc, 'span', 'tree-group-title', group.title || catalogText(group.titleKey || 'sidebar.project'));
  title.title = group.fullTitle;
  head.appendChild(title);
  if (group.showNewButton) {
    const add = el(doc, 'button', 'tree-head-btn tree-new-btn', '+');
    add.title = catalogText('sidebar.newSource');
    add.addEventListener('click', (e) => {
      e.stopPropagation();
      const button = doc.getElementById('btnNewTexFile');
      if (button) button.click();
      else ctx.features.call('openNewFileDialog');
    });
    head.appendChild(add);
  }
  if (group.closeFolder) {
    const close = el(doc, 'button', 'tree-head-btn tree-close-btn', '×');
    close.title = translateUiText('Close folder', '关闭当前文件夹');
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      ctx.features.call('closeWorkspaceFolder');
    });
    head.appendChild(close);
  }
  box.appendChild(head);
  const rows = groupRows(group, state, { hidden, collapsed: state.collapsedFolders });
  const body = el(doc, 'div', 'tree-rows');
  for (const row of rows) body.appendChild(drawRow(ctx, group, row));
  box.appendChild(body);
  return box;
}

function drawRow(ctx, group, row) {
  const { doc, state } = ctx;
  if (row.type === 'folder') {
    const line = el(doc, 'div', 'tree-folder');
    line.style.paddingLeft = 12 * row.depth + 'px';
    const toggle = el(doc, 'button', 'tree-folder-toggle');
    toggle.dataset.folderKey = row.key;
    toggle.title = row.folderPath;
    toggle.setAttribute('aria-expanded', row.expanded ? 'true' : 'false');
    toggle.append(el(doc, 'span', 'tree-chevron' + (row.expanded ? ' open' : ''), CHEVRON), el(doc, 'span', 'tree-name', row.name));
    toggle.addEventListener('click', () => {
      if (state.collapsedFolders.has(row.key)) state.collapsedFolders.delete(row.key);
      else state.collapsedFolders.add(row.key);
      renderFileTree(ctx);
    });
    const hide = el(doc, 'button', 'tree-hide-btn', '×');
    hide.title = catalogText('sidebar.hideFolder') + ' ' + row.name;
    const hideFolder = (e) => {
      e.preventDefault();
      e.stopPropagation();
      ctx.store.setJson(HIDDEN_SUBFOLDERS_KEY, withHiddenFolder(hiddenFolders(ctx), group.key, row.folderPath));
      renderFileTree(ctx);
      showStatus(translateUiText(`Hid subfolder: ${row.name} (restore from the bottom of the list)`,
        `已隐藏子文件夹：${row.name}（底部可一键恢复）`), 2200);
    };
    hide.addEventListener('click', hideFolder);
    line.addEventListener('contextmenu', hideFolder);
    line.append(toggle, hide);
    return line;
  }
  if (row.type === 'restore') {
    const restore = el(doc, 'button', 'tree-restore-row',
      translateUiText(`Restore ${row.count} hidden folders`, `恢复 ${row.count} 个隐藏的子文件夹`));
    restore.addEventListener('click', () => {
      ctx.store.setJson(HIDDEN_SUBFOLDERS_KEY, withoutHiddenFolders(hiddenFolders(ctx), group.key));
      renderFileTree(ctx);
      showStatus(translateUiText('Restored all hidden subfolders', '已恢复所有隐藏的子文件夹'), 1800);
    });
    return restore;
  }
  const { entry } = row;
  const button = el(doc, 'button', 'tree-file ' + entry.kind + (row.active ? ' active' : '') + (row.activeCode ? ' active-code' : ''));
  button.style.paddingLeft = 18 + 12 * row.depth + 'px';
  button.title = entry.kind === 'pdf' ? entry.path : entry.relPath;
  if (row.active || row.activeCode) button.setAttribute('aria-current', 'true');
  button.appendChild(el(doc, 'span', 'tree-icon', entry.kind === 'pdf' ? 'PDF' : 'TEX'));
  button.appendChild(el(doc, 'span', 'tree-name', entry.name));
  if (row.isMain) button.appendChild(el(doc, 'span', 'tree-main-badge', catalogText('sidebar.mainFile')));
  if (row.unsaved) {
    const dot = el(doc, 'span', 'tree-unsaved-dot');
    dot.title = catalogText('sidebar.unsaved');
    button.appendChild(dot);
  }
  button.addEventListener('click', () => openTreeEntry(ctx, entry));
  return button;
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
        showStatus(error, 2600);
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
