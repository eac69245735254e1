import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isValidRoomId, isValidAssetHash, peerColor, peerName, checkPeerRelPath, sanitizePeerStates, PEER_NAME_MAX,
} from './peer_input.js';

test('room ids and stored-file hashes must have their exact form', () => {
  const ids = [['vlx_Ab3-_dE9xYz0', true], ['vlx_Ab3-_dE9xYz', false], ['vlx_Ab3-_dE9xYz0a', false],
    ['abc_Ab3-_dE9xYz0', false], ['vlx_Ab3/_dE9xYz0', false], ['vlx_../../etc/pa', false], [null, false]];
  for (const [id, ok] of ids) assert.equal(isValidRoomId(id), ok, String(id));
  const hashes = [['0123456789abcdef0123456789abcdef', true], ['0123456789ABCDEF0123456789abcdef', false],
    ['0123456789abcdef', false], ['../0123456789abcdef0123456789abc', false], [undefined, false]];
  for (const [hash, ok] of hashes) assert.equal(isValidAssetHash(hash), ok, String(hash));
});

test('peer colours are "#" and six hex digits, else the fallback', () => {
  const cases = [['#1e7e46', '#1e7e46'], ['#ABCDEF', '#ABCDEF'], ['#abc', 'F'], ['red', 'F'],
    ['#1e7e46;background:url(x)', 'F'], [' #1e7e46', 'F'], [12, 'F'], [undefined, 'F']];
  for (const [value, want] of cases) assert.equal(peerColor(value, 'F'), want, String(value));
});

test('peer names are trimmed text cut to their limit, else the fallback', () => {
  const long = 'é'.repeat(PEER_NAME_MAX + 5);
  const cases = [[' Ada ', 'Ada'], ['', 'Peer'], ['   ', 'Peer'], [null, 'Peer'], [{ toString: () => 'x' }, 'Peer'],
    [long, 'é'.repeat(PEER_NAME_MAX)], ['😀'.repeat(61), '😀'.repeat(60)], ['<b>Bob</b>', '<b>Bob</b>']];
  for (const [value, want] of cases) assert.equal(peerName(value, 'Peer'), want, String(value));
});

test('paths from peers are project-relative or refused', () => {
  const good = ['main.tex', 'chapters/intro.tex', 'fig/a b.png', '.hidden/x.tex', 'a..b.tex'];
  for (const p of good) assert.deepEqual(checkPeerRelPath(p), { ok: true, relPath: p }, p);
  const bad = ['', '/etc/passwd', '../outside.tex', 'a/../../b.tex', 'a/..', './main.tex', 'a//b.tex', 'a/',
    'a\\..\\b.tex', 'C\\x.tex', 'x\0.tex', null, 7];
  for (const p of bad) assert.equal(checkPeerRelPath(p).ok, false, JSON.stringify(p));
});

test("peers' presence users keep only a checked name and colour; the own state is left alone", () => {
  const own = { user: { name: 'Me', color: 'anything' } };
  const states = new Map([
    [1, own],
    [2, { user: { name: 'x'.repeat(80), color: 'red; background-image: url(http://evil/)', colorLight: 'url(x)' }, pdfView: { page: 2 } }],
    [3, { user: 'text' }],
    [4, { pdfView: { page: 1 } }],
    [5, { user: { name: ' Ana ', color: '#1e7e46' } }],
  ]);
  sanitizePeerStates(states, 1);
  assert.equal(states.get(1), own);
  assert.deepEqual(states.get(1).user, { name: 'Me', color: 'anything' });
  assert.deepEqual(states.get(2), { user: { name: 'x'.repeat(PEER_NAME_MAX), color: '#4b86ff' }, pdfView: { page: 2 } });
  assert.deepEqual(states.get(3).user, { name: 'Peer', color: '#4b86ff' });
  assert.ok(!('user' in states.get(4)));
  assert.deepEqual(states.get(5).user, { name: 'Ana', color: '#1e7e46' });
});
