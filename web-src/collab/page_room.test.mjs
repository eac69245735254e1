import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPageRoomClient } from './page_room.js';
import { startRoomServer } from '../../tests/room_server/server.mjs';
import { Y, awarenessProtocol, WebSocket, newInvite } from '../testing/room_rig.mjs';

const pageGlobals = (extra) => ({
  WebSocket, fetch: globalThis.fetch, crypto: globalThis.crypto,
  setTimeout, clearTimeout, setInterval, clearInterval, ...extra,
});

test('the page client refuses to join without the editor library, and joins with it', async (t) => {
  const server = await startRoomServer();
  t.after(() => server.close());
  const bare = createPageRoomClient(pageGlobals({}), { showStatus() {}, settings: () => ({}) });
  await assert.rejects(bare.joinCollabRoom(newInvite(server.url)), { message: 'Yjs collaboration module is not loaded.' });

  const g = pageGlobals({ __CM6__: { Y, awarenessProtocol, yCollab() {} } });
  const client = createPageRoomClient(g, { showStatus() {}, settings: () => ({ displayName: '  ', userColor: 'blue' }) });
  t.after(() => client.leaveCollabRoom());
  await client.joinCollabRoom(newInvite(server.url));
  const own = client.room.awareness.getLocalState().user;
  assert.equal(own.name, 'Author');
  assert.match(own.color, /^#[0-9a-f]{6}$/);
});
