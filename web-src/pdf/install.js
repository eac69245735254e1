/**
 * Plugs the PDF side into the workbench: its functions into the feature
 * registry (and the two page-wide globals), its listeners, and the
 * relabelling of its state-drawn texts when the interface language changes.
 */
import { showStatus, translateUiText } from '../common/index.js';
import { areaOf } from './area.js';
import { addPdfElementTexts } from './texts.js';
import { buildAnnotationPrompt as promptText } from './annotations.js';
import {
  setPageHooks, renderPdfPage, refitPdfZoom, updateCurrentPageFromScroll, installZoomControls, viewerScrolled,
} from './viewer.js';
import {
  goToPdfPage, goToPdfDestination, resolvePdfDestination, pushPdfHistory, pdfHistoryBack, pdfHistoryForward,
  renderPdfHistoryButtons, installNavigation, pdfPointAt, showPdfMarker,
} from './navigation.js';
import { drawLinkLayer, openExternalLink, relabelPdfLinks } from './link_layer.js';
import { hideLinkPreview, setHoverPreview, installLinkPreview } from './preview.js';
import { getPdfPageText, openPdfFind, closePdfFind, paintPageFindHits, installFindBar } from './find_view.js';
import { openPdfDocument, showPdfDocument, saveOpenPdfTabs, refreshAnnotations, reloadPdf, showNoDocumentNotice } from './document.js';
import { renderPdfTabs, layoutPdfDrawer, restorePdfTabs, switchPdfTab, closePdfTab, installPdfTabs } from './tabs_view.js';
import { attachPageHandlers, hideSelectionPill, setBoxAnnotateMode, installSelection, captureRegionScreenshot } from './capture.js';
import { openAnnotationComposer, closeAnnotationComposer, installComposer, hasLatexSource } from './composer.js';
import {
  renderAnnotationMarkers, renderAllAnnotationMarkers, closeAnnotationContextMenu, installContextMenu,
} from './markers.js';
import {
  renderCommentsPanel, removeAnnotation, clearSentAnnotations, sendAnnotationsToAi, saveSelectionHighlight, installComments,
} from './comments.js';
import { renderOutlinePanel, syncOpenPdf, loadPdfBookmarks } from './outline_panel.js';
import { generatePdfBookmarksWithAi } from './ai_bookmarks.js';
import { copyTextToClipboard } from './clipboard.js';
import { startLiveShare, renderLiveShareState, renderNotesFolderRow, getPdfNotesDir, setPdfNotesDir } from './share_notes.js';

/** The auto-reload switch of the settings dialog. */
function renderAutoReload(ctx) {
  const b = ctx.els.btnAutoReload;
  if (!b) return;
  b.classList.toggle('active', !!ctx.state.autoReload);
  b.setAttribute('aria-pressed', ctx.state.autoReload ? 'true' : 'false');
}

function toggleAutoReload(ctx) {
  ctx.state.autoReload = !ctx.state.autoReload;
  renderAutoReload(ctx);
  showStatus(ctx.state.autoReload ? translateUiText('Auto-reload ON', '自动重新加载：开') : translateUiText('Auto-reload OFF', '自动重新加载：关'), 1300);
}

/** Texts drawn with their state, drawn again in the new language. */
function relabel(ctx) {
  const { state, doc } = ctx;
  renderPdfHistoryButtons(ctx);
  setBoxAnnotateMode(ctx, state.annotateMode, { silent: true });
  setHoverPreview(ctx, state.hoverPreviewEnabled, { persist: false, silent: true });
  renderPdfTabs(ctx);
  renderCommentsPanel(ctx);
  renderLiveShareState(ctx);
  if (!state.pdfDoc) renderOutlinePanel(ctx);
  const box = doc.querySelector('#pagesColumn > .center-state[data-notice="no-document"]');
  if (box) showNoDocumentNotice(ctx);
}

function provideAll(ctx) {
  const f = ctx.features;
  const p = (name, fn) => f.provide(name, fn);
  p('openPdfDocument', (path, options) => openPdfDocument(ctx, path, options));
  p('showPdfDocument', (bytes, options) => showPdfDocument(ctx, bytes, options));
  p('reloadPdf', () => reloadPdf(ctx));
  p('switchPdfTab', (id) => switchPdfTab(ctx, id));
  p('closePdfTab', (id) => closePdfTab(ctx, id));
  p('restorePdfTabs', () => restorePdfTabs(ctx));
  p('storePdfTabs', () => saveOpenPdfTabs(ctx));
  p('renderPdfTabBar', () => renderPdfTabs(ctx));
  p('refitPdfTabDrawer', () => layoutPdfDrawer(ctx));
  p('refreshAnnotations', () => refreshAnnotations(ctx));
  p('autoReload', () => toggleAutoReload(ctx));
  p('relabelPdfLinks', () => relabelPdfLinks(ctx));

  p('renderPdfPage', (n) => renderPdfPage(ctx, n));
  p('refitPdfZoom', () => refitPdfZoom(ctx));
  p('goToPdfPage', (page, options) => goToPdfPage(ctx, page, options));
  p('goToPdfDestination', (target, options) => goToPdfDestination(ctx, target, options));
  p('resolvePdfDestination', (dest) => resolvePdfDestination(ctx, dest));
  p('pushPdfHistory', () => pushPdfHistory(ctx));
  p('pdfHistoryBack', () => pdfHistoryBack(ctx));
  p('pdfHistoryForward', () => pdfHistoryForward(ctx));
  p('hideLinkPreview', () => hideLinkPreview(ctx));
  p('pdfPointAt', (x, y) => pdfPointAt(ctx, x, y));
  p('showPdfMarker', (page, y, options) => showPdfMarker(ctx, page, y, options));
  p('openExternalLink', (url) => openExternalLink(ctx, url));

  p('getPdfPageText', (page) => getPdfPageText(ctx, page));
  p('openPdfFind', () => openPdfFind(ctx));
  p('closePdfFind', () => closePdfFind(ctx));

  p('setBoxAnnotateMode', (on, options) => setBoxAnnotateMode(ctx, on, options));
  p('hideSelectionPill', () => hideSelectionPill(ctx));
  p('openAnnotationComposer', (draft) => openAnnotationComposer(ctx, draft));
  p('closeAnnotationComposer', () => closeAnnotationComposer(ctx));
  p('captureRegionScreenshot', (canvas, box) => captureRegionScreenshot(ctx, canvas, box));
  p('renderAnnotationMarkers', (page) => renderAnnotationMarkers(ctx, page));
  p('renderAllAnnotationMarkers', () => renderAllAnnotationMarkers(ctx));
  p('closeAnnotationContextMenu', () => closeAnnotationContextMenu(ctx));
  p('renderCommentsPanel', () => renderCommentsPanel(ctx));
  p('removeAnnotation', (record) => removeAnnotation(ctx, record));
  p('clearSentAnnotations', (options) => clearSentAnnotations(ctx, options || { silent: true }));
  p('sendAnnotationsToAi', (list) => sendAnnotationsToAi(ctx, list));
  p('saveSelectionHighlight', (selection) => saveSelectionHighlight(ctx, selection));
  p('buildAnnotationPrompt', (list) => promptText(list, { path: ctx.state.path, hasLatexSource: hasLatexSource(ctx), metaCache: ctx.state.annMetaCache }));
  p('copyTextToClipboard', (text) => copyTextToClipboard(ctx, text));

  p('renderOutlinePanel', () => renderOutlinePanel(ctx));
  p('loadPdfBookmarks', (path) => loadPdfBookmarks(ctx, path === undefined ? ctx.state.path : path));
  p('syncPdfNativeFile', () => syncOpenPdf(ctx));
  p('generatePdfBookmarksWithAi', () => generatePdfBookmarksWithAi(ctx));

  p('startLiveShare', () => startLiveShare(ctx));
  p('renderShareButton', () => renderLiveShareState(ctx));
  p('renderNotesFolderRow', () => renderNotesFolderRow(ctx));
  p('pdfNotes', () => getPdfNotesDir(ctx));
  p('getPdfNotesDir', () => getPdfNotesDir(ctx));
  p('setPdfNotesDir', (path) => setPdfNotesDir(ctx, path));
}

function installViewer(ctx) {
  const { els, g, doc } = ctx;
  const area = areaOf(ctx);
  setPageHooks(ctx, {
    box: (shell, n) => attachPageHandlers(ctx, shell, n),
    markers: (n) => renderAnnotationMarkers(ctx, n),
    links: (page, viewport, layer) => drawLinkLayer(ctx, page, viewport, layer),
    findHits: (n) => paintPageFindHits(ctx, n),
  });
  els.viewerWrap?.addEventListener('scroll', () => {
    viewerScrolled(ctx);
    hideSelectionPill(ctx);
    closeAnnotationContextMenu(ctx);
    if (area.scrollFrame) return;
    area.scrollFrame = g.requestAnimationFrame(() => {
      area.scrollFrame = 0;
      updateCurrentPageFromScroll(ctx);
    });
  }, { passive: true });
  els.btnAutoReload?.addEventListener('click', () => toggleAutoReload(ctx));
  renderAutoReload(ctx);
  // The language select relabels the fixed texts and then sets the
  // document's lang; the texts drawn with their state follow here.
  if (typeof g.MutationObserver === 'function') {
    new g.MutationObserver(() => relabel(ctx)).observe(doc.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }
}

/**
 * Installs the PDF side. Runs while the workbench is built, before the
 * shell shows the rows of provided features.
 * @param {object} ctx the workbench
 */
export function installPdfArea(ctx) {
  addPdfElementTexts();
  provideAll(ctx);
  installViewer(ctx);
  installZoomControls(ctx);
  installNavigation(ctx);
  installLinkPreview(ctx);
  installFindBar(ctx);
  installPdfTabs(ctx);
  installSelection(ctx);
  installComposer(ctx);
  installContextMenu(ctx);
  installComments(ctx);
  renderNotesFolderRow(ctx);
  renderLiveShareState(ctx);
  setBoxAnnotateMode(ctx, ctx.state.annotateMode, { silent: true });
  ctx.g.syncPdfNativeFile = () => syncOpenPdf(ctx);
  ctx.g.generatePdfBookmarksWithAi = () => generatePdfBookmarksWithAi(ctx);
}
