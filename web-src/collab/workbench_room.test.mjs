// The workbench's side of a room through the real loopback room server,
// with the back end's tools answered by a recording bridge: which remote
// edits reach the disk, when, and with what.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRoomServer } from '../../tests/room_server/server.mjs';
import { Y, awarenessProtocol, WebSocket, makeClient, newInvite, until, seedFile } from '../testing/room_rig.mjs';
import { createFeatures } from '../shell/features.js';
import { createWorkbenchRoom } from './workbench_room.js';

const CLONE = '/home/u/clone';

/** A workbench whose tools are recorded; a clone opens CLONE/main.pdf. */
function workbench() {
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
  };
  const bridge = {
    async callServerTool({ name, arguments: args }) {
      calls.push({ name, args });
      return { structuredContent: answers[name] ? answers[name](args) : {} };
    },
  };
  const g = {
    __CM6__: { Y, awarenessProtocol, yCollab: () => [] },
    WebSocket, fetch: globalThis.fetch, crypto: globalThis.crypto,
    setTimeout, clearTimeout, setInterval, clearInterval,
  };
  const none = () => {};
  const wr = createWorkbenchRoom({ g, doc: null, state, bridge, features }, { onPresenceChange: none, onLeft: none, onJoined: none, showSplit: none });
  return { wr, state, calls, writes: () => calls.filter((c) => c.name === 'write_tex_file') };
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
