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

// Entries are made with every field the tree sets later (leaf, key, rank),
// so they keep one shape.
const texEntry = (f, absPath) => ({
  relPath: String(f.relPath ?? ''), name: String(f.name || lastName(f.relPath)), kind: 'tex',
  size: f.size, fileInfo: f, pdfInfo: null, absPath: absPath || '', path: '', leaf: '', key: '', rank: 1,
});
const pdfEntry = (p, relPath) => ({
  relPath, name: String(p.name || lastName(p.path) || 'document.pdf'), kind: 'pdf',
  size: p.size, fileInfo: null, pdfInfo: p, absPath: String(p.path), path: String(p.path), leaf: '', key: '', rank: 2,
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
    const listed = pdfs.length ? new Set(entries.map((e) => e.relPath.toLowerCase())) : null;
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
  // A LaTeX source shown as the document is listed among its project's files, not as a PDF.
  if (path && !/\.tex$/i.test(path) && !pdfs.some((p) => samePath(p.path, path))) addPdf({ path, name: state.name || 'document.pdf' });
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
 * order ("part2" before "part10"): each run of digits, without its leading
 * zeros, is preceded by a character that encodes its length. Computed once
 * per name, so sorting a large project compares plain texts.
 */
export function nameKey(name) {
  const lower = String(name).toLowerCase();
  const n = lower.length;
  let out = '';
  let from = 0;
  for (let i = 0; i < n; i++) {
    if (!isDigit(lower.charCodeAt(i))) continue;
    out += lower.slice(from, i);
    while (i + 1 < n && lower.charCodeAt(i) === 48 && isDigit(lower.charCodeAt(i + 1))) i++;
    let end = i;
    while (end < n && isDigit(lower.charCodeAt(end))) end++;
    out += String.fromCharCode(48 + end - i) + lower.slice(i, end);
    from = end;
    i = end - 1;
  }
  return from === 0 ? lower : out + lower.slice(from);
}
const isDigit = (c) => c >= 48 && c <= 57;
const compareKeys = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
const compareFiles = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.leaf < b.leaf ? -1 : a.leaf > b.leaf ? 1 : 0);

// A file of the tree: the entry with its shown name and sort rank. Its
// sort key is made when its folder is first sorted.
function fileRecord(entry, name) {
  entry.leaf = name;
  entry.rank = entry.fileInfo && entry.fileInfo.isMain ? 0 : entry.kind === 'tex' ? 1 : 2;
  return entry;
}

const newNode = () => ({ folders: new Map(), files: [], sortedFolders: null, filesSorted: false, count: 0 });

/**
 * The entries as a folder tree, split at "/": each folder node holds its
 * subfolders by name and its files (entries with leaf and rank).
 * @param {object[]} entries
 */
export function folderTree(entries) {
  const rootNode = newNode();
  // Files of one folder share its path: each folder path is split once.
  const byDir = new Map([['', rootNode]]);
  const nodeFor = (dir) => {
    let node = byDir.get(dir);
    if (node) return node;
    node = rootNode;
    for (const part of dir.split('/')) {
      if (!part) continue;
      let next = node.folders.get(part);
      if (!next) {
        next = newNode();
        node.folders.set(part, next);
      }
      node = next;
    }
    byDir.set(dir, node);
    return node;
  };
  for (const entry of entries) {
    let rel = String(entry.relPath);
    if (rel.includes('\\')) rel = rel.replace(/\\/g, '/');
    let cut = rel.length;
    while (cut > 0 && rel.charCodeAt(cut - 1) === 47) cut--;
    const slash = rel.lastIndexOf('/', cut - 1);
    const name = rel.slice(slash + 1, cut);
    if (name) nodeFor(slash < 0 ? '' : rel.slice(0, slash)).files.push(fileRecord(entry, name));
  }
  return rootNode;
}

// Folders by name; made once per node, when first needed.
function sortedFolders(node) {
  if (!node.sortedFolders) {
    node.sortedFolders = [...node.folders.keys()].map((name) => ({ name, key: nameKey(name), node: node.folders.get(name) }))
      .sort(compareKeys);
  }
  return node.sortedFolders;
}

// Files: the main file, then text files, then PDFs, each by name.
function sortedFiles(node) {
  if (!node.filesSorted) {
    for (const f of node.files) f.key = nameKey(f.leaf);
    node.files.sort((a, b) => a.rank - b.rank || compareFiles(a, b));
    node.filesSorted = true;
  }
  return node.files;
}

/**
 * One group's rows, made on demand: only the folders and files of the rows
 * asked for are sorted and turned into rows, so a group of thousands of
 * files gives its first screen at once. Folders come before files, sorted
 * by name; hidden folders are skipped and counted (a restore row comes
 * last); collapsed folders keep their row without their content.
 * @param {object} group from treeGroups
 * @param {object} state WorkbenchState
 * @param {{hidden?: Object<string, string[]>, collapsed?: Set<string>}} view
 * @returns {{count: number, hiddenCount: number, rows(start: number, end: number): object[]}}
 */
export function groupRowIndex(group, state, view) {
  const hidden = new Set((view.hidden && view.hidden[group.key]) || []);
  const collapsed = view.collapsed || new Set();
  const editor = state.editor || {};
  const codePath = editor.projectRoot && editor.relPath ? normalizePath(editor.projectRoot) + '/' + editor.relPath : '';
  const drafts = editor.proposeDrafts instanceof Map ? editor.proposeDrafts : new Map();
  const root = folderTree(group.entries);
  let hiddenCount = 0;
  // Rows below each folder: its shown subfolders (with their rows when
  // expanded) and its files. Hidden folders do not depend on the sort.
  const countRows = (node, trail) => {
    let n = node.files.length;
    for (const [name, child] of node.folders) {
      const folderPath = trail ? trail + FOLDER_PATH_SEPARATOR + name : name;
      if (hidden.has(folderPath)) {
        hiddenCount++;
        continue;
      }
      child.path = folderPath;
      child.collapseKey = collapseKey(group.key, folderPath);
      child.expanded = !collapsed.has(child.collapseKey);
      const below = countRows(child, folderPath);
      n += 1 + (child.expanded ? below : 0);
    }
    node.count = n;
    return n;
  };
  const total = countRows(root, '') + (hiddenCount ? 1 : 0);
  const fileRow = (entry, depth) => {
    const isMain = !!(entry.fileInfo && entry.fileInfo.isMain);
    const active = entry.kind === 'pdf' && !!state.path && samePath(entry.path, state.path);
    const activeCode = entry.kind === 'tex' && !!editor.relPath
      && (entry.absPath && codePath ? samePath(entry.absPath, codePath) : !entry.absPath && entry.relPath === editor.relPath);
    const unsaved = entry.kind === 'tex' && ((activeCode && !!editor.dirty) || drafts.has(entry.relPath));
    return { type: 'file', depth, entry, name: entry.leaf, isMain, active, activeCode, unsaved };
  };
  const rows = (start, end) => {
    const out = [];
    let pos = 0;
    const take = (node, depth) => {
      for (const { name, node: child } of sortedFolders(node)) {
        if (pos >= end) return;
        if (child.path === undefined) continue;  // hidden
        const size = 1 + (child.expanded ? child.count : 0);
        if (pos + size <= start) {
          pos += size;
          continue;
        }
        if (pos >= start) out.push({ type: 'folder', depth, name, folderPath: child.path, key: child.collapseKey, expanded: child.expanded });
        pos++;
        if (child.expanded) take(child, depth + 1);
      }
      if (pos >= end) return;
      const files = node.files;
      if (pos + files.length <= start) {
        pos += files.length;
        return;
      }
      const sorted = sortedFiles(node);
      for (let i = Math.max(0, start - pos); i < sorted.length && pos + i < end; i++) out.push(fileRow(sorted[i], depth));
      pos += files.length;
    };
    take(root, 0);
    if (hiddenCount && start < total && end >= total) out.push({ type: 'restore', depth: 0, count: hiddenCount });
    return out;
  };
  return { count: total, hiddenCount, rows };
}

/**
 * All rows of one group.
 * @param {object} group from treeGroups
 * @param {object} state WorkbenchState
 * @param {{hidden?: Object<string, string[]>, collapsed?: Set<string>}} view
 */
export function groupRows(group, state, view) {
  const index = groupRowIndex(group, state, view);
  return index.rows(0, index.count);
}
