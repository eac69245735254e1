// The loopback room server against clients that send what they like: what
// it keeps is bounded, a room id that stores nothing is not kept, and a
// stored file is never replaced.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startRoomServer } from './server.mjs';

const LIMITS = { message: 1024, asset: 2048, room: 4096 };
let nextRoom = 0;
const roomId = () => `vlx_${String(nextRoom++).padStart(12, 'r')}`;

async function withServer(t, options = {}) {
  const server = await startRoomServer({ limits: LIMITS, ...options });
  t.after(() => server.close());
  return server;
}

// A socket of a room with every message it got, open once "init" came.
async function join(t, server, id) {
  const ws = new WebSocket(`${server.url.replace('http', 'ws')}/ws/${id}`);
  const got = [];
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  ws.on('message', (data) => got.push(JSON.parse(String(data))));
  t.after(() => ws.terminate());
  await until(() => got.some((m) => m.type === 'init'), 'init');
  const send = (msg) => ws.send(JSON.stringify(msg));
  return { ws, got, closed, send };
}

async function until(cond, what) {
  for (let i = 0; i < 500; i++) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const assetUrl = (server, id, hash) => `${server.url}/api/room/${id}/asset/${hash}`;
const put = (server, id, hash, bytes) => fetch(assetUrl(server, id, hash), { method: 'PUT', body: bytes });
const hashOf = (n) => String(n).padStart(32, 'a');

test('a room id is kept only once something is stored in it', async (t) => {
  const server = await withServer(t);
  const id = roomId();
  const res = await fetch(assetUrl(server, id, hashOf(1)));
  assert.equal(res.status, 404);
  assert.equal(server.room(id), undefined, 'a download creates no room');

  const idle = await join(t, server, id);
  idle.ws.close();
  await idle.closed;
  await until(() => server.room(id) === undefined, 'the idle room to be forgotten');

  const writer = await join(t, server, id);
  writer.send({ type: 'sync', id: 1, payload: 'AAAA' });
  await until(() => writer.got.some((m) => m.type === 'sync_ack'), 'the ack');
  writer.ws.close();
  await writer.closed;
  const late = await join(t, server, id);
  assert.deepEqual(late.got[0].updates, ['AAAA']);
  assert.equal(server.room(id).revision, 1);
});

test('messages, files and the bytes of a room are bounded', async (t) => {
  const server = await withServer(t);

  // A message above the bound ends its socket and stores nothing.
  const big = roomId();
  const sender = await join(t, server, big);
  sender.send({ type: 'sync', id: 1, payload: 'x'.repeat(LIMITS.message) });
  assert.equal(await sender.closed, 1009);
  await until(() => server.room(big) === undefined, 'the room to hold nothing');

  // Updates until the room is full: the one past the bound is refused,
  // neither stored nor relayed; a snapshot that frees room is taken.
  const id = roomId();
  const a = await join(t, server, id);
  const b = await join(t, server, id);
  const piece = 'p'.repeat(900);
  for (let i = 1; i <= 4; i++) a.send({ type: 'sync', id: i, payload: piece });
  await until(() => a.got.filter((m) => m.type === 'sync_ack').length === 4, 'four acks');
  a.send({ type: 'sync', id: 5, payload: piece });
  await until(() => a.got.some((m) => m.type === 'error'), 'the refusal');
  assert.equal(a.got.find((m) => m.type === 'error').code, 'room_full');
  assert.equal(server.room(id).revision, 4);
  assert.equal(b.got.filter((m) => m.type === 'sync').length, 4, 'the refused update is not relayed');

  a.send({ type: 'snapshot', revision: 4, payload: 's'.repeat(100) });
  await until(() => server.room(id).snapshot, 'the snapshot');
  assert.deepEqual(server.room(id).updates, []);
  a.send({ type: 'sync', id: 6, payload: piece });
  await until(() => server.room(id).revision === 5, 'an update after the snapshot');

  // Files: one above the file bound, then one that would overflow the room.
  assert.equal((await put(server, id, hashOf(1), new Uint8Array(LIMITS.asset + 1))).status, 413);
  assert.equal((await put(server, id, hashOf(2), new Uint8Array(2000))).status, 201);
  const over = await put(server, id, hashOf(3), new Uint8Array(2000));
  assert.equal(over.status, 507);
  assert.equal((await over.json()).code, 'storage_full');
  assert.deepEqual([...server.room(id).assets.keys()], [hashOf(2)]);
  const fresh = roomId();
  assert.equal((await put(server, fresh, hashOf(4), new Uint8Array(LIMITS.asset + 1))).status, 413);
  assert.equal(server.room(fresh), undefined, 'a refused upload creates no room');
});

test('a stored file is never replaced by other bytes under its name', async (t) => {
  const server = await withServer(t);
  const id = roomId();
  const first = new Uint8Array([1, 2, 3]);
  assert.equal((await put(server, id, hashOf(9), first)).status, 201);
  for (const bytes of [new Uint8Array([6, 6, 6, 6]), first]) {
    const res = await put(server, id, hashOf(9), bytes);
    assert.equal(res.ok, true, 'a client uploading the same file sealed afresh is not failed');
    assert.equal((await res.json()).stored, false);
  }
  const res = await fetch(assetUrl(server, id, hashOf(9)));
  assert.deepEqual(new Uint8Array(await res.arrayBuffer()), first);
});
