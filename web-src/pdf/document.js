/**
 * Bringing a PDF into the pane: reading its bytes, handing them to PDF.js,
 * resetting what belonged to the previous document, laying out the page
 * boxes, registering the tab and restoring the position.
 */
import {
  baseName, formatBytes, showCenterNotice, showStatus, translateUiText, uiText, structuredOf, toolErrorText,
} from '../common/index.js';
import { areaOf } from './area.js';
import { readPdfFileBytes } from './read_bytes.js';
import { loadPdfDocument, destroyPdfDocument, pageSize } from './pdfjs.js';
import { cachePut, cacheTake } from './bytes_cache.js';
import { pdfKey, registerTab, capturedTab, storedTabsValue, TABS_KEY } from './tabs.js';
import { withAnnotationMeta } from './annotations.js';
import {
  buildPageBoxes, clearPageBoxes, fitWidthScale, renderVisiblePages, renderZoomControls, updateCurrentPageFromScroll, layoutChanged,
  firstPageInViewDrawn,
} from './viewer.js';

/** The longest the rest of a load waits for the page in view to be drawn. */
const FIRST_PAGE_WAIT_MS = 8000;
import { goToPdfPage, renderPdfHistoryButtons } from './navigation.js';
import { resetFindForDocument, runPdfFind } from './find_view.js';

/** The tab of the shown document, by its id, else by the key of its path. */
export function activeTab(ctx) {
  const { state } = ctx;
  const id = state.activePdfTabId || pdfKey(state.path);
  return state.openPdfTabs.find((t) => t.id === id) || null;
}

/** Stores the open tabs' paths (failures only lose persistence). */
export function saveOpenPdfTabs(ctx) {
  ctx.store.setJson(TABS_KEY, storedTabsValue(ctx.state.openPdfTabs, ctx.state.activePdfTabId));
}

/** The active tab takes the viewer's current view. */
export function captureActiveTabView(ctx) {
  const { state, els } = ctx;
  const tab = activeTab(ctx);
  if (!tab) return;
  const wrap = els.viewerWrap;
  const next = capturedTab(tab, {
    path: state.path, name: state.name, numPages: state.numPages, currentPage: state.currentPage,
    scrollTop: wrap ? wrap.scrollTop : 0, scrollLeft: wrap ? wrap.scrollLeft : 0, scale: state.scale, fitWidth: state.fitWidth,
    backStack: state.backStack, forwardStack: state.forwardStack, mtime: state.mtime,
  });
  state.openPdfTabs = state.openPdfTabs.map((t) => (t === tab ? next : t));
}

/** The annotations of the open PDF, from the back end; failures leave the list. */
export async function refreshAnnotations(ctx) {
  const { state } = ctx;
  if (!state.path) return;
  const path = state.path;
  try {
    const answer = await ctx.bridge.callServerTool({ name: 'list_annotations', arguments: { path } });
    const sc = structuredOf(answer);
    if (toolErrorText(answer) || !Array.isArray(sc.annotations) || state.path !== path) return;
    state.annotations = sc.annotations.map((a) => withAnnotationMeta(a, state.annMetaCache));
    ctx.features.call('renderCommentsPanel');
    ctx.features.call('renderAllAnnotationMarkers');
  } catch (_) {
    // A background refresh: the list stays as it was.
  }
}

function setTitles(ctx) {
  const { els, state } = ctx;
  if (els.docTitle) {
    els.docTitle.textContent = state.name;
    els.docTitle.title = state.path || state.name;
  }
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = `${state.name} · ${state.numPages}p`;
  if (els.pageTotal) els.pageTotal.textContent = '/ ' + state.numPages;
}

const folderKey = (p) => String(p || '').replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

/** Whether the shown document lies inside the AI chat's project folder. */
function insideAiProject(ctx) {
  const { state } = ctx;
  const parent = String(state.path || '').replace(/[/\\][^/\\]*$/, '');
  const folder = folderKey(state.workspaceFolder && state.workspaceFolder.path ? state.workspaceFolder.path : parent);
  const project = folderKey(state.aiProjectFolder);
  return !!(folder && project && (folder === project || folder.startsWith(project + '/')));
}

/**
 * Shows bytes already in memory.
 * @param {object} ctx
 * @param {Uint8Array} bytes PDF.js takes them over
 * @param {{name?: string, totalSize?: number, mtime?: number, pdfPath?: string, initialPage?: number,
 *   preserveScroll?: boolean, skipTexRefresh?: boolean, tabRestore?: object, preserveEditor?: boolean}} [options]
 */
export async function showPdfDocument(ctx, bytes, options = {}) {
  const { g, state, els, features } = ctx;
  const length = bytes ? bytes.length : 0;
  const pdfDoc = await loadPdfDocument(bytes);
  const newPath = options.pdfPath;
  const changesPath = !!newPath && newPath !== state.path;
  if (changesPath && !options.preserveEditor && !(await features.call('saveBeforeLeaving'))) {
    await destroyPdfDocument(pdfDoc);
    return false;
  }
  const old = state.pdfDoc;
  state.pdfDoc = null;
  await destroyPdfDocument(old);
  const wrap = els.viewerWrap;
  const tab = options.tabRestore || null;
  const position = options.preserveScroll && wrap ? { top: wrap.scrollTop, left: wrap.scrollLeft }
    : tab ? { top: tab.scrollTop || 0, left: tab.scrollLeft || 0 } : { top: 0, left: 0 };
  if (changesPath && !options.preserveEditor) {
    state.editor = {
      ...state.editor, relPath: null, projectRoot: null, projectRootName: '', files: [], dirty: false, lastCompile: null,
      proposeDrafts: new Map(),
    };
  }
  if (newPath) state.path = newPath;
  state.name = options.name || 'document.pdf';
  state.size = options.totalSize || length;
  state.mtime = options.mtime || Date.now() / 1000;
  state.pdfDoc = pdfDoc;
  state.numPages = pdfDoc.numPages;
  g.__VLX_PDF_LOADED__ = true;

  state.destCache = new Map();
  for (const entry of state.previewPageCache ? state.previewPageCache.values() : []) {
    entry.canvas.width = 0;
    entry.canvas.height = 0;
  }
  state.previewPageCache = new Map();
  features.call('hideLinkPreview');
  resetFindForDocument(ctx);
  if (tab) {
    state.backStack = (tab.backStack || []).map((e) => ({ ...e }));
    state.forwardStack = (tab.forwardStack || []).map((e) => ({ ...e }));
  } else if (!options.preserveScroll) {
    state.backStack = [];
    state.forwardStack = [];
  }
  renderPdfHistoryButtons(ctx);

  const first = await pdfDoc.getPage(1);
  if (state.pdfDoc !== pdfDoc) return false;
  const base = pageSize(first);
  state.basePageWidth = base.width;
  state.basePageHeight = base.height;
  if (tab) {
    state.fitWidth = !!tab.fitWidth;
    if (state.fitWidth) state.scale = fitWidthScale(ctx);
    else if (Number(tab.scale) > 0) state.scale = Number(tab.scale);
  } else if (state.fitWidth) {
    state.scale = fitWidthScale(ctx);
  }
  renderZoomControls(ctx);
  setTitles(ctx);
  features.call('refreshPdfHeadBar');

  const reg = registerTab(state.openPdfTabs, { path: state.path, name: state.name, numPages: state.numPages, mtime: state.mtime },
    { scale: state.scale, fitWidth: state.fitWidth });
  state.openPdfTabs = reg.tabs;
  state.activePdfTabId = reg.id;
  saveOpenPdfTabs(ctx);
  features.call('renderPdfTabBar');

  buildPageBoxes(ctx);
  const initial = options.initialPage;
  const atTop = !options.preserveScroll && !tab && !(Number.isInteger(initial) && initial >= 1 && initial <= state.numPages);
  const keepsPlace = !!(options.preserveScroll || tab);
  // A document shown from its top, or where it was (a reload after a
  // compile, a tab coming back), is drawn at once; the calls below need not
  // hold its pages back.
  if (atTop) {
    state.currentPage = 1;
    if (els.pageInput) els.pageInput.value = '1';
    if (wrap) wrap.scrollTop = 0;
    renderVisiblePages(ctx);
  } else if (keepsPlace) {
    layoutChanged(ctx);
    if (wrap) {
      wrap.scrollTop = position.top;
      wrap.scrollLeft = position.left;
    }
    updateCurrentPageFromScroll(ctx);
    if (els.pageInput) els.pageInput.value = String(state.currentPage);
    renderVisiblePages(ctx);
  }
  // The page in view first; the rest of the load waits for it (a bounded while).
  await firstPageInViewDrawn(ctx, FIRST_PAGE_WAIT_MS);
  if (state.pdfDoc !== pdfDoc) return false;
  features.call('renderFileTree');
  features.call('renderOutlinePanel');

  if (!insideAiProject(ctx)) state.activeAiThreadId = '';
  Promise.resolve().then(() => features.call('loadAiChatHistory', { keepActive: insideAiProject(ctx) })).catch(() => {});

  await refreshAnnotations(ctx);
  if (state.pdfDoc !== pdfDoc) return false;
  if (!options.skipTexRefresh && !options.preserveEditor) {
    Promise.resolve().then(() => features.call('refreshTexProject', { keepFile: !!options.preserveScroll })).catch(() => {});
  }

  if (keepsPlace) {
    // A compile (preserveEditor) reports its own outcome in the pill.
    if (options.preserveScroll && !options.preserveEditor) showStatus(translateUiText('PDF updated', 'PDF 已更新'), 2200);
  } else if (Number.isInteger(initial) && initial >= 1 && initial <= state.numPages) {
    await goToPdfPage(ctx, initial, { recordHistory: false, flash: false });
  } else {
    renderVisiblePages(ctx);
  }
  if (state.pdfFind.open && state.pdfFind.query) runPdfFind(ctx, els.pdfFindInput ? els.pdfFindInput.value || state.pdfFind.query : state.pdfFind.query);
  return true;
}

function progressLine(file, loaded, total) {
  if (total > 0) {
    const p = Math.min(100, Math.round((loaded / total) * 100));
    return `${file} (${p}% · ${formatBytes(loaded)} / ${formatBytes(total)})`;
  }
  return `${file} (${formatBytes(loaded)})`;
}

/**
 * Opens a PDF by path. A second open while one runs is dropped.
 * @param {object} ctx
 * @param {string} path
 * @param {{initialPage?: number, preserveScroll?: boolean, tabRestore?: object, useCache?: boolean, preserveEditor?: boolean}} [options]
 */
export async function openPdfDocument(ctx, path, options = {}) {
  const { state, doc, features } = ctx;
  if (state.loading) return;
  const key = pdfKey(path);
  const switching = !!state.pdfDoc && key !== pdfKey(state.path);
  if (switching) captureActiveTabView(ctx);
  state.loading = true;
  features.call('hideLinkPreview');
  features.call('hideSelectionPill');
  const hadDoc = !!state.pdfDoc;
  try {
    if (!options.preserveEditor && key !== pdfKey(state.path) && !(await features.call('saveBeforeLeaving'))) return;
    const show = async (read) => {
      await showPdfDocument(ctx, read.bytes, {
        name: read.name, totalSize: read.totalSize, mtime: read.mtime, pdfPath: path,
        initialPage: options.initialPage, preserveScroll: options.preserveScroll, tabRestore: options.tabRestore,
        preserveEditor: options.preserveEditor,
      });
      // The AI pane follows the document to its project's history.
      features.call('aiDocumentLoaded', path);
    };
    const cached = options.useCache && !options.preserveScroll ? cacheTake(state.pdfBytesCache, key) : null;
    if (cached) {
      await show(cached);
      return;
    }
    const file = baseName(path);
    if (!options.preserveScroll && !hadDoc) {
      showCenterNotice(doc, { heading: translateUiText('Loading PDF...', '正在加载 PDF...'), line: file, kind: 'loading' });
    }
    const onProgress = (loaded, total) => {
      if (hadDoc || options.preserveScroll) return;
      const p = doc.querySelector('#pagesColumn .center-state p');
      if (p) p.textContent = progressLine(file, loaded, total);
    };
    const read = await readPdfFileBytes(path, onProgress, {
      hostRead: ctx.g.__HOST_READ_PDF__,
      callTool: (call) => ctx.bridge.callServerTool(call),
    });
    cachePut(state.pdfBytesCache, key, read);
    await show(read);
  } catch (err) {
    console.error('[pdf] open failed:', err);
    if (options.preserveScroll || state.pdfDoc) {
      showStatus(uiText('重新加载失败', 'Reload failed'), 2200);
    } else {
      showCenterNotice(doc, {
        heading: translateUiText('Error loading PDF', 'PDF 加载出错'),
        line: String((err && err.message) || err),
        error: true,
        kind: 'load-error',
        buttons: [{
          label: translateUiText('Retry', '重试'),
          primary: true,
          onClick: () => openPdfDocument(ctx, path, { initialPage: options.initialPage, tabRestore: options.tabRestore }),
        }],
      });
    }
  } finally {
    state.loading = false;
  }
}

/** Reads the open PDF again, keeping the position and the history. */
export function reloadPdf(ctx) {
  if (!ctx.state.path) return Promise.resolve();
  return openPdfDocument(ctx, ctx.state.path, { preserveScroll: true });
}

/** The view with no document: the title, fields and the open buttons. */
export function showNoDocument(ctx) {
  const { state, els, features } = ctx;
  const old = state.pdfDoc;
  state.pdfDoc = null;
  destroyPdfDocument(old);
  clearPageBoxes(ctx);
  Object.assign(state, { path: '', name: '', numPages: 0, currentPage: 1, activePdfTabId: '', annotations: [] });
  if (els.docTitle) {
    els.docTitle.textContent = 'Vorlith';
    els.docTitle.title = '';
  }
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = '';
  if (els.pageTotal) els.pageTotal.textContent = '/ -';
  if (els.pageInput) els.pageInput.value = '-';
  features.call('renderOutlinePanel');
  showNoDocumentNotice(ctx);
  features.call('renderCommentsPanel');
  features.call('renderFileTree');
  features.call('renderPdfTabBar');
  Promise.resolve().then(() => features.call('loadAiChatHistory', { keepActive: false })).catch(() => {});
  areaOf(ctx).menuAnnotation = null;
}

/** The centre notice without a document, with its two open buttons. */
export function showNoDocumentNotice(ctx) {
  const { features } = ctx;
  showCenterNotice(ctx.doc, {
    heading: translateUiText('No PDF selected', '未选择 PDF'),
    line: translateUiText('Choose a PDF from the Files sidebar, open a single file, or open an entire folder.',
      '从“文件”侧边栏选择 PDF，打开单个文件，或打开整个文件夹。'),
    kind: 'no-document',
    buttons: [
      { label: translateUiText('Open File...', '打开文件...'), primary: true, onClick: () => features.call('openLocalFile') },
      { label: translateUiText('Open Folder...', '打开文件夹...'), onClick: () => features.call('openLocalFolder') },
    ],
  });
}
