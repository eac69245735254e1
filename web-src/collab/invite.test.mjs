import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildInviteUrl, parseCollabInvite, roomSocketUrl, roomAssetUrl } from './invite.js';

const KEY = 'q6Lk0a5Ix2X0o2A1_-7v8pQmD3uT9wYc4sEr5tHbNf0';
const ROOM = 'vlx_Ab3-_dE9xYz0';

test('invite links parse to room, key and server', () => {
  const cases = [
    // [link, serverBase]
    [buildInviteUrl('https://rooms.example.org', ROOM, KEY), 'https://rooms.example.org'],
    [`http://127.0.0.1:8787/collab/?room=${ROOM}#key=${KEY}`, 'http://127.0.0.1:8787'],
    [`https://a.example/collab/?room=${ROOM}&server=${encodeURIComponent('https://b.example/x/ ')}#key=${KEY}`, 'https://b.example/x'],
    [`  https://a.example/collab/?room=${ROOM}&server=#key=${KEY}\n`, 'https://a.example'],
  ];
  for (const [link, serverBase] of cases) {
    assert.deepEqual(parseCollabInvite(link), { roomId: ROOM, keyB64: KEY, serverBase, inviteUrl: link.trim() }, link);
  }
});

test('invite links without room or key, or with the key outside the fragment, are refused', () => {
  const missing = 'Invite URL must contain ?room=... and #key=...';
  const cases = [
    [`https://a.example/collab/?room=${ROOM}&key=${KEY}`, missing],
    [`https://a.example/collab/#key=${KEY}`, missing],
    [`https://a.example/collab/?room=${ROOM}`, missing],
    [`https://a.example/collab/?room=${ROOM}#room=${ROOM}`, missing],
    [`https://a.example/collab/?room=../../admin#key=${KEY}`, 'Invite URL names an invalid room id'],
    [`https://a.example/collab/?room=vlx_short#key=${KEY}`, 'Invite URL names an invalid room id'],
    [`https://a.example/collab/?room=${ROOM}&server=file:///etc#key=${KEY}`, 'Invite URL must name an http:// or https:// room server'],
  ];
  for (const [link, message] of cases) assert.throws(() => parseCollabInvite(link), { message }, link);
  assert.throws(() => parseCollabInvite('not a link'), TypeError);
});

test('the socket and file addresses follow the server address', () => {
  assert.equal(roomSocketUrl('https://r.example', ROOM), `wss://r.example/ws/${ROOM}`);
  assert.equal(roomSocketUrl('http://127.0.0.1:9', ROOM), `ws://127.0.0.1:9/ws/${ROOM}`);
  assert.equal(roomAssetUrl('http://127.0.0.1:9', ROOM, 'ab'.repeat(16)), `http://127.0.0.1:9/api/room/${ROOM}/asset/${'ab'.repeat(16)}`);
});
