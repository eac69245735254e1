import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, memoryStore } from './storage.js';

test('unreadable or refusing storage gives nothing and never throws', () => {
  const throwing = createStore(() => { throw new Error('SecurityError'); });
  const broken = createStore(() => ({ getItem() { throw new Error('x'); }, setItem() { throw new Error('x'); }, removeItem() { throw new Error('x'); } }));
  for (const store of [throwing, broken, createStore(() => null)]) {
    assert.equal(store.get('k'), null);
    assert.equal(store.set('k', 'v'), false);
    assert.equal(store.remove('k'), false);
    assert.equal(store.getJson('k'), null);
    assert.equal(store.setJson('k', { a: 1 }), false);
  }
  const full = memoryStore({ k: 'old' }, { refuseWrites: true });
  assert.equal(full.set('k', 'new'), false);
  assert.equal(full.get('k'), 'old');
});

test('values are kept as text and JSON is read leniently', () => {
  const store = memoryStore({ bad: '{not json', good: '{"a":[1]}' });
  assert.equal(store.set('n', 12.5), true);
  assert.equal(store.get('n'), '12.5');
  assert.equal(store.getJson('bad'), null);
  assert.deepEqual(store.getJson('good'), { a: [1] });
  const cyclic = {};
  cyclic.self = cyclic;
  assert.equal(store.setJson('c', cyclic), false);
  assert.equal(store.get('missing'), null);
});
