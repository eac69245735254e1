/**
 * Leaving the page (closing the window, reloading) saves unsaved work
 * first. The save is bounded, so a hung save never keeps the window open;
 * a save that fails keeps it open and says so.
 */
import { showStatus, uiText } from '../common/index.js';
import { setBeforeReload } from './reload_shortcut.js';

export const LEAVE_SAVE_BOUND_MS = 4000;

/**
 * Runs saveBeforeLeaving within the bound.
 * @returns {Promise<boolean>} false when the save failed
 */
export async function saveBeforeLeavingBounded(ctx, boundMs = LEAVE_SAVE_BOUND_MS) {
  let timer = null;
  const bound = new Promise((resolve) => { timer = ctx.g.setTimeout(() => resolve('timeout'), boundMs); });
  try {
    const outcome = await Promise.race([Promise.resolve().then(() => ctx.features.call('saveBeforeLeaving')), bound]);
    return outcome === 'timeout' || outcome !== false;
  } catch (_) {
    return false;
  } finally {
    ctx.g.clearTimeout(timer);
  }
}

async function leaveOrStay(ctx) {
  if (!(await ctx.features.call('confirmLeaveCollab', { allowDiscard: true }))) return false;
  const ok = await saveBeforeLeavingBounded(ctx);
  if (!ok) showStatus(uiText('无法保存未保存的修改，窗口保持打开。', 'Could not save your unsaved changes; the page stays open.'), 5000);
  return ok;
}

/**
 * The host asks `__VLX_ON_CLOSE_REQUEST__` before it closes the window and
 * closes it when the answer is not false; reloading asks the same.
 */
export function installLeaveGuard(ctx) {
  ctx.g.__VLX_ON_CLOSE_REQUEST__ = () => leaveOrStay(ctx);
  setBeforeReload(() => leaveOrStay(ctx));
}
