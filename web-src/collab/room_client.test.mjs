// Two and three room clients through the real loopback room server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { startRoomServer } from '../../tests/room_server/server.mjs';
import { makeClient, newInvite, until, fileText, seedFile, WebSocket } from '../testing/room_rig.mjs';
import { sealRoomBlob, importRoomKey, newRoomKeyText } from './room_crypto.js';
import { ROOM_TEXT } from './room_client.js';

const PROJECT_TEXT = '\\documentclass{article}\\begin{document}Kestrova lemma of the seven bridges\\end{document}';
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new TextEncoder().encode('PLAIN-FIGURE-BYTES')]);

async function withServer(t, options) {
  const server = await startRoomServer(options);
  t.after(() => server.close());
  return server;
}

function clientIn(t, name, over) {
  const c = makeClient(name, over);
  t.after(() => c.leaveCollabRoom());
  return c;
}

async function filesUnder(dir) {
  const out = [];
  for (const entry of await fs.readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(await fs.readFile(path.join(entry.parentPath || entry.path, entry.name)));
  }
  return out;
}

test('host and guest edit one file both ways; the server stores nothing in the clear', async (t) => {
  const dataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'vlx_room_'));
  const server = await withServer(t, { dataDir });
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host Ada');
  const guest = clientIn(t, 'Guest Grace');
  // After hooks run in the order they were added, and a failing one skips
  // the rest: the folder goes last, once the server no longer writes to it,
  // else the clients and the server are left running and the file never ends.
  t.after(() => fs.rm(dataDir, { recursive: true, force: true }));

  await host.joinCollabRoom({ ...invite, seedFromLocal: true });
  seedFile(host, 'main.tex', PROJECT_TEXT);
  assert.equal(await host.uploadRoomAsset('fig/plot.png', PNG), await host.uploadRoomAsset('fig/copy.png', PNG));
  await until(() => !host.hasPendingWrites(), 'the seed to be acknowledged');

  await guest.joinCollabRoom(invite);
  assert.equal(guest.room.connected, true);
  assert.equal(fileText(guest, 'main.tex'), PROJECT_TEXT);
  assert.deepEqual(guest.room.yassets.get('fig/plot.png'), guest.room.yassets.get('fig/copy.png'));
  guest.room.assetMemoryCache.clear();
  assert.deepEqual(await guest.fetchRoomAsset(guest.room.yassets.get('fig/plot.png').sha), PNG);

  guest.room.yfiles.get('main.tex').insert(0, '% guest was here\n');
  await until(() => fileText(host, 'main.tex').startsWith('% guest was here\n'), 'the guest edit at the host');
  host.room.yfiles.get('main.tex').insert(fileText(host, 'main.tex').length, '\n% host reply');
  await until(() => fileText(guest, 'main.tex').endsWith('% host reply'), 'the host edit at the guest');
  await until(() => [...host.room.awareness.getStates().values()].some((s) => s.user && s.user.name === 'Guest Grace'),
    'the guest presence at the host');

  await until(() => !host.hasPendingWrites() && !guest.hasPendingWrites(), 'both queues to drain');
  await until(() => server.room(invite.roomId).snapshot, 'a snapshot');
  // The clients go on sending snapshots; a closed server writes no more files.
  await server.close();
  const stored = [...server.storedData(), ...(await filesUnder(dataDir))];
  assert.equal(server.room(invite.roomId).assets.size, 1, 'one blob for two files with the same bytes');
  for (const needle of ['Kestrova lemma', 'documentclass', 'main.tex', 'fig/plot.png', 'guest was here', 'Guest Grace', 'PLAIN-FIGURE-BYTES']) {
    for (const bytes of stored) assert.equal(bytes.includes(needle), false, `server data holds "${needle}"`);
  }
  assert.ok(stored.some((b) => b.length > 0));
});

test('a later joiner gets the snapshot and the updates after it', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host');
  await host.joinCollabRoom(invite);
  seedFile(host, 'main.tex', 'one');
  await until(() => server.room(invite.roomId).snapshot, 'a snapshot');
  const covered = server.room(invite.roomId).snapshot.revision;
  host.room.yfiles.get('main.tex').insert(3, ' two');
  await until(() => server.room(invite.roomId).revision > covered && !host.hasPendingWrites(), 'the second edit');
  await until(() => server.room(invite.roomId).snapshot.revision > covered, 'a newer snapshot');
  assert.deepEqual(server.room(invite.roomId).updates.filter((u) => u.revision <= covered), []);
  const late = clientIn(t, 'Late');
  await late.joinCollabRoom(invite);
  assert.equal(fileText(late, 'main.tex'), 'one two');
  assert.equal(late.room.ymeta.get('mainTex'), 'main.tex');
});

test('an altered update is skipped and reported once; the room goes on, for later joiners too', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  // No snapshots: one would cover the altered updates, and the late joiner
  // would never see them.
  const noSnapshots = { setInterval: (fn, ms) => setInterval(fn, ms === 45000 ? 3600000 : 100) };
  const host = clientIn(t, 'Host', noSnapshots);
  const guest = clientIn(t, 'Guest', noSnapshots);
  await host.joinCollabRoom(invite);
  await guest.joinCollabRoom(invite);

  // Someone on the path flips a character of a real sealed update, twice.
  const spy = new WebSocket(server.url.replace('http', 'ws') + '/ws/' + invite.roomId);
  t.after(() => spy.terminate());
  const seen = [];
  spy.on('message', (data) => {
    const msg = JSON.parse(String(data));
    if (msg.type === 'sync') seen.push(msg.payload);
  });
  await new Promise((r) => spy.once('open', r));
  seedFile(host, 'main.tex', 'base');
  await until(() => seen.length === 1, 'the spy to see the seed');
  const flip = (p) => p.slice(0, -3) + (p.at(-3) === 'A' ? 'B' : 'A') + p.slice(-2);
  spy.send(JSON.stringify({ type: 'sync', payload: flip(seen[0]), id: 1 }));
  spy.send(JSON.stringify({ type: 'sync', payload: 'garbage-without-dot', id: 2 }));
  host.room.yfiles.get('main.tex').insert(4, ' still going');
  await until(() => fileText(guest, 'main.tex') === 'base still going', 'the next good edit at the guest');
  await until(() => guest.statuses.includes(ROOM_TEXT.skipped), 'the report');
  assert.equal(guest.statuses.filter((s) => s === ROOM_TEXT.skipped).length, 1);
  assert.equal(guest.statuses.includes(ROOM_TEXT.applyFailed), false);
  assert.equal(guest.room.connected, true);

  const late = clientIn(t, 'Late');
  await late.joinCollabRoom(invite);
  assert.equal(fileText(late, 'main.tex'), 'base still going');
  assert.deepEqual(late.statuses, [ROOM_TEXT.skipped]);
});

test('a wrong key fails the join and leaves no room behind', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host');
  await host.joinCollabRoom(invite);
  seedFile(host, 'main.tex', PROJECT_TEXT);
  await until(() => !host.hasPendingWrites(), 'the seed');
  const intruder = clientIn(t, 'Intruder');
  await assert.rejects(intruder.joinCollabRoom({ ...invite, keyB64: newRoomKeyText(globalThis.crypto) }),
    (err) => err.message.startsWith('Wrong E2EE key or corrupted room data: '));
  assert.equal(intruder.room.connected, false);
  assert.equal(intruder.room.ydoc, null);
  assert.equal(intruder.room.roomId, '');
  await assert.rejects(intruder.joinCollabRoom({ ...invite, keyB64: 'c2hvcnQ' }), { message: 'Invalid E2EE room key length' });
  await assert.rejects(intruder.joinCollabRoom({ ...invite, roomId: 'vlx_../../x/yz' }), { message: ROOM_TEXT.badRoomId });
});

test('after the connection drops both clients reconnect, and edits made meanwhile arrive', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host');
  // The guest's next attempt waits until the test lets it go.
  const held = [];
  const guest = clientIn(t, 'Guest', {
    setTimeout: (fn, ms) => (ms === 2500 ? held.push(fn) : setTimeout(fn, ms === 15000 ? 5000 : ms)),
  });
  await host.joinCollabRoom(invite);
  seedFile(host, 'main.tex', 'abc');
  await guest.joinCollabRoom(invite);
  await until(() => fileText(guest, 'main.tex') === 'abc', 'the seed at the guest');

  const before = server.room(invite.roomId).connections;
  server.dropConnections(invite.roomId);
  await until(() => held.length === 1, 'the guest to plan a new attempt');
  assert.ok(guest.statuses.includes(ROOM_TEXT.lost));
  guest.room.yfiles.get('main.tex').insert(3, 'def');
  assert.equal(guest.room.connected, true, 'still connected while reconnecting');
  assert.equal(guest.hasPendingWrites(), true);
  await until(() => server.room(invite.roomId).sockets.size === 1, 'the host to reconnect');
  held.shift()();
  await until(() => fileText(host, 'main.tex') === 'abcdef', 'the offline edit at the host');
  await until(() => !guest.hasPendingWrites(), 'the guest queue');
  assert.ok(server.room(invite.roomId).connections >= before + 2);
  assert.ok(host.statuses.includes(ROOM_TEXT.lost));
});

test('a revision-less server gets each update at once, no snapshot, and everything again after a reconnection', async (t) => {
  const server = await withServer(t, { revisions: false });
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host');
  await host.joinCollabRoom(invite);
  seedFile(host, 'main.tex', 'x');
  host.room.yfiles.get('main.tex').insert(1, 'y');
  await until(() => server.room(invite.roomId).updates.length === 2, 'both updates stored');
  assert.equal(host.hasPendingWrites(), false);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(server.room(invite.roomId).snapshot, null);

  server.forgetRoom(invite.roomId);
  server.dropConnections(invite.roomId);
  await until(() => server.room(invite.roomId).updates.length === 1, 'the whole document sent again');
  const late = clientIn(t, 'Late');
  await late.joinCollabRoom(invite);
  assert.equal(fileText(late, 'main.tex'), 'xy');
});

test('a read-only room keeps local edits queued and refuses a new join until they are sent', async (t) => {
  const server = await withServer(t, { readOnly: true });
  const invite = newInvite(server.url);
  const c = clientIn(t, 'Reader');
  await c.joinCollabRoom(invite);
  assert.equal(c.room.readOnly, true);
  seedFile(c, 'main.tex', 'local');
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(c.hasPendingWrites(), true);
  assert.equal(server.room(invite.roomId).updates.length, 0);
  await assert.rejects(c.joinCollabRoom(newInvite(server.url)), { message: ROOM_TEXT.pending });
  c.leaveCollabRoom();
  assert.equal(c.hasPendingWrites(), false, 'leaving drops what was queued');
  assert.equal(c.room.manuallyClosed, true);
});

test('stored files: a download that does not hash to its name is an error; refusals give nothing', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  const host = clientIn(t, 'Host');
  const guest = clientIn(t, 'Guest');
  await host.joinCollabRoom(invite);
  const hash = await host.uploadRoomAsset('fig/a.png', PNG);
  await guest.joinCollabRoom(invite);
  // A peer with the key stores other bytes under this name.
  const key = await importRoomKey(globalThis.crypto, invite.keyB64);
  server.room(invite.roomId).assets.set(hash, Buffer.from(await sealRoomBlob(globalThis.crypto, key, new Uint8Array([1, 2, 3]))));
  await assert.rejects(guest.fetchRoomAsset(hash), { message: ROOM_TEXT.assetMismatch });
  assert.equal(guest.room.assetMemoryCache.has(hash), false);
  assert.equal(await guest.fetchRoomAsset('0'.repeat(32)), undefined);
  await assert.rejects(guest.fetchRoomAsset('../../../etc/passwd'), { message: ROOM_TEXT.badAssetHash });
  server.room(invite.roomId).assets.set(hash, Buffer.alloc(12));
  await assert.rejects(guest.fetchRoomAsset(hash), { message: 'Truncated encrypted blob' });
});

test('several stored files: files of the same bytes are sent once, and all are listed in one update', async (t) => {
  const server = await withServer(t);
  const invite = newInvite(server.url);
  let puts = 0;
  const host = clientIn(t, 'Host', {
    fetch: async (url, init) => {
      if (init && init.method === 'PUT') puts += 1;
      return fetch(url, init);
    },
  });
  await host.joinCollabRoom(invite);
  const figures = { 'fig/a.png': PNG, 'fig/same-as-a.png': PNG, 'fig/b.png': PNG.slice(1), 'fig/c.png': PNG.slice(2), 'fig/d.png': PNG.slice(3) };
  let updates = 0;
  host.room.ydoc.on('update', () => { updates += 1; });
  await host.uploadRoomAssets(Object.keys(figures), async (relPath) => figures[relPath]);
  assert.equal(puts, 4);
  assert.equal(updates, 1);
  assert.deepEqual(Object.keys(host.room.yassets.toJSON()).sort(), Object.keys(figures).sort());
  assert.equal(host.room.yassets.get('fig/a.png').sha, host.room.yassets.get('fig/same-as-a.png').sha);
  await until(() => !host.hasPendingWrites(), 'the listing to be acknowledged');
  assert.equal(server.room(invite.roomId).assets.size, 4);
});

test('an upload the server refuses fails with its code, else with the status', async (t) => {
  const cases = [
    [{ status: 413, body: '{"code":"too_large"}' }, 'too_large'],
    [{ status: 500, body: 'oops' }, 'Asset upload failed (500)'],
  ];
  const server = await withServer(t);
  for (const [reply, message] of cases) {
    const invite = newInvite(server.url);
    const c = clientIn(t, 'Host', {
      fetch: async (url, init) => (init && init.method === 'PUT' ? new Response(reply.body, { status: reply.status }) : fetch(url, init)),
    });
    await c.joinCollabRoom(invite);
    await assert.rejects(c.uploadRoomAsset('a.png', PNG), { message });
    assert.equal(c.room.yassets.has('a.png'), false);
    c.leaveCollabRoom();
  }
});

// Servers that misbehave before "init".
async function rawServer(t, onConnection) {
  const httpServer = http.createServer();
  const wss = new WebSocketServer({ server: httpServer });
  wss.on('connection', onConnection);
  await new Promise((r) => httpServer.listen(0, '127.0.0.1', r));
  t.after(() => {
    for (const ws of wss.clients) ws.terminate();
    wss.close();
    const closed = new Promise((r) => httpServer.close(r));
    httpServer.closeAllConnections();
    return closed;
  });
  return `http://127.0.0.1:${httpServer.address().port}`;
}

test('joins that fail before "init"', async (t) => {
  const closing = await rawServer(t, (ws) => ws.close());
  const refusing = await rawServer(t, (ws) => ws.send(JSON.stringify({ type: 'error', code: 'room_full' })));
  // A port that drops every connection at once. A closed port would not
  // do: under load another test's server may take it meanwhile.
  const dropping = http.createServer();
  dropping.on('connection', (socket) => socket.destroy());
  await new Promise((r) => dropping.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => dropping.close(r)));
  const closedUrl = `http://127.0.0.1:${dropping.address().port}`;
  // [server, connect time-out in this test, the join's failure]
  const cases = [
    [closing, 300, ROOM_TEXT.timedOut],
    [refusing, 10000, 'room_full'],
    [closedUrl, 10000, ROOM_TEXT.noConnect],
  ];
  for (const [url, timeout, message] of cases) {
    let sockets = 0;
    const c = clientIn(t, 'Guest', {
      WebSocket: class extends WebSocket { constructor(...a) { super(...a); sockets += 1; } },
      setTimeout: (fn, ms) => setTimeout(fn, ms === 15000 ? timeout : 30),
    });
    await assert.rejects(c.joinCollabRoom(newInvite(url)), { message }, url);
    assert.equal(c.room.manuallyClosed, true);
    await new Promise((r) => setTimeout(r, 120));
    assert.equal(sockets, 1, `no reconnection after: ${message}`);
  }
});
