/**
 * What the LaTeX area keeps per page beside `WorkbenchState`: the editor
 * handle (CodeMirror stays behind it), timers and the browser compiler.
 * Nothing here is page state other features read.
 */

const records = new WeakMap();

/** @returns {object} the area's record for this page */
export function runtime(ctx) {
  let r = records.get(ctx);
  if (!r) {
    r = {
      editor: null,
      prefsSaveTimer: null,
      outlineTimer: null,
      outlineKey: '',
      outlineText: '',
      outlineDrawn: '',
      newFileFolder: '',
      texEnv: { kind: 'checking', list: '', err: '' },
      browserCompiler: null,
      readSeq: 0,
    };
    records.set(ctx, r);
  }
  return r;
}
