/**
 * What the AI area keeps for itself beside `WorkbenchState`: the poller,
 * timers and request numbers that no other feature reads. One record per
 * workbench.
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
      poller: 0,
      // Counts the poller's stops, so a tick can tell that its run has ended.
      pollerRun: 0,
      lastProgressKey: '',
      toastTimer: 0,
      selectionTimer: 0,
      historySeq: 0,
      home: { filter: 'all', tag: '', manage: false, selection: new Set() },
    };
    records.set(ctx, r);
  }
  return r;
}

/** Shortcut for the element of an id, registered or not. */
export const byId = (ctx, id) => ctx.els[id] || ctx.doc.getElementById(id);

/** An element with a class and an optional text. */
export function make(doc, tag, className, text) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/**
 * What the pane's controls and the thread loader set going: the drawing and
 * the loader sit below the requests they start, so install.js hands them in.
 * @param {object} ctx
 * @param {{openThread: Function, renameThread: Function, deleteThread: Function, sendNote: Function,
 *   deleteNote: Function, resendMessage: Function, startPoller: Function}} actions
 */
export function setAiActions(ctx, actions) {
  areaOf(ctx).actions = actions;
}

/** Runs one of the actions install.js handed in; nothing before it did. */
export function aiAction(ctx, name, ...args) {
  const fn = areaOf(ctx).actions && areaOf(ctx).actions[name];
  return fn ? fn(...args) : undefined;
}
