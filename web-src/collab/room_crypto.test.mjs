import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bytesToBase64Url } from '../common/index.js';
import {
  newRoomKeyText, newRoomId, importRoomKey, sealRoomPayload, openRoomPayload,
  sealRoomBlob, openRoomBlob, assetHash,
} from './room_crypto.js';

const { crypto } = globalThis;
const bytes = (text) => new TextEncoder().encode(text);
const text = (b) => new TextDecoder().decode(b);

test('a room key is 43 characters and a room id "vlx_" and 12 more', async () => {
  const key = newRoomKeyText(crypto);
  assert.match(key, /^[A-Za-z0-9_-]{43}$/);
  await importRoomKey(crypto, key);
  for (let i = 0; i < 20; i++) assert.match(newRoomId(crypto), /^vlx_[A-Za-z0-9_-]{12}$/);
});

test('keys that are not 32 bytes are refused', async () => {
  for (const key of ['', bytesToBase64Url(new Uint8Array(16)), bytesToBase64Url(new Uint8Array(33)), '!!!!']) {
    await assert.rejects(importRoomKey(crypto, key), { message: 'Invalid E2EE room key length' }, key);
  }
});

test('sealed payloads open under the same key only, and every seal uses a fresh iv', async () => {
  const keyText = newRoomKeyText(crypto);
  const key = await importRoomKey(crypto, keyText);
  const other = await importRoomKey(crypto, newRoomKeyText(crypto));
  const sealed = await sealRoomPayload(crypto, key, bytes('\\section{Intro}'));
  assert.match(sealed, /^[A-Za-z0-9_-]{16}\.[A-Za-z0-9_-]+$/);
  assert.equal(text(await openRoomPayload(crypto, key, sealed)), '\\section{Intro}');
  assert.notEqual(await sealRoomPayload(crypto, key, bytes('\\section{Intro}')), sealed);
  await assert.rejects(openRoomPayload(crypto, other, sealed));
  // One flipped character of the ciphertext fails the tag.
  const last = sealed.at(-2) === 'A' ? 'B' : 'A';
  await assert.rejects(openRoomPayload(crypto, key, sealed.slice(0, -2) + last + sealed.at(-1)));
  assert.equal(text(await openRoomPayload(crypto, await importRoomKey(crypto, keyText), sealed)), '\\section{Intro}');
});

test('malformed sealed texts and truncated blobs fail with their own messages', async () => {
  const key = await importRoomKey(crypto, newRoomKeyText(crypto));
  for (const bad of ['', 'nodot', '.abc', undefined, 42]) {
    await assert.rejects(openRoomPayload(crypto, key, bad), { message: 'Malformed encrypted payload' }, String(bad));
  }
  for (const n of [0, 1, 12]) {
    await assert.rejects(openRoomBlob(crypto, key, new Uint8Array(n)), { message: 'Truncated encrypted blob' });
  }
});

test('sealed blobs carry the iv first and open back to the bytes', async () => {
  const key = await importRoomKey(crypto, newRoomKeyText(crypto));
  const plain = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3]);
  const blob = await sealRoomBlob(crypto, key, plain);
  assert.equal(blob.length, 12 + plain.length + 16);
  assert.deepEqual(await openRoomBlob(crypto, key, blob), plain);
  const empty = await sealRoomBlob(crypto, key, new Uint8Array(0));
  assert.deepEqual(await openRoomBlob(crypto, key, empty), new Uint8Array(0));
});

test('the asset hash is the first 32 hex digits of SHA-256 of the plain bytes', async () => {
  assert.equal(await assetHash(crypto, bytes('abc')), 'ba7816bf8f01cfea414140de5dae2223');
  assert.equal(await assetHash(crypto, new Uint8Array(0)), 'e3b0c44298fc1c149afbf4c8996fb924');
});
