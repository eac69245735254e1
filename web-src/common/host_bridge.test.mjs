import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HostBridge, START_PAYLOAD_FALLBACK } from './host_bridge.js';
import { toolErrorText, structuredOf } from './tool_result.js';
import { findIpcInvoke } from './host_ipc.js';
import { hostReadPdf } from './host_read_pdf.js';
import { fakeHost } from '../testing/fake_dom.mjs';

const quiet = { error() {}, warn() {} };

test('ipc lookup prefers core.invoke, then invoke, then the internals, else fails', () => {
  const tag = (name) => () => name;
  const cases = [
    { g: { __HOST__: { core: { invoke: tag('core') }, invoke: tag('top') } }, want: 'core' },
    { g: { __HOST__: { core: {}, invoke: tag('top') }, __HOST_INTERNALS__: { invoke: tag('int') } }, want: 'top' },
    { g: { __HOST__: { invoke: 'not a function' }, __HOST_INTERNALS__: { invoke: tag('int') } }, want: 'int' },
    { g: {}, want: null },
  ];
  for (const { g, want } of cases) {
    if (want === null) {
      assert.throws(() => findIpcInvoke(g), /Host IPC invoke is not available/);
    } else {
      assert.equal(findIpcInvoke(g)(), want);
    }
  }
});

test('callServerTool sends empty arguments when none are given and returns the answer unchanged', async () => {
  const answer = { content: [{ type: 'text', text: 'ok' }], structuredContent: { pdfs: [] } };
  const host = fakeHost({ dispatch_tool: answer });
  const bridge = new HostBridge({}, {}, { global: { __HOST__: host } });
  assert.equal(await bridge.callServerTool({ name: 'list_pdfs' }), answer);
  await bridge.callServerTool({ name: 'open_pdf', arguments: { path: '/a.pdf' } });
  assert.deepEqual(host.calls, [
    { cmd: 'dispatch_tool', args: { name: 'list_pdfs', arguments: {} } },
    { cmd: 'dispatch_tool', args: { name: 'open_pdf', arguments: { path: '/a.pdf' } } },
  ]);
});

test('a tool failure resolves while a failed IPC call rejects', async () => {
  const failure = { isError: true, content: [{ type: 'text', text: 'PDF not found.' }] };
  const host = fakeHost({ dispatch_tool: (args) => (args.name === 'bad' ? Promise.reject('missing field `name`') : failure) });
  const bridge = new HostBridge({}, {}, { global: { __HOST__: host } });
  const result = await bridge.callServerTool({ name: 'open_pdf' });
  assert.equal(toolErrorText(result), 'PDF not found.');
  await assert.rejects(bridge.callServerTool({ name: 'bad' }), (e) => e === 'missing field `name`');
  const noHost = new HostBridge({}, {}, { global: {} });
  await assert.rejects(noHost.callServerTool({ name: 'x' }), /Host IPC invoke is not available/);
  await assert.rejects(noHost.connect(), /Host IPC invoke is not available/);
});

test('tool results are read leniently', () => {
  const cases = [
    { result: { structuredContent: { path: '/a' } }, sc: { path: '/a' }, error: '' },
    { result: { structuredContent: { error: 'Could not read' } }, sc: { error: 'Could not read' }, error: 'Could not read' },
    { result: { isError: true, structuredContent: { message: 'bad path' } }, sc: { message: 'bad path' }, error: 'bad path' },
    { result: { isError: true }, sc: {}, error: 'Tool failed' },
    { result: { content: [] }, sc: {}, error: '' },
    { result: null, sc: {}, error: 'No answer' },
  ];
  for (const { result, sc, error } of cases) {
    assert.deepEqual(structuredOf(result), sc);
    assert.equal(toolErrorText(result), error);
  }
});

test('openLink sends the address as text and passes on the refusal', async () => {
  const host = fakeHost({
    open_external_url: (args) => (args.url.startsWith('http') ? null : Promise.reject('Unsupported URL scheme')),
  });
  const bridge = new HostBridge({}, {}, { global: { __HOST__: host } });
  await bridge.openLink({ url: 'https://example.org' });
  await assert.rejects(bridge.openLink({}), (e) => e === 'Unsupported URL scheme');
  assert.deepEqual(host.calls.map((c) => c.args), [{ url: 'https://example.org' }, { url: '' }]);
});

test('connect delivers the payload once, after it has resolved', async () => {
  const timers = [];
  const payload = { path: '/w/a.pdf', pdfs: [] };
  const host = fakeHost({ get_initial_payload: payload });
  const bridge = new HostBridge({}, {}, { global: { __HOST__: host }, setTimeout: (fn) => timers.push(fn) });
  const seen = [];
  bridge.ontoolresult = (r) => seen.push(r);
  await bridge.connect();
  assert.equal(seen.length, 0);
  timers.forEach((fn) => fn());
  assert.deepEqual(seen, [{ structuredContent: payload }]);
});

test('connect falls back to the empty payload when the start payload cannot be fetched', async () => {
  const timers = [];
  const host = fakeHost({ get_initial_payload: () => Promise.reject('window gone') });
  const bridge = new HostBridge({}, {}, { global: { __HOST__: host }, setTimeout: (fn) => timers.push(fn), console: quiet });
  const seen = [];
  bridge.ontoolresult = (r) => seen.push(r);
  await bridge.connect();
  timers.forEach((fn) => fn());
  assert.equal(seen.length, 1);
  assert.deepEqual(seen[0].structuredContent, { ...START_PAYLOAD_FALLBACK });
});

test('host pdf read names, sizes and converts the buffer', async () => {
  const body = new Uint8Array([37, 80, 68, 70, 45]);
  const cases = [
    { path: 'C:\\papers\\a.pdf', meta: { size: 0 }, raw: body.buffer, want: { name: 'a.pdf', totalSize: 5, mtime: 0 } },
    { path: '/p/b.pdf', meta: { name: 'B.pdf', size: 900, mtime: 12.5 }, raw: Array.from(body), want: { name: 'B.pdf', totalSize: 900, mtime: 12.5 } },
    { path: undefined, meta: {}, raw: new DataView(body.buffer, 1, 3), want: { name: 'document.pdf', totalSize: 3, mtime: 0 } },
  ];
  for (const { path, meta, raw, want } of cases) {
    const host = fakeHost({ stat_pdf_meta: meta, read_pdf_bytes: raw });
    const progress = [];
    const got = await hostReadPdf(path, (a, b) => progress.push([a, b]), { __HOST__: host });
    assert.ok(got.bytes instanceof Uint8Array);
    assert.deepEqual({ name: got.name, totalSize: got.totalSize, mtime: got.mtime }, want);
    assert.deepEqual(progress, [[got.bytes.length, want.totalSize]]);
    assert.deepEqual(host.calls.map((c) => c.cmd), ['stat_pdf_meta', 'read_pdf_bytes']);
  }
  const bad = fakeHost({ stat_pdf_meta: {}, read_pdf_bytes: { data: 'x' } });
  await assert.rejects(hostReadPdf('/a.pdf', null, { __HOST__: bad }), /Unexpected PDF buffer from Host IPC/);
  const missing = fakeHost({ stat_pdf_meta: () => Promise.reject('PDF not found') });
  await assert.rejects(hostReadPdf('/a.pdf', null, { __HOST__: missing }), (e) => e === 'PDF not found');
  assert.equal(missing.calls.length, 1);
});
