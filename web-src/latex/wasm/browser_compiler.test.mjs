import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import * as loader from './loader.js';
import { memoryCache } from './asset_cache.js';
import { createBrowserCompiler, assetBases, workerScript, DEFAULT_ASSET_BASE, ENGINE_ASSET, BUNDLE_ASSET, PACK_INDEX_ASSET } from './browser_compiler.js';
import { stubEngineBytes, makeTar, gzip } from '../../testing/stub_engine.mjs';

const pack = (id, extra = {}) => ({ id, label: id, description: '', packages: [], requires: [], optional: true, bytes: 1, hash: '', ...extra });

/** A loopback server of the engine's files; it counts the requests per path. */
async function assetServer(files) {
  const hits = new Map();
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    hits.set(path, (hits.get(path) || 0) + 1);
    const body = files[path];
    if (body === undefined) {
      res.writeHead(404);
      res.end('missing');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(Buffer.from(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, hits, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function engineFiles(t) {
  const wasm = await stubEngineBytes();
  if (!wasm) {
    t.skip('clang with the wasm32 target is not installed');
    return null;
  }
  const index = {
    version: 1,
    packs: [pack('pgf'), pack('tikz', { requires: ['pgf'] })],
    provides: { 'tikz.sty': 'tikz', 'pgf.sty': 'pgf' },
  };
  return {
    ['/wasm/' + ENGINE_ASSET]: wasm,
    ['/wasm/' + BUNDLE_ASSET]: gzip(makeTar([['article.cls', '%']])),
    ['/wasm/' + PACK_INDEX_ASSET]: JSON.stringify(index),
    '/wasm/packs/pack-tikz.tar.gz': gzip(makeTar([['tikz.sty', '%']])),
    '/wasm/packs/pack-pgf.tar.gz': gzip(makeTar([['pgf.sty', '%']])),
  };
}

function compilerFor(base, extra = {}) {
  const g = { fetch: globalThis.fetch, setTimeout, clearTimeout, performance, __WASMTEX__: loader, ...extra.g };
  const statuses = [];
  const cache = extra.cache || memoryCache();
  const compiler = createBrowserCompiler({ g, cache, bases: async () => extra.bases || [base + '/wasm'], status: (text) => statuses.push(text), timeoutMs: extra.timeoutMs });
  return { compiler, cache, statuses };
}

test('asset bases: the configured one first, without its trailing slash, then the default', () => {
  assert.deepEqual(assetBases('  http://127.0.0.1:9/wasm/ '), ['http://127.0.0.1:9/wasm', DEFAULT_ASSET_BASE]);
  assert.deepEqual(assetBases(''), [DEFAULT_ASSET_BASE]);
  assert.deepEqual(assetBases(DEFAULT_ASSET_BASE + '/'), [DEFAULT_ASSET_BASE]);
});

test('an asset is downloaded once from the first base that has it, then served from the cache', async (t) => {
  const files = await engineFiles(t);
  if (!files) return;
  const server = await assetServer(files);
  try {
    const { compiler, cache, statuses } = compilerFor(server.base, { bases: [server.base + '/nowhere', server.base + '/wasm'] });
    const first = await compiler.fetchTexAsset(BUNDLE_ASSET, 'TeX Core Bundle');
    const second = await compiler.fetchTexAsset(BUNDLE_ASSET, 'TeX Core Bundle');
    assert.deepEqual(second, first);
    assert.equal(server.hits.get('/wasm/' + BUNDLE_ASSET), 1);
    assert.equal(server.hits.get('/nowhere/' + BUNDLE_ASSET), 1);
    assert.ok(cache.map.has('v0.1.7:' + BUNDLE_ASSET));
    assert.deepEqual(statuses, ['Downloading TeX asset (TeX Core Bundle)...', 'Downloading TeX asset (TeX Core Bundle)...']);
    await assert.rejects(compiler.fetchTexAsset('packs/pack-none.tar.gz', 'none'), { message: 'HTTP 404' });
  } finally {
    await server.close();
  }
});

test('a project that needs a pack compiles on the second run, after the pack and what it requires were fetched', async (t) => {
  const files = await engineFiles(t);
  if (!files) return;
  const server = await assetServer(files);
  try {
    const { compiler } = compilerFor(server.base);
    const run = await compiler.compileWithPacks({ entry: 'main.tex', projectFiles: [['main.tex', '\\documentclass{article}\\usepackage{tikz}\n']] });
    assert.equal(run.ok, true);
    assert.equal(new TextDecoder().decode(run.pdf.slice(0, 5)), '%PDF-');
    assert.match(run.log, /Output written on main\.pdf/);
    assert.equal(server.hits.get('/wasm/packs/pack-tikz.tar.gz'), 1);
    assert.equal(server.hits.get('/wasm/packs/pack-pgf.tar.gz'), 1);
    assert.equal(server.hits.get('/wasm/' + ENGINE_ASSET), 1);
    assert.deepEqual([...compiler.loadedPacks].sort(), ['pgf', 'tikz']);
    // A file no pack provides ends the retries with that run's result.
    const missing = await compiler.compileWithPacks({ entry: 'main.tex', projectFiles: [['main.tex', '\\usepackage{nowhere}\n']] });
    assert.equal(missing.ok, false);
    assert.deepEqual(missing.res.missingFiles, ['nowhere.sty']);
    assert.equal(missing.pdf, null);
  } finally {
    await server.close();
  }
});

test('a spent engine is dropped, so the next compile starts a fresh one', async (t) => {
  const files = await engineFiles(t);
  if (!files) return;
  const server = await assetServer(files);
  try {
    const { compiler } = compilerFor(server.base);
    await assert.rejects(compiler.runTexEngine({ entry: 'main.tex', projectFiles: [['main.tex', '\\stubcrash']] }), WebAssembly.RuntimeError);
    await assert.rejects(compiler.runTexEngine({ entry: 'main.tex', projectFiles: [['main.tex', 'x']] }), { name: 'EnginePoisonedError' });
    assert.equal(compiler.mainEngine, null);
    const run = await compiler.runTexEngine({ entry: 'main.tex', projectFiles: [['main.tex', 'fine']] });
    assert.equal(run.ok, true);
  } finally {
    await server.close();
  }
});

test('a worker that never answers fails the run; one that fails to start gives way to the page thread', async (t) => {
  const files = await engineFiles(t);
  if (!files) return;
  const server = await assetServer(files);
  const blobs = { Blob, URL: { createObjectURL: () => 'blob:stub' } };
  try {
    class SilentWorker {
      addEventListener() {}
      postMessage() {}
    }
    const silent = compilerFor(server.base, { timeoutMs: 50, g: { ...blobs, Worker: SilentWorker, __WASMTEX_MOD_SRC__: 'export {}' } }).compiler;
    await assert.rejects(silent.runTexEngine({ entry: 'main.tex', projectFiles: [['main.tex', 'x']] }), { message: 'WASM compile worker timed out' });

    class BrokenWorker {
      constructor() {
        this.listeners = {};
      }
      addEventListener(type, fn) {
        this.listeners[type] = fn;
      }
      postMessage() {
        setTimeout(() => this.listeners.error(new Event('error')), 5);
      }
    }
    const broken = compilerFor(server.base, { g: { ...blobs, Worker: BrokenWorker, __WASMTEX_MOD_SRC__: 'export {}' } }).compiler;
    const run = await broken.runTexEngine({ entry: 'main.tex', projectFiles: [['main.tex', 'x']] });
    assert.equal(run.ok, true);
    assert.equal(broken.workerFailed, true);
  } finally {
    await server.close();
  }
});

test('the worker script imports the loader it is given and answers by message id', () => {
  const script = workerScript('blob:kestrova://localhost/abc');
  assert.match(script, /^import \{ TexEngine, EnginePoisonedError, unpackTarGz \} from "blob:kestrova:\/\/localhost\/abc";/);
  assert.match(script, /self\.postMessage\(\{ id, ok: res\.status !== 'failed'/);
});
