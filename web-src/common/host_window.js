/**
 * The window wrapper `__HOST_WIN__` over the host's current window.
 */

/**
 * @param {object} [g] the page's global object
 * @returns {null|object} the wrapper, or null without a window API
 */
export function makeHostWindow(g = globalThis) {
  let win = null;
  try {
    const api = g.__HOST__ && g.__HOST__.window;
    win = api && typeof api.getCurrentWindow === 'function' ? api.getCurrentWindow() : null;
  } catch (_) {
    win = null;
  }
  if (!win) return null;
  return {
    minimize: () => win.minimize(),
    toggleMaximize: () => win.toggleMaximize(),
    close: () => win.close(),
    startDragging: () => win.startDragging(),
    isMaximized: () => win.isMaximized(),
    /** @returns {Promise<Function>} resolves with the remover */
    onResized: (handler) => win.onResized(handler),
    setTitle: (text) => win.setTitle(text),
  };
}
