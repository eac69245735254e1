// Clients of the room client for the node tests, on real sockets to the
// loopback room server, with the protocol's periods shortened.
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import WebSocket from 'ws';
import { createCollabRoomClient } from '../collab/room_client.js';
import { newRoomId, newRoomKeyText } from '../collab/room_crypto.js';
import { buildInviteUrl, parseCollabInvite } from '../collab/invite.js';

export { Y, awarenessProtocol, WebSocket };

// Connect time-out, reconnect pause, snapshot and ping periods, in order.
const SHORT = new Map([[15000, 5000], [2500, 30], [45000, 150], [25000, 100]]);
const short = (ms) => (SHORT.has(ms) ? SHORT.get(ms) : ms);

/**
 * @param {string} name display name
 * @param {object} [over] replaces members of the client's deps
 */
export function makeClient(name, over = {}) {
  const statuses = [];
  const client = createCollabRoomClient({
    Y, awarenessProtocol, WebSocket,
    fetch: globalThis.fetch,
    crypto: globalThis.crypto,
    setTimeout: (fn, ms) => setTimeout(fn, short(ms)),
    clearTimeout: (t) => clearTimeout(t),
    setInterval: (fn, ms) => setInterval(fn, short(ms)),
    clearInterval: (t) => clearInterval(t),
    showStatus: (text) => statuses.push(text),
    settings: () => ({ displayName: name, userColor: '#1e7e46' }),
    ...over,
  });
  return { ...client, statuses };
}

/** A new room's invite on the server, as the host builds it. */
export function newInvite(serverUrl) {
  const roomId = newRoomId(globalThis.crypto);
  const keyB64 = newRoomKeyText(globalThis.crypto);
  return parseCollabInvite(buildInviteUrl(serverUrl, roomId, keyB64));
}

/** Waits until `check` holds, polling; fails after `ms` with `what`. */
export async function until(check, what, ms = 8000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

/** The text of one shared file, or undefined. */
export const fileText = (client, relPath) => {
  const t = client.room.yfiles && client.room.yfiles.get(relPath);
  return t ? t.toString() : undefined;
};

/** Puts a file into the room as the host's first upload does. */
export function seedFile(client, relPath, content) {
  const { ydoc, yfiles, ymeta } = client.room;
  ydoc.transact(() => {
    ymeta.set('mainTex', relPath);
    const text = new Y.Text();
    text.insert(0, content);
    yfiles.set(relPath, text);
  }, 'seed');
}
