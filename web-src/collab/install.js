/**
 * Plugs collaboration rooms into the workbench: the functions they offer by
 * name, the dialog's listeners, the presence listeners on the PDF viewer,
 * and the refusal to unload the page with unsent room edits.
 */
import { showPaneView } from '../shell/index.js';
import { createWorkbenchRoom } from './workbench_room.js';
import { createPresenceView } from './presence_view.js';
import { createCollabDialog } from './collab_dialog.js';
import { mergeCollabConfig } from './workbench_rules.js';
import { addCollabElementTexts } from './texts.js';

/**
 * Call before `installWorkbench`, so the shell shows the rows of the
 * features provided here.
 * @param {object} ctx the workbench context
 */
export function installCollabArea(ctx) {
  const { g, features } = ctx;
  addCollabElementTexts();
  let dialog = null;
  let presence = null;
  const wr = createWorkbenchRoom(ctx, {
    onPresenceChange: () => {
      if (!presence) return;
      presence.renderCollabPeers();
      presence.renderLaserMarkers();
      presence.renderFollowBar();
      if (dialog) dialog.updateCollabButton();
    },
    onLeft: () => {
      if (presence) presence.clearFollowState();
      if (dialog) dialog.updateCollabButton();
    },
    onJoined: () => {
      if (dialog) dialog.updateCollabButton();
      if (presence) presence.broadcastPdfView(true);
    },
    showSplit: () => showPaneView(ctx, 'split'),
  });
  presence = createPresenceView(ctx, () => (wr.inRoom() ? wr.client.room : null));
  dialog = createCollabDialog(ctx, wr, presence);

  const offered = {
    openCollabDialog: (tab) => dialog.openCollabDialog(typeof tab === 'string' ? tab : 'room'),
    updateCollabButton: () => dialog.updateCollabButton(),
    applyCollabConfig: (config) => { wr.rt.settings = mergeCollabConfig(wr.rt.settings, config); },
    confirmLeaveCollab: (options) => wr.confirmLeaveCollab(options || {}),
    collabPendingWrites: () => wr.client.hasPendingWrites(),
    leaveCollabRoom: () => wr.client.leaveCollabRoom(),
    collabRoomConnected: () => wr.inRoom(),
    collabSharedText: (relPath) => {
      const text = wr.sharedText(relPath);
      return text ? text.toString() : undefined;
    },
    collabAddFile: (relPath, text) => wr.addFile(relPath, text),
    collabMergeDiskText: (relPath, text) => wr.mergeDiskText(relPath, text),
    collabProjectFiles: () => wr.projectFiles(),
    collabShareAnnotation: (annotation) => wr.shareAnnotation(annotation),
    collabEditorExtensions: () => wr.collabEditorExtensions(),
    rebindEditorToRoom: () => wr.rebindEditorToRoom(),
    refreshRoomFileList: (options) => wr.refreshRoomFileList(options || {}),
    scheduleRoomDiskWrite: (relPath) => wr.scheduleRoomDiskWrite(relPath),
  };
  for (const [name, fn] of Object.entries(offered)) features.provide(name, fn);

  dialog.install();
  presence.install();
  g.addEventListener('beforeunload', (ev) => {
    // Only in a room: outside one, closing and reloading save first.
    if (wr.inRoom() && (wr.client.hasPendingWrites() || ctx.state.editor.dirty)) {
      ev.preventDefault();
      ev.returnValue = '';
    }
  });
  // For diagnostics and the window tests.
  g.__VLX_COLLAB__ = { room: wr.client.room, client: wr.client, settings: () => wr.rt.settings, presence };
  return wr;
}
