import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SyncQueue, revisionOf } from './sync_queue.js';

const u = (n) => new Uint8Array([n]);
const open = { readOnly: false, socketOpen: true };

// Runs a script of steps against one queue; each step names what is sent,
// acknowledged or lost, and the queue's ids after it.
function run(initRevision, steps) {
  const q = new SyncQueue();
  q.takeInitRevision(initRevision);
  const sent = [];
  const drain = () => {
    for (;;) {
      const head = q.nextToSend(open);
      if (!head) return;
      sent.push(head.id);
      if (!q.markSent(head.id)) return;
    }
  };
  for (const [op, a, b] of steps) {
    if (op === 'edit') q.enqueue(u(a));
    if (op === 'ack') assert.equal(q.acknowledge(a, b), true, `ack ${a}`);
    if (op === 'stray-ack') assert.equal(q.acknowledge(a, b), false, `stray ack ${a}`);
    if (op === 'lost') q.connectionLost();
    drain();
  }
  return { q, sent, ids: q.pending.map((p) => p.id) };
}

test('queue and acknowledgement rules', () => {
  const cases = [
    {
      name: 'a counting server keeps one update in flight until its ack',
      rev: 4, steps: [['edit', 1], ['edit', 2], ['ack', 1, 5], ['ack', 2, 6]],
      sent: [1, 2], ids: [], revision: 6,
    },
    {
      name: 'an ack of another id changes nothing',
      rev: 0, steps: [['edit', 1], ['edit', 2], ['stray-ack', 2, 9], ['stray-ack', '1', 9]],
      sent: [1], ids: [1, 2], revision: 0,
    },
    {
      name: 'the update in flight when the connection drops is sent again and acknowledged once',
      rev: 0, steps: [['edit', 1], ['lost'], ['ack', 1, 1], ['stray-ack', 1, 1]],
      sent: [1, 1], ids: [], revision: 1,
    },
    {
      name: 'a revision-less server gets every update at once and keeps none',
      rev: undefined, steps: [['edit', 1], ['edit', 2], ['edit', 3], ['stray-ack', 3, 3]],
      sent: [1, 2, 3], ids: [], revision: null,
    },
    {
      name: 'an init revision that is no safe integer makes the server revision-less',
      rev: 2 ** 53, steps: [['edit', 1], ['edit', 2]], sent: [1, 2], ids: [], revision: null,
    },
  ];
  for (const c of cases) {
    const { q, sent, ids } = run(c.rev, c.steps);
    assert.deepEqual(sent, c.sent, c.name);
    assert.deepEqual(ids, c.ids, c.name);
    assert.equal(q.knownRevision, c.revision, c.name);
  }
});

test('nothing is sent read-only, to a closed socket, or while an update is in flight', () => {
  const q = new SyncQueue();
  q.takeInitRevision(1);
  q.enqueue(u(1));
  assert.equal(q.nextToSend({ readOnly: true, socketOpen: true }), null);
  assert.equal(q.nextToSend({ readOnly: false, socketOpen: false }), null);
  assert.equal(q.nextToSend(open).id, 1);
  q.markSent(1);
  assert.equal(q.nextToSend(open), null);
  assert.equal(q.hasPending(), true);
});

test('a snapshot is allowed only with a known revision, nothing waiting and write access', () => {
  const cases = [
    { name: 'idle counting server', rev: 7, edits: 0, readOnly: false, want: 7 },
    { name: 'read-only', rev: 7, edits: 0, readOnly: true, want: null },
    { name: 'update waiting', rev: 7, edits: 1, readOnly: false, want: null },
    { name: 'revision-less', rev: null, edits: 0, readOnly: false, want: null },
  ];
  for (const c of cases) {
    const q = new SyncQueue();
    q.takeInitRevision(c.rev);
    for (let i = 0; i < c.edits; i++) q.enqueue(u(i));
    assert.equal(q.snapshotRevision({ readOnly: c.readOnly }), c.want, c.name);
  }
});

test('remote revisions count only for a counting server', () => {
  const q = new SyncQueue();
  q.takeInitRevision(3);
  q.takeRemoteRevision(8);
  q.takeRemoteRevision('9');
  assert.equal(q.knownRevision, 8);
  const plain = new SyncQueue();
  plain.takeInitRevision(null);
  plain.takeRemoteRevision(8);
  assert.equal(plain.knownRevision, null);
  assert.deepEqual([1.5, -2, '3', NaN].map(revisionOf), [null, -2, null, null]);
});
