/**
 * The show: starting and ending it, moving between slides and covering the
 * audience's screen.
 */
import { slideTarget, nextCover, slideAnnotations } from './rules.js';
import {
  loadPrefs, flushNotes, buildOverlay, applyTexts, applyPrefs, renderClock, renderAnnotations, renderPresenterView,
  renderPresenterSlides,
} from './overlay.js';
import {
  presenterAvailable, emitFrame, invoke, sendAudienceFrame, setCaptureProtection, openAudienceWindow,
} from './audience_window.js';

const TICK_MS = 500;
const ANN_CHECK_MS = 1500;

export function checkAnnotations(pr) {
  const { P, state } = pr;
  if (!P.active) return;
  if (slideAnnotations(state.annotations, P.page).length !== P.shownAnnCount) renderAnnotations(pr);
}

export async function startPresentation(pr, { fromPage } = {}) {
  const { P, g, doc, state, t, now, hasDoc, ctx } = pr;
  if (!presenterAvailable(g) || P.active) return;
  if (!hasDoc()) {
    if (typeof g.alert === 'function') g.alert(t('openFirst'));
    return;
  }
  loadPrefs(pr);
  buildOverlay(pr);
  applyTexts(pr);
  applyPrefs(pr);
  P.active = true;
  P.cover = '';
  P.frameCache.clear();
  P.frameDoc = state.pdfDoc;
  P.page = slideTarget(fromPage || state.currentPage || 1, state.numPages);
  P.timer = { running: true, startedAt: now(), accumulated: 0 };
  P.protectError = '';
  doc.body.classList.add('pres-active');
  P.els.overlay.classList.add('visible');
  ctx.features.call('hideLinkPreview');
  renderPresenterView(pr);
  renderClock(pr);
  if (P.tickHandle !== null) g.clearInterval(P.tickHandle);
  P.tickHandle = g.setInterval(() => renderClock(pr), TICK_MS);
  if (P.annCheckHandle !== null) g.clearInterval(P.annCheckHandle);
  P.annCheckHandle = g.setInterval(() => checkAnnotations(pr), ANN_CHECK_MS);
  if (P.prefs.protect) setCaptureProtection(pr, true);
  await openAudienceWindow(pr);
  g.requestAnimationFrame(() => {
    renderPresenterSlides(pr);
    sendAudienceFrame(pr);
  });
}

export function endPresentation(pr) {
  const { P, g, doc, zh, hasDoc, ctx } = pr;
  if (!P.active) return;
  flushNotes(pr);
  P.active = false;
  if (P.tickHandle !== null) g.clearInterval(P.tickHandle);
  if (P.annCheckHandle !== null) g.clearInterval(P.annCheckHandle);
  P.tickHandle = null;
  P.annCheckHandle = null;
  if (P.jumpTimer !== null) g.clearTimeout(P.jumpTimer);
  P.jumpTimer = null;
  P.jumpBuf = '';
  emitFrame(pr, { type: 'end', zh: zh() });
  invoke(pr, 'close_presenter_audience_window', {}).catch(() => {});
  setCaptureProtection(pr, false);
  P.audienceOpen = false;
  P.frameCache.clear();
  doc.body.classList.remove('pres-active');
  P.els.overlay.classList.remove('visible');
  P.els.help.classList.remove('visible');
  if (hasDoc()) ctx.features.call('goToPdfPage', P.page, { recordHistory: false });
}

export function goToSlide(pr, n) {
  const { P, state, hasDoc } = pr;
  if (!P.active || !hasDoc()) return;
  const target = slideTarget(n, state.numPages);
  if (target === P.page && P.els.notes.dataset.slide === String(target)) return;
  flushNotes(pr);
  P.page = target;
  P.cover = '';
  renderPresenterView(pr);
  renderPresenterSlides(pr);
  sendAudienceFrame(pr);
}

export function toggleAudienceCover(pr, mode) {
  const { P, zh } = pr;
  if (!P.active) return;
  P.cover = nextCover(P.cover, mode);
  emitFrame(pr, { type: 'cover', mode: P.cover, zh: zh() });
  renderPresenterView(pr);
}
