/**
 * Presenter mode: the private presenter view over the workbench in window
 * "main", and the slides it sends to the audience window as events.
 */
import { findIpcInvoke, hostErrorText, isChinese } from '../common/index.js';
import { renderPdfPageFitted } from '../pdf/index.js';
import {
  PREFS_KEY, FRAME_EVENT, CTL_EVENT, FRAME_CACHE_LIMIT, JUMP_EXPIRY_MS, readPrefs, notesKey, readNotes, withNote,
  frameSize, frameKey, fitInto, elapsedMs, formatElapsed, formatClock, toggledTimer, pushDigit, slideTarget,
  wheelStep, presenterKeyAction, keepsEditingDefault, nextCover, slideAnnotations, boxPercents, documentTitle,
  audienceSize, clamp,
} from './rules.js';
import { textIn, HELP_KEYS } from './texts.js';
import { PRESENTER_CSS } from './style.js';

const TICK_MS = 500;
const NOTES_SAVE_MS = 400;
const RESIZE_REDRAW_MS = 120;
const NEIGHBOUR_DELAY_MS = 60;
const ANN_CHECK_MS = 1500;

/** True when the page runs in the desktop window with the host's events. */
export function presenterAvailable(g) {
  const host = g.__HOST__;
  return g.__HOST_DESKTOP__ === true && !!(host && host.event && typeof host.event.emit === 'function');
}

function el(doc, tag, attrs = {}, text) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') node.className = v;
    else node.setAttribute(k, v);
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * @param {object} ctx the workbench {g, doc, state, els, store, features}
 * @param {{renderPage?: Function}} [deps] test seam: draws a page to fit a box
 *   (`renderPdfPageFitted` by default)
 * @returns {object} the presenter (`PresenterMode` plus its operations)
 */
export function createPresenter(ctx, deps = {}) {
  const { g, doc, state, store } = ctx;
  const renderPage = deps.renderPage || renderPdfPageFitted;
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
  const t = (key, values) => textIn(zh(), key, values);
  const now = () => Date.now();
  const hasDoc = () => !!(state.pdfDoc && state.numPages > 0);
  const title = () => `${documentTitle(state.name, state.path)} - Kestrova ${t('audienceView')}`;

  function invoke(command, args = {}) {
    try {
      return Promise.resolve(findIpcInvoke(g)(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function emitFrame(payload) {
    try {
      const p = g.__HOST__.event.emit(FRAME_EVENT, payload);
      if (p && typeof p.catch === 'function') p.catch((err) => console.warn('[presenter] emit failed:', err));
    } catch (err) {
      console.warn('[presenter] emit failed:', err);
    }
  }

  // ---- preferences and notes

  function loadPrefs() { P.prefs = readPrefs(store.getJson(PREFS_KEY)); }
  function savePrefs() { store.setJson(PREFS_KEY, P.prefs); }
  const currentNotesKey = () => notesKey(state.path, state.name);
  const storedNotes = () => readNotes(store.getJson(currentNotesKey()));

  function flushNotes() {
    if (P.notesSaveTimer !== null) {
      g.clearTimeout(P.notesSaveTimer);
      P.notesSaveTimer = null;
      saveNotesArea();
    }
  }

  function saveNotesArea() {
    const area = P.els && P.els.notes;
    if (!area || !area.dataset.slide) return;
    const key = area.dataset.notesKey || currentNotesKey();
    store.setJson(key, withNote(readNotes(store.getJson(key)), area.dataset.slide, area.value));
  }

  function applyPrefs() {
    if (!P.els) return;
    P.els.side.style.width = `${P.prefs.sideWidth}%`;
    P.els.notes.style.fontSize = `${P.prefs.notesFont}px`;
  }

  // ---- the overlay

  function buildOverlay() {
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
    wireOverlay(drag);
  }

  function wireOverlay(drag) {
    const r = P.els;
    const on = (node, type, fn, opts) => node.addEventListener(type, fn, opts);
    on(r.btnTimer, 'click', () => { P.timer = toggledTimer(P.timer, now()); renderClock(); });
    on(r.btnTimerReset, 'click', () => { P.timer = { running: true, startedAt: now(), accumulated: 0 }; renderClock(); });
    on(r.btnPrev, 'click', () => goToSlide(P.page - 1));
    on(r.btnNext, 'click', () => goToSlide(P.page + 1));
    on(r.btnBlack, 'click', () => toggleAudienceCover('black'));
    on(r.btnWhite, 'click', () => toggleAudienceCover('white'));
    on(r.btnExit, 'click', () => endPresentation());
    on(r.btnAudience, 'click', () => openAudienceWindow());
    on(r.btnProtect, 'click', () => {
      P.prefs.protect = !P.prefs.protect;
      savePrefs();
      setCaptureProtection(P.prefs.protect);
      renderStatus();
    });
    on(r.btnHelp, 'click', (e) => { e.stopPropagation(); r.help.classList.toggle('visible'); });
    on(r.help, 'click', () => r.help.classList.remove('visible'));
    on(r.btnFontDec, 'click', () => changeNotesFont(-1));
    on(r.btnFontInc, 'click', () => changeNotesFont(1));
    on(r.curWrap, 'click', (e) => {
      if (e.target && e.target.closest && e.target.closest('.pres-ann-box')) return;
      goToSlide(P.page + 1);
    });
    on(r.nextWrap, 'click', () => goToSlide(P.page + 1));
    for (const area of [r.curWrap, r.nextWrap]) on(area, 'wheel', (e) => { e.preventDefault(); wheel(e.deltaY); }, { passive: false });
    on(r.pageInput, 'blur', () => { r.pageInput.value = String(P.page); });
    on(r.notes, 'input', () => {
      if (P.notesSaveTimer !== null) g.clearTimeout(P.notesSaveTimer);
      P.notesSaveTimer = g.setTimeout(() => { P.notesSaveTimer = null; saveNotesArea(); }, NOTES_SAVE_MS);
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
        applyPrefs();
      };
      const up = () => {
        r.splitter.removeEventListener('pointermove', move);
        r.splitter.removeEventListener('pointerup', up);
        r.splitter.removeEventListener('pointercancel', up);
        savePrefs();
        renderPresenterSlides();
      };
      r.splitter.addEventListener('pointermove', move);
      r.splitter.addEventListener('pointerup', up);
      r.splitter.addEventListener('pointercancel', up);
    });
    if (typeof g.ResizeObserver === 'function') {
      P.resizeObs = new g.ResizeObserver(() => {
        if (!P.active) return;
        if (P.resizeTimer !== null) g.clearTimeout(P.resizeTimer);
        P.resizeTimer = g.setTimeout(() => { P.resizeTimer = null; if (P.active) renderPresenterSlides(); }, RESIZE_REDRAW_MS);
      });
      P.resizeObs.observe(r.curWrap);
      P.resizeObs.observe(r.nextWrap);
    }
  }

  function changeNotesFont(step) {
    P.prefs.notesFont = clamp(P.prefs.notesFont + step, 11, 34);
    applyPrefs();
    savePrefs();
  }

  function wheel(deltaY) {
    const w = wheelStep(P.wheel, deltaY, now());
    P.wheel = { sum: w.sum, lastAt: w.lastAt };
    if (w.step) goToSlide(P.page + w.step);
  }

  // ---- texts

  function applyTexts() {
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

  function renderClock() {
    const r = P.els;
    if (!r) return;
    r.elapsed.textContent = formatElapsed(elapsedMs(P.timer, now()));
    r.elapsed.classList.toggle('paused', !P.timer.running);
    r.btnTimer.textContent = P.timer.running ? t('pause') : t('resume');
    r.clock.textContent = formatClock(new Date());
  }

  function renderStatus() {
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

  function renderAnnotations() {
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

  function renderPresenterView() {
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
    renderAnnotations();
    r.btnBlack.classList.toggle('active', P.cover === 'black');
    r.btnWhite.classList.toggle('active', P.cover === 'white');
    r.coverBadge.textContent = P.cover === 'black' ? t('coverBlack') : P.cover === 'white' ? t('coverWhite') : '';
    r.coverBadge.style.display = P.cover ? 'block' : 'none';
    r.btnPrev.disabled = P.page <= 1;
    r.btnNext.disabled = P.page >= total;
    renderStatus();
  }

  async function drawInto(pdfDoc, page, canvas, frame, area, seq, ratio) {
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

  function renderPresenterSlides() {
    const r = P.els;
    if (!P.active || !r || !hasDoc()) return Promise.resolve();
    const seq = ++P.renderSeq;
    const ratio = Math.min(2.5, Number(g.devicePixelRatio) > 0 ? Number(g.devicePixelRatio) : 1);
    const pdfDoc = state.pdfDoc;
    const page = P.page;
    const current = drawInto(pdfDoc, page, r.curCanvas, r.curFrame, r.curWrap, seq, ratio)
      .then((drawn) => { if (drawn) renderAnnotations(); })
      .catch((err) => console.warn('[presenter] current slide render failed:', err));
    let next = Promise.resolve();
    if (page < state.numPages) {
      r.nextFrame.style.display = '';
      r.nextEnd.style.display = 'none';
      next = drawInto(pdfDoc, page + 1, r.nextCanvas, r.nextFrame, r.nextWrap, seq, ratio)
        .catch((err) => console.warn('[presenter] next slide render failed:', err));
    } else {
      r.nextFrame.style.display = 'none';
      r.nextEnd.style.display = '';
    }
    return Promise.all([current, next]);
  }

  // ---- audience frames

  function renderAudienceFrame(page) {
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

  async function sendAudienceFrame() {
    if (!P.active || !hasDoc()) return;
    const seq = ++P.frameSeq;
    const page = P.page;
    let src;
    try {
      src = await renderAudienceFrame(page);
    } catch (err) {
      console.warn('[presenter] frame render failed:', err);
      return;
    }
    if (seq !== P.frameSeq || !P.active) return;
    emitFrame({ type: 'frame', seq, page, total: state.numPages, src, cover: P.cover, zh: zh(), title: title() });
    g.setTimeout(() => {
      if (!P.active || seq !== P.frameSeq) return;
      for (const n of [page + 1, page - 1]) {
        if (n >= 1 && n <= state.numPages) renderAudienceFrame(n).catch(() => {});
      }
    }, NEIGHBOUR_DELAY_MS);
  }

  // ---- the show

  function setCaptureProtection(on) {
    return invoke('set_presenter_capture_protection', { enabled: !!on }).then(() => {
      P.protectedNow = !!on;
      P.protectError = '';
      renderStatus();
    }, (err) => {
      console.warn('[presenter] capture protection failed:', err);
      // A refused "on" leaves the window as capturable as it was.
      if (on) {
        P.protectedNow = false;
        P.protectError = hostErrorText(err);
      }
      renderStatus();
    });
  }

  async function openAudienceWindow() {
    try {
      const answer = await invoke('open_presenter_audience_window', { title: title() });
      P.audienceOpen = true;
      renderStatus();
      if (answer && answer.created === false) sendAudienceFrame();
    } catch (err) {
      console.error('[presenter] open audience window failed:', err);
      P.audienceOpen = false;
      renderStatus();
    }
  }

  function tick() {
    renderClock();
  }

  function checkAnnotations() {
    if (!P.active) return;
    if (slideAnnotations(state.annotations, P.page).length !== P.shownAnnCount) renderAnnotations();
  }

  async function startPresentation({ fromPage } = {}) {
    if (!presenterAvailable(g) || P.active) return;
    if (!hasDoc()) {
      if (typeof g.alert === 'function') g.alert(t('openFirst'));
      return;
    }
    loadPrefs();
    buildOverlay();
    applyTexts();
    applyPrefs();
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
    renderPresenterView();
    renderClock();
    if (P.tickHandle !== null) g.clearInterval(P.tickHandle);
    P.tickHandle = g.setInterval(tick, TICK_MS);
    if (P.annCheckHandle !== null) g.clearInterval(P.annCheckHandle);
    P.annCheckHandle = g.setInterval(checkAnnotations, ANN_CHECK_MS);
    if (P.prefs.protect) setCaptureProtection(true);
    await openAudienceWindow();
    g.requestAnimationFrame(() => {
      renderPresenterSlides();
      sendAudienceFrame();
    });
  }

  function endPresentation() {
    if (!P.active) return;
    flushNotes();
    P.active = false;
    if (P.tickHandle !== null) g.clearInterval(P.tickHandle);
    if (P.annCheckHandle !== null) g.clearInterval(P.annCheckHandle);
    P.tickHandle = null;
    P.annCheckHandle = null;
    if (P.jumpTimer !== null) g.clearTimeout(P.jumpTimer);
    P.jumpTimer = null;
    P.jumpBuf = '';
    emitFrame({ type: 'end', zh: zh() });
    invoke('close_presenter_audience_window', {}).catch(() => {});
    setCaptureProtection(false);
    P.audienceOpen = false;
    P.frameCache.clear();
    doc.body.classList.remove('pres-active');
    P.els.overlay.classList.remove('visible');
    P.els.help.classList.remove('visible');
    if (hasDoc()) ctx.features.call('goToPdfPage', P.page, { recordHistory: false });
  }

  function goToSlide(n) {
    if (!P.active || !hasDoc()) return;
    const target = slideTarget(n, state.numPages);
    if (target === P.page && P.els.notes.dataset.slide === String(target)) return;
    flushNotes();
    P.page = target;
    P.cover = '';
    renderPresenterView();
    renderPresenterSlides();
    sendAudienceFrame();
  }

  function toggleAudienceCover(mode) {
    if (!P.active) return;
    P.cover = nextCover(P.cover, mode);
    emitFrame({ type: 'cover', mode: P.cover, zh: zh() });
    renderPresenterView();
  }

  function handlePresenterKey(key, { fromAudience = false, typing = false } = {}) {
    if (!P.active) return false;
    const a = presenterKeyAction(key, { typing, fromAudience, jumpBuf: P.jumpBuf });
    if (!a) return false;
    switch (a.action) {
      case 'next': goToSlide(P.page + 1); break;
      case 'prev': goToSlide(P.page - 1); break;
      case 'first': goToSlide(1); break;
      case 'last': goToSlide(state.numPages); break;
      case 'black': toggleAudienceCover('black'); break;
      case 'white': toggleAudienceCover('white'); break;
      case 'end': endPresentation(); break;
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
        goToSlide(target);
        break;
      }
      default: break;
    }
    return true;
  }

  // ---- keys, events, button

  function onKeyDown(e) {
    if (!P.active) {
      if (g.__recordingShortcut) return;
      if (typeof g.matchesShortcut !== 'function' || !g.matchesShortcut('presentPdf', e)) return;
      if (state.workspaceMode !== 'read' || !hasDoc()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const combo = typeof g.getShortcutCombo === 'function' ? String(g.getShortcutCombo('presentPdf') || '') : '';
      startPresentation({ fromPage: /(^|\+)Shift(\+|$)/.test(combo) ? state.currentPage : 1 });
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
      goToSlide(Number.isFinite(n) ? n : P.page);
      return;
    }
    if (handlePresenterKey(e.key, { typing })) e.preventDefault();
  }

  function onControl(payload) {
    if (!payload || typeof payload !== 'object') return;
    switch (payload.type) {
      case 'ready':
      case 'resize': {
        const size = audienceSize(payload);
        if (size) P.audSize = size;
        if (P.active) {
          P.audienceOpen = true;
          renderStatus();
          sendAudienceFrame();
        } else {
          emitFrame({ type: 'end', zh: zh() });
        }
        break;
      }
      case 'key':
        if (P.active) handlePresenterKey(String(payload.key), { fromAudience: true });
        break;
      case 'audience-closed':
        P.audienceOpen = false;
        renderStatus();
        break;
      default: break;
    }
  }

  function renderPresenterButton() {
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

  function addPresentButton() {
    const cluster = ctx.els.pdfControlsCluster || doc.getElementById('pdfControlsCluster');
    if (!cluster || doc.getElementById('btnPresent')) return;
    const sep = el(doc, 'div', { id: 'presentSep', class: 'tb-sep' });
    const group = el(doc, 'div', { class: 'tb-group' });
    const btn = el(doc, 'button', { id: 'btnPresent', class: 'btn', type: 'button' });
    btn.append(el(doc, 'span', { 'aria-hidden': 'true' }, '📽'), el(doc, 'span', { class: 'pres-btn-label' }));
    btn.addEventListener('click', () => startPresentation({ fromPage: state.currentPage }));
    group.append(btn);
    cluster.append(sep, group);
    renderPresenterButton();
  }

  function relabel() {
    renderPresenterButton();
    if (!P.els) return;
    applyTexts();
    if (P.active) {
      renderPresenterView();
      renderClock();
    }
  }

  /** Plugs presenter mode into the page; nothing when it cannot exist here. */
  function install() {
    if (!presenterAvailable(g)) return false;
    addPresentButton();
    g.addEventListener('keydown', onKeyDown, true);
    Promise.resolve()
      .then(() => g.__HOST__.event.listen(CTL_EVENT, (event) => onControl(event ? event.payload : undefined)))
      .catch((err) => console.warn('[presenter] listen failed:', err));
    if (typeof g.MutationObserver === 'function') {
      new g.MutationObserver(relabel).observe(doc.documentElement, { attributes: true, attributeFilter: ['lang'] });
    }
    return true;
  }

  return {
    mode: P,
    install, startPresentation, endPresentation, goToSlide, toggleAudienceCover, handlePresenterKey,
    renderAudienceFrame, sendAudienceFrame, renderPresenterView, renderPresenterSlides, openAudienceWindow,
    setCaptureProtection, renderPresenterButton, onControl,
  };
}
