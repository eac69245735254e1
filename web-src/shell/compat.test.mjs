import { test } from 'node:test';
import assert from 'node:assert/strict';
import { polyfillAt, cloneFallback, installCompat } from './compat.js';
import { isReloadShortcut } from './reload_shortcut.js';
import { formatBytes, escapeHtml } from './helpers.js';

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

test('reload shortcut needs Ctrl or Command with Shift and R', () => {
  const cases = [
    [{ ctrlKey: true, shiftKey: true, key: 'R' }, true],
    [{ metaKey: true, shiftKey: true, key: 'R' }, true],
    [{ ctrlKey: true, shiftKey: true, key: 'r' }, true],
    [{ ctrlKey: true, key: 'r' }, false],
    [{ shiftKey: true, key: 'R' }, false],
    [{ ctrlKey: true, shiftKey: true, key: 'T' }, false],
  ];
  for (const [event, want] of cases) assert.equal(isReloadShortcut(event), want, JSON.stringify(event));
});

test('byte sizes and escaped markup', () => {
  const sizes = [[0, ''], [undefined, ''], [1023, '1023 B'], [1024, '1 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [5767168, '5.5 MB']];
  for (const [n, want] of sizes) assert.equal(formatBytes(n), want, String(n));
  assert.equal(escapeHtml('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
});
