/**
 * The open-PDF tab list as data: keys, fresh tabs, registering a shown
 * document, what is stored and restored, and the texts of the drawer.
 */
import { baseName } from '../common/index.js';

export const TABS_KEY = 'vlx_open_pdf_tabs_v1';
export const DRAWER_KEY = 'vlx_pdf_drawer_open_v1';
export const MAX_STORED_TABS = 12;
export const DEFAULT_SCALE = 1.25;

/**
 * The key of a PDF's tab, cache entry and bookmarks: the path exactly as
 * the back end reported it (its canonical form), trimmed. Letter case and
 * separators are kept: on this file system two paths that differ only in
 * case are two files.
 * @param {*} path
 * @returns {string}
 */
export function pdfKey(path) {
  return typeof path === 'string' ? path.trim() : '';
}

/**
 * A tab that has not been shown yet.
 * @param {string} path
 * @param {string} [name]
 * @param {{scale?: number, fitWidth?: boolean}} [view]
 */
export function freshTab(path, name, view = {}) {
  return {
    id: pdfKey(path),
    path,
    name: name || baseName(path),
    numPages: 0,
    currentPage: 1,
    scrollTop: 0,
    scrollLeft: 0,
    scale: Number(view.scale) > 0 ? Number(view.scale) : DEFAULT_SCALE,
    fitWidth: view.fitWidth === undefined ? true : !!view.fitWidth,
    backStack: [],
    forwardStack: [],
    mtime: 0,
  };
}

/**
 * The list after a document was shown: the tab of its key takes the new
 * facts, or a new tab is appended.
 * @param {object[]} tabs
 * @param {{path: string, name?: string, numPages?: number, mtime?: number}} shown
 * @param {{scale?: number, fitWidth?: boolean}} view the current zoom
 * @returns {{tabs: object[], id: string}}
 */
export function registerTab(tabs, shown, view) {
  const id = pdfKey(shown.path);
  const at = tabs.findIndex((t) => t.id === id);
  if (at < 0) {
    const tab = { ...freshTab(shown.path, shown.name, view), numPages: shown.numPages || 0, mtime: shown.mtime || 0 };
    return { tabs: [...tabs, tab], id };
  }
  const old = tabs[at];
  const tab = {
    ...old,
    path: shown.path,
    name: shown.name || old.name,
    numPages: shown.numPages || old.numPages,
    mtime: shown.mtime || old.mtime,
  };
  return { tabs: tabs.map((t, i) => (i === at ? tab : t)), id };
}

/**
 * The active tab with the viewer's current view laid over it.
 * @param {object} tab
 * @param {object} view {path, name, numPages, currentPage, scrollTop, scrollLeft, scale, fitWidth, backStack, forwardStack, mtime}
 */
export function capturedTab(tab, view) {
  return {
    ...tab,
    path: view.path || tab.path,
    name: view.name || tab.name,
    numPages: view.numPages || tab.numPages,
    currentPage: view.currentPage || 1,
    scrollTop: view.scrollTop || 0,
    scrollLeft: view.scrollLeft || 0,
    scale: view.scale,
    fitWidth: !!view.fitWidth,
    backStack: view.backStack.map((e) => ({ ...e })),
    forwardStack: view.forwardStack.map((e) => ({ ...e })),
    mtime: view.mtime || tab.mtime,
  };
}

/**
 * The stored form: the last 12 tabs, path and name only.
 * @param {object[]} tabs
 * @param {string} activeId
 */
export function storedTabsValue(tabs, activeId) {
  return {
    activeId: activeId || '',
    tabs: tabs.slice(-MAX_STORED_TABS).map((t) => ({ path: t.path, name: t.name })),
  };
}

/**
 * The list after restoring the stored tabs: entries with a path whose key
 * is new are appended as fresh tabs (fit-width on). A broken value adds
 * nothing.
 * @param {object[]} tabs
 * @param {*} stored the parsed stored value
 * @param {{scale?: number}} view
 */
export function restoredTabs(tabs, stored, view) {
  const list = stored && typeof stored === 'object' && Array.isArray(stored.tabs) ? stored.tabs : [];
  const out = [...tabs];
  const seen = new Set(out.map((t) => t.id));
  for (const entry of list) {
    if (!entry || typeof entry.path !== 'string' || !pdfKey(entry.path)) continue;
    const id = pdfKey(entry.path);
    if (seen.has(id)) continue;
    seen.add(id);
    const name = typeof entry.name === 'string' && entry.name ? entry.name : undefined;
    out.push(freshTab(entry.path, name, { scale: view.scale, fitWidth: true }));
  }
  return out;
}

/** The drawer flag stored as "1"/"0"; anything else leaves the default. */
export function storedDrawerFlag(text, fallback) {
  if (text === '1') return true;
  if (text === '0') return false;
  return fallback;
}

/** "{n} PDF{s} open". */
export function openCountText(n) {
  return `${n} PDF${n === 1 ? '' : 's'} open`;
}

/**
 * The second line of a drawer row: the page when the document is known,
 * else the parent folder's name, else "Click to load".
 * @param {object} tab
 */
export function tabSecondLine(tab) {
  if (tab.numPages > 0) return `p. ${tab.currentPage} / ${tab.numPages}`;
  const parts = String(tab.path || '').split(/[/\\]/).filter(Boolean);
  if (parts.length >= 2) return parts[parts.length - 2];
  return 'Click to load';
}

/**
 * The tab to show after closing the active one: the one before it, else
 * the new first tab, else none.
 * @param {object[]} tabs the list before closing
 * @param {string} id
 * @returns {object|null}
 */
export function tabAfterClosing(tabs, id) {
  const at = tabs.findIndex((t) => t.id === id);
  const rest = tabs.filter((t) => t.id !== id);
  if (!rest.length) return null;
  return at > 0 ? rest[at - 1] : rest[0];
}
