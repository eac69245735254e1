import { test } from 'node:test';
import assert from 'node:assert/strict';
import { polyfillAt, cloneFallback, installCompat } from './compat.js';

test('the at fill counts from the end and rejects indexes outside', () => {
  const proto = Object.create(Array.prototype);
  Object.defineProperty(proto, 'at', { value: undefined, writable: true, configurable: true });
  polyfillAt(proto);
  const list = Object.setPrototypeOf(['a', 'b', 'c'], proto);
  const cases = [[-1, 'c'], [3, undefined], ['1', 'b'], [undefined, 'a'], [NaN, 'a'], [-4, undefined], [1.9, 'b']];
  for (const [n, want] of cases) assert.equal(list.at(n), want, String(n));
});

test('the clone fill copies bytes, arrays and records deeply', () => {
  const src = { a: [1, { b: new Uint8Array([1, 2]) }], f: null, s: 'x' };
  const copy = cloneFallback(src);
  assert.deepEqual(copy, src);
  assert.notEqual(copy.a[1].b, src.a[1].b);
  src.a[1].b[0] = 9;
  assert.equal(copy.a[1].b[0], 1);
  const fn = () => 1;
  assert.equal(cloneFallback(fn), fn);
});

test('fills leave existing features alone and add missing ones', async () => {
  class Bare extends Promise {}
  Bare.withResolvers = undefined;
  class Own extends Promise {}
  const ownFill = () => 'own';
  Own.withResolvers = ownFill;
  const URL = class { constructor(u) { if (!u.includes(':')) throw new TypeError('bad'); this.href = u; } };
  const g = { Promise: Bare, URL, setTimeout, clearTimeout };
  installCompat(g);
  const { promise, resolve } = Bare.withResolvers();
  resolve(7);
  assert.equal(await promise, 7);
  installCompat({ Promise: Own, URL, setTimeout, clearTimeout });
  assert.equal(Own.withResolvers, ownFill);
  assert.equal(g.URL.parse('nope'), null);
  assert.equal(g.URL.parse('a:b').href, 'a:b');
  assert.equal(typeof g.structuredClone, 'function');
  assert.equal(typeof g.requestIdleCallback, 'function');
});
