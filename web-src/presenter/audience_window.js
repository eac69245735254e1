/**
 * The audience window: opening it, the slide frames sent to it as events
 * (drawn once per size and kept for the neighbours), and the capture
 * protection of the presenter's window.
 */
import { findIpcInvoke, hostErrorText } from '../common/index.js';
import { FRAME_EVENT, FRAME_CACHE_LIMIT, frameSize, frameKey } from './rules.js';
import { renderStatus } from './overlay.js';

const NEIGHBOUR_DELAY_MS = 60;

/** True when the page runs in the desktop window with the host's events. */
export function presenterAvailable(g) {
  const host = g.__HOST__;
  return g.__HOST_DESKTOP__ === true && !!(host && host.event && typeof host.event.emit === 'function');
}

export function invoke(pr, command, args = {}) {
  const { g } = pr;
  try {
    return Promise.resolve(findIpcInvoke(g)(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function emitFrame(pr, payload) {
  const { g } = pr;
  try {
    const p = g.__HOST__.event.emit(FRAME_EVENT, payload);
    if (p && typeof p.catch === 'function') p.catch((err) => console.warn('[presenter] emit failed:', err));
  } catch (err) {
    console.warn('[presenter] emit failed:', err);
  }
}

export function renderAudienceFrame(pr, page) {
  const { P, doc, state, renderPage } = pr;
  if (state.pdfDoc !== P.frameDoc) {
    P.frameCache.clear();
    P.frameDoc = state.pdfDoc;
  }
  const size = frameSize(P.audSize);
  const key = frameKey(page, size);
  if (P.frameCache.has(key)) {
    const hit = P.frameCache.get(key);
    P.frameCache.delete(key);
    P.frameCache.set(key, hit);
    return hit;
  }
  const pdfDoc = P.frameDoc;
  const job = (async () => {
    const canvas = doc.createElement('canvas');
    await renderPage(pdfDoc, page, canvas, size.w, size.h);
    return canvas.toDataURL('image/png');
  })();
  P.frameCache.set(key, job);
  job.catch(() => { if (P.frameCache.get(key) === job) P.frameCache.delete(key); });
  while (P.frameCache.size > FRAME_CACHE_LIMIT) P.frameCache.delete(P.frameCache.keys().next().value);
  return job;
}

export async function sendAudienceFrame(pr) {
  const { P, g, state, zh, hasDoc, title } = pr;
  if (!P.active || !hasDoc()) return;
  const seq = ++P.frameSeq;
  const page = P.page;
  let src;
  try {
    src = await renderAudienceFrame(pr, page);
  } catch (err) {
    console.warn('[presenter] frame render failed:', err);
    return;
  }
  if (seq !== P.frameSeq || !P.active) return;
  emitFrame(pr, { type: 'frame', seq, page, total: state.numPages, src, cover: P.cover, zh: zh(), title: title() });
  g.setTimeout(() => {
    if (!P.active || seq !== P.frameSeq) return;
    for (const n of [page + 1, page - 1]) {
      if (n >= 1 && n <= state.numPages) renderAudienceFrame(pr, n).catch(() => {});
    }
  }, NEIGHBOUR_DELAY_MS);
}

export function setCaptureProtection(pr, on) {
  const { P } = pr;
  return invoke(pr, 'set_presenter_capture_protection', { enabled: !!on }).then(() => {
    P.protectedNow = !!on;
    P.protectError = '';
    renderStatus(pr);
  }, (err) => {
    console.warn('[presenter] capture protection failed:', err);
    // A refused "on" leaves the window as capturable as it was.
    if (on) {
      P.protectedNow = false;
      P.protectError = hostErrorText(err);
    }
    renderStatus(pr);
  });
}

export async function openAudienceWindow(pr) {
  const { P, title } = pr;
  try {
    const answer = await invoke(pr, 'open_presenter_audience_window', { title: title() });
    P.audienceOpen = true;
    renderStatus(pr);
    if (answer && answer.created === false) sendAudienceFrame(pr);
  } catch (err) {
    console.error('[presenter] open audience window failed:', err);
    P.audienceOpen = false;
    renderStatus(pr);
  }
}
