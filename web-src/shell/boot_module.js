/**
 * The last script of the index page: asks the back end for a live UI
 * override and runs it in place of the embedded application script.
 */
import { findIpcInvoke } from '../common/index.js';

/**
 * Whether an answer of read_live_ui_bundle is an override to take.
 * @param {*} live
 * @returns {boolean}
 */
export function isUsableLiveBundle(live) {
  return !!live && typeof live === 'object' && live.live === true && typeof live.js === 'string';
}

/**
 * Runs the live UI check, then the embedded script unless an override ran.
 * @param {object} env
 * @param {object} env.global the page's global object
 * @param {Document} env.document
 * @param {(url: string) => Promise<*>} env.importModule dynamic import
 * @param {() => Promise<*>} env.importEmbedded imports "./app.embedded.js"
 * @param {{createObjectURL: Function, revokeObjectURL: Function}} env.urls
 * @param {typeof Blob} env.Blob
 * @param {{warn: Function}} [env.console]
 * @returns {Promise<'live'|'embedded'>} which script ran
 */
export async function runBootModule(env) {
  const { global: g, document: doc } = env;
  const log = env.console || console;
  let invoke = null;
  try {
    invoke = findIpcInvoke(g);
  } catch (_) {
    invoke = null;
  }
  if (typeof invoke === 'function') {
    try {
      const live = await invoke('read_live_ui_bundle', {});
      if (isUsableLiveBundle(live)) {
        const style = doc.getElementById('vlxAppStyle');
        if (style && typeof live.css === 'string') style.textContent = live.css;
        if (typeof live.body === 'string' && doc.body) doc.body.innerHTML = live.body;
        g.__VLX_LIVE_UI__ = true;
        g.__VLX_LIVE_UI_DIR__ = typeof live.dir === 'string' ? live.dir : '';
        const url = env.urls.createObjectURL(new env.Blob([live.js], { type: 'text/javascript' }));
        try {
          await env.importModule(url);
        } finally {
          env.urls.revokeObjectURL(url);
        }
        return 'live';
      }
    } catch (err) {
      log.warn('[vlx] live UI override check failed, falling back to embedded bundle:', err);
    }
  }
  await env.importEmbedded();
  return 'embedded';
}
