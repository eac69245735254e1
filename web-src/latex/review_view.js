/**
 * Proposals, snapshots and the share mode as the dialogs show them: the
 * diff lines' classes, the status tag, the snapshot line and the share
 * mode's choices.
 */

export const SHARE_MODES = Object.freeze(['readonly', 'propose', 'edit']);

/**
 * @param {string} diffText a unified diff
 * @returns {Array<{text: string, className: string}>}
 */
export function diffLines(diffText) {
  const text = typeof diffText === 'string' ? diffText : '';
  if (!text) return [{ text: '(No line changes)', className: 'diff-line' }];
  return text.split('\n').map((line) => {
    let extra = '';
    if (line.startsWith('@@')) extra = ' diff-hunk';
    else if (line.startsWith('+') && !line.startsWith('+++')) extra = ' diff-add';
    else if (line.startsWith('-') && !line.startsWith('---')) extra = ' diff-del';
    return { text: line, className: 'diff-line' + extra };
  });
}

/** The status tag of a proposal. */
export function proposalTag(p) {
  const added = Number(p.addedLines) || 0;
  const removed = Number(p.removedLines) || 0;
  const tone = p.status === 'accepted' ? 'ok' : p.status === 'rejected' ? 'danger' : 'neutral';
  return { text: `${p.status || 'pending'} (+${added} / -${removed})`, tone };
}

/** A local date and time of Unix seconds, or '' without one. */
export function localTime(seconds) {
  const n = Number(seconds);
  if (!Number.isFinite(n) || n <= 0) return '';
  return new Date(n * 1000).toLocaleString();
}

/**
 * The right-hand text of a snapshot row.
 * @param {{author?: string, reason?: string, size?: number}} s
 * @param {(bytes: number) => string} formatBytes
 */
export function snapshotMeta(s, formatBytes) {
  return `${s.author || 'host'} · ${s.reason || 'edit'} · ${formatBytes(s.size)}`;
}

/**
 * What an accepted proposal's status says: the compile's real outcome.
 * @param {object|undefined} compileResult
 * @returns {[string, string, number]} English, Chinese, milliseconds
 */
export function acceptedStatus(compileResult) {
  if (!compileResult) return ['Proposal accepted ✓', '已接受修改建议 ✓', 2400];
  if (compileResult.ok) return ['Proposal accepted & recompiled ✓', '已接受修改建议并重新编译 ✓', 2400];
  return ['Proposal accepted, but the recompile failed — see Logs', '已接受修改建议，但重新编译失败 — 请查看日志', 3200];
}
