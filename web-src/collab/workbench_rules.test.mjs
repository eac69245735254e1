import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  settingsFromFields, mergeCollabConfig, collabButtonLabel, collabRoomHint, hostUploadPlan, cloneConflictMessage,
  cloneBackupMessage, roomFileList, textChange,
} from './workbench_rules.js';

test('a settings save trims the addresses and keeps a usable colour', () => {
  const before = { serverUrl: 'x', recentRooms: [{ id: 1 }] };
  const saved = settingsFromFields(before, {
    serverUrl: ' https://rooms.example.org/ ', displayName: '  Ada ', userColor: 'red', wasmAssetBaseUrl: 'https://tex.example.org//',
  });
  assert.deepEqual(saved, {
    serverUrl: 'https://rooms.example.org', displayName: 'Ada', userColor: '#24588a',
    wasmAssetBaseUrl: 'https://tex.example.org', recentRooms: [{ id: 1 }],
  });
  assert.equal(settingsFromFields({}, { userColor: '#1e7e46' }).userColor, '#1e7e46');
});

test('the data folder settings override the page ones key by key', () => {
  const page = { serverUrl: 'a', displayName: 'me', userColor: '#24588a', wasmAssetBaseUrl: '', recentRooms: [] };
  assert.deepEqual(mergeCollabConfig(page, { serverUrl: 'b', other: 1 }), { ...page, serverUrl: 'b' });
  for (const junk of [null, 'text', [1], undefined]) assert.deepEqual(mergeCollabConfig(page, junk), page);
});

test('the menu entry counts at least one peer in a room', () => {
  const cases = [[false, 3, 'Collab room'], [true, 0, 'Collab room (1)'], [true, 2, 'Collab room (2)']];
  for (const [inRoom, n, label] of cases) assert.equal(collabButtonLabel('Collab room', inRoom, n), label);
});

test('the room hint names a configured server only when the room is on it', () => {
  // The hint names the room's own server and never promises a reach it lacks.
  for (const [setting, base, zh, named, local] of [
    ['https://r.example.org/', 'https://r.example.org', false, 'https://r.example.org', false],
    ['https://a.example.org', 'https://b.example.org', false, 'https://b.example.org', false],
    ['', 'http://127.0.0.1:8787', false, 'http://127.0.0.1:8787', true],
    ['http://localhost:8787/', '', false, 'http://localhost:8787', true],
    ['', 'http://[::1]:9000', true, 'http://[::1]:9000', true],
    ['', 'http://127.0.0.1.example.org', false, 'http://127.0.0.1.example.org', false],
  ]) {
    const hint = collabRoomHint(setting, base, zh);
    assert.ok(hint.includes(named), hint);
    assert.doesNotMatch(hint, /Cloudflare|24\/7|relay tunnel/);
    assert.equal(/cannot reach|无法访问/.test(hint), local, hint);
    assert.equal(/[\u4e00-\u9fff]/.test(hint), zh, hint);
  }
});

test('the host uploads texts and binaries of checked paths only', () => {
  const plan = hostUploadPlan({
    projectRoot: '/p', mainTex: 'main.tex', projectRootName: 'paper',
    items: [
      { relPath: 'main.tex', kind: 'text' }, { relPath: 'fig/a.png', kind: 'binary' }, { relPath: 'x.zip', kind: 'other' },
      { relPath: '../out.tex', kind: 'text' }, null,
    ],
  });
  assert.deepEqual(plan, { projectRoot: '/p', mainTex: 'main.tex', projectName: 'paper', texts: ['main.tex'], binaries: ['fig/a.png'] });
  assert.deepEqual(hostUploadPlan(null), { projectRoot: '', mainTex: null, projectName: null, texts: [], binaries: [] });
});

test('a clone into a folder with many differing files lists twelve and counts the rest', () => {
  const paths = Array.from({ length: 15 }, (_, i) => `f${i}.tex`);
  const en = cloneConflictMessage(paths, false).split('\n');
  assert.equal(en[0], "This folder already has 15 file(s) that differ from the room's version:");
  assert.equal(en.filter((l) => l.startsWith('  • ')).length, 12);
  assert.ok(en.includes('  … (+3)'));
  assert.equal(en.at(-1), 'Continue? (Cancel to choose an empty folder instead.)');
  const zh = cloneConflictMessage(['a.tex'], true).split('\n');
  assert.deepEqual(zh.slice(0, 4), ['这个文件夹里已有 1 个文件和房间里的版本不同：', '', '  • a.tex', '']);
  assert.ok(!zh.some((l) => l.startsWith('  …')));
});

test('the clone reports backed up files only when there are some', () => {
  assert.equal(cloneBackupMessage({ backedUpFiles: 0, backupDir: '/x' }, false), '');
  assert.equal(cloneBackupMessage({ backedUpFiles: 2, backupDir: '/x/.kestrova-backup/1' }, false), 'Backed up 2 replaced file(s) to /x/.kestrova-backup/1');
  assert.equal(cloneBackupMessage({ backedUpFiles: 1, backupDir: '/d' }, true), '已把 1 个被替换的文件备份到 /d');
});

test('a room file list puts the main file first and drops paths that do not check', () => {
  const list = roomFileList([['b.tex', 3], ['a/Z.BIB', 5], ['main.tex', 9], ['../x.tex', 1], ['README', 2]], 'main.tex', 100);
  assert.deepEqual(list.files.map((f) => [f.relPath, f.ext, f.isMain]), [
    ['main.tex', '.tex', true], ['a/Z.BIB', '.bib', false], ['b.tex', '.tex', false], ['README', '.tex', false],
  ]);
  assert.equal(list.mainTex, 'main.tex');
  assert.equal(list.files[1].name, 'Z.BIB');
  assert.deepEqual(roomFileList([['z.tex', 1], ['y.tex', 1]], undefined, 0).mainTex, 'y.tex');
  assert.deepEqual(roomFileList([], null, 0), { files: [], mainTex: null, hasTex: false });
});

test('a disk text merges into a shared one as one local change', () => {
  const cases = [
    ['abc', 'abc', null],
    ['hello world', 'hello big world', { index: 6, remove: 0, insert: 'big ' }],
    ['aaa', 'aa', { index: 2, remove: 1, insert: '' }],
    ['', 'new', { index: 0, remove: 0, insert: 'new' }],
    ['x1y', 'x22y', { index: 1, remove: 1, insert: '22' }],
  ];
  for (const [from, to, change] of cases) {
    assert.deepEqual(textChange(from, to), change, `${from} -> ${to}`);
    if (change) assert.equal(from.slice(0, change.index) + change.insert + from.slice(change.index + change.remove), to);
  }
});
