/**
 * Copying text to the clipboard: the asynchronous clipboard first, then a
 * hidden text area and the copy command.
 */

/**
 * @param {object} ctx
 * @param {string} text
 * @returns {Promise<boolean>} true when the text was copied
 */
export async function copyTextToClipboard(ctx, text) {
  const { g, doc } = ctx;
  const value = String(text === undefined || text === null ? '' : text);
  try {
    await g.navigator.clipboard.writeText(value);
    return true;
  } catch (_) {
    // The fallback below.
  }
  try {
    const area = doc.createElement('textarea');
    area.value = value;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    area.style.opacity = '0';
    doc.body.appendChild(area);
    area.select();
    const ok = !!doc.execCommand('copy');
    area.remove();
    return ok;
  } catch (_) {
    return false;
  }
}
