// The page's one base64 decoder reads what both encoders write, and the
// standard text of the back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bytesToBase64, bytesToBase64Url, base64ToBytes } from './base64.js';

test('bytes go to base64 and back across the slices they are converted in', () => {
  for (const n of [0, 1, 2, 3, 32768, 70001]) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 131) & 0xff);
    const text = bytesToBase64(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'), String(n));
    assert.deepEqual(base64ToBytes(text), bytes, String(n));
  }
});

test('base64url round-trips every length across the conversion slice, without padding', () => {
  for (const n of [0, 1, 2, 3, 32, 32767, 32768, 32769, 100000]) {
    const data = new Uint8Array(n).map((_, i) => (i * 7 + n) & 255);
    const enc = bytesToBase64Url(data);
    assert.doesNotMatch(enc, /[+/=]/);
    assert.deepEqual(base64ToBytes(enc), data, `length ${n}`);
  }
  assert.equal(bytesToBase64Url(new Uint8Array([251, 255])), '-_8');
  const random = globalThis.crypto.getRandomValues(new Uint8Array(5000));
  assert.equal(bytesToBase64Url(random), Buffer.from(random).toString('base64url'));
  assert.deepEqual(base64ToBytes(Buffer.from(random).toString('base64')), random, 'standard base64 with padding');
  for (const bad of ['a', 'ab$d', 'é']) assert.throws(() => base64ToBytes(bad), bad);
});
