/**
 * The projects home: the folders and files the author has opened, with
 * tags, an archive, a search, a manage mode for batch actions, and the
 * buttons that open or create a project. The list lives only in the page's
 * storage.
 */
import { showStatus, translateUiText, promptDialog, showDialog, showCenterNotice, hostErrorText } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import {
  openLocalFile, openLocalFolder, resetForNewWorkspace, setWorkspaceMode, setZenMode, renderFileTree, openAppSettings,
  applyModeChrome, openTexPath, clearedEditorProject,
} from '../shell/index.js';
import { areaOf, byId, make } from './area.js';
import { chatAnswerError, scOf, formatAgo } from './chat_model.js';
import {
  RECENT_PROJECTS_KEY, PROJECT_TAGS_KEY, LAST_VIEW_KEY, DEFAULT_TAG_COLOR, readRecentProjects, readProjectTags,
  recordRecent, findRecent, defaultProjectName, projectCounts, visibleProjects, withTag, tagSelected, flipArchived,
  withoutSelected, pathKey,
} from './projects_model.js';
import { showPane } from './shell_link.js';
import { copyText } from './reply_links.js';

const t = translateUiText;
export const HOME_RESTORE_DELAY_MS = 180;

const recents = (ctx) => readRecentProjects(ctx.store.getJson(RECENT_PROJECTS_KEY));
const tags = (ctx) => readProjectTags(ctx.store.getJson(PROJECT_TAGS_KEY));
const saveRecents = (ctx, list) => ctx.store.setJson(RECENT_PROJECTS_KEY, list.slice(0, 60));
const saveTags = (ctx, list) => ctx.store.setJson(PROJECT_TAGS_KEY, list);
const nowSec = (ctx) => Math.floor(ctx.g.Date.now() / 1000);

/**
 * Records an opened project first in the list.
 * @param {object} ctx
 * @param {string} path
 * @param {string} [kind] "folder" or "file"
 * @param {string} [name]
 */
export function recordRecentProject(ctx, path, kind, name) {
  const list = recents(ctx);
  const next = recordRecent(list, { path, kind, name }, nowSec(ctx));
  if (next !== list) saveRecents(ctx, next);
  if (isProjectsHomeOpen(ctx)) renderProjectsHome(ctx);
}

/**
 * Records a project opened through a dialog; a new one is named first.
 * @param {object} ctx
 * @param {{path: string, kind: string, name?: string}} entry
 */
export async function recordRecentProjectNamed(ctx, { path, kind, name }) {
  const p = String(path || '').trim();
  if (!p) return;
  const old = findRecent(recents(ctx), p);
  if (old) {
    recordRecentProject(ctx, p, kind, old.name);
    return;
  }
  const fallback = String(name || '').trim() || defaultProjectName(p);
  const answer = await promptDialog(t('Name this project (defaults to original name):', '请为该项目命名（默认使用原名，可自行修改）：'), fallback, t('Name Project', '命名项目'));
  recordRecentProject(ctx, p, kind, answer && answer.trim() ? answer.trim() : fallback);
}

export function isProjectsHomeOpen(ctx) {
  return !!byId(ctx, 'projectsHomeView')?.classList.contains('visible');
}

/**
 * Shows (true), hides (false) or switches (absent) the projects home.
 * @param {object} ctx
 * @param {boolean} [show]
 */
export function toggleProjectsHome(ctx, show) {
  const view = byId(ctx, 'projectsHomeView');
  if (!view) return;
  const next = show === undefined ? !isProjectsHomeOpen(ctx) : !!show;
  const home = areaOf(ctx).home;
  if (!next) {
    home.manage = false;
    home.selection.clear();
  } else {
    if (ctx.doc.body.classList.contains('zen-mode')) setZenMode(ctx, false);
    renderProjectsHome(ctx);
  }
  view.classList.toggle('visible', next);
  view.setAttribute('aria-hidden', next ? 'false' : 'true');
  ctx.doc.body.classList.toggle('projects-home-open', next);
  ctx.store.set(LAST_VIEW_KEY, next ? 'home' : 'editor');
}

function setCount(ctx, id, n) {
  const el = byId(ctx, id);
  if (el) el.textContent = String(n);
}

function tagColor(list, name) {
  const tag = list.find((x) => x.name === name);
  return (tag && tag.color) || DEFAULT_TAG_COLOR;
}

function renderTags(ctx, list, tagList) {
  const nav = byId(ctx, 'projTagsNav');
  if (!nav) return;
  const home = areaOf(ctx).home;
  const { doc } = ctx;
  nav.textContent = '';
  for (const tag of tagList) {
    const b = make(doc, 'button', 'proj-tag' + (home.tag === tag.name ? ' active' : ''));
    const dot = make(doc, 'span', 'proj-tag-dot');
    dot.style.background = tag.color || DEFAULT_TAG_COLOR;
    b.append(dot, make(doc, 'span', 'proj-tag-name', tag.name));
    b.title = tag.name;
    b.appendChild(make(doc, 'span', 'proj-count', String(list.filter((e) => !e.archived && e.tags.includes(tag.name)).length)));
    b.addEventListener('click', () => {
      home.tag = home.tag === tag.name ? '' : tag.name;
      renderProjectsHome(ctx);
    });
    nav.appendChild(b);
  }
}

function projectRow(ctx, entry, tagList) {
  const { doc } = ctx;
  const home = areaOf(ctx).home;
  const key = pathKey(entry.path);
  const tr = make(doc, 'tr', 'proj-row' + (home.manage && home.selection.has(key) ? ' selected' : ''));
  tr.dataset.path = entry.path;
  const cell = make(doc, 'td');
  const title = make(doc, 'div', 'proj-title-cell');
  if (home.manage) {
    const check = doc.createElement('input');
    check.type = 'checkbox';
    check.checked = home.selection.has(key);
    check.addEventListener('click', (e) => e.preventDefault());
    title.appendChild(check);
  }
  const text = make(doc, 'div', 'proj-title-text');
  const line = make(doc, 'div', 'proj-name-line');
  line.appendChild(make(doc, 'span', 'proj-name', entry.name || entry.path));
  for (const name of entry.tags) {
    const chip = make(doc, 'span', 'proj-tag-chip');
    const dot = make(doc, 'span', 'proj-tag-dot');
    dot.style.background = tagColor(tagList, name);
    chip.append(dot, doc.createTextNode(name));
    line.appendChild(chip);
  }
  const path = make(doc, 'div', 'proj-path', entry.path);
  path.title = entry.path;
  text.append(line, path);
  title.appendChild(text);
  cell.appendChild(title);
  tr.appendChild(cell);
  tr.appendChild(make(doc, 'td', 'proj-type', entry.kind === 'folder' ? t('Folder', '文件夹') : t('File', '文件')));
  tr.appendChild(make(doc, 'td', 'proj-when', t(...formatAgo(entry.ts, nowSec(ctx)))));
  tr.addEventListener('click', () => {
    if (home.manage) {
      if (home.selection.has(key)) home.selection.delete(key);
      else home.selection.add(key);
      tr.classList.toggle('selected', home.selection.has(key));
      const check = tr.querySelector('input[type="checkbox"]');
      if (check) check.checked = home.selection.has(key);
      renderManageBar(ctx);
      return;
    }
    openRecentProject(ctx, entry);
  });
  return tr;
}

function shownRows(ctx) {
  const home = areaOf(ctx).home;
  const search = byId(ctx, 'projSearchInput');
  return visibleProjects(recents(ctx), { filter: home.filter, tag: home.tag, search: search ? search.value : '' });
}

function renderManageBar(ctx, message) {
  const home = areaOf(ctx).home;
  const bar = byId(ctx, 'projManageBar');
  if (bar) bar.style.display = home.manage ? '' : 'none';
  const rows = shownRows(ctx);
  const selected = rows.filter((e) => home.selection.has(pathKey(e.path))).length;
  const count = byId(ctx, 'projSelectedCount');
  if (count) count.textContent = message || t(`${selected} selected`, `已选 ${selected} 项`);
  const all = byId(ctx, 'chkProjSelectAll');
  if (all) all.checked = rows.length > 0 && selected === rows.length;
  const allLabel = byId(ctx, 'projSelectAllLabel');
  if (allLabel) allLabel.textContent = t('Select all', '全选');
  const labels = {
    btnProjBatchTag: t('Tag', '添加标签'), btnProjBatchCopy: t('Copy', '复制'), btnProjBatchDelete: t('Delete', '删除'),
    btnProjBatchArchive: home.filter === 'archived' && !home.tag ? t('Restore', '恢复') : t('Archive', '归档'),
  };
  for (const [id, label] of Object.entries(labels)) {
    const b = byId(ctx, id);
    if (!b) continue;
    b.textContent = label;
    b.classList.toggle('idle', home.selection.size === 0);
    b.classList.toggle('armed', home.selection.size > 0);
  }
}

/** Redraws the counters, filters, tags, manage bar and rows. */
export function renderProjectsHome(ctx) {
  const { doc, state } = ctx;
  const home = areaOf(ctx).home;
  const list = recents(ctx);
  const tagList = tags(ctx);
  const counts = projectCounts(list);
  setCount(ctx, 'cntProjAll', counts.all);
  setCount(ctx, 'cntProjFolders', counts.folders);
  setCount(ctx, 'cntProjFiles', counts.files);
  setCount(ctx, 'cntProjArch', counts.archived);
  for (const b of doc.querySelectorAll('[data-proj-filter]')) b.classList.toggle('active', !home.tag && b.dataset.projFilter === home.filter);
  renderTags(ctx, list, tagList);
  const manage = byId(ctx, 'btnProjManageMode');
  if (manage) {
    manage.textContent = home.manage ? t('Done', '完成') : t('Manage', '管理');
    manage.classList.toggle('active', home.manage);
  }
  const back = byId(ctx, 'btnProjBackToWorkspace');
  if (back) {
    back.style.display = state.path || state.workspaceFolder ? '' : 'none';
    back.textContent = t('Back to Workspace', '返回工作区');
  }
  const tagsTitle = byId(ctx, 'projTagsTitle');
  if (tagsTitle) tagsTitle.textContent = t('Project tags', '项目标签');
  renderManageBar(ctx);
  const body = byId(ctx, 'recentProjectsList');
  if (!body) return;
  body.textContent = '';
  const rows = shownRows(ctx);
  if (!rows.length) {
    const tr = make(doc, 'tr', 'proj-empty-row');
    const td = make(doc, 'td');
    td.colSpan = 3;
    td.append(t('No projects match this view. Click ', '当前视图暂无项目。点击左侧「'));
    td.append(make(doc, 'b', '', t('Open Folder', '打开文件夹')), t(' or ', '」或「'), make(doc, 'b', '', t('Open PDF', '打开 PDF')), t(' to add one.', '」添加。'));
    tr.appendChild(td);
    body.appendChild(tr);
    return;
  }
  const frag = doc.createDocumentFragment();
  for (const entry of rows) frag.appendChild(projectRow(ctx, entry, tagList));
  body.appendChild(frag);
}

function showFolderWithoutPdf(ctx, name) {
  const title = byId(ctx, 'docTitle');
  if (title) title.textContent = name || t('Project', '项目');
  showCenterNotice(ctx.doc, { heading: name || t('Project', '项目'), line: t('No compiled PDF found in this folder yet. Click Compile to build.', '该文件夹暂无已编译的 PDF，点击 Compile 即可编译。') });
}

/** Opens a row: a folder as the workspace, a PDF on its own, another file through the loader. */
export async function openRecentProject(ctx, entry) {
  const { state } = ctx;
  if (!(await ctx.features.call('saveBeforeLeaving'))) return;
  toggleProjectsHome(ctx, false);
  resetForNewWorkspace(ctx);
  if (entry.kind === 'folder') {
    let answer;
    try {
      answer = await ctx.bridge.callServerTool({ name: 'open_local_folder', arguments: { folderPath: entry.path } });
    } catch (err) {
      showStatus(t('Could not open folder: ', '无法打开文件夹：') + hostErrorText(err), 3000);
      return;
    }
    const error = chatAnswerError(answer);
    const sc = scOf(answer);
    if (error || !sc.folderPath) {
      if (error) showStatus(error, 3000);
      return;
    }
    state.workspaceFolder = { path: sc.folderPath, name: sc.folderName, texFiles: Array.isArray(sc.workspaceTexFiles) ? sc.workspaceTexFiles : [] };
    state.pdfs = Array.isArray(sc.pdfs) ? sc.pdfs : [];
    state.activeAiThreadId = '';
    state.collapsedFolders.clear();
    applyModeChrome(ctx);
    renderFileTree(ctx);
    const pdf = sc.defaultPdfPath || sc.path || (state.pdfs[0] && state.pdfs[0].path);
    if (pdf) await openPdfDocument(ctx, pdf);
    else {
      showFolderWithoutPdf(ctx, sc.folderName);
      ctx.features.call('refreshTexProject', { keepFile: false });
      ctx.features.call('loadAiChatHistory', { keepActive: false });
    }
    return;
  }
  if (/\.pdf$/i.test(entry.path)) {
    state.workspaceFolder = null;
    state.editor = { ...state.editor, projectRoot: null, projectRootName: '', files: [], relPath: null };
    ctx.bridge.callServerTool({ name: 'close_local_folder', arguments: {} }).catch(() => {});
    const name = defaultProjectName(entry.path) || 'document.pdf';
    state.pdfs = [{ path: entry.path, name, relPath: name }];
    if (state.workspaceMode !== 'read') setWorkspaceMode(ctx, 'read', true, true);
    renderFileTree(ctx);
  }
  await openPdfDocument(ctx, entry.path);
}

async function newProject(ctx) {
  const { state } = ctx;
  const answer = await showDialog(t('New LaTeX Project', '新建 LaTeX 项目'),
    t('Choose a template and enter a folder name, then select where to save it.', '选择模板并输入文件夹名称，然后选择保存位置。'), 'new_project', 'my-paper');
  if (!answer || !String(answer.name || '').trim()) return;
  try {
    const result = await ctx.bridge.callServerTool({ name: 'create_tex_project', arguments: { projectName: answer.name.trim(), template: answer.template || 'article' } });
    const sc = scOf(result);
    if (sc.cancelled === true && !sc.error) return;
    const error = chatAnswerError(result);
    if (error || sc.ok === false || !sc.folderPath) {
      showStatus(error || t('Could not create project', '无法创建项目'), 3500);
      return;
    }
    toggleProjectsHome(ctx, false);
    resetForNewWorkspace(ctx);
    const texFiles = Array.isArray(sc.workspaceTexFiles) ? sc.workspaceTexFiles : [];
    state.workspaceFolder = { path: sc.folderPath, name: sc.folderName, texFiles };
    if (Array.isArray(sc.pdfs)) state.pdfs = sc.pdfs;
    // Nothing of the project shown before may stay: its file in the editor, its conversation in the AI pane.
    state.editor = clearedEditorProject(state.editor);
    state.activeAiThreadId = '';
    recordRecentProject(ctx, sc.folderPath, 'folder', sc.folderName);
    applyModeChrome(ctx);
    renderFileTree(ctx);
    showPane(ctx, 'code');
    showStatus(t(`Created ${sc.folderName}/main.tex`, `已创建 ${sc.folderName}/main.tex`), 2600);
    // The editor reads project files through the open document, and a new
    // project has none yet: its main file is opened with the PDF it compiles to.
    const main = texFiles.find((f) => f && f.isMain && f.absPath) || { absPath: `${sc.folderPath}/main.tex` };
    await openTexPath(ctx, main);
    if (!state.path && state.workspaceFolder && state.workspaceFolder.path === sc.folderPath) {
      showFolderWithoutPdf(ctx, sc.folderName);
      ctx.features.call('loadAiChatHistory', { keepActive: false });
    }
  } catch (err) {
    showStatus(t('Failed to create project: ', '创建项目失败：') + hostErrorText(err), 3500);
  }
}

async function batch(ctx, action) {
  const home = areaOf(ctx).home;
  const selection = home.selection;
  if (!selection.size) {
    renderManageBar(ctx, t('Select at least 1 project first', '请先勾选至少 1 个项目'));
    return;
  }
  const list = recents(ctx);
  if (action === 'copy') {
    const paths = list.filter((e) => selection.has(pathKey(e.path))).map((e) => e.path);
    const ok = await copyText(ctx, paths.join('\n'));
    if (ok) renderManageBar(ctx, t(`Copied ${paths.length} path(s)`, `已复制 ${paths.length} 个路径`));
    return;
  }
  if (action === 'delete') {
    const n = list.filter((e) => selection.has(pathKey(e.path))).length;
    saveRecents(ctx, withoutSelected(list, selection));
    selection.clear();
    renderProjectsHome(ctx);
    renderManageBar(ctx, t(`Removed ${n} item(s) (local files kept)`, `已移除 ${n} 项（本地文件保留）`));
    return;
  }
  if (action === 'archive') {
    saveRecents(ctx, flipArchived(list, selection));
    selection.clear();
    renderProjectsHome(ctx);
    return;
  }
  const name = await promptDialog(t('Enter tag name (leave blank to clear tags on selected projects):', '输入标签名称（留空则清除所选项目的标签）：'), '',
    t('Tag Selected Projects', '批量添加标签'));
  if (name === null) return;
  const trimmed = name.trim();
  if (trimmed) saveTags(ctx, withTag(tags(ctx), trimmed));
  saveRecents(ctx, tagSelected(recents(ctx), selection, trimmed));
  renderProjectsHome(ctx);
}

async function addTag(ctx) {
  const name = await promptDialog(t('Enter a new project tag name:', '输入新的项目标签名称：'), '', t('New Project Tag', '新建项目标签'));
  if (!name || !name.trim()) return;
  saveTags(ctx, withTag(tags(ctx), name.trim()));
  areaOf(ctx).home.tag = name.trim();
  renderProjectsHome(ctx);
}

/** Wires the view's buttons, filters, search and manage mode; reopens it when it was the last view. */
export function installProjectsHome(ctx) {
  const { doc, g } = ctx;
  const home = areaOf(ctx).home;
  const on = (id, fn) => byId(ctx, id)?.addEventListener('click', fn);
  on('btnProjNewProject', () => newProject(ctx));
  on('btnProjOpenFolder', () => openLocalFolder(ctx));
  on('btnProjOpenFile', () => openLocalFile(ctx));
  on('btnProjBackToWorkspace', () => toggleProjectsHome(ctx, false));
  on('btnHomeSettings', () => openAppSettings(ctx, 'workspace'));
  on('btnHomeSideFeedback', () => ctx.features.call('openFeedbackForm', ''));
  on('btnAddProjTag', () => addTag(ctx));
  on('btnProjManageMode', () => {
    home.manage = !home.manage;
    if (!home.manage) home.selection.clear();
    renderProjectsHome(ctx);
  });
  on('btnProjBatchTag', () => batch(ctx, 'tag'));
  on('btnProjBatchCopy', () => batch(ctx, 'copy'));
  on('btnProjBatchArchive', () => batch(ctx, 'archive'));
  on('btnProjBatchDelete', () => batch(ctx, 'delete'));
  byId(ctx, 'chkProjSelectAll')?.addEventListener('change', (e) => {
    home.selection.clear();
    if (e.target.checked) for (const row of shownRows(ctx)) home.selection.add(pathKey(row.path));
    renderProjectsHome(ctx);
  });
  byId(ctx, 'projSearchInput')?.addEventListener('input', () => renderProjectsHome(ctx));
  for (const b of doc.querySelectorAll('[data-proj-filter]')) {
    b.addEventListener('click', () => {
      home.tag = '';
      home.filter = b.dataset.projFilter;
      renderProjectsHome(ctx);
    });
  }
  g.setTimeout(() => {
    if (ctx.store.get(LAST_VIEW_KEY) === 'home') toggleProjectsHome(ctx, true);
  }, HOME_RESTORE_DELAY_MS);
}
