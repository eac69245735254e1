/**
 * The room in the workbench: the page's room client with the workbench's
 * steps (the host's upload, the clone into a folder), the editor bound to
 * the room's shared texts, remote edits and files written to disk (only
 * into the folder this page brought into the room), saved annotations put
 * into the room, and the guard before leaving.
 */
import {
  showStatus, confirmDialog, uiText, isChinese, structuredOf, toolErrorText, base64ToBytes, bytesToBase64,
} from '../common/index.js';
import { collabLibrary } from './yjs.js';
import { createPageRoomClient } from './page_room.js';
import { roomDiskFolder, clonedFolder, mayWriteRemoteFile, cloneSelection, remoteChangedFiles, remoteChangedAssets } from './room_disk.js';
import { checkPeerRelPath } from './peer_input.js';
import {
  hostUploadPlan, cloneConflictMessage, cloneBackupMessage, CLONE_CANCELLED, roomFileList, textChange,
  DISK_WRITE_DELAY_MS, LEAVE_TEXT, initialCollabSettings,
} from './workbench_rules.js';

/**
 * @param {object} ctx the workbench context
 * @param {{onPresenceChange: Function, onLeft: Function, onJoined: Function}} view the drawing steps
 */
export function createWorkbenchRoom(ctx, view) {
  const { g, state, bridge, features } = ctx;
  const rt = {
    settings: initialCollabSettings(),
    diskFolder: null,
    client: null,
  };

  const tool = async (name, args) => {
    const answer = await bridge.callServerTool({ name, arguments: args });
    const error = toolErrorText(answer);
    if (error) throw new Error(error);
    return structuredOf(answer);
  };
  const editorHandle = () => features.call('latexEditor');
  const room = () => rt.client.room;
  const inRoom = () => !!(rt.client && room().connected && room().ydoc);
  const sharedText = (relPath) => (inRoom() && typeof relPath === 'string' ? room().yfiles.get(relPath) : undefined);

  // Editor

  function collabEditorExtensions() {
    const cm = g.__CM6__ || {};
    const plain = () => [cm.history(), cm.keymap.of(cm.historyKeymap)];
    const rel = state.editor.relPath;
    const ytext = sharedText(rel);
    const handle = editorHandle();
    if (!ytext || typeof cm.yCollab !== 'function' || !handle || handle.getText() !== ytext.toString()) return plain();
    const r = room();
    let undoManager = r.undoManagers.get(rel);
    if (!undoManager) {
      undoManager = new cm.Y.UndoManager(ytext);
      r.undoManagers.set(rel, undoManager);
    }
    return [cm.yCollab(ytext, r.awareness, { undoManager }), cm.keymap.of(cm.yUndoManagerKeymap)];
  }

  function rebindEditorToRoom() {
    const handle = editorHandle();
    if (!handle) return;
    const ytext = sharedText(state.editor.relPath);
    const text = ytext ? ytext.toString() : handle.getText();
    handle.setHistoryBinding(null);
    if (handle.getText() !== text) handle.setText(text, { preserveCursor: true });
    handle.setHistoryBinding(collabEditorExtensions);
  }

  async function refreshRoomFileList({ openFirstIfNeeded = false } = {}) {
    if (!inRoom()) return;
    const r = room();
    const entries = [...r.yfiles.entries()].map(([rel, text]) => [rel, text && typeof text.length === 'number' ? text.length : 0]);
    const list = roomFileList(entries, r.ymeta.get('mainTex'), Math.floor(Date.now() / 1000));
    const ed = state.editor;
    ed.hasTex = list.hasTex;
    ed.mainTex = list.mainTex;
    ed.files = list.files;
    features.call('renderTexFileSelect');
    const missing = !list.files.some((f) => f.relPath === ed.relPath);
    if ((openFirstIfNeeded || missing) && list.files.length) {
      await features.call('openTexFile', list.mainTex || list.files[0].relPath, { forceReload: true });
    }
  }

  // Disk

  function scheduleRoomDiskWrite(relPath) {
    const r = room();
    if (!state.path || !mayWriteRemoteFile(rt.diskFolder, state.editor.projectRoot, relPath).ok) return;
    g.clearTimeout(r.diskWriteTimers.get(relPath));
    r.diskWriteTimers.set(relPath, g.setTimeout(() => {
      r.diskWriteTimers.delete(relPath);
      writeRemoteText(relPath);
    }, DISK_WRITE_DELAY_MS));
  }

  async function writeRemoteText(relPath) {
    const ytext = sharedText(relPath);
    if (!ytext || !state.path || !mayWriteRemoteFile(rt.diskFolder, state.editor.projectRoot, relPath).ok) return;
    const path = state.path;
    const content = ytext.toString();
    try {
      const sc = await tool('write_tex_file', { path, relPath, content, force: true, author: 'collab' });
      const ed = state.editor;
      if (sc.saved === true && state.path === path && ed.relPath === relPath) {
        ed.diskContent = content;
        if (typeof sc.hash === 'string') ed.diskHash = sc.hash;
        if (Number.isFinite(Number(sc.mtime))) ed.mtime = Number(sc.mtime);
        const handle = editorHandle();
        ed.dirty = !!handle && handle.getText() !== content;
        features.call('renderTexFileSelect');
      }
    } catch (_) {
      // The next remote change schedules it again.
    }
  }

  async function writeRemoteAssets(list) {
    for (const { relPath, sha } of list) {
      if (!state.path || !mayWriteRemoteFile(rt.diskFolder, state.editor.projectRoot, relPath).ok) continue;
      const path = state.path;
      try {
        const bytes = await rt.client.fetchRoomAsset(sha);
        if (bytes && inRoom() && state.path === path) await tool('write_project_asset', { path, relPath, dataB64: bytesToBase64(bytes) });
      } catch (_) {
        // A file that does not arrive or check is not written.
      }
    }
  }

  function attachRoomObservers(r) {
    r.yfiles.observeDeep((events, txn) => {
      for (const rel of remoteChangedFiles(events, txn.origin, r.yfiles)) scheduleRoomDiskWrite(rel);
      if (events.some((e) => e.target === r.yfiles)) refreshRoomFileList();
    });
    r.yassets.observe((event, txn) => {
      const list = remoteChangedAssets(event, txn.origin, r.yassets);
      if (list.length) writeRemoteAssets(list);
    });
  }

  // Joining

  async function hostUpload(r) {
    showStatus('Uploading E2EE project files to room...', 5000);
    const path = state.path;
    const plan = hostUploadPlan(await tool('list_project_sync_manifest', { path }));
    rt.diskFolder = roomDiskFolder({ seedFromLocal: true, projectRoot: plan.projectRoot || state.editor.projectRoot });
    const texts = [];
    for (const relPath of plan.texts) {
      const sc = await tool('read_tex_file', { path, relPath, includeSymbols: false }).catch(() => ({}));
      if (typeof sc.content === 'string') texts.push([relPath, sc.content]);
    }
    const { Y } = collabLibrary(g);
    r.ydoc.transact(() => {
      if (plan.mainTex) r.ymeta.set('mainTex', plan.mainTex);
      if (plan.projectName) r.ymeta.set('projectName', plan.projectName);
      for (const [relPath, content] of texts) {
        const ytext = new Y.Text();
        r.yfiles.set(relPath, ytext);
        ytext.insert(0, content);
      }
    }, 'seed');
    await rt.client.uploadRoomAssets(plan.binaries, async (relPath) => {
      const sc = await tool('read_project_asset', { path, relPath }).catch(() => ({}));
      return typeof sc.dataB64 === 'string' ? base64ToBytes(sc.dataB64) : undefined;
    });
    await rt.client.sendSnapshot();
  }

  async function cloneInto(r, folderPath) {
    const zh = isChinese();
    const pick = cloneSelection(r.yfiles.entries(), r.yassets.entries(), r.ymeta.get('mainTex'));
    const binaryAssets = [];
    for (const { relPath, sha } of pick.assets) {
      const bytes = await rt.client.fetchRoomAsset(sha).catch(() => undefined);
      if (bytes) binaryAssets.push({ relPath, dataB64: bytesToBase64(bytes) });
    }
    const args = { folderPath, mainTex: pick.mainTex, textFiles: pick.textFiles, binaryAssets };
    const dry = await tool('init_collab_project_folder', { ...args, dryRun: true });
    const conflicts = Array.isArray(dry.conflicts) ? dry.conflicts.map(String) : [];
    if (conflicts.length && !(await confirmDialog(cloneConflictMessage(conflicts, zh)))) {
      rt.client.leaveCollabRoom();
      throw new Error(CLONE_CANCELLED[zh ? 1 : 0]);
    }
    const done = await tool('init_collab_project_folder', { ...args, dryRun: false });
    r.cloneBackupMsg = cloneBackupMessage(done, zh);
    rt.diskFolder = roomDiskFolder({ cloneFolder: clonedFolder(done, folderPath) });
    if (typeof done.path === 'string' && done.path) {
      await features.call('openPdfDocument', done.path, { preserveScroll: false });
      view.showSplit();
      if (done.compiledNative === false) {
        const select = ctx.doc.getElementById('texEngineSelect');
        if (select) select.value = 'wasm';
        features.call('compileProject');
      }
    }
  }

  function createClient() {
    rt.client = createPageRoomClient(g, {
      showStatus,
      settings: () => rt.settings,
      hooks: {
        attachRoomObservers,
        afterConnect: async (r, { seedFromLocal, cloneTargetFolder }) => {
          if (cloneTargetFolder) await cloneInto(r, cloneTargetFolder);
          else if (seedFromLocal && state.path) await hostUpload(r);
        },
        onPresenceChange: () => view.onPresenceChange(),
        onLeft: () => {
          rt.diskFolder = null;
          view.onLeft();
          rebindEditorToRoom();
        },
      },
    });
  }

  /**
   * Joins a room; after a join without a clone, the editor shows the room's files.
   * @param {object} opts as the room client's joinCollabRoom takes them
   */
  async function join(opts) {
    rt.diskFolder = null;
    try {
      await rt.client.joinCollabRoom(opts);
    } finally {
      // A start whose upload failed is still in the room, its texts with
      // it: the editor follows the room all the same.
      try {
        if (!opts.cloneTargetFolder && inRoom()) {
          await refreshRoomFileList({ openFirstIfNeeded: true });
          rebindEditorToRoom();
          if (state.viewMode === 'pdf') view.showSplit();
        } else {
          rebindEditorToRoom();
        }
      } finally {
        view.onJoined();
      }
    }
  }

  // Leaving

  async function confirmLeaveCollab({ allowDiscard = false } = {}) {
    if (!rt.client || !rt.client.hasPendingWrites()) return true;
    if (allowDiscard) return confirmDialog(uiText(LEAVE_TEXT.ask[1], LEAVE_TEXT.ask[0]));
    showStatus(uiText(LEAVE_TEXT.wait[1], LEAVE_TEXT.wait[0]), 4500);
    return false;
  }

  // What the editor, the compile and the PDF reader ask of a room.

  function mergeDiskText(relPath, text) {
    const ytext = sharedText(relPath);
    if (!ytext || typeof text !== 'string') return;
    const change = textChange(ytext.toString(), text);
    if (!change) return;
    room().ydoc.transact(() => {
      if (change.remove) ytext.delete(change.index, change.remove);
      if (change.insert) ytext.insert(change.index, change.insert);
    }, 'disk-sync');
  }

  function addFile(relPath, text) {
    if (!inRoom() || !checkPeerRelPath(relPath).ok || room().yfiles.has(relPath)) return;
    const { Y } = collabLibrary(g);
    const ytext = new Y.Text();
    room().ydoc.transact(() => {
      room().yfiles.set(relPath, ytext);
      ytext.insert(0, String(text || ''));
    });
  }

  async function projectFiles() {
    if (!inRoom()) return undefined;
    const out = [...room().yfiles.entries()].map(([rel, t]) => [rel, t.toString()]);
    for (const [rel, entry] of [...room().yassets.entries()]) {
      if (!entry || typeof entry !== 'object') continue;
      const bytes = await rt.client.fetchRoomAsset(entry.sha).catch(() => undefined);
      if (bytes) out.push([rel, bytes]);
    }
    return out;
  }

  function shareAnnotation(annotation) {
    if (!inRoom() || !annotation || typeof annotation !== 'object' || !annotation.id) return;
    try {
      room().yanns.set(String(annotation.id), JSON.parse(JSON.stringify(annotation)));
    } catch (_) { /* an annotation that is not plain data stays local */ }
  }

  createClient();
  return {
    rt,
    get client() { return rt.client; },
    inRoom,
    join,
    sharedText,
    collabEditorExtensions,
    rebindEditorToRoom,
    refreshRoomFileList,
    scheduleRoomDiskWrite,
    confirmLeaveCollab,
    mergeDiskText,
    addFile,
    projectFiles,
    shareAnnotation,
  };
}
