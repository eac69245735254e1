/**
 * The Files tree as data: which groups the sidebar shows for the open
 * workspace folder, project or loose PDFs, and the rows of each group
 * (folders before files, hidden and collapsed folders applied). The drawing
 * lives in file_tree_view.js.
 */

export const HIDDEN_SUBFOLDERS_KEY = 'vlx_hidden_subfolders_v1';
export const FOLDER_PATH_SEPARATOR = ' / ';

/** Backslashes as "/", without trailing "/". */
export function normalizePath(p) {
  return String(p ?? '').replace(/\\/g, '/').replace(/\/+$/, '');
}

/** Paths compared after normalising, ignoring letter case. */
export function samePath(a, b) {
  return normalizePath(a).toLowerCase() === normalizePath(b).toLowerCase();
}

/** The part of `path` below `folder`, or null when it is not below it. */
export function pathBelow(path, folder) {
  const f = normalizePath(folder);
  if (!f) return null;
  const p = normalizePath(path);
  if (p.length <= f.length + 1 || p.slice(0, f.length + 1).toLowerCase() !== f.toLowerCase() + '/') return null;
  return p.slice(f.length + 1);
}

const folderOf = (p) => {
  const n = normalizePath(p);
  const i = n.lastIndexOf('/');
  return i < 0 ? '' : n.slice(0, i) || '/';
};
const lastName = (p) => normalizePath(p).split('/').filter(Boolean).pop() || '';

/**
 * The stored hidden subfolders: group key to a list of folder paths.
 * @param {*} stored parsed JSON
 * @returns {Object<string, string[]>}
 */
export function hiddenFromStored(stored) {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const out = {};
  for (const [key, list] of Object.entries(stored)) {
    if (Array.isArray(list)) out[key] = list.filter((p) => typeof p === 'string');
  }
  return out;
}

/** The record with one more hidden folder path for a group. */
export function withHiddenFolder(hidden, groupKey, folderPath) {
  const list = hidden[groupKey] || [];
  return { ...hidden, [groupKey]: list.includes(folderPath) ? list : [...list, folderPath] };
}

/** The record without a group's hidden folders. */
export function withoutHiddenFolders(hidden, groupKey) {
  const out = { ...hidden };
  delete out[groupKey];
  return out;
}

export const collapseKey = (groupKey, folderPath) => groupKey + '::' + folderPath;

const texEntry = (f, absPath) => ({
  relPath: String(f.relPath ?? ''), name: String(f.name || lastName(f.relPath)), kind: 'tex',
  size: f.size, fileInfo: f, pdfInfo: null, absPath: absPath || '',
});
const pdfEntry = (p, relPath) => ({
  relPath, name: String(p.name || lastName(p.path) || 'document.pdf'), kind: 'pdf',
  size: p.size, fileInfo: null, pdfInfo: p, absPath: String(p.path), path: String(p.path),
});

/**
 * Groups of loose PDFs: by the first two folder levels of their folder,
 * each rooted at the longest folder all its members share.
 * @param {object[]} pdfs PdfListEntry items
 * @returns {{root: string, title: string, entries: object[]}[]}
 */
export function groupOtherPdfs(pdfs) {
  const groups = new Map();
  const segments = (folder) => (!folder ? [] : folder === '/' ? [''] : folder.split('/'));
  for (const pdf of pdfs) {
    const folder = folderOf(pdf.path);
    const abs = folder.startsWith('/');
    const key = (abs ? '/' : '') + segments(folder).filter(Boolean).slice(0, 2).join('/').toLowerCase();
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(pdf);
  }
  const out = [];
  for (const members of groups.values()) {
    const folders = members.map((p) => segments(folderOf(p.path)));
    const common = [];
    for (let i = 0; folders.every((f) => i < f.length && f[i].toLowerCase() === folders[0][i].toLowerCase()); i++) {
      common.push(folders[0][i]);
    }
    const root = common.length === 1 && common[0] === '' ? '/' : common.join('/');
    const levels = root.split('/').filter(Boolean);
    const title = !root ? 'PDFs' : levels.length > 2 ? '…/' + levels.slice(-2).join('/') : root;
    const entries = members.map((p) => pdfEntry(p, pathBelow(p.path, root) ?? String(p.name || lastName(p.path))));
    out.push({ root, title, entries });
  }
  return out;
}

/**
 * The groups the tree shows, before rows are laid out.
 * @param {object} state WorkbenchState
 * @returns {{hint: string, groups: object[], needsProjectFetch: boolean, empty: boolean}}
 */
export function treeGroups(state) {
  const none = { hint: '', groups: [], needsProjectFetch: false, empty: false };
  if (state.workspaceMode === 'read') return { ...none, empty: true };
  const editor = state.editor || {};
  const pdfs = Array.isArray(state.pdfs) ? state.pdfs.filter((p) => p && p.path) : [];
  const folder = state.workspaceFolder;
  if (folder && folder.path) {
    const entries = (Array.isArray(folder.texFiles) ? folder.texFiles : []).map((f) => texEntry(f, f.absPath));
    const listed = new Set(entries.map((e) => e.relPath.toLowerCase()));
    for (const pdf of pdfs) {
      const rel = pathBelow(pdf.path, folder.path);
      if (rel === null || listed.has(rel.toLowerCase())) continue;
      listed.add(rel.toLowerCase());
      entries.push(pdfEntry(pdf, rel));
    }
    if (!entries.length) return { ...none, hint: 'sidebar.emptyFolder' };
    return {
      ...none,
      groups: [{
        key: 'ws_' + normalizePath(folder.path).toLowerCase(), title: folder.name || '', titleKey: folder.name ? '' : 'sidebar.project',
        fullTitle: folder.path, entries, showNewButton: true, closeFolder: true,
      }],
    };
  }
  const path = typeof state.path === 'string' ? state.path : '';
  const needsProjectFetch = !!path && !/\.pdf$/i.test(path) && !editor.projectRoot && !state._fetchingTexTree;
  const root = editor.projectRoot || (path ? folderOf(path) : '');
  const projectEntries = (Array.isArray(editor.files) ? editor.files : []).map((f) => texEntry(f, ''));
  const allPdfs = [];
  const seen = new Set();
  const addPdf = (p) => {
    const k = normalizePath(p.path).toLowerCase();
    if (seen.has(k)) return;
    seen.add(k);
    allPdfs.push(p);
  };
  if (path && !pdfs.some((p) => samePath(p.path, path))) addPdf({ path, name: state.name || 'document.pdf' });
  pdfs.forEach(addPdf);
  const others = [];
  for (const pdf of allPdfs) {
    const rel = pathBelow(pdf.path, root);
    if (rel !== null) projectEntries.push(pdfEntry(pdf, rel));
    else others.push(pdf);
  }
  const groups = [];
  if (projectEntries.length) {
    groups.push({
      key: 'proj_' + normalizePath(root).toLowerCase(), title: editor.projectRootName || lastName(root), titleKey: editor.projectRootName || lastName(root) ? '' : 'sidebar.project',
      fullTitle: root, entries: projectEntries, showNewButton: true, closeFolder: false,
    });
  }
  groupOtherPdfs(others).forEach((g, i) => groups.push({
    key: `other_${i}_${g.root}`, title: g.title, titleKey: '', fullTitle: g.root, entries: g.entries, showNewButton: false, closeFolder: false,
  }));
  return { ...none, groups, needsProjectFetch, hint: groups.length ? '' : 'sidebar.emptyProject' };
}

/**
 * The sort key of a name: ignoring letter case, with numbers in numeric
 * order ("part2" before "part10"). Computed once per name, so sorting a
 * large project compares plain texts.
 */
export function nameKey(name) {
  const lower = String(name).toLowerCase();
  return /\d/.test(lower) ? lower.replace(/\d+/g, padNumber) : lower;
}
const padNumber = (digits) => digits.replace(/^0+(?=\d)/, '').padStart(16, '0');
const compareKeys = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/**
 * The entries as a folder tree, split at "/": each folder node holds its
 * subfolders by name and its files as {name, key, entry}.
 * @param {object[]} entries
 */
export function folderTree(entries) {
  const rootNode = { folders: new Map(), files: [] };
  for (const entry of entries) {
    const rel = String(entry.relPath);
    const parts = (rel.includes('\\') ? rel.replace(/\\/g, '/') : rel).split('/');
    let node = rootNode;
    let last = '';
    for (const part of parts) {
      if (!part) continue;
      if (last) {
        let next = node.folders.get(last);
        if (!next) {
          next = { folders: new Map(), files: [] };
          node.folders.set(last, next);
        }
        node = next;
      }
      last = part;
    }
    if (last) {
      const rank = entry.fileInfo && entry.fileInfo.isMain ? 0 : entry.kind === 'tex' ? 1 : 2;
      node.files.push({ name: last, key: nameKey(last), rank, entry });
    }
  }
  return rootNode;
}

/**
 * The rows of one group: folders first by name (hidden ones skipped and
 * counted, collapsed ones without their content), then files (main, text,
 * PDF, then by name), and a restore row when folders were hidden.
 * @param {object} group from treeGroups
 * @param {object} state WorkbenchState
 * @param {{hidden: Object<string, string[]>, collapsed: Set<string>}} view
 */
export function groupRows(group, state, view) {
  const hidden = new Set((view.hidden && view.hidden[group.key]) || []);
  const collapsed = view.collapsed || new Set();
  const editor = state.editor || {};
  const codePath = editor.projectRoot && editor.relPath ? normalizePath(editor.projectRoot) + '/' + editor.relPath : '';
  const drafts = editor.proposeDrafts instanceof Map ? editor.proposeDrafts : new Map();
  const rows = [];
  let hiddenCount = 0;
  const walk = (node, depth, trail) => {
    const folders = [...node.folders.keys()].map((name) => ({ name, key: nameKey(name) })).sort(compareKeys);
    for (const { name } of folders) {
      const folderPath = trail ? trail + FOLDER_PATH_SEPARATOR + name : name;
      if (hidden.has(folderPath)) {
        hiddenCount++;
        continue;
      }
      const key = collapseKey(group.key, folderPath);
      const expanded = !collapsed.has(key);
      rows.push({ type: 'folder', depth, name, folderPath, key, expanded });
      if (expanded) walk(node.folders.get(name), depth + 1, folderPath);
    }
    const files = node.files.sort((a, b) => a.rank - b.rank || compareKeys(a, b));
    for (const { name, entry } of files) {
      const isMain = !!(entry.fileInfo && entry.fileInfo.isMain);
      const active = entry.kind === 'pdf' && !!state.path && samePath(entry.path, state.path);
      const activeCode = entry.kind === 'tex' && !!editor.relPath
        && (entry.absPath && codePath ? samePath(entry.absPath, codePath) : !entry.absPath && entry.relPath === editor.relPath);
      const unsaved = entry.kind === 'tex' && ((activeCode && !!editor.dirty) || drafts.has(entry.relPath));
      rows.push({ type: 'file', depth, entry, name, isMain, active, activeCode, unsaved });
    }
  };
  walk(folderTree(group.entries), 0, '');
  if (hiddenCount) rows.push({ type: 'restore', depth: 0, count: hiddenCount });
  return rows;
}
