/**
 * Ctrl or Command + Shift + R reloads the page (and with it the live UI).
 * @param {KeyboardEvent} event
 * @returns {boolean}
 */
export function isReloadShortcut(event) {
  if (!event || !(event.ctrlKey || event.metaKey) || !event.shiftKey) return false;
  return typeof event.key === 'string' && event.key.toLowerCase() === 'r';
}

/**
 * @param {object} g the page's global object
 */
export function installReloadShortcut(g) {
  g.addEventListener('keydown', (event) => {
    if (!isReloadShortcut(event)) return;
    event.preventDefault();
    g.location.reload();
  });
}
