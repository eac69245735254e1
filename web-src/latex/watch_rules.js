/**
 * The workspace watcher's decisions: whether a tick runs, whether the PDF
 * on disk is newer than the one shown, what to do with the open file when
 * it changed on disk, and the one edit that brings a shared text to the
 * disk text.
 */

export const WATCH_INTERVAL_MS = 2500;
export const PDF_RELOAD_DELAY_MS = 400;
/** Modification times closer than this are the same time. */
export const MTIME_EPSILON_S = 0.001;

/** @returns {boolean} */
export function tickRuns({ path, loading, hidden }) {
  return !!path && !loading && !hidden;
}

/**
 * The PDF a tick looks at: the shown one, or the one a source shown without
 * its PDF is to make.
 * @param {string} path the document
 * @param {boolean} shown a PDF is shown
 */
export function watchedPdfPath(path, shown) {
  return shown ? path : String(path).replace(/\.tex$/i, '.pdf');
}

/**
 * @param {{exists?: boolean, size?: number, mtime?: number}} stat the `stat_pdf` answer
 * @param {{mtime: number, size: number}} shown the loaded PDF's
 */
export function pdfChangedOnDisk(stat, shown) {
  if (!stat || !stat.exists || !(Number(stat.size) > 0)) return false;
  return Number(stat.mtime) !== Number(shown.mtime) || Number(stat.size) !== Number(shown.size);
}

/**
 * What the open file's disk time asks for: "none", "collab" (merge into
 * the room's text), "banner" (unsaved edits stay), "reload", or "wait"
 * (a save is in flight and will renew the time).
 * @param {{relPath: (string|null), mtime: number, dirty: boolean, saving: boolean}} editor
 * @param {object} fileMtimes relPath to mtime
 * @param {boolean} inRoom the room's shared files hold the open file
 */
export function openFileAction(editor, fileMtimes, inRoom) {
  const rel = editor.relPath;
  const disk = rel && fileMtimes && typeof fileMtimes === 'object' ? Number(fileMtimes[rel]) : 0;
  const mine = Number(editor.mtime) || 0;
  // The times are fractional seconds; a float's rounding must not make 1 ms count as more.
  if (!rel || !disk || !mine || Math.abs(disk - mine) <= MTIME_EPSILON_S + 1e-9) return 'none';
  if (inRoom) return 'collab';
  if (editor.dirty) return 'banner';
  if (editor.saving) return 'wait';
  return 'reload';
}

/**
 * The share fields of a workspace state and whether the proposal count grew.
 * @param {{shareMode: string, pendingProposalsCount: number}} before
 * @param {object} sc the answer
 */
export function shareUpdate(before, sc) {
  const shareMode = typeof sc.shareMode === 'string' ? sc.shareMode : before.shareMode;
  const pendingProposalsCount = typeof sc.pendingProposalsCount === 'number' ? sc.pendingProposalsCount : before.pendingProposalsCount;
  return {
    shareMode, pendingProposalsCount,
    changed: shareMode !== before.shareMode || pendingProposalsCount !== before.pendingProposalsCount,
    grew: pendingProposalsCount > before.pendingProposalsCount,
  };
}

/**
 * The single edit that turns `current` into `next` (UTF-16 units), or null
 * when they are equal.
 * @param {string} current
 * @param {string} next
 * @returns {null|{from: number, deleteTo: number, insert: string}}
 */
export function diskSyncEdit(current, next) {
  if (current === next) return null;
  let p = 0;
  const limit = Math.min(current.length, next.length);
  while (p < limit && current.charCodeAt(p) === next.charCodeAt(p)) p++;
  let i = current.length;
  let r = next.length;
  while (i > p && r > p && current.charCodeAt(i - 1) === next.charCodeAt(r - 1)) {
    i--;
    r--;
  }
  return { from: p, deleteTo: i, insert: next.slice(p, r) };
}
