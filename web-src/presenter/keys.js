/**
 * The presenter's keys, from the page and from the audience window, and the
 * audience window's control events.
 */
import { JUMP_EXPIRY_MS, pushDigit, presenterKeyAction, keepsEditingDefault, audienceSize } from './rules.js';
import { renderStatus } from './overlay.js';
import { emitFrame, sendAudienceFrame } from './audience_window.js';
import { startPresentation, endPresentation, goToSlide, toggleAudienceCover } from './session.js';

export function handlePresenterKey(pr, key, { fromAudience = false, typing = false } = {}) {
  const { P, g, doc, state } = pr;
  if (!P.active) return false;
  const a = presenterKeyAction(key, { typing, fromAudience, jumpBuf: P.jumpBuf });
  if (!a) return false;
  switch (a.action) {
    case 'next': goToSlide(pr, P.page + 1); break;
    case 'prev': goToSlide(pr, P.page - 1); break;
    case 'first': goToSlide(pr, 1); break;
    case 'last': goToSlide(pr, state.numPages); break;
    case 'black': toggleAudienceCover(pr, 'black'); break;
    case 'white': toggleAudienceCover(pr, 'white'); break;
    case 'end': endPresentation(pr); break;
    case 'leaveField': if (doc.activeElement && doc.activeElement.blur) doc.activeElement.blur(); break;
    case 'digit':
      P.jumpBuf = pushDigit(P.jumpBuf, a.digit);
      if (P.jumpTimer !== null) g.clearTimeout(P.jumpTimer);
      P.jumpTimer = g.setTimeout(() => { P.jumpTimer = null; P.jumpBuf = ''; }, JUMP_EXPIRY_MS);
      break;
    case 'jump': {
      const target = Number(P.jumpBuf);
      P.jumpBuf = '';
      if (P.jumpTimer !== null) g.clearTimeout(P.jumpTimer);
      P.jumpTimer = null;
      goToSlide(pr, target);
      break;
    }
    default: break;
  }
  return true;
}

export function onKeyDown(pr, e) {
  const { P, g, doc, state, hasDoc } = pr;
  if (!P.active) {
    if (g.__recordingShortcut) return;
    if (typeof g.matchesShortcut !== 'function' || !g.matchesShortcut('presentPdf', e)) return;
    if (state.workspaceMode !== 'read' || !hasDoc()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const combo = typeof g.getShortcutCombo === 'function' ? String(g.getShortcutCombo('presentPdf') || '') : '';
    startPresentation(pr, { fromPage: /(^|\+)Shift(\+|$)/.test(combo) ? state.currentPage : 1 });
    return;
  }
  e.stopImmediatePropagation();
  if (e.ctrlKey || e.metaKey || e.altKey) {
    if (!keepsEditingDefault(e.key)) e.preventDefault();
    return;
  }
  const active = doc.activeElement;
  const typing = !!(active && (active.tagName === 'TEXTAREA' || active.tagName === 'INPUT'));
  if (typing && active === P.els.pageInput && e.key === 'Enter') {
    e.preventDefault();
    const n = Number(String(active.value).trim());
    active.blur();
    goToSlide(pr, Number.isFinite(n) ? n : P.page);
    return;
  }
  if (handlePresenterKey(pr, e.key, { typing })) e.preventDefault();
}

export function onControl(pr, payload) {
  const { P, zh } = pr;
  if (!payload || typeof payload !== 'object') return;
  switch (payload.type) {
    case 'ready':
    case 'resize': {
      const size = audienceSize(payload);
      if (size) P.audSize = size;
      if (P.active) {
        P.audienceOpen = true;
        renderStatus(pr);
        sendAudienceFrame(pr);
      } else {
        emitFrame(pr, { type: 'end', zh: zh() });
      }
      break;
    }
    case 'key':
      if (P.active) handlePresenterKey(pr, String(payload.key), { fromAudience: true });
      break;
    case 'audience-closed':
      P.audienceOpen = false;
      renderStatus(pr);
      break;
    default: break;
  }
}
