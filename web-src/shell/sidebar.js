/**
 * The activity rail and the sidebar frame: its three tabs, which of them
 * the workspace mode offers, collapsing and the width.
 */
import { structuredOf, toolErrorText } from '../common/index.js';
import { fitCenteredPanes } from './theme.js';

export const SIDEBAR_WIDTH_KEY = 'vlx_sidebar_width_v1';
export const DEFAULT_SIDEBAR_WIDTH = 268;
export const MIN_SIDEBAR_WIDTH = 160;
export const MAX_SIDEBAR_WIDTH = 560;

/** A width held in 160..560, 268 for none or zero. */
export function sidebarWidth(px) {
  const n = Math.round(Number(px));
  if (!Number.isFinite(n) || n === 0) return DEFAULT_SIDEBAR_WIDTH;
  return Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, n));
}

/** A stored width is taken only as a whole number within the range. */
export function storedSidebarWidth(text) {
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return null;
  const n = Number(text);
  return n >= MIN_SIDEBAR_WIDTH && n <= MAX_SIDEBAR_WIDTH ? n : null;
}

/** The mode's document tab: bookmarks in "read", files otherwise. */
export function documentTab(mode) {
  return mode === 'read' ? 'outline' : 'files';
}

const TAB_IDS = { outline: 'tabOutline', comments: 'tabComments', files: 'tabFiles' };
const PANEL_IDS = { outline: 'panelOutline', comments: 'panelComments', files: 'panelFiles' };

const railButtons = (ctx) => [...ctx.doc.querySelectorAll('#activityRail [data-rail-tab]')];

/** The tab marked active, "outline" when none. */
export function activeSidebarTab(ctx) {
  for (const [tab, id] of Object.entries(TAB_IDS)) if (ctx.els[id]?.classList.contains('active')) return tab;
  return 'outline';
}

export function isSidebarOpen(ctx) {
  return !!ctx.els.sidebar && !ctx.els.sidebar.classList.contains('collapsed');
}

/** @param {object} ctx @param {string} tab */
export function selectSidebarTab(ctx, tab) {
  const chosen = tab === 'comments' ? 'comments' : documentTab(ctx.state.workspaceMode);
  for (const [name, id] of Object.entries(TAB_IDS)) {
    const button = ctx.els[id];
    if (button) {
      button.classList.toggle('active', name === chosen);
      button.setAttribute('aria-selected', name === chosen ? 'true' : 'false');
    }
    const panel = ctx.els[PANEL_IDS[name]];
    if (panel) panel.style.display = name !== chosen ? 'none' : name === 'outline' ? 'block' : 'flex';
  }
  if (chosen === 'files') ctx.features.call('renderSourceOutline');
  syncRail(ctx);
}

/** Offers only the comments tab and the mode's document tab. */
export function syncSidebarToMode(ctx) {
  const docTab = documentTab(ctx.state.workspaceMode);
  for (const button of railButtons(ctx)) {
    const tab = button.dataset.railTab;
    button.style.display = tab === 'comments' || tab === docTab ? '' : 'none';
  }
  if (ctx.els.tabOutline) ctx.els.tabOutline.style.display = docTab === 'outline' ? '' : 'none';
  if (ctx.els.tabFiles) ctx.els.tabFiles.style.display = docTab === 'files' ? '' : 'none';
  selectSidebarTab(ctx, activeSidebarTab(ctx) === 'comments' ? 'comments' : docTab);
}

/** Marks the rail button of the open tab and copies the comments count. */
export function syncRail(ctx) {
  const open = isSidebarOpen(ctx);
  const active = activeSidebarTab(ctx);
  for (const button of railButtons(ctx)) {
    const on = button.style.display !== 'none' && open && button.dataset.railTab === active;
    button.classList.toggle('active', on);
    button.setAttribute('aria-expanded', on ? 'true' : 'false');
  }
  const badge = ctx.doc.getElementById('railCommentsBadge');
  if (badge) {
    const m = /\((\d+)\)\s*$/.exec(ctx.els.tabComments?.textContent || '');
    badge.textContent = m ? m[1] : '';
    badge.style.display = m ? '' : 'none';
  }
}

function refitAfterToggle(ctx) {
  if (ctx.state.fitWidth && ctx.state.pdfDoc) ctx.features.call('refitPdfZoom');
  fitCenteredPanes(ctx);
}

/** Opens the sidebar (when collapsed) on a tab. */
export function openSidebar(ctx, tab) {
  const sidebar = ctx.els.sidebar;
  if (sidebar && sidebar.classList.contains('collapsed')) {
    sidebar.classList.remove('collapsed');
    refitAfterToggle(ctx);
  }
  selectSidebarTab(ctx, tab);
}

export function collapseSidebar(ctx) {
  ctx.els.sidebar?.classList.add('collapsed');
  refitAfterToggle(ctx);
  syncRail(ctx);
}

/**
 * @param {object} ctx
 * @param {*} px
 * @param {boolean} [persist]
 */
export function setSidebarWidth(ctx, px, persist = false) {
  const width = sidebarWidth(px);
  ctx.doc.documentElement.style.setProperty('--sidebar-width', width + 'px');
  if (persist) ctx.store.set(SIDEBAR_WIDTH_KEY, String(width));
  return width;
}

/** Refreshes the file lists from the back end when the Files tab is chosen. */
async function refreshFileLists(ctx) {
  const { state } = ctx;
  try {
    if (state.workspaceFolder && state.workspaceFolder.path) {
      const answer = await ctx.bridge.callServerTool({ name: 'open_local_folder', arguments: { folderPath: state.workspaceFolder.path } });
      const sc = structuredOf(answer);
      if (toolErrorText(answer) || !Array.isArray(sc.pdfs)) return;
      state.pdfs = sc.pdfs;
      state.workspaceFolder = { ...state.workspaceFolder, texFiles: Array.isArray(sc.workspaceTexFiles) ? sc.workspaceTexFiles : [] };
    } else {
      const answer = await ctx.bridge.callServerTool({ name: 'list_pdfs', arguments: {} });
      const sc = structuredOf(answer);
      if (toolErrorText(answer) || !Array.isArray(sc.pdfs)) return;
      state.pdfs = sc.pdfs;
    }
    ctx.features.call('renderFileTree');
  } catch (_) {
    // A background refresh; the tree keeps what it showed.
  }
}

/** Wires the rail, the tabs, the collapse button and the divider. */
export function installSidebar(ctx) {
  const { els, doc, g } = ctx;
  for (const button of railButtons(ctx)) {
    button.addEventListener('click', () => {
      if (button.style.display === 'none') return;
      const tab = button.dataset.railTab;
      if (isSidebarOpen(ctx) && activeSidebarTab(ctx) === tab) collapseSidebar(ctx);
      else openSidebar(ctx, tab);
    });
  }
  els.tabOutline?.addEventListener('click', () => selectSidebarTab(ctx, 'outline'));
  els.tabComments?.addEventListener('click', () => selectSidebarTab(ctx, 'comments'));
  els.tabFiles?.addEventListener('click', () => {
    if (documentTab(ctx.state.workspaceMode) !== 'files') return;
    selectSidebarTab(ctx, 'files');
    refreshFileLists(ctx);
  });
  els.btnCollapseSidebar?.addEventListener('click', () => collapseSidebar(ctx));
  if (typeof g.MutationObserver === 'function') {
    const watch = new g.MutationObserver(() => syncRail(ctx));
    for (const el of [els.sidebar, els.tabOutline, els.tabComments, els.tabFiles]) {
      if (el) watch.observe(el, { attributes: true, attributeFilter: ['class'] });
    }
    if (els.tabComments) watch.observe(els.tabComments, { childList: true, characterData: true, subtree: true });
  }
  const resizer = els.sidebarResizer;
  if (!resizer) return;
  const refit = () => {
    ctx.features.call('refitAiDrawer');
    ctx.features.call('refitPdfTabDrawer');
    fitCenteredPanes(ctx);
    ctx.features.call('measureCodeEditor');
    if (ctx.state.fitWidth && ctx.state.pdfDoc) ctx.features.call('refitPdfZoom');
  };
  resizer.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !isSidebarOpen(ctx)) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = els.sidebar.getBoundingClientRect().width;
    let last = startWidth;
    resizer.classList.add('dragging');
    const move = (ev) => { last = setSidebarWidth(ctx, startWidth + ev.clientX - startX); };
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      resizer.classList.remove('dragging');
      setSidebarWidth(ctx, last, true);
      refit();
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
  resizer.addEventListener('dblclick', () => {
    setSidebarWidth(ctx, DEFAULT_SIDEBAR_WIDTH, true);
    refit();
  });
}
