/**
 * `WorkspaceWatcher`: one timer for the page's life that, every 2.5 s,
 * brings the page up to what others changed on disk: the PDF, the share
 * mode and proposals, the stored editor preferences, and the open file.
 */
import { openPdfDocument } from '../pdf/index.js';
import { showStatus, structuredOf, translateUiText } from '../common/index.js';
import { openTexFile, showDiskBanner, takeStoredPrefs } from './project.js';
import { refreshShareModeUi } from './review.js';
import { tickRuns, pdfChangedOnDisk, openFileAction, shareUpdate, watchedPdfPath, WATCH_INTERVAL_MS, PDF_RELOAD_DELAY_MS } from './watch_rules.js';

/** One tick; every failure inside it is swallowed. */
export async function watchTick(ctx) {
  const { state, bridge, doc, g } = ctx;
  if (!tickRuns({ path: state.path, loading: state.loading, hidden: !!doc.hidden })) return;
  try {
    const path = state.path;
    if (state.autoReload) {
      const pdf = watchedPdfPath(path, !!state.pdfDoc);
      const stat = structuredOf(await bridge.callServerTool({ name: 'stat_pdf', arguments: { path: pdf } }));
      if (pdfChangedOnDisk(stat, state)) {
        g.setTimeout(() => {
          if (state.loading || !state.path) return;
          // A source shown without its PDF: the PDF someone else made takes its place.
          if (pdf !== path) {
            if (state.path === path && !state.pdfDoc) openPdfDocument(ctx, pdf, { preserveEditor: true });
            return;
          }
          // A compile from the page may have shown this very file meanwhile.
          if (state.path === path && !pdfChangedOnDisk(stat, state)) return;
          openPdfDocument(ctx, state.path, { preserveScroll: true, initialPage: state.currentPage });
        }, PDF_RELOAD_DELAY_MS);
      }
    }
    const answer = await bridge.callServerTool({ name: 'get_workspace_state', arguments: { path } });
    if (!answer || !answer.structuredContent || typeof answer.structuredContent !== 'object') return;
    const sc = answer.structuredContent;
    const share = shareUpdate(state, sc);
    state.shareMode = share.shareMode;
    state.pendingProposalsCount = share.pendingProposalsCount;
    takeStoredPrefs(ctx, sc);
    if (share.changed) {
      refreshShareModeUi(ctx);
      if (share.grew) {
        const n = share.pendingProposalsCount;
        showStatus(translateUiText(`New collaborator edit proposal (${n})!`, `收到新的协作者修改建议（${n}）！`), 3000);
      }
    }
    if (state.path !== path) return;
    await followOpenFile(ctx, sc.fileMtimes);
  } catch (_) {
    // The next tick starts afresh.
  }
}

async function followOpenFile(ctx, fileMtimes) {
  const { state, bridge, features } = ctx;
  const ed = state.editor;
  const rel = ed.relPath;
  const inRoom = !!features.call('collabRoomConnected') && typeof features.call('collabSharedText', rel) === 'string';
  const action = openFileAction(ed, fileMtimes, inRoom);
  if (action === 'collab') {
    const sc = structuredOf(await bridge.callServerTool({ name: 'read_tex_file', arguments: { path: state.path, relPath: rel, includeSymbols: false } }));
    if (typeof sc.content !== 'string' || ed.relPath !== rel) return;
    features.call('collabMergeDiskText', rel, sc.content);
    ed.diskContent = sc.content;
    ed.mtime = Number(sc.mtime) || Number(fileMtimes[rel]) || ed.mtime;
    ed.dirty = false;
    showStatus(translateUiText(`Synced ${rel} to collab peers`, `已将 ${rel} 同步给协作者`), 1600);
  } else if (action === 'banner') {
    // After "Keep Mine" the user has chosen; the banner stays away.
    if (!ed.keepMine) showDiskBanner(ctx);
  } else if (action === 'reload') {
    if (await openTexFile(ctx, rel, { forceReload: true })) {
      showStatus(translateUiText(`Synced ${rel} from disk`, `已从磁盘同步 ${rel}`), 1600);
    }
  }
}

/** Starts the one timer. */
export function startWorkspaceWatcher(ctx) {
  return ctx.g.setInterval(() => {
    watchTick(ctx);
  }, WATCH_INTERVAL_MS);
}
