import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Y from 'yjs';
import {
  roomDiskFolder, clonedFolder, mayWriteRemoteFile, cloneSelection, remoteChangedFiles, remoteChangedAssets,
} from './room_disk.js';

const SHA = '0123456789abcdef0123456789abcdef';

test('a clone is written to disk under the folder its PDF was opened in, links resolved', () => {
  const cases = [
    [{ path: '/data/u/clone/main.pdf' }, '/home/u/link/clone', '/data/u/clone'],
    [{ path: '/home/u/clone/paper.pdf' }, '/home/u/clone', '/home/u/clone'],
    [{}, '/home/u/clone', '/home/u/clone'],
    [null, '/home/u/clone', '/home/u/clone'],
    [{ path: 'main.pdf' }, '/home/u/clone', '/home/u/clone'],
  ];
  for (const [answer, chosen, folder] of cases) assert.equal(clonedFolder(answer, chosen), folder, JSON.stringify(answer));
});

test('remote files go to disk only into the folder the room was started from or cloned into', () => {
  const started = roomDiskFolder({ seedFromLocal: true, projectRoot: '/home/u/paper/' });
  const cloned = roomDiskFolder({ cloneFolder: '/home/u/clone' });
  const pageOnly = roomDiskFolder({ seedFromLocal: false, projectRoot: '/home/u/paper' });
  assert.deepEqual([started, cloned, pageOnly], ['/home/u/paper', '/home/u/clone', null]);
  const cases = [
    [started, '/home/u/paper', 'main.tex', true],
    [started, '/home/u/paper/', 'sec/a.tex', true],
    [started, '/home/u/other', 'main.tex', false],
    [cloned, '/home/u/clone', 'fig/x.png', true],
    [cloned, null, 'main.tex', false],
    [pageOnly, '/home/u/paper', 'main.tex', false],
    [started, '/home/u/paper', '../escape.tex', false],
    [started, '/home/u/paper', '/etc/passwd', false],
  ];
  for (const [folder, open, relPath, ok] of cases) {
    assert.equal(mayWriteRemoteFile(folder, open, relPath).ok, ok, `${folder} ${open} ${relPath}`);
  }
});

test('a clone takes the files whose paths check and picks its main file', () => {
  const text = (s) => ({ toString: () => s });
  const files = [['main.tex', text('A')], ['../../.bashrc', text('evil')], ['sec/b.tex', text('B')]];
  const assets = [['fig/a.png', { sha: SHA, size: 3 }], ['/abs.png', { sha: SHA }], ['fig/b.png', { sha: '../x' }], ['fig/c.png', {}]];
  assert.deepEqual(cloneSelection(files, assets, 'sec/b.tex'), {
    textFiles: { 'main.tex': 'A', 'sec/b.tex': 'B' },
    assets: [{ relPath: 'fig/a.png', sha: SHA }],
    mainTex: 'sec/b.tex',
    refused: ['../../.bashrc', '/abs.png', 'fig/b.png'],
  });
  assert.equal(cloneSelection(files, [], undefined).mainTex, 'main.tex');
  assert.equal(cloneSelection([['x/y.tex', text('')]], [], '../main.tex').mainTex, 'x/y.tex');
  assert.equal(cloneSelection([], [], undefined).mainTex, 'main.tex');
});

test('remote transactions name the files and stored files they changed; local ones name none', () => {
  const doc = new Y.Doc();
  const files = doc.getMap('files');
  const assets = doc.getMap('assets');
  const seen = [];
  files.observeDeep((events, tr) => seen.push(remoteChangedFiles(events, tr.origin, files)));
  const seenAssets = [];
  assets.observe((event, tr) => seenAssets.push(remoteChangedAssets(event, tr.origin, assets)));

  const peer = new Y.Doc();
  const peerFiles = peer.getMap('files');
  const relay = () => Y.applyUpdate(doc, Y.encodeStateAsUpdate(peer, Y.encodeStateVector(doc)), 'remote');
  peer.transact(() => {
    peerFiles.set('main.tex', new Y.Text('a'));
    peerFiles.set('gone.tex', new Y.Text('b'));
    peerFiles.delete('gone.tex');
  });
  relay();
  peerFiles.get('main.tex').insert(1, 'bc');
  relay();
  doc.transact(() => files.get('main.tex').insert(0, 'local'), 'disk-sync');
  peer.transact(() => {
    peer.getMap('assets').set('fig/a.png', { sha: SHA, size: 1 });
    peer.getMap('assets').set('fig/b.png', { sha: 'nope' });
  });
  relay();
  assert.deepEqual(seen, [['main.tex'], ['main.tex'], []]);
  assert.deepEqual(seenAssets, [[{ relPath: 'fig/a.png', sha: SHA }]]);
});
