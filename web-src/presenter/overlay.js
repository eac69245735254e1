/**
 * The presenter's own view over the workbench: the overlay's elements and
 * listeners, its texts, the drawing of the clock, status, annotations and
 * slides, and the view preferences and slide notes it keeps in the store.
 * What its buttons start (a slide change, the cover, the audience window)
 * comes in as `pr.actions`.
 */
import {
  PREFS_KEY, readPrefs, readNotes, withNote, toggledTimer, elapsedMs, formatElapsed, formatClock, wheelStep,
  slideAnnotations, boxPercents, clamp,
} from './rules.js';
import { HELP_KEYS } from './texts.js';
import { PRESENTER_CSS } from './style.js';

const NOTES_SAVE_MS = 400;
const RESIZE_REDRAW_MS = 120;

export function el(doc, tag, attrs = {}, text) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') node.className = v;
    else node.setAttribute(k, v);
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- preferences and notes

export function loadPrefs(pr) {
  pr.P.prefs = readPrefs(pr.store.getJson(PREFS_KEY));
}

export function savePrefs(pr) {
  pr.store.setJson(PREFS_KEY, pr.P.prefs);
}

export function flushNotes(pr) {
  const { P, g } = pr;
  if (P.notesSaveTimer !== null) {
    g.clearTimeout(P.notesSaveTimer);
    P.notesSaveTimer = null;
    saveNotesArea(pr);
  }
}

export function saveNotesArea(pr) {
  const { P, store, currentNotesKey } = pr;
  const area = P.els && P.els.notes;
  if (!area || !area.dataset.slide) return;
  const key = area.dataset.notesKey || currentNotesKey();
  store.setJson(key, withNote(readNotes(store.getJson(key)), area.dataset.slide, area.value));
}

export function applyPrefs(pr) {
  const { P } = pr;
  if (!P.els) return;
  P.els.side.style.width = `${P.prefs.sideWidth}%`;
  P.els.notes.style.fontSize = `${P.prefs.notesFont}px`;
}

export function changeNotesFont(pr, step) {
  const { P } = pr;
  P.prefs.notesFont = clamp(P.prefs.notesFont + step, 11, 34);
  applyPrefs(pr);
  savePrefs(pr);
}

export function wheel(pr, deltaY) {
  const { P, now } = pr;
  const w = wheelStep(P.wheel, deltaY, now());
  P.wheel = { sum: w.sum, lastAt: w.lastAt };
  if (w.step) pr.actions.goToSlide(P.page + w.step);
}

// ---- the overlay

export function buildOverlay(pr) {
  const { P, doc } = pr;
  if (P.els) return;
  const style = el(doc, 'style', { id: 'presenterStyle' });
  style.textContent = PRESENTER_CSS;
  doc.head.appendChild(style);
  const root = el(doc, 'div', { id: 'presOverlay', class: 'pres-overlay' });
  const r = {};
  const part = (role, tag, attrs = {}, text) => {
    const node = el(doc, tag, { ...attrs, 'data-r': role }, text);
    r[role] = node;
    return node;
  };
  const head = el(doc, 'div', { class: 'pres-head' });
  const pageBox = el(doc, 'span', { class: 'pres-page' });
  pageBox.append(part('pageInput', 'input', { type: 'text', inputmode: 'numeric' }), part('pageTotal', 'span'));
  const drag = el(doc, 'div', { class: 'pres-drag' });
  head.append(
    part('elapsed', 'span', { class: 'pres-elapsed' }, '00:00'), part('btnTimer', 'button'), part('btnTimerReset', 'button'),
    part('clock', 'span', { class: 'pres-clock' }), pageBox, drag,
    part('audStatus', 'span', { class: 'pres-aud-status' }), part('btnAudience', 'button'), part('btnProtect', 'button'),
    part('btnBlack', 'button'), part('btnWhite', 'button'), part('btnHelp', 'button', {}, '?'), part('btnExit', 'button'),
  );
  const progress = el(doc, 'div', { class: 'pres-progress' });
  progress.append(part('progress', 'div'));
  const body = part('body', 'div', { class: 'pres-body' });
  const main = el(doc, 'div', { class: 'pres-main' });
  const curWrap = part('curWrap', 'div', { class: 'pres-cur-wrap' });
  const curFrame = part('curFrame', 'div', { class: 'pres-frame' });
  curFrame.append(part('curCanvas', 'canvas'), part('annLayer', 'div', { class: 'pres-ann-layer' }));
  curWrap.append(curFrame, part('coverBadge', 'div', { class: 'pres-cover-badge' }));
  const nav = el(doc, 'div', { class: 'pres-nav' });
  nav.append(part('btnPrev', 'button'), part('btnNext', 'button'));
  main.append(curWrap, nav);
  const side = part('side', 'div', { class: 'pres-side' });
  const nextWrap = part('nextWrap', 'div', { class: 'pres-next-wrap' });
  const nextFrame = part('nextFrame', 'div', { class: 'pres-frame' });
  nextFrame.append(part('nextCanvas', 'canvas'));
  nextWrap.append(nextFrame, part('nextEnd', 'div', { class: 'pres-next-end' }));
  const annSection = part('annSection', 'div', { class: 'pres-ann-section' });
  const annHead = el(doc, 'div', { class: 'pres-label' });
  annHead.append(part('lblAnn', 'span'), part('annCount', 'span'));
  annSection.append(annHead, part('annList', 'ul', { class: 'pres-ann-list' }));
  const notesHead = el(doc, 'div', { class: 'pres-notes-head pres-label' });
  notesHead.append(part('lblNotes', 'span'), part('notesPage', 'span'), el(doc, 'span', { class: 'grow' }),
    part('btnFontDec', 'button', {}, 'A-'), part('btnFontInc', 'button', {}, 'A+'));
  side.append(part('lblNext', 'div', { class: 'pres-label' }), nextWrap, annSection, notesHead,
    part('notes', 'textarea', { class: 'pres-notes', spellcheck: 'false' }));
  body.append(main, part('splitter', 'div', { class: 'pres-splitter' }), side);
  root.append(head, progress, body, part('help', 'div', { class: 'pres-help-card' }));
  doc.body.appendChild(root);
  r.overlay = root;
  P.els = r;
  wireOverlay(pr, drag);
}

function wireOverlay(pr, drag) {
  const { P, g, now } = pr;
  const r = P.els;
  const on = (node, type, fn, opts) => node.addEventListener(type, fn, opts);
  on(r.btnTimer, 'click', () => { P.timer = toggledTimer(P.timer, now()); renderClock(pr); });
  on(r.btnTimerReset, 'click', () => { P.timer = { running: true, startedAt: now(), accumulated: 0 }; renderClock(pr); });
  on(r.btnPrev, 'click', () => pr.actions.goToSlide(P.page - 1));
  on(r.btnNext, 'click', () => pr.actions.goToSlide(P.page + 1));
  on(r.btnBlack, 'click', () => pr.actions.toggleAudienceCover('black'));
  on(r.btnWhite, 'click', () => pr.actions.toggleAudienceCover('white'));
  on(r.btnExit, 'click', () => pr.actions.endPresentation());
  on(r.btnAudience, 'click', () => pr.actions.openAudienceWindow());
  on(r.btnProtect, 'click', () => {
    P.prefs.protect = !P.prefs.protect;
    savePrefs(pr);
    pr.actions.setCaptureProtection(P.prefs.protect);
    renderStatus(pr);
  });
  on(r.btnHelp, 'click', (e) => { e.stopPropagation(); r.help.classList.toggle('visible'); });
  on(r.help, 'click', () => r.help.classList.remove('visible'));
  on(r.btnFontDec, 'click', () => changeNotesFont(pr, -1));
  on(r.btnFontInc, 'click', () => changeNotesFont(pr, 1));
  on(r.curWrap, 'click', (e) => {
    if (e.target && e.target.closest && e.target.closest('.pres-ann-box')) return;
    pr.actions.goToSlide(P.page + 1);
  });
  on(r.nextWrap, 'click', () => pr.actions.goToSlide(P.page + 1));
  for (const area of [r.curWrap, r.nextWrap]) on(area, 'wheel', (e) => { e.preventDefault(); wheel(pr, e.deltaY); }, { passive: false });
  on(r.pageInput, 'blur', () => { r.pageInput.value = String(P.page); });
  on(r.notes, 'input', () => {
    if (P.notesSaveTimer !== null) g.clearTimeout(P.notesSaveTimer);
    P.notesSaveTimer = g.setTimeout(() => { P.notesSaveTimer = null; saveNotesArea(pr); }, NOTES_SAVE_MS);
  });
  on(drag, 'mousedown', (e) => {
    if (e.button !== 0) return;
    const win = g.__HOST_WIN__;
    if (win && typeof win.startDragging === 'function') Promise.resolve().then(() => win.startDragging()).catch(() => {});
  });
  on(r.splitter, 'pointerdown', (e) => {
    e.preventDefault();
    try { r.splitter.setPointerCapture(e.pointerId); } catch (_) { /* moves still arrive */ }
    const move = (ev) => {
      const box = r.body.getBoundingClientRect();
      if (!(box.width > 0)) return;
      P.prefs.sideWidth = clamp(((box.right - ev.clientX) / box.width) * 100, 22, 60);
      applyPrefs(pr);
    };
    const up = () => {
      r.splitter.removeEventListener('pointermove', move);
      r.splitter.removeEventListener('pointerup', up);
      r.splitter.removeEventListener('pointercancel', up);
      savePrefs(pr);
      renderPresenterSlides(pr);
    };
    r.splitter.addEventListener('pointermove', move);
    r.splitter.addEventListener('pointerup', up);
    r.splitter.addEventListener('pointercancel', up);
  });
  if (typeof g.ResizeObserver === 'function') {
    P.resizeObs = new g.ResizeObserver(() => {
      if (!P.active) return;
      if (P.resizeTimer !== null) g.clearTimeout(P.resizeTimer);
      P.resizeTimer = g.setTimeout(() => { P.resizeTimer = null; if (P.active) renderPresenterSlides(pr); }, RESIZE_REDRAW_MS);
    });
    P.resizeObs.observe(r.curWrap);
    P.resizeObs.observe(r.nextWrap);
  }
}

// ---- texts

export function applyTexts(pr) {
  const { P, doc, t, zh } = pr;
  const r = P.els;
  if (!r) return;
  const set = (node, text, tip) => {
    if (text !== undefined) node.textContent = text;
    if (tip !== undefined) node.title = tip;
  };
  set(r.btnTimerReset, t('reset'), t('resetTitle'));
  set(r.btnBlack, t('black'), t('blackTitle'));
  set(r.btnWhite, t('white'), t('whiteTitle'));
  set(r.btnExit, t('exit'));
  set(r.btnPrev, t('prev'));
  set(r.btnNext, t('next'));
  set(r.btnAudience, undefined, t('audienceTitle'));
  set(r.lblNext, t('lblNext'));
  set(r.nextEnd, t('nextEnd'));
  set(r.lblAnn, t('lblAnn'));
  set(r.lblNotes, t('lblNotes'));
  r.notes.placeholder = t('notesPlaceholder');
  set(r.splitter, undefined, t('splitterTitle'));
  const help = r.help;
  help.textContent = '';
  const [before, bold, after] = t('helpShare');
  const para = el(doc, 'p');
  para.append(before, el(doc, 'b', {}, bold), after);
  const table = el(doc, 'table');
  for (const row of HELP_KEYS) {
    const [keys, action] = row[zh() ? 1 : 0];
    const tr = el(doc, 'tr');
    tr.append(el(doc, 'td', {}, keys), el(doc, 'td', {}, action));
    table.append(tr);
  }
  help.append(el(doc, 'h3', {}, t('helpHeading')), para, table, el(doc, 'p', { class: 'pres-help-dim' }, t('helpDim')));
}

// ---- drawing

export function renderClock(pr) {
  const { P, t, now } = pr;
  const r = P.els;
  if (!r) return;
  r.elapsed.textContent = formatElapsed(elapsedMs(P.timer, now()));
  r.elapsed.classList.toggle('paused', !P.timer.running);
  r.btnTimer.textContent = P.timer.running ? t('pause') : t('resume');
  r.clock.textContent = formatClock(new Date());
}

export function renderStatus(pr) {
  const { P, t } = pr;
  const r = P.els;
  if (!r) return;
  r.audStatus.textContent = P.audienceOpen ? t('audOn') : t('audOff');
  r.audStatus.classList.toggle('off', !P.audienceOpen);
  r.btnAudience.textContent = P.audienceOpen ? t('showAudience') : t('reopenAudience');
  // The button says what the window system did, not what was asked.
  r.btnProtect.classList.toggle('active', P.protectedNow);
  r.btnProtect.textContent = P.protectedNow ? t('protectOn') : t('protectOff');
  r.btnProtect.title = P.protectError ? `${t('protectTitle')}\n${t('protectRefused')}${P.protectError}` : t('protectTitle');
}

export function renderAnnotations(pr) {
  const { P, doc, state, t } = pr;
  const r = P.els;
  if (!r) return;
  const list = slideAnnotations(state.annotations, P.page);
  P.shownAnnCount = list.length;
  r.annCount.textContent = list.length ? String(list.length) : '';
  r.annSection.classList.toggle('empty', list.length === 0);
  r.annList.textContent = '';
  if (!list.length) {
    r.annList.append(el(doc, 'li', {}, t('noAnn')));
  } else {
    for (const a of list) {
      const li = el(doc, 'li');
      li.append(el(doc, 'span', { class: 'num' }, `#${a.number}`), a.comment || t('noComment'));
      if (a.quote) li.append(el(doc, 'span', { class: 'quote' }, a.quote));
      r.annList.append(li);
    }
  }
  r.annLayer.textContent = '';
  for (const a of list) {
    a.boxes.forEach((b, i) => {
      const box = el(doc, 'div', { class: 'pres-ann-box' });
      Object.assign(box.style, boxPercents(b));
      if (a.comment) box.title = a.comment;
      if (i === 0) box.append(el(doc, 'span', { class: 'pres-ann-tag' }, `#${a.number}`));
      r.annLayer.append(box);
    });
  }
}

export function renderPresenterView(pr) {
  const { P, doc, state, t, currentNotesKey, storedNotes } = pr;
  const r = P.els;
  if (!r) return;
  const total = state.numPages || 0;
  if (doc.activeElement !== r.pageInput) r.pageInput.value = String(P.page);
  r.pageTotal.textContent = total > 0 ? `/ ${total}` : '/ -';
  r.progress.style.width = total > 0 ? `${(P.page / total) * 100}%` : '0%';
  const key = currentNotesKey();
  if (r.notes.dataset.slide !== String(P.page) || r.notes.dataset.notesKey !== key) {
    r.notes.dataset.slide = String(P.page);
    r.notes.dataset.notesKey = key;
    r.notes.value = storedNotes()[String(P.page)] || '';
  }
  r.notesPage.textContent = t('slide', { n: P.page });
  renderAnnotations(pr);
  r.btnBlack.classList.toggle('active', P.cover === 'black');
  r.btnWhite.classList.toggle('active', P.cover === 'white');
  r.coverBadge.textContent = P.cover === 'black' ? t('coverBlack') : P.cover === 'white' ? t('coverWhite') : '';
  r.coverBadge.style.display = P.cover ? 'block' : 'none';
  r.btnPrev.disabled = P.page <= 1;
  r.btnNext.disabled = P.page >= total;
  renderStatus(pr);
}

export async function drawInto(pr, pdfDoc, page, canvas, frame, area, seq, ratio) {
  const { P, doc, renderPage } = pr;
  const box = area.getBoundingClientRect();
  const w = Math.max(40, box.width) * ratio;
  const h = Math.max(40, box.height) * ratio;
  const scratch = doc.createElement('canvas');
  const size = await renderPage(pdfDoc, page, scratch, w, h);
  if (seq !== P.renderSeq) return false;
  canvas.width = size.w;
  canvas.height = size.h;
  canvas.getContext('2d').drawImage(scratch, 0, 0);
  frame.style.width = `${size.w / ratio}px`;
  frame.style.height = `${size.h / ratio}px`;
  return true;
}

export function renderPresenterSlides(pr) {
  const { P, g, state, hasDoc } = pr;
  const r = P.els;
  if (!P.active || !r || !hasDoc()) return Promise.resolve();
  const seq = ++P.renderSeq;
  const ratio = Math.min(2.5, Number(g.devicePixelRatio) > 0 ? Number(g.devicePixelRatio) : 1);
  const pdfDoc = state.pdfDoc;
  const page = P.page;
  const current = drawInto(pr, pdfDoc, page, r.curCanvas, r.curFrame, r.curWrap, seq, ratio)
    .then((drawn) => { if (drawn) renderAnnotations(pr); })
    .catch((err) => console.warn('[presenter] current slide render failed:', err));
  let next = Promise.resolve();
  if (page < state.numPages) {
    r.nextFrame.style.display = '';
    r.nextEnd.style.display = 'none';
    next = drawInto(pr, pdfDoc, page + 1, r.nextCanvas, r.nextFrame, r.nextWrap, seq, ratio)
      .catch((err) => console.warn('[presenter] next slide render failed:', err));
  } else {
    r.nextFrame.style.display = 'none';
    r.nextEnd.style.display = '';
  }
  return Promise.all([current, next]);
}
