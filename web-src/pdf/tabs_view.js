/**
 * The open-PDF tabs: the trigger in the pane bar, the drawer beside (or
 * over) the pages, switching, closing and restoring at start.
 */
import { translateUiText } from '../common/index.js';
import { restoredTabs, storedDrawerFlag, openCountText, tabSecondLine, tabAfterClosing, TABS_KEY, DRAWER_KEY } from './tabs.js';
import { activeTab, captureActiveTabView, openPdfDocument, saveOpenPdfTabs, showNoDocument } from './document.js';
import { refitPdfZoom } from './viewer.js';

const OVERLAY_BELOW_PX = 560;

const isOverlay = (ctx) => !!ctx.els.pdfTabDrawer && ctx.els.pdfTabDrawer.classList.contains('overlay');

/** Shows the drawer when wanted and tabs exist; floats it over narrow panes. */
export function layoutPdfDrawer(ctx) {
  const { els, state } = ctx;
  const drawer = els.pdfTabDrawer;
  if (!drawer) return;
  const shown = !!state.pdfDrawerOpen && state.openPdfTabs.length > 0;
  const width = els.pdfPane ? els.pdfPane.clientWidth : 0;
  drawer.classList.toggle('collapsed', !shown);
  drawer.classList.toggle('overlay', width > 0 && width < OVERLAY_BELOW_PX);
  els.btnTogglePdfDrawer?.classList.toggle('active', shown);
  els.btnTogglePdfDrawer?.setAttribute('aria-expanded', shown ? 'true' : 'false');
}

/**
 * @param {object} ctx
 * @param {boolean} open
 * @param {boolean} [persist]
 */
export function setPdfDrawerOpen(ctx, open, persist = true) {
  const { state, g } = ctx;
  state.pdfDrawerOpen = !!open;
  if (persist) ctx.store.set(DRAWER_KEY, state.pdfDrawerOpen ? '1' : '0');
  layoutPdfDrawer(ctx);
  // A drawer beside the pages changes the width they have.
  if (!isOverlay(ctx) && state.fitWidth && state.pdfDoc) g.requestAnimationFrame(() => refitPdfZoom(ctx));
}

function row(ctx, tab, active) {
  const { doc } = ctx;
  const el = doc.createElement('div');
  el.className = active ? 'pdf-drawer-row active' : 'pdf-drawer-row';
  el.setAttribute('role', 'tab');
  el.setAttribute('aria-selected', active ? 'true' : 'false');
  el.title = tab.path || tab.name;
  el.dataset.tabId = tab.id;
  const icon = doc.createElement('span');
  icon.className = 'pdf-drawer-icon';
  icon.textContent = '📄';
  const text = doc.createElement('div');
  text.className = 'pdf-drawer-text';
  const title = doc.createElement('div');
  title.className = 'pdf-drawer-title';
  title.textContent = tab.name || 'document.pdf';
  const sub = doc.createElement('div');
  sub.className = 'pdf-drawer-sub';
  const line = tabSecondLine(tab);
  sub.textContent = line === 'Click to load' ? translateUiText('Click to load', '点击加载') : line;
  text.append(title, sub);
  const close = doc.createElement('button');
  close.className = 'pdf-drawer-close';
  close.textContent = '×';
  close.title = translateUiText(`Close ${tab.name}`, `关闭 ${tab.name}`);
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    closePdfTab(ctx, tab.id);
  });
  el.append(icon, text, close);
  el.addEventListener('click', async () => {
    await switchPdfTab(ctx, tab.id);
    if (isOverlay(ctx)) setPdfDrawerOpen(ctx, false, false);
  });
  el.addEventListener('auxclick', (e) => {
    if (e.button === 1) {
      e.preventDefault();
      closePdfTab(ctx, tab.id);
    }
  });
  return el;
}

/** The trigger, the count badge and the drawer's rows. */
export function renderPdfTabs(ctx) {
  const { els, state } = ctx;
  const tabs = state.openPdfTabs;
  const n = tabs.length;
  if (els.pdfTabBar) els.pdfTabBar.style.display = n > 0 ? '' : 'none';
  if (els.btnPdfTabAdd) els.btnPdfTabAdd.style.display = '';
  const active = activeTab(ctx);
  if (els.pdfActiveTabTitle) {
    const name = (active && active.name) || state.name || 'PDF';
    els.pdfActiveTabTitle.textContent = '📄 ' + name;
    const path = active ? active.path : state.path;
    els.pdfActiveTabTitle.title = path
      ? translateUiText(`${path} — Click to switch open PDFs`, `${path} — 点击切换已打开的 PDF`)
      : name;
  }
  const count = openCountText(n);
  const countZh = `已打开 ${n} 个 PDF`;
  if (els.pdfTabCountBadge) {
    els.pdfTabCountBadge.style.display = n > 1 ? '' : 'none';
    els.pdfTabCountBadge.textContent = String(n);
    els.pdfTabCountBadge.classList.toggle('multi', n > 1);
    els.pdfTabCountBadge.title = translateUiText(`${count} — Click to expand list`, `${countZh} — 点击展开列表`);
  }
  if (els.pdfDrawerCountMeta) els.pdfDrawerCountMeta.textContent = translateUiText(count, countZh);
  const list = els.pdfTabList;
  if (list) {
    list.textContent = '';
    for (const tab of tabs) list.appendChild(row(ctx, tab, !!active && tab.id === active.id));
    const current = list.querySelector('.pdf-drawer-row.active');
    if (current) {
      // The nearest edge, within the list only.
      const top = current.offsetTop - list.offsetTop;
      if (top < list.scrollTop) list.scrollTop = top;
      else if (top + current.offsetHeight > list.scrollTop + list.clientHeight) list.scrollTop = top + current.offsetHeight - list.clientHeight;
    }
  }
  layoutPdfDrawer(ctx);
  ctx.features.call('refreshPdfHeadBar');
}

/** Shows another tab with its own view, from the cache when it can. */
export async function switchPdfTab(ctx, id) {
  const { state } = ctx;
  if (!id || id === state.activePdfTabId || state.loading) return;
  const tab = state.openPdfTabs.find((t) => t.id === id);
  if (!tab) return;
  captureActiveTabView(ctx);
  await openPdfDocument(ctx, tab.path, { tabRestore: tab, useCache: true });
}

/** Closes a tab; the active one gives way to its neighbour, the last one to no document. */
export async function closePdfTab(ctx, id) {
  const { state, features } = ctx;
  const tabs = state.openPdfTabs;
  if (!tabs.some((t) => t.id === id)) return;
  const active = activeTab(ctx);
  const isActive = !!active && active.id === id;
  if (isActive && (state.loading || !(await features.call('saveBeforeLeaving')))) return;
  const next = isActive ? tabAfterClosing(state.openPdfTabs, id) : null;
  state.openPdfTabs = state.openPdfTabs.filter((t) => t.id !== id);
  state.pdfBytesCache.delete(id);
  saveOpenPdfTabs(ctx);
  if (!isActive) {
    renderPdfTabs(ctx);
    return;
  }
  if (next) {
    // The closed tab is gone: the next open must not capture into it.
    state.activePdfTabId = '';
    await openPdfDocument(ctx, next.path, { tabRestore: next, useCache: true });
    return;
  }
  showNoDocument(ctx);
}

/** The stored drawer flag and tabs, listed before the first document opens. */
export function restorePdfTabs(ctx) {
  const { state } = ctx;
  state.pdfDrawerOpen = storedDrawerFlag(ctx.store.get(DRAWER_KEY), state.pdfDrawerOpen);
  state.openPdfTabs = restoredTabs(state.openPdfTabs, ctx.store.getJson(TABS_KEY), { scale: state.scale });
  renderPdfTabs(ctx);
  layoutPdfDrawer(ctx);
}

/** The trigger, the drawer's buttons and the press outside an overlay drawer. */
export function installPdfTabs(ctx) {
  const { els, doc, features } = ctx;
  const toggle = () => setPdfDrawerOpen(ctx, !ctx.state.pdfDrawerOpen);
  for (const el of [els.btnTogglePdfDrawer, els.pdfActiveTabTitle, els.pdfTabCountBadge]) el?.addEventListener('click', toggle);
  els.btnClosePdfDrawer?.addEventListener('click', () => setPdfDrawerOpen(ctx, false));
  els.btnPdfTabAdd?.addEventListener('click', () => features.call('openLocalFile', true));
  doc.addEventListener('mousedown', (e) => {
    const drawer = els.pdfTabDrawer;
    if (!drawer || !isOverlay(ctx) || drawer.classList.contains('collapsed')) return;
    const inside = [drawer, els.btnTogglePdfDrawer, els.pdfActiveTabTitle, els.pdfTabCountBadge].some((el) => el && el.contains(e.target));
    if (!inside) setPdfDrawerOpen(ctx, false, false);
  });
}

