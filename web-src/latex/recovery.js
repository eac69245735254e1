/**
 * Recovery copies of unsaved editor text. While the open file has unsaved
 * edits the back end keeps a copy of them (at most about a second behind
 * the typing), removed once they are saved or discarded; a page that died
 * (or was reloaded, or a program that was killed) thus loses nothing, and
 * opening a file that has a copy from before offers it back. The disk file
 * is never written here: a restored text is unsaved edits like any other.
 * Also the file that a page restarted after its process died reopens.
 */
import { addElementTexts, findIpcInvoke, showStatus, translateUiText } from '../common/index.js';
import { runtime } from './runtime.js';

export const RECOVERY_TICK_MS = 1000;

const OFFER_TEXT = ['Unsaved changes to this file were kept from before the page was reloaded or stopped.', '此文件在页面重新加载或停止前有未保存的修改，已为你保留。'];
const OFFER_TEXT_DISK_CHANGED = [
  'Unsaved changes to this file were kept from before the page was reloaded or stopped. The file on disk has changed since.',
  '此文件在页面重新加载或停止前有未保存的修改，已为你保留。此后磁盘上的文件已被修改。',
];

/** The file a copy belongs to: the open file's absolute path, '' without one. */
export function recoveryFileOf(editor) {
  if (!editor || !editor.projectRoot || !editor.relPath) return '';
  return String(editor.projectRoot).replace(/\/+$/, '') + '/' + String(editor.relPath).replace(/^\/+/, '');
}

/**
 * What one tick does about the copy.
 * @param {{file: string, dirty: boolean, inRoom: boolean, offerPending: boolean, kept: string, changed: boolean}} s
 *   file: the open file; kept: the file whose copy this page keeps ('' for
 *   none); changed: edits since the copy was written
 * @returns {{action: 'none'|'write'|'drop', stop: boolean}} stop: the ticker has nothing left to watch
 */
export function recoveryStep(s) {
  // The copy on offer is the user's to decide on; nothing overwrites it meanwhile.
  if (s.offerPending) return { action: 'none', stop: false };
  if (s.kept && (s.kept !== s.file || !s.dirty)) return { action: 'drop', stop: !s.dirty };
  if (s.dirty && s.file && !s.inRoom && (s.changed || s.kept !== s.file)) return { action: 'write', stop: false };
  return { action: 'none', stop: !s.dirty && !s.kept };
}

const records = new WeakMap();
const record = (ctx) => {
  let r = records.get(ctx);
  if (!r) {
    r = { timer: null, busy: false, kept: '', edits: 0, written: 0, offer: null, offerSeq: 0, resume: null };
    records.set(ctx, r);
  }
  return r;
};

const invoke = (ctx, command, args) => findIpcInvoke(ctx.g)(command, args);

function ensureTicker(ctx) {
  const r = record(ctx);
  if (r.timer === null) r.timer = ctx.g.setInterval(() => tick(ctx), RECOVERY_TICK_MS);
}

async function tick(ctx) {
  const r = record(ctx);
  if (r.busy) return;
  const ed = ctx.state.editor;
  const file = recoveryFileOf(ed);
  const step = recoveryStep({
    file, dirty: !!ed.dirty, inRoom: !!ctx.features.call('collabRoomConnected'), offerPending: !!r.offer, kept: r.kept,
    changed: r.edits !== r.written,
  });
  if (step.stop) {
    ctx.g.clearInterval(r.timer);
    r.timer = null;
  }
  if (step.action === 'none') return;
  r.busy = true;
  try {
    if (step.action === 'drop') {
      const gone = r.kept;
      r.kept = '';
      await invoke(ctx, 'drop_recovery_copy', { file: gone });
    } else {
      const handle = runtime(ctx).editor;
      if (!handle) return;
      const edits = r.edits;
      await invoke(ctx, 'write_recovery_copy', { file, text: handle.getText(), baseHash: ed.diskHash || '' });
      r.kept = file;
      r.written = edits;
    }
  } catch (_) {
    // Tried again on the next tick; a copy left behind is offered and dropped on the next open.
  } finally {
    r.busy = false;
  }
}

/** Called for every change the user makes in the editor. */
export function noteEditorEdit(ctx) {
  record(ctx).edits += 1;
  ensureTicker(ctx);
}

function banner(ctx) {
  const { doc, els } = ctx;
  let box = doc.getElementById('recoveryBanner');
  if (box || !els.cmHost || !els.cmHost.parentNode) return box;
  box = doc.createElement('div');
  box.id = 'recoveryBanner';
  box.className = 'disk-banner';
  box.setAttribute('role', 'alert');
  const text = doc.createElement('span');
  text.id = 'recoveryBannerText';
  const restore = doc.createElement('button');
  restore.id = 'btnRestoreRecovered';
  restore.className = 'btn primary';
  restore.addEventListener('click', () => restoreRecovered(ctx));
  const keep = doc.createElement('button');
  keep.id = 'btnKeepDiskVersion';
  keep.className = 'btn';
  keep.addEventListener('click', () => keepDiskVersion(ctx));
  box.append(text, restore, keep);
  els.cmHost.parentNode.insertBefore(box, els.cmHost);
  return box;
}

function showOffer(ctx, diskChanged) {
  const box = banner(ctx);
  if (!box) return;
  const pair = diskChanged ? OFFER_TEXT_DISK_CHANGED : OFFER_TEXT;
  addElementTexts({ recoveryBannerText: { text: pair } });
  ctx.doc.getElementById('recoveryBannerText').textContent = translateUiText(...pair);
  ctx.doc.getElementById('btnRestoreRecovered').textContent = translateUiText('Restore unsaved changes', '恢复未保存的修改');
  ctx.doc.getElementById('btnKeepDiskVersion').textContent = translateUiText('Keep the disk version', '保留磁盘版本');
  box.classList.add('visible');
}

function hideOffer(ctx) {
  record(ctx).offer = null;
  ctx.doc.getElementById('recoveryBanner')?.classList.remove('visible');
}

/**
 * After a file was read from disk into the editor: its copy from before,
 * when there is one that differs from the disk text, is offered.
 */
export async function offerRecoveredText(ctx) {
  const r = record(ctx);
  hideOffer(ctx);
  const ed = ctx.state.editor;
  const file = recoveryFileOf(ed);
  const seq = ++r.offerSeq;
  if (!file || ctx.features.call('collabRoomConnected')) return;
  let copy;
  try {
    copy = await invoke(ctx, 'read_recovery_copy', { file });
  } catch (_) {
    return;
  }
  if (seq !== r.offerSeq || recoveryFileOf(ed) !== file || !copy || typeof copy.text !== 'string') return;
  // This page's own copy of edits just discarded (Reload Disk), or edits already saved: nothing to offer.
  if (r.kept === file || copy.text === ed.diskContent) {
    if (r.kept === file) r.kept = '';
    invoke(ctx, 'drop_recovery_copy', { file }).catch(() => {});
    return;
  }
  r.offer = { file, text: copy.text };
  showOffer(ctx, !!copy.baseHash && copy.baseHash !== ed.diskHash);
}

/** "Restore unsaved changes": the copy becomes the editor's unsaved text. */
export function restoreRecovered(ctx) {
  const r = record(ctx);
  const offer = r.offer;
  const ed = ctx.state.editor;
  const handle = runtime(ctx).editor;
  hideOffer(ctx);
  if (!offer || !handle || recoveryFileOf(ed) !== offer.file) return;
  handle.setText(offer.text, { preserveCursor: true });
  ed.dirty = offer.text !== ed.diskContent;
  // The copy on disk holds this text already.
  r.kept = offer.file;
  r.written = r.edits;
  ensureTicker(ctx);
  ctx.features.call('renderTexFileSelect');
  showStatus(translateUiText('Restored the unsaved changes. Save to keep them.', '已恢复未保存的修改，保存后生效。'), 2600);
}

/** "Keep the disk version": the copy goes. */
export function keepDiskVersion(ctx) {
  const offer = record(ctx).offer;
  hideOffer(ctx);
  if (offer) invoke(ctx, 'drop_recovery_copy', { file: offer.file }).catch(() => {});
}

/** The file a restarted page reopens once its project's files are listed. */
export function resumeTexFile(ctx, view) {
  const r = record(ctx);
  r.resume = view && view.projectRoot && view.relPath ? { projectRoot: String(view.projectRoot), relPath: String(view.relPath) } : null;
}

/**
 * The resumed file when the listed project is the one it belongs to; asked
 * once, by the first listing after the restart.
 * @returns {string|null}
 */
export function resumedTexFile(ctx) {
  const r = record(ctx);
  const want = r.resume;
  r.resume = null;
  const ed = ctx.state.editor;
  if (!want || String(ed.projectRoot || '').replace(/\/+$/, '') !== want.projectRoot.replace(/\/+$/, '')) return null;
  return ed.files.some((f) => f.relPath === want.relPath) ? want.relPath : null;
}

/** The banner's buttons' texts for the language pass. */
export function addRecoveryTexts() {
  addElementTexts({
    btnRestoreRecovered: { text: ['Restore unsaved changes', '恢复未保存的修改'] },
    btnKeepDiskVersion: { text: ['Keep the disk version', '保留磁盘版本'] },
  });
}
