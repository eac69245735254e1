/**
 * What the PDF area keeps for itself beside `WorkbenchState`: timers,
 * observers and request numbers that no other feature reads. One record
 * per workbench.
 */

const records = new WeakMap();

/**
 * @param {object} ctx the workbench
 * @returns {object}
 */
export function areaOf(ctx) {
  let r = records.get(ctx);
  if (!r) {
    r = {
      observer: null,
      scrollFrame: 0,
      resizeTimer: 0,
      previewShowTimer: 0,
      previewHideTimer: 0,
      previewSeq: 0,
      findTimer: 0,
      menuAnnotation: null,
      boxesCache: null,
      jobs: new Set(),
    };
    records.set(ctx, r);
  }
  return r;
}

/** True in the desktop window (the host's own page), where files can be written. */
export function isDesktop(ctx) {
  return !!(ctx.g.__HOST_DESKTOP__ || ctx.g.__STANDALONE_DESKTOP__);
}
