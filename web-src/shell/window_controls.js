/**
 * The page's own title bar: window "main" has no system one, so the top bar
 * moves the window, maximizes it on a double click, and carries the
 * minimize, maximize and close buttons.
 */

import { translateUiText } from '../common/index.js';

/** Targets on the top bar that keep their own clicks instead of moving the window. */
export const NO_DRAG_SELECTOR = 'button, input, select, textarea, a, .seg-btn, .win-controls, [draggable="true"]';

/**
 * @param {*} target the element a press landed on
 * @returns {boolean} true when a press there moves the window
 */
export function pressMovesWindow(target) {
  return !(target && typeof target.closest === 'function' && target.closest(NO_DRAG_SELECTOR));
}

/**
 * Wires the window buttons and the top bar to `__HOST_WIN__`; without a host
 * window the buttons stay hidden.
 * @param {object} ctx {g, doc}
 */
export function installWindowControls(ctx) {
  const { g, doc } = ctx;
  const win = g.__HOST_WIN__;
  const controls = doc.getElementById('winControls');
  if (!win) {
    if (controls) controls.style.display = 'none';
    return;
  }
  if (doc.body) doc.body.classList.add('host-frameless');
  const quietly = (fn) => {
    try {
      return Promise.resolve(fn()).catch(() => {});
    } catch (_) {
      return Promise.resolve();
    }
  };
  const maxButton = doc.getElementById('btnWinMax');
  const refreshMaxIcon = async () => {
    if (!maxButton) return;
    let maximized = false;
    try {
      maximized = !!(await win.isMaximized());
    } catch (_) {
      maximized = false;
    }
    maxButton.textContent = maximized ? '❐' : '□';
    maxButton.title = maximized ? translateUiText('Restore', '还原') : translateUiText('Maximize', '最大化');
  };
  ctx.refreshMaxIcon = refreshMaxIcon;
  const toggleMaximize = () => quietly(() => win.toggleMaximize()).then(refreshMaxIcon);
  const on = (id, fn) => {
    const el = doc.getElementById(id);
    if (el) el.addEventListener('click', fn);
  };
  on('btnWinMin', () => quietly(() => win.minimize()));
  on('btnWinMax', toggleMaximize);
  on('btnWinClose', () => quietly(() => win.close()));
  const bar = doc.getElementById('mainToolbar');
  if (bar) {
    // A move takes the pointer, so the second press of a double click is
    // read here rather than waited for as a dblclick event.
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !pressMovesWindow(e.target)) return;
      if (e.detail === 2) toggleMaximize();
      else if (e.detail === 1) quietly(() => win.startDragging());
    });
  }
  refreshMaxIcon();
  quietly(() => win.onResized(() => refreshMaxIcon()));
}
