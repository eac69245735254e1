/**
 * Presenter mode: the private presenter view over the workbench in window
 * "main", and the slides it sends to the audience window as events. The
 * view is overlay.js, the audience window audience_window.js, the show
 * session.js and its keys keys.js; they share one record, made here.
 */
import { isChinese } from '../common/index.js';
import { renderPdfPageFitted } from '../pdf/index.js';
import { CTL_EVENT, readPrefs, notesKey, readNotes, documentTitle } from './rules.js';
import { textIn } from './texts.js';
import {
  el, applyTexts, renderClock, renderPresenterView, renderPresenterSlides,
} from './overlay.js';
import {
  presenterAvailable, renderAudienceFrame, sendAudienceFrame, setCaptureProtection, openAudienceWindow,
} from './audience_window.js';
import { startPresentation, endPresentation, goToSlide, toggleAudienceCover } from './session.js';
import { handlePresenterKey, onKeyDown, onControl } from './keys.js';

export { presenterAvailable };

function renderPresenterButton(pr) {
  const { doc, state, t } = pr;
  const btn = doc.getElementById('btnPresent');
  const sep = doc.getElementById('presentSep');
  const read = state.workspaceMode === 'read';
  if (btn) {
    btn.title = t('presentTitle');
    const label = btn.querySelector('.pres-btn-label');
    if (label) label.textContent = t('presentLabel');
    if (btn.parentElement) btn.parentElement.style.display = read ? '' : 'none';
  }
  if (sep) sep.style.display = read ? '' : 'none';
}

function addPresentButton(pr) {
  const { doc, state, ctx } = pr;
  const cluster = ctx.els.pdfControlsCluster || doc.getElementById('pdfControlsCluster');
  if (!cluster || doc.getElementById('btnPresent')) return;
  const sep = el(doc, 'div', { id: 'presentSep', class: 'tb-sep' });
  const group = el(doc, 'div', { class: 'tb-group' });
  const btn = el(doc, 'button', { id: 'btnPresent', class: 'btn', type: 'button' });
  btn.append(el(doc, 'span', { 'aria-hidden': 'true' }, '📽'), el(doc, 'span', { class: 'pres-btn-label' }));
  btn.addEventListener('click', () => startPresentation(pr, { fromPage: state.currentPage }));
  group.append(btn);
  cluster.append(sep, group);
  renderPresenterButton(pr);
}

function relabel(pr) {
  const { P } = pr;
  renderPresenterButton(pr);
  if (!P.els) return;
  applyTexts(pr);
  if (P.active) {
    renderPresenterView(pr);
    renderClock(pr);
  }
}

/** Plugs presenter mode into the page; nothing when it cannot exist here. */
function install(pr) {
  const { g, doc } = pr;
  if (!presenterAvailable(g)) return false;
  addPresentButton(pr);
  g.addEventListener('keydown', (e) => onKeyDown(pr, e), true);
  Promise.resolve()
    .then(() => g.__HOST__.event.listen(CTL_EVENT, (event) => onControl(pr, event ? event.payload : undefined)))
    .catch((err) => console.warn('[presenter] listen failed:', err));
  if (typeof g.MutationObserver === 'function') {
    new g.MutationObserver(() => relabel(pr)).observe(doc.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }
  return true;
}

/**
 * @param {object} ctx the workbench {g, doc, state, els, store, features}
 * @param {{renderPage?: Function}} [deps] test seam: draws a page to fit a box
 *   (`renderPdfPageFitted` by default)
 * @returns {object} the presenter (`PresenterMode` plus its operations)
 */
export function createPresenter(ctx, deps = {}) {
  const { g, doc, state, store } = ctx;
  const P = {
    active: false,
    page: 1,
    cover: '',
    audienceOpen: false,
    audSize: { w: 1920, h: 1080 },
    frameCache: new Map(),
    frameDoc: null,
    frameSeq: 0,
    renderSeq: 0,
    timer: { running: false, startedAt: 0, accumulated: 0 },
    tickHandle: null,
    jumpBuf: '',
    jumpTimer: null,
    notesSaveTimer: null,
    prefs: readPrefs(null),
    els: null,
    resizeObs: null,
    // What the window system said about capture protection: on only once it
    // accepted; the refusal's text when it refused.
    protectedNow: false,
    protectError: '',
    annCheckHandle: null,
    shownAnnCount: -1,
    wheel: { sum: 0, lastAt: -Infinity },
    resizeTimer: null,
  };
  const zh = () => isChinese();
  const pr = {
    ctx, g, doc, state, store, P,
    renderPage: deps.renderPage || renderPdfPageFitted,
    zh,
    t: (key, values) => textIn(zh(), key, values),
    now: () => Date.now(),
    hasDoc: () => !!(state.pdfDoc && state.numPages > 0),
    currentNotesKey: () => notesKey(state.path, state.name),
    storedNotes: () => readNotes(store.getJson(notesKey(state.path, state.name))),
  };
  pr.title = () => `${documentTitle(state.name, state.path)} - Kestrova ${pr.t('audienceView')}`;
  // What the overlay's buttons start; the overlay sits below the show.
  pr.actions = {
    goToSlide: (n) => goToSlide(pr, n),
    toggleAudienceCover: (mode) => toggleAudienceCover(pr, mode),
    endPresentation: () => endPresentation(pr),
    openAudienceWindow: () => openAudienceWindow(pr),
    setCaptureProtection: (on) => setCaptureProtection(pr, on),
  };

  return {
    mode: P,
    install: () => install(pr),
    startPresentation: (options) => startPresentation(pr, options),
    endPresentation: () => endPresentation(pr),
    goToSlide: (n) => goToSlide(pr, n),
    toggleAudienceCover: (mode) => toggleAudienceCover(pr, mode),
    handlePresenterKey: (key, options) => handlePresenterKey(pr, key, options),
    renderAudienceFrame: (page) => renderAudienceFrame(pr, page),
    sendAudienceFrame: () => sendAudienceFrame(pr),
    renderPresenterView: () => renderPresenterView(pr),
    renderPresenterSlides: () => renderPresenterSlides(pr),
    openAudienceWindow: () => openAudienceWindow(pr),
    setCaptureProtection: (on) => setCaptureProtection(pr, on),
    renderPresenterButton: () => renderPresenterButton(pr),
    onControl: (payload) => onControl(pr, payload),
  };
}
