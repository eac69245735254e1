/**
 * Ctrl or Command + Shift + R reloads the page (and with it the live UI),
 * once unsaved work has been saved.
 * @param {KeyboardEvent} event
 * @returns {boolean}
 */
export function isReloadShortcut(event) {
  if (!event || !(event.ctrlKey || event.metaKey) || !event.shiftKey) return false;
  return typeof event.key === 'string' && event.key.toLowerCase() === 'r';
}

let beforeReload = async () => true;

/**
 * What runs before the reload; it answers false to stay on the page.
 * @param {() => Promise<boolean>|boolean} fn
 */
export function setBeforeReload(fn) {
  beforeReload = fn;
}

/**
 * @param {object} g the page's global object
 */
export function installReloadShortcut(g) {
  g.addEventListener('keydown', async (event) => {
    if (!isReloadShortcut(event)) return;
    event.preventDefault();
    let leave = true;
    try {
      leave = (await beforeReload()) !== false;
    } catch (_) {
      leave = true;
    }
    if (leave) g.location.reload();
  });
}
