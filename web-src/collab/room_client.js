/**
 * The room client: one shared Yjs document per room, relayed by a room
 * server over a WebSocket and sealed with the room key before it leaves the
 * page. Sockets, fetch, Web Crypto, timers, the status pill and the
 * workbench's own steps come in through `deps`, so the client runs under
 * node as it runs in the page.
 */
import {
  importRoomKey, sealRoomPayload as seal, openRoomPayload as open,
  sealRoomBlob, openRoomBlob, assetHash,
} from './room_crypto.js';
import { roomSocketUrl, roomAssetUrl } from './invite.js';
import { SyncQueue } from './sync_queue.js';
import {
  isValidRoomId, isValidAssetHash, peerColor, peerName, sanitizePeerStates, PEER_PALETTE,
} from './peer_input.js';

/** Durations of the protocol, in milliseconds. */
export const ROOM_TIMING = Object.freeze({
  connectTimeout: 15000,
  snapshotEvery: 45000,
  pingEvery: 25000,
  reconnectAfter: 2500,
});

/** Stored files read, sealed and sent at the same time, at most. */
export const ASSET_UPLOADS_IN_FLIGHT = 4;

const SOCKET_OPEN = 1;
const isOpen = (ws) => !!ws && ws.readyState === SOCKET_OPEN;

// A sealed payload is base64url around one dot, which JSON carries as it
// is: the message is built around it rather than scanned by JSON.stringify,
// which costs milliseconds for a payload of a megabyte.
function sealedMessage(type, payload, fields = {}) {
  let text = `{"type":${JSON.stringify(type)},"payload":"${payload}"`;
  for (const [name, value] of Object.entries(fields)) {
    if (value !== undefined) text += `,${JSON.stringify(name)}:${JSON.stringify(value)}`;
  }
  return `${text}}`;
}

/** Status texts; English in every interface language. */
export const ROOM_TEXT = Object.freeze({
  noYjs: 'Yjs collaboration module is not loaded.',
  pending: 'Collaboration edits are still waiting to sync.',
  badRoomId: 'Invalid collaboration room id',
  timedOut: 'Collab WebSocket connection timed out',
  noConnect: 'Could not connect to collab server WebSocket',
  wrongKey: 'Wrong E2EE key or corrupted room data: ',
  restoreFailed: 'Could not restore the collaboration room.',
  applyFailed: 'Could not apply a collaboration update. Reconnecting…',
  skipped: 'Skipped a collaboration update that could not be opened (wrong key or altered data).',
  lost: 'Collab connection lost — reconnecting...',
  sendFailed: 'Could not send collaboration edits. They will be retried.',
  left: 'Left the collaboration room.',
  assetMismatch: 'Downloaded file does not match its hash; nothing was written.',
  badAssetHash: 'Invalid stored-file hash',
});

function emptyRoom(assetMemoryCache) {
  return {
    connected: false,
    roomId: '',
    keyB64: '',
    aesKey: null,
    serverBase: '',
    inviteUrl: '',
    ydoc: null,
    awareness: null,
    ws: null,
    ymeta: null,
    yfiles: null,
    yassets: null,
    yanns: null,
    undoManagers: new Map(),
    assetMemoryCache,
    diskWriteTimers: new Map(),
    snapshotTimer: null,
    pingTimer: null,
    reconnectTimer: null,
    manuallyClosed: false,
    hasPendingWrites: undefined,
    readOnly: false,
    followClientId: null,
    cloneBackupMsg: '',
  };
}

/**
 * @param {object} deps
 * @param {object} [deps.Y] the Yjs module (absent: joins are refused)
 * @param {object} [deps.awarenessProtocol] y-protocols/awareness
 * @param {Function} deps.WebSocket constructor
 * @param {Function} deps.fetch
 * @param {Crypto} deps.crypto Web Crypto
 * @param {Function} deps.setTimeout
 * @param {Function} deps.clearTimeout
 * @param {Function} deps.setInterval
 * @param {Function} deps.clearInterval
 * @param {(text: string, ms: number) => void} [deps.showStatus]
 * @param {() => {displayName?: string, userColor?: string}} [deps.settings] the collaboration settings
 * @param {Map<string, Uint8Array>} [deps.assetMemoryCache] kept across rooms: the hash names the content
 * @param {object} [deps.hooks] the workbench's steps, each optional:
 *   attachRoomObservers(room), afterConnect(room, {seedFromLocal, cloneTargetFolder}),
 *   onPresenceChange(room), onLeft(room)
 */
export function createCollabRoomClient(deps) {
  const { Y, awarenessProtocol, crypto } = deps;
  const hooks = deps.hooks || {};
  const status = (text, ms) => { if (deps.showStatus) deps.showStatus(text, ms); };
  const room = emptyRoom(deps.assetMemoryCache || new Map());
  let join = null;

  function call(hook, ...args) {
    try {
      if (typeof hooks[hook] === 'function') hooks[hook](...args);
    } catch (_) { /* a drawing step must not break the room */ }
  }

  function ownUser() {
    const s = (deps.settings && deps.settings()) || {};
    return {
      name: peerName(s.displayName, 'Author'),
      color: peerColor(s.userColor, null) || PEER_PALETTE[Math.floor(Math.random() * PEER_PALETTE.length)],
    };
  }

  function closeSocket(ws) {
    try {
      if (ws) ws.close();
    } catch (_) { /* already closed */ }
  }

  function failJoin(j, err) {
    if (j.settled) return;
    j.settled = true;
    deps.clearTimeout(j.connectTimer);
    j.rejectInit(err);
  }

  function reportSkipped(j) {
    if (j.skipReported) return;
    j.skipReported = true;
    status(ROOM_TEXT.skipped, 5000);
  }

  async function sendSealed(j, type, bytes) {
    try {
      const ws = j.active;
      if (!isOpen(ws)) return;
      const payload = await seal(crypto, j.key, bytes);
      if (j.active !== ws || !isOpen(ws) || room.ydoc !== j.doc) return;
      ws.send(sealedMessage(type, payload));
    } catch (_) { /* presence is renewed by the awareness protocol */ }
  }

  async function flush(j) {
    if (j.flushing) {
      j.flushAgain = true;
      return;
    }
    j.flushing = true;
    try {
      for (;;) {
        const ws = j.active;
        const head = j.queue.nextToSend({ readOnly: room.readOnly, socketOpen: isOpen(ws) });
        if (!head || join !== j) break;
        const payload = await seal(crypto, j.key, head.update);
        if (j.active !== ws || !isOpen(ws) || room.ydoc !== j.doc) break;
        ws.send(sealedMessage('sync', payload, { id: head.id }));
        if (!j.queue.markSent(head.id)) break;
      }
    } catch (_) {
      status(ROOM_TEXT.sendFailed, 4000);
    } finally {
      j.flushing = false;
    }
    if (j.flushAgain) {
      j.flushAgain = false;
      await flush(j);
    }
  }

  async function sendSnapshot() {
    const j = join;
    if (!j) return;
    const revision = j.queue.snapshotRevision({ readOnly: room.readOnly });
    const ws = j.active;
    if (revision === null || !isOpen(ws)) return;
    try {
      const payload = await seal(crypto, j.key, Y.encodeStateAsUpdate(j.doc));
      if (j.active !== ws || !isOpen(ws) || room.ydoc !== j.doc) return;
      ws.send(sealedMessage('snapshot', payload, { revision }));
    } catch (_) { /* the next period tries again */ }
  }

  // Opens every sealed entry of an "init" and applies what opens. One entry
  // that does not open (altered by someone) is skipped; when none opens,
  // the key is wrong or the room's data is lost.
  async function onInit(j, ws, msg) {
    room.readOnly = msg.readOnly === true;
    const parts = [];
    if (typeof msg.snapshot === 'string' && msg.snapshot) parts.push(msg.snapshot);
    if (Array.isArray(msg.updates)) parts.push(...msg.updates);
    let opened = 0;
    let firstError = null;
    for (const part of parts) {
      try {
        const bytes = await open(crypto, j.key, part);
        if (room.ws !== ws || join !== j) return;
        Y.applyUpdate(j.doc, bytes, 'remote');
        opened += 1;
      } catch (err) {
        if (!firstError) firstError = err;
      }
    }
    if (firstError && !opened) {
      closeSocket(ws);
      if (!j.connectedOnce) failJoin(j, new Error(ROOM_TEXT.wrongKey + (firstError.message || String(firstError))));
      else status(ROOM_TEXT.restoreFailed, 5000);
      return;
    }
    if (firstError) reportSkipped(j);
    j.queue.takeInitRevision(msg.revision);
    j.active = ws;
    room.connected = true;
    deps.clearTimeout(j.connectTimer);
    const reconnection = j.connectedOnce;
    // A revision-less server may have lost what it was sent: give it all again.
    if (reconnection && j.queue.knownRevision === null && !room.readOnly) {
      j.queue.enqueue(Y.encodeStateAsUpdate(j.doc));
    }
    if (!reconnection) {
      j.connectedOnce = true;
      j.settled = true;
      j.resolveInit();
    } else {
      sendSealed(j, 'awareness', awarenessProtocol.encodeAwarenessUpdate(j.awareness, [j.doc.clientID]));
    }
    flush(j);
  }

  async function onSync(j, ws, msg) {
    if (typeof msg.payload !== 'string') return;
    let bytes;
    try {
      bytes = await open(crypto, j.key, msg.payload);
    } catch (_) {
      reportSkipped(j);
      return;
    }
    if (j.active !== ws || room.ydoc !== j.doc) return;
    try {
      Y.applyUpdate(j.doc, bytes, 'remote');
    } catch (_) {
      reportSkipped(j);
      return;
    }
    j.queue.takeRemoteRevision(msg.revision);
  }

  async function onAwareness(j, msg) {
    if (typeof msg.payload !== 'string') return;
    try {
      const bytes = await open(crypto, j.key, msg.payload);
      if (room.ydoc !== j.doc) return;
      awarenessProtocol.applyAwarenessUpdate(j.awareness, bytes, 'remote');
    } catch (_) { /* a presence update that does not open is dropped */ }
  }

  async function handleMessage(j, ws, data) {
    if (room.ws !== ws || join !== j || room.ydoc !== j.doc) return;
    if (typeof data !== 'string') return;
    let msg;
    try {
      msg = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    try {
      switch (msg.type) {
        case 'error': {
          const text = String(msg.error || msg.code || 'Error');
          if (!j.connectedOnce) {
            room.manuallyClosed = true;
            failJoin(j, new Error(text));
          } else {
            status(text, 5000);
          }
          break;
        }
        case 'init':
          await onInit(j, ws, msg);
          break;
        case 'sync':
          await onSync(j, ws, msg);
          break;
        case 'sync_ack':
          if (j.queue.acknowledge(msg.id, msg.revision)) flush(j);
          break;
        case 'awareness':
          await onAwareness(j, msg);
          break;
        default:
          break;
      }
    } catch (_) {
      if (room.ws !== ws || join !== j) return;
      status(ROOM_TEXT.applyFailed, 4000);
      closeSocket(ws);
    }
  }

  function onSocketClosed(j, ws) {
    if (room.ws !== ws || join !== j) return;
    j.active = null;
    j.queue.connectionLost();
    if (room.manuallyClosed || !j.connectedOnce) return;
    status(ROOM_TEXT.lost, 2500);
    deps.clearTimeout(room.reconnectTimer);
    room.reconnectTimer = deps.setTimeout(() => {
      room.reconnectTimer = null;
      if (join === j && !room.manuallyClosed) openSocket(j);
    }, ROOM_TIMING.reconnectAfter);
  }

  function openSocket(j) {
    let ws;
    try {
      ws = new deps.WebSocket(j.url);
    } catch (_) {
      if (!j.connectedOnce) failJoin(j, new Error(ROOM_TEXT.noConnect));
      else {
        room.ws = null;
        onSocketClosed(j, null);
      }
      return;
    }
    room.ws = ws;
    // One chain per socket: decryption never reorders its messages.
    let chain = Promise.resolve();
    ws.addEventListener('message', (ev) => {
      chain = chain.then(() => handleMessage(j, ws, ev.data)).catch(() => {});
    });
    ws.addEventListener('error', () => {
      if (!j.connectedOnce && room.ws === ws) failJoin(j, new Error(ROOM_TEXT.noConnect));
    });
    ws.addEventListener('close', () => onSocketClosed(j, ws));
  }

  function startListening(j) {
    j.onDocUpdate = (update, origin) => {
      if (origin === 'remote' || join !== j) return;
      j.queue.enqueue(update);
      flush(j);
    };
    j.doc.on('update', j.onDocUpdate);
    j.onAwarenessUpdate = ({ added, updated, removed }, origin) => {
      if (origin === 'remote' || join !== j) return;
      sendSealed(j, 'awareness', awarenessProtocol.encodeAwarenessUpdate(j.awareness, added.concat(updated, removed)));
    };
    // Registered before any editor binding listens, so that the binding
    // only ever sees peers' names and colours in their checked form.
    j.onAwarenessChange = () => {
      sanitizePeerStates(j.awareness.getStates(), j.doc.clientID);
      call('onPresenceChange', room);
    };
    j.awareness.on('update', j.onAwarenessUpdate);
    j.awareness.on('change', j.onAwarenessChange);
    sendSealed(j, 'awareness', awarenessProtocol.encodeAwarenessUpdate(j.awareness, [j.doc.clientID]));
    call('attachRoomObservers', room);
    room.snapshotTimer = deps.setInterval(() => {
      if (join === j && room.connected) flush(j).then(sendSnapshot);
    }, ROOM_TIMING.snapshotEvery);
    room.pingTimer = deps.setInterval(() => {
      if (join === j && isOpen(j.active)) {
        try {
          j.active.send(JSON.stringify({ type: 'ping' }));
        } catch (_) { /* the close event follows */ }
      }
    }, ROOM_TIMING.pingEvery);
    call('onPresenceChange', room);
  }

  /**
   * @param {{roomId: string, keyB64: string, serverBase: string, inviteUrl?: string,
   *   seedFromLocal?: boolean, cloneTargetFolder?: string}} opts
   * @returns {Promise<void>} once connected and the workbench's upload or clone is done
   */
  async function joinCollabRoom(opts) {
    if (!Y || !awarenessProtocol) throw new Error(ROOM_TEXT.noYjs);
    if (hasPendingWrites()) throw new Error(ROOM_TEXT.pending);
    leaveCollabRoom();
    const roomId = String(opts.roomId || '');
    if (!isValidRoomId(roomId)) throw new Error(ROOM_TEXT.badRoomId);
    const key = await importRoomKey(crypto, opts.keyB64);
    const doc = new Y.Doc();
    const awareness = new awarenessProtocol.Awareness(doc);
    awareness.setLocalStateField('user', ownUser());
    const serverBase = String(opts.serverBase || '').trim().replace(/\/+$/, '');
    Object.assign(room, {
      roomId, keyB64: opts.keyB64, aesKey: key, serverBase, inviteUrl: opts.inviteUrl || '',
      ydoc: doc, awareness, readOnly: false, manuallyClosed: false,
      ymeta: doc.getMap('meta'), yfiles: doc.getMap('files'), yassets: doc.getMap('assets'),
      yanns: doc.getMap('annotations'),
    });
    const j = {
      doc, awareness, key, url: roomSocketUrl(serverBase, roomId), queue: new SyncQueue(),
      active: null, flushing: false, flushAgain: false, connectedOnce: false, settled: false,
      skipReported: false, uploads: new Map(), connectTimer: null,
    };
    join = j;
    room.hasPendingWrites = () => j.queue.hasPending();
    const connected = new Promise((resolve, reject) => {
      j.resolveInit = resolve;
      j.rejectInit = reject;
    });
    j.connectTimer = deps.setTimeout(() => {
      if (j.settled) return;
      closeSocket(room.ws);
      failJoin(j, new Error(ROOM_TEXT.timedOut));
    }, ROOM_TIMING.connectTimeout);
    openSocket(j);
    try {
      await connected;
    } catch (err) {
      if (join === j) leaveCollabRoom();
      throw err;
    }
    startListening(j);
    if (typeof hooks.afterConnect === 'function') {
      await hooks.afterConnect(room, {
        seedFromLocal: !!opts.seedFromLocal, cloneTargetFolder: opts.cloneTargetFolder || null,
      });
    }
  }

  /** Leaves the current room; queued updates that were not sent are dropped. */
  function leaveCollabRoom() {
    const j = join;
    if (!j && !room.ydoc) return;
    room.manuallyClosed = true;
    deps.clearInterval(room.snapshotTimer);
    deps.clearInterval(room.pingTimer);
    deps.clearTimeout(room.reconnectTimer);
    for (const timer of room.diskWriteTimers.values()) deps.clearTimeout(timer);
    room.diskWriteTimers.clear();
    join = null;
    closeSocket(room.ws);
    if (j) {
      if (j.onDocUpdate) j.doc.off('update', j.onDocUpdate);
      if (j.onAwarenessUpdate) j.awareness.off('update', j.onAwarenessUpdate);
      if (j.onAwarenessChange) j.awareness.off('change', j.onAwarenessChange);
      awarenessProtocol.removeAwarenessStates(j.awareness, [j.doc.clientID], 'disconnect');
      j.doc.destroy();
      failJoin(j, new Error(ROOM_TEXT.left));
    }
    for (const manager of room.undoManagers.values()) {
      if (manager && typeof manager.destroy === 'function') manager.destroy();
    }
    room.undoManagers.clear();
    Object.assign(room, {
      connected: false, roomId: '', keyB64: '', aesKey: null, inviteUrl: '', ydoc: null, awareness: null,
      ws: null, hasPendingWrites: undefined, ymeta: null, yfiles: null, yassets: null, yanns: null,
      snapshotTimer: null, pingTimer: null, reconnectTimer: null, followClientId: null,
    });
    call('onLeft', room);
  }

  /** @returns {boolean} true while local updates wait to be sent or acknowledged */
  function hasPendingWrites() {
    return !!(room.hasPendingWrites && room.hasPendingWrites());
  }

  function requireKey() {
    if (!room.aesKey) throw new Error('No collaboration room is joined.');
    return room.aesKey;
  }

  /**
   * Stores one binary project file on the server, sealed, and lists it in
   * "assets". Nothing happens without a room.
   * @param {string} relPath
   * @param {Uint8Array} bytes
   * @returns {Promise<string|undefined>} the asset hash
   */
  async function uploadRoomAsset(relPath, bytes) {
    const j = join;
    const entry = await storeRoomAsset(j, bytes);
    if (entry && join === j) room.yassets.set(relPath, entry);
    return entry && entry.sha;
  }

  /** @returns {Promise<{sha: string, size: number}|undefined>} the file's "assets" entry */
  async function storeRoomAsset(j, bytes) {
    if (!j || !room.aesKey || !room.serverBase || !room.roomId) return undefined;
    const hash = await assetHash(crypto, bytes);
    room.assetMemoryCache.set(hash, bytes);
    // Files with the same bytes share one stored blob, also while it is sent.
    let stored = j.uploads.get(hash);
    if (!stored) {
      stored = putBlob(j, hash, bytes);
      j.uploads.set(hash, stored);
      stored.catch(() => { if (j.uploads.get(hash) === stored) j.uploads.delete(hash); });
    }
    await stored;
    return { sha: hash, size: bytes.length };
  }

  async function putBlob(j, hash, bytes) {
    const blob = await sealRoomBlob(crypto, j.key, bytes);
    const res = await deps.fetch(roomAssetUrl(room.serverBase, room.roomId, hash), { method: 'PUT', body: blob });
    if (!res.ok) {
      let code = '';
      try {
        const body = await res.json();
        if (body && body.code) code = String(body.code);
      } catch (_) { /* no JSON answer */ }
      throw new Error(code || `Asset upload failed (${res.status})`);
    }
    // Read to the end, so that the connection can carry the next file.
    await res.arrayBuffer().catch(() => {});
  }

  /**
   * Stores several files, a few at a time, so that one is read and sealed
   * while others are sent, and lists them in "assets" in one update: one
   * update each would wait for the acknowledgement of the one before. The
   * first failure rejects at once, with the files stored until then
   * listed; the files under way go on and are listed as they are stored,
   * and none is begun after it.
   * @param {string[]} relPaths
   * @param {(relPath: string) => Promise<Uint8Array|undefined>} read a file's bytes; undefined skips it
   */
  async function uploadRoomAssets(relPaths, read) {
    const j = join;
    const unlisted = [];
    let next = 0;
    let failed = false;
    const list = () => {
      if (join !== j || !unlisted.length) return;
      j.doc.transact(() => {
        for (const [relPath, entry] of unlisted.splice(0)) room.yassets.set(relPath, entry);
      });
    };
    const worker = async () => {
      while (!failed && next < relPaths.length) {
        const relPath = relPaths[next++];
        const bytes = await read(relPath);
        const entry = bytes && !failed ? await storeRoomAsset(j, bytes) : undefined;
        if (entry) unlisted.push([relPath, entry]);
        if (failed) list();
      }
    };
    const workers = [];
    for (let i = 0; i < Math.min(ASSET_UPLOADS_IN_FLIGHT, relPaths.length); i++) {
      workers.push(worker().catch((err) => {
        failed = true;
        throw err;
      }));
    }
    try {
      await Promise.all(workers);
    } finally {
      list();
    }
  }

  /**
   * A stored file by its hash: from memory, else downloaded and opened. Its
   * bytes must hash to the name they were asked by, since the name came
   * from a peer and the blob from the server.
   * @param {string} hash
   * @returns {Promise<Uint8Array|undefined>} undefined when the server refuses
   */
  async function fetchRoomAsset(hash) {
    if (!isValidAssetHash(hash)) throw new Error(ROOM_TEXT.badAssetHash);
    const cached = room.assetMemoryCache.get(hash);
    if (cached) return cached;
    const j = join;
    if (!j || !room.serverBase || !room.roomId) return undefined;
    const res = await deps.fetch(roomAssetUrl(room.serverBase, room.roomId, hash));
    if (!res.ok) return undefined;
    const plain = await openRoomBlob(crypto, j.key, new Uint8Array(await res.arrayBuffer()));
    if ((await assetHash(crypto, plain)) !== hash) throw new Error(ROOM_TEXT.assetMismatch);
    room.assetMemoryCache.set(hash, plain);
    return plain;
  }

  return {
    room,
    joinCollabRoom,
    leaveCollabRoom,
    hasPendingWrites,
    uploadRoomAsset,
    uploadRoomAssets,
    fetchRoomAsset,
    /** Sends a snapshot when nothing waits and the server counts revisions. */
    sendSnapshot,
    /** @param {Uint8Array} bytes @returns {Promise<string>} */
    sealRoomPayload: (bytes) => seal(crypto, requireKey(), bytes),
    /** @param {string} text @returns {Promise<Uint8Array>} */
    openRoomPayload: (text) => open(crypto, requireKey(), text),
    /** The own presence "user", after the settings changed. */
    setOwnUser: () => {
      if (room.awareness) room.awareness.setLocalStateField('user', ownUser());
    },
  };
}
