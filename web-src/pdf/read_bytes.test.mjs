import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readPdfFileBytes, CHUNK_LENGTH } from './read_bytes.js';

const b64 = (s) => Buffer.from(s).toString('base64');
const quiet = { warn() {} };

function chunkTool(answers) {
  const calls = [];
  const callTool = async (call) => {
    calls.push(call.arguments);
    const a = answers.shift();
    if (a instanceof Error) throw a;
    return a;
  };
  return { calls, callTool };
}

test('the host read is used when it gives at least 4 bytes', async () => {
  const fast = { bytes: new Uint8Array([1, 2, 3, 4]), totalSize: 4, mtime: 1, name: 'a.pdf' };
  const { calls, callTool } = chunkTool([]);
  assert.equal(await readPdfFileBytes('/a.pdf', null, { hostRead: async () => fast, callTool, console: quiet }), fast);
  assert.equal(calls.length, 0);
});

test('a failed or short host read falls back to chunks joined in order', async () => {
  for (const hostRead of [async () => { throw new Error('no'); }, async () => ({ bytes: new Uint8Array(3) })]) {
    const { calls, callTool } = chunkTool([
      { structuredContent: { data: b64('%PDF'), bytesRead: 4, totalSize: 7, mtime: 3, name: 'x.pdf' } },
      { structuredContent: { data: b64('-1.'), bytesRead: 3, totalSize: 7, mtime: 3, name: '', done: true } },
    ]);
    const progress = [];
    const got = await readPdfFileBytes('/p/x.pdf', (a, b) => progress.push([a, b]), { hostRead, callTool, console: quiet });
    assert.equal(Buffer.from(got.bytes).toString(), '%PDF-1.');
    assert.deepEqual({ totalSize: got.totalSize, mtime: got.mtime, name: got.name }, { totalSize: 7, mtime: 3, name: 'x.pdf' });
    assert.deepEqual(calls, [
      { path: '/p/x.pdf', offset: 0, length: CHUNK_LENGTH },
      { path: '/p/x.pdf', offset: 4, length: CHUNK_LENGTH },
    ]);
    assert.deepEqual(progress, [[4, 7], [7, 7]]);
  }
});

test('reading stops on zero bytes read even without done', async () => {
  const { calls, callTool } = chunkTool([{ structuredContent: { data: '', bytesRead: 0, totalSize: 0 } }]);
  const got = await readPdfFileBytes('/e.pdf', null, { callTool, console: quiet });
  assert.equal(got.bytes.length, 0);
  assert.equal(got.name, 'e.pdf');
  assert.equal(calls.length, 1);
});

test('a chunk is tried three times with growing waits, then fails with the last error', async () => {
  const waits = [];
  const sleep = async (ms) => { waits.push(ms); };
  const good = { structuredContent: { data: b64('%PDF'), bytesRead: 4, totalSize: 4, done: true } };
  const recovered = chunkTool([{ isError: true, structuredContent: {} }, new Error('ipc'), good]);
  const got = await readPdfFileBytes('/a.pdf', null, { callTool: recovered.callTool, sleep, console: quiet });
  assert.equal(got.bytes.length, 4);
  assert.deepEqual(waits, [500, 1200]);

  const failing = chunkTool([{}, { structuredContent: { error: 'x' } }, { structuredContent: { error: 'PDF not found.' } }]);
  await assert.rejects(readPdfFileBytes('/a.pdf', null, { callTool: failing.callTool, sleep, console: quiet }), /PDF not found\./);
  const bare = chunkTool([{}, {}, { isError: true, structuredContent: {} }]);
  await assert.rejects(readPdfFileBytes('/a.pdf', null, { callTool: bare.callTool, sleep, console: quiet }), /Failed to read PDF chunk/);
});
