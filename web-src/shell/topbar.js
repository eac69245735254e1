/**
 * Auto-hiding the top bar and the pane bars, and zen mode. The top bar
 * peeks in when the pointer reaches the window's top edge; a pane bar when
 * the pointer comes near its pane's top.
 */
import { isChinese, showStatus } from '../common/index.js';
import { fitCenteredPanes } from './theme.js';

export const AUTOHIDE_TOPBAR_KEY = 'vlx_autohide_topbar_v1';
export const AUTOHIDE_SUBBAR_KEY = 'vlx_autohide_subbar_v1';
const TOPBAR_HIDE_MS = 200;
const SUBBAR_HIDE_MS = 190;
const SUBBAR_REVEAL_PX = 8;

/** The status of a switch change: [English, Chinese, ms]. */
export function autoHideMessage(topbar, subbar) {
  if (topbar && subbar) return ['Auto-hide enabled for both bars (hover top edge to reveal)', '已开启双层自动隐藏（鼠标移至窗口顶部即可唤出顶栏与分栏工具条）', 2200];
  if (topbar) return ['Auto-hide enabled for main top bar (hover top edge to reveal)', '已开启主顶栏自动隐藏（鼠标移至顶部边缘或蓝色拉手即可唤出）', 2200];
  if (subbar) return ['Auto-hide enabled for pane subbars (hover pane top to reveal)', '已开启第二层导航栏自动隐藏（鼠标移至各栏顶部即可唤出）', 2000];
  return ['All bars pinned visible', '已恢复全部导航栏固定显示', 1600];
}

/** The toggleBars shortcut: both on become both off, anything else both on. */
export function toggledBars(topbar, subbar) {
  return topbar && subbar ? [false, false] : [true, true];
}

/** The measured top bar height for the peek offset. */
export function peekHeight(measured) {
  const h = Math.round(Number(measured));
  return Number.isFinite(h) && h > 0 ? Math.max(34, h) : 37;
}

const panes = (ctx) => [...ctx.doc.querySelectorAll('#workspacePanes > .ws-pane')];
const barOf = (pane) => pane.querySelector(':scope > .pane-subbar');
const sensorOf = (pane) => pane.querySelector(':scope > .pane-subbar-sensor');
const displayed = (node) => !!node && node.offsetParent !== null && node.style.display !== 'none';
const hovered = (node) => !!node && node.matches(':hover');
const focusedIn = (node) => !!node && node.contains(node.ownerDocument.activeElement);

function measurePeek(ctx) {
  const bar = ctx.els.mainToolbar;
  const h = bar ? bar.getBoundingClientRect().height : NaN;
  ctx.els.appShell?.style.setProperty('--topbar-peek-h', peekHeight(h) + 'px');
}

/**
 * @param {object} ctx
 * @param {boolean} [topbar]
 * @param {boolean} [subbar]
 * @param {boolean} [persist]
 * @param {boolean} [silent]
 */
export function setAutoHideBars(ctx, topbar = !!ctx.state.autoHideTopbar, subbar = !!ctx.state.autoHideSubbar, persist = true, silent = false) {
  const { state, els, g } = ctx;
  state.autoHideTopbar = !!topbar;
  state.autoHideSubbar = !!subbar;
  if (persist) {
    ctx.store.set(AUTOHIDE_TOPBAR_KEY, topbar ? '1' : '0');
    ctx.store.set(AUTOHIDE_SUBBAR_KEY, subbar ? '1' : '0');
  }
  measurePeek(ctx);
  els.appShell?.classList.toggle('topbar-autohide', !!topbar);
  els.appShell?.classList.toggle('both-autohide', !!topbar && !!subbar);
  els.appShell?.classList.remove('topbar-peek');
  els.workspacePanes?.classList.toggle('subbar-autohide', !!subbar);
  for (const pane of panes(ctx)) pane.classList.remove('subbar-peek');
  if (els.settingsAutoHideTopbarCheck) els.settingsAutoHideTopbarCheck.checked = !!topbar;
  if (els.settingsAutoHideSubbarCheck) els.settingsAutoHideSubbarCheck.checked = !!subbar;
  g.requestAnimationFrame(() => {
    ctx.features.call('measureCodeEditor');
    if (state.fitWidth && state.pdfDoc && els.pdfPane && els.pdfPane.style.display !== 'none') ctx.features.call('refitPdfZoom');
  });
  if (!silent) {
    const [en, zh, ms] = autoHideMessage(!!topbar, !!subbar);
    showStatus(isChinese() ? zh : en, ms);
  }
}

/** Reads both switches ("1" is on) and applies them quietly. */
export function applyStoredAutoHide(ctx) {
  setAutoHideBars(ctx, ctx.store.get(AUTOHIDE_TOPBAR_KEY) === '1', ctx.store.get(AUTOHIDE_SUBBAR_KEY) === '1', false, true);
}

let topbarHideTimer = null;
let lastPointerX = null;
const paneHideTimers = new WeakMap();

/** Reveals the pane bars of the panes under a horizontal position. */
function revealPaneBarsAt(ctx, x) {
  if (!ctx.state.autoHideSubbar) return;
  for (const pane of panes(ctx)) {
    const bar = barOf(pane);
    if (!displayed(pane) || !displayed(bar)) continue;
    const r = pane.getBoundingClientRect();
    if (x >= r.left && x <= r.right) pane.classList.add('subbar-peek');
    else if (!hovered(bar) && !focusedIn(bar)) pane.classList.remove('subbar-peek');
  }
}

/** @param {object} ctx @param {PointerEvent} [event] */
export function revealTopBar(ctx, event) {
  if (!ctx.state.autoHideTopbar) return;
  if (topbarHideTimer !== null) ctx.g.clearTimeout(topbarHideTimer);
  topbarHideTimer = null;
  measurePeek(ctx);
  ctx.els.appShell?.classList.add('topbar-peek');
  if (event && typeof event.clientX === 'number') lastPointerX = event.clientX;
  if (ctx.state.autoHideSubbar && lastPointerX !== null) revealPaneBarsAt(ctx, lastPointerX);
}

function topBarShouldStay(ctx) {
  const { els } = ctx;
  if (hovered(els.mainToolbar) || hovered(els.topbarAutoHideSensor) || hovered(els.topbarPullTab) || focusedIn(els.mainToolbar)) return true;
  if (ctx.state.autoHideSubbar) return panes(ctx).some((p) => hovered(barOf(p)) || focusedIn(barOf(p)));
  return false;
}

export function scheduleTopBarHide(ctx) {
  if (!ctx.state.autoHideTopbar) return;
  if (topbarHideTimer !== null) ctx.g.clearTimeout(topbarHideTimer);
  topbarHideTimer = ctx.g.setTimeout(() => {
    topbarHideTimer = null;
    if (topBarShouldStay(ctx)) return;
    ctx.els.appShell?.classList.remove('topbar-peek');
    for (const pane of panes(ctx)) {
      const bar = barOf(pane);
      if (!hovered(bar) && !focusedIn(bar)) pane.classList.remove('subbar-peek');
    }
  }, TOPBAR_HIDE_MS);
}

function revealPaneBar(ctx, pane) {
  if (!ctx.state.autoHideSubbar) return;
  const timer = paneHideTimers.get(pane);
  if (timer) ctx.g.clearTimeout(timer);
  if (!displayed(barOf(pane))) return;
  revealTopBar(ctx);
  pane.classList.add('subbar-peek');
}

function schedulePaneBarHide(ctx, pane) {
  if (!ctx.state.autoHideSubbar) return;
  const timer = paneHideTimers.get(pane);
  if (timer) ctx.g.clearTimeout(timer);
  scheduleTopBarHide(ctx);
  paneHideTimers.set(pane, ctx.g.setTimeout(() => {
    const bar = barOf(pane);
    if (hovered(bar) || hovered(sensorOf(pane)) || focusedIn(bar)) return;
    pane.classList.remove('subbar-peek');
  }, SUBBAR_HIDE_MS));
}

/** Wires the sensors, the pull tab, the top bar and the pane bars. */
export function installAutoHide(ctx) {
  const { els } = ctx;
  const sensor = els.topbarAutoHideSensor;
  sensor?.addEventListener('pointerenter', (e) => revealTopBar(ctx, e));
  sensor?.addEventListener('pointermove', (e) => revealTopBar(ctx, e));
  sensor?.addEventListener('pointerleave', () => scheduleTopBarHide(ctx));
  els.topbarPullTab?.addEventListener('pointerenter', (e) => revealTopBar(ctx, e));
  els.topbarPullTab?.addEventListener('click', (e) => revealTopBar(ctx, e));
  const bar = els.mainToolbar;
  if (bar) {
    bar.addEventListener('pointerenter', (e) => revealTopBar(ctx, e));
    bar.addEventListener('focusin', () => revealTopBar(ctx));
    bar.addEventListener('pointerleave', () => scheduleTopBarHide(ctx));
    bar.addEventListener('focusout', () => scheduleTopBarHide(ctx));
    bar.addEventListener('pointermove', (e) => {
      lastPointerX = e.clientX;
      if (ctx.state.autoHideTopbar && ctx.state.autoHideSubbar && els.appShell?.classList.contains('topbar-peek')) revealPaneBarsAt(ctx, e.clientX);
    });
  }
  for (const pane of panes(ctx)) {
    const paneBar = barOf(pane);
    if (!paneBar) continue;
    const paneSensor = sensorOf(pane);
    for (const node of [paneSensor, paneBar]) {
      node?.addEventListener('pointerenter', () => revealPaneBar(ctx, pane));
      node?.addEventListener('pointerleave', () => schedulePaneBarHide(ctx, pane));
    }
    paneBar.addEventListener('focusin', () => revealPaneBar(ctx, pane));
    paneBar.addEventListener('focusout', () => schedulePaneBarHide(ctx, pane));
    pane.addEventListener('pointermove', (e) => {
      if (!ctx.state.autoHideSubbar || pane.classList.contains('subbar-peek')) return;
      if (e.clientY - pane.getBoundingClientRect().top <= SUBBAR_REVEAL_PX) revealPaneBar(ctx, pane);
    });
  }
  els.settingsAutoHideTopbarCheck?.addEventListener('change', () => {
    setAutoHideBars(ctx, !!els.settingsAutoHideTopbarCheck.checked, !!ctx.state.autoHideSubbar);
  });
  els.settingsAutoHideSubbarCheck?.addEventListener('change', () => {
    setAutoHideBars(ctx, !!ctx.state.autoHideTopbar, !!els.settingsAutoHideSubbarCheck.checked);
  });
}

let subbarBeforeZen = null;

export function isZenMode(ctx) {
  return ctx.doc.body.classList.contains('zen-mode');
}

/** @param {object} ctx @param {boolean} on */
export function setZenMode(ctx, on) {
  const { doc, g, state } = ctx;
  const was = isZenMode(ctx);
  if (on && !was) {
    subbarBeforeZen = !!state.autoHideSubbar;
    setAutoHideBars(ctx, !!state.autoHideTopbar, true, false, true);
  } else if (!on && was && subbarBeforeZen !== null) {
    setAutoHideBars(ctx, !!state.autoHideTopbar, subbarBeforeZen, false, true);
    subbarBeforeZen = null;
  }
  doc.body.classList.toggle('zen-mode', !!on);
  const button = doc.getElementById('btnZenMode');
  if (button) {
    button.classList.toggle('active', !!on);
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  g.requestAnimationFrame(() => {
    fitCenteredPanes(ctx);
    ctx.features.call('measureCodeEditor');
  });
}
