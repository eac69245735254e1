// The workbench's side of a room through the real loopback room server,
// with the back end's tools answered by a recording bridge: which remote
// edits reach the disk, when, and with what.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRoomServer } from '../../tests/room_server/server.mjs';
import { Y, awarenessProtocol, WebSocket, makeClient, newInvite, until, seedFile } from '../testing/room_rig.mjs';
import { createFeatures } from '../shell/features.js';
import { createWorkbenchRoom } from './workbench_room.js';
import { ASSET_UPLOADS_IN_FLIGHT as IN_FLIGHT } from './room_client.js';

const CLONE = '/home/u/clone';

/** A workbench whose tools are recorded; a clone opens CLONE/main.pdf. */
function workbench({ answers: more = {}, fetch = globalThis.fetch } = {}) {
  const calls = [];
  const state = { path: '/home/u/other/paper.pdf', viewMode: 'split', editor: { projectRoot: '/home/u/other', relPath: null, files: [] } };
  const features = createFeatures();
  features.provide('openPdfDocument', async (path) => {
    state.path = path;
    state.editor.projectRoot = CLONE;
  });
  const answers = {
    init_collab_project_folder: (args) => (args.dryRun ? { conflicts: [] } : { path: `${CLONE}/main.pdf`, backedUpFiles: 0, compiledNative: true }),
    write_tex_file: () => ({ saved: true, hash: 'h', mtime: 1 }),
    ...more,
  };
  const bridge = {
    async callServerTool({ name, arguments: args }) {
      calls.push({ name, args });
      return { structuredContent: answers[name] ? answers[name](args) : {} };
    },
  };
  const g = {
    __CM6__: { Y, awarenessProtocol, yCollab: () => [] },
    WebSocket, fetch, crypto: globalThis.crypto,
    setTimeout, clearTimeout, setInterval, clearInterval,
  };
  const none = () => {};
  const wr = createWorkbenchRoom({ g, doc: null, state, bridge, features }, { onPresenceChange: none, onLeft: none, onJoined: none, showSplit: none });
  const named = (name) => calls.filter((c) => c.name === name);
  return { wr, state, calls, named, writes: () => named('write_tex_file') };
}

async function hostWithProject(t) {
  const server = await startRoomServer();
  t.after(() => server.close());
  const invite = newInvite(server.url);
  const host = makeClient('Host');
  t.after(() => host.leaveCollabRoom());
  await host.joinCollabRoom({ ...invite, seedFromLocal: true });
  seedFile(host, 'main.tex', 'Hello\n');
  await until(() => !host.hasPendingWrites(), 'the seed');
  return { host, invite };
}

test('remote keystrokes within the pause become one forced write of the final text into the cloned folder', async (t) => {
  const { host, invite } = await hostWithProject(t);
  const w = workbench();
  t.after(() => w.wr.client.leaveCollabRoom());
  await w.wr.join({ ...invite, cloneTargetFolder: CLONE });
  const init = w.calls.filter((c) => c.name === 'init_collab_project_folder');
  assert.deepEqual(init.map((c) => c.args.dryRun), [true, false]);
  assert.deepEqual(init[1].args.textFiles, { 'main.tex': 'Hello\n' });

  const text = host.room.yfiles.get('main.tex');
  for (const word of ['a', 'b', 'c']) {
    text.insert(text.length, word);
    await new Promise((r) => setTimeout(r, 120));
  }
  // A file a peer names outside the project never reaches the tools.
  host.room.ydoc.transact(() => host.room.yfiles.set('../escape.tex', new Y.Text('x')));
  await until(() => w.writes().length > 0, 'the disk write');
  await new Promise((r) => setTimeout(r, 900));
  assert.deepEqual(w.writes().map((c) => c.args), [
    { path: `${CLONE}/main.pdf`, relPath: 'main.tex', content: 'Hello\nabc', force: true, author: 'collab' },
  ]);
});

test('a room joined in the page only writes nothing into the open project', async (t) => {
  const { host, invite } = await hostWithProject(t);
  const w = workbench();
  t.after(() => w.wr.client.leaveCollabRoom());
  await w.wr.join(invite);
  assert.equal(w.wr.sharedText('main.tex').toString(), 'Hello\n');
  host.room.yfiles.get('main.tex').insert(0, 'remote ');
  await until(() => w.wr.sharedText('main.tex').toString() === 'remote Hello\n', 'the remote edit');
  await new Promise((r) => setTimeout(r, 900));
  assert.deepEqual(w.writes(), []);
});

// The host's project: one text and ten figures of distinct bytes.
const FIGURES = Array.from({ length: 10 }, (_, i) => `fig/f${i}.png`);
const PROJECT = {
  list_project_sync_manifest: () => ({
    projectRoot: '/home/u/other', mainTex: 'main.tex',
    items: [{ kind: 'text', relPath: 'main.tex' }, ...FIGURES.map((relPath) => ({ kind: 'binary', relPath }))],
  }),
  read_tex_file: () => ({ content: 'Hello\n' }),
  read_project_asset: ({ relPath }) => ({ dataB64: Buffer.from(`figure ${relPath}`).toString('base64') }),
};

/** A fetch whose PUTs wait, sealed and sent, until the test answers them. */
function heldPuts() {
  const held = [];
  let started = 0;
  let busy = 0;
  let most = 0;
  const fetch = async (url, init) => {
    if (!init || init.method !== 'PUT') return globalThis.fetch(url, init);
    started += 1;
    busy += 1;
    most = Math.max(most, busy);
    try {
      const refusal = await new Promise((resolve) => held.push(resolve));
      return refusal || (await globalThis.fetch(url, init));
    } finally {
      busy -= 1;
    }
  };
  return {
    fetch,
    waiting: () => held.length,
    started: () => started,
    busy: () => busy,
    most: () => most,
    /** Passes the i-th waiting PUT to the server, or answers it with `refusal`. */
    answer: (i = 0, refusal = undefined) => held.splice(i, 1)[0](refusal),
  };
}

test('the host stores its files a few at a time, the next read and sealed while earlier ones are sent', async (t) => {
  const server = await startRoomServer();
  t.after(() => server.close());
  const invite = newInvite(server.url);
  const puts = heldPuts();
  const w = workbench({ answers: PROJECT, fetch: puts.fetch });
  t.after(() => w.wr.client.leaveCollabRoom());
  const joined = w.wr.join({ ...invite, seedFromLocal: true });
  for (let answered = 0; answered < FIGURES.length; answered++) {
    // Every slot fills while the first PUT under way waits for its answer.
    const expect = Math.min(IN_FLIGHT, FIGURES.length - answered);
    await until(() => puts.waiting() === expect, `${expect} PUTs under way after ${answered} answers`);
    puts.answer();
  }
  await joined;
  assert.equal(puts.most(), IN_FLIGHT);
  assert.equal(puts.started(), FIGURES.length);
  const assets = w.wr.client.room.yassets;
  assert.deepEqual([...assets.keys()].sort(), [...FIGURES].sort());
  for (const relPath of FIGURES) assert.ok(server.room(invite.roomId).assets.has(assets.get(relPath).sha), relPath);
});

test('the first refused upload ends the start with its code; no file is read or sent after it, and the room stays joined', async (t) => {
  const server = await startRoomServer();
  t.after(() => server.close());
  const invite = newInvite(server.url);
  const puts = heldPuts();
  const w = workbench({ answers: PROJECT, fetch: puts.fetch });
  t.after(() => w.wr.client.leaveCollabRoom());
  const joined = w.wr.join({ ...invite, seedFromLocal: true });
  await until(() => puts.waiting() === IN_FLIGHT, 'the first PUTs');
  puts.answer(1, new Response('{"code":"storage_full"}', { status: 507 }));
  await assert.rejects(joined, { message: 'storage_full' });
  // The files already under way are stored; none is begun after the refusal.
  while (puts.waiting()) puts.answer();
  await until(() => w.wr.client.room.yassets.size === IN_FLIGHT - 1 && puts.busy() === 0, 'the PUTs under way');
  assert.equal(puts.started(), IN_FLIGHT);
  assert.equal(w.named('read_project_asset').length, IN_FLIGHT);
  assert.equal(w.wr.inRoom(), true);
  assert.equal(w.wr.sharedText('main.tex').toString(), 'Hello\n');
});
