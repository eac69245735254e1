import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TexEngine, EngineError, EnginePoisonedError, gunzip, untar, unpackTarGz, parsePackIndex, resolveMissing, defaultPacks,
} from './loader.js';
import { stubEngineBytes, makeTar, tarHeader, gzip } from '../../testing/stub_engine.mjs';

const text = (bytes) => new TextDecoder().decode(bytes);

// A module exporting functions that answer constants: enough to try the
// loader's checks of foreign modules.
function constantModule(exports) {
  const names = Object.keys(exports);
  const u = (n) => {
    const out = [];
    do {
      let b = n & 0x7f;
      n >>>= 7;
      if (n) b |= 0x80;
      out.push(b);
    } while (n);
    return out;
  };
  const s = (n) => {
    const out = [];
    for (;;) {
      const b = n & 0x7f;
      n >>= 7;
      if ((n === 0 && !(b & 0x40)) || (n === -1 && b & 0x40)) return [...out, b];
      out.push(b | 0x80);
    }
  };
  const section = (id, body) => [id, ...u(body.length), ...body];
  const vec = (items) => [...u(items.length), ...items.flat()];
  const enc = (str) => [...u(str.length), ...new TextEncoder().encode(str)];
  return new Uint8Array([
    0, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
    ...section(1, vec([[0x60, 0, 1, 0x7f]])),
    ...section(3, vec(names.map(() => [0]))),
    ...section(7, vec(names.map((n, i) => [...enc(n), 0, ...u(i)]))),
    ...section(10, vec(names.map((n) => {
      const body = [0, 0x41, ...s(exports[n]), 0x0b];
      return [...u(body.length), ...body];
    }))),
  ]);
}

test('untar keeps regular files by base name, reads prefixes, long names and base-256 sizes', () => {
  const long = 'texmf/' + 'x'.repeat(120) + '/long-name.sty';
  const archive = makeTar([
    ['./tex/latex/base/article.cls', '% article'],
    ['amsmath.sty', 'prefixed', { prefix: 'tex/latex/amsmath' }],
    [long, 'long'],
    ['big.tfm', 'base-256', { base256: true }],
    ['tex/latex/base/article.cls', '% later copy'],
    ['dir/', '', { type: '5' }],
    ['link.sty', '', { type: '2' }],
  ]);
  const files = untar(archive);
  assert.deepEqual([...files.keys()].sort(), ['amsmath.sty', 'article.cls', 'big.tfm', 'long-name.sty']);
  assert.equal(text(files.get('article.cls')), '% later copy');
  assert.equal(text(files.get('amsmath.sty')), 'prefixed');
  assert.equal(text(files.get('long-name.sty')), 'long');
  assert.equal(text(files.get('big.tfm')), 'base-256');
});

test('untar refuses a header without the ustar magic and stops at a zero block', () => {
  const bad = new Uint8Array(Buffer.concat([tarHeader({ name: 'a', size: 0, magic: 'gnuxx\0' }), Buffer.alloc(1024)]));
  assert.throws(() => untar(bad), { message: 'not a tar archive (bad magic "gnuxx" at byte 0)' });
  const tail = makeTar([['a.sty', 'A']]);
  const withJunk = new Uint8Array([...tail, ...tarHeader({ name: 'after.sty', size: 0 })]);
  assert.deepEqual([...untar(withJunk).keys()], ['a.sty']);
});

test('gunzip passes plain bytes through, inflates gzip, and names a corrupt bundle', async () => {
  const tar = makeTar([['plain.sty', 'P']]);
  assert.equal(await gunzip(tar), tar);
  assert.deepEqual([...(await unpackTarGz(gzip(tar))).keys()], ['plain.sty']);
  assert.deepEqual([...(await unpackTarGz(tar)).keys()], ['plain.sty']);
  const broken = gzip(tar).slice(0, 40);
  await assert.rejects(gunzip(broken), { message: 'The TeX bundle is corrupt and could not be decompressed.' });
});

const pack = (id, extra = {}) => ({ id, label: id, description: '', packages: [], requires: [], optional: false, bytes: 1, hash: '', ...extra });

test('parsePackIndex names the first fault of an index', () => {
  const cases = [
    [null, 'The package index is malformed.'],
    [[], 'The package index is malformed.'],
    [{ version: 2, packs: [], provides: {} }, 'Unsupported package index version 2 (expected 1).'],
    [{ version: 1, packs: [{ id: 'a' }], provides: {} }, 'The package index contains a malformed pack.'],
    [{ version: 1, packs: [pack('a', { optional: 'no' })], provides: {} }, 'The package index contains a malformed pack.'],
    [{ version: 1, packs: [pack('a')], provides: { 'x.sty': 3 } }, 'The package index has a malformed file map.'],
    [{ version: 1, packs: [pack('a')], provides: { 'x.sty': 'b' } }, 'The package index maps x.sty to unknown pack "b".'],
    [{ version: 1, packs: [pack('a', { requires: ['z'] })], provides: {} }, 'Pack "a" requires unknown pack "z".'],
  ];
  for (const [value, message] of cases) assert.throws(() => parsePackIndex(value), { message }, JSON.stringify(value));
  assert.equal(parsePackIndex({ version: 1, packs: [pack('a')], provides: { 'a.sty': 'a' } }).packs.length, 1);
});

test('resolveMissing takes the providing packs with what they require, in index order', () => {
  const index = parsePackIndex({
    version: 1,
    packs: [pack('core'), pack('graphics', { optional: true, requires: ['core'] }), pack('tikz', { optional: true, requires: ['graphics'] }), pack('fonts', { optional: true })],
    provides: { 'tikz.sty': 'tikz', 'graphicx.sty': 'graphics', 'font.tfm': 'fonts', 'core.sty': 'core' },
  });
  const ids = (r) => r.packs.map((p) => p.id);
  const cases = [
    [['tikz.sty'], [], ['core', 'graphics', 'tikz'], []],
    [['tikz.sty'], ['core'], ['graphics', 'tikz'], []],
    [['graphicx.sty', 'font.tfm'], ['core', 'graphics'], ['fonts'], []],
    [['nowhere.sty', 'lstlang0.sty', 'sub/dir.sty', 'a.b.sty', 'plain.tex', 'book.cls'], [], [], ['nowhere.sty', 'book.cls']],
  ];
  for (const [missing, loaded, packs, unsupported] of cases) {
    const r = resolveMissing(index, missing, loaded);
    assert.deepEqual([ids(r), r.unsupported], [packs, unsupported], missing.join());
  }
  assert.deepEqual(defaultPacks(index).map((p) => p.id), ['core']);
});

test('the engine compiles the files it was given and hands out its PDF and log', async (t) => {
  const bytes = await stubEngineBytes();
  if (!bytes) return t.skip('clang with the wasm32 target is not installed');
  const out = [];
  const engine = await TexEngine.load(bytes, { onStdout: (s) => out.push(s) });
  engine.addFiles(await unpackTarGz(gzip(makeTar([['article.cls', '%'], ['amsmath.sty', '%']]))));
  engine.addFiles({ 'main.tex': '\\documentclass{article}\\usepackage{amsmath}\n\\input{chapter}\n\\stubwarn\n', 'chapter.tex': 'Hi' });
  engine.addFile('figure.png', new Uint8Array([137, 80, 78, 71]));
  assert.equal(engine.fileCount, 5);
  assert.equal(engine.removeFile('figure.png'), true);
  assert.equal(engine.removeFile('figure.png'), false);
  const res = engine.compile({ entry: 'main.tex', maxPasses: 3, synctex: true });
  assert.equal(res.status, 'ok');
  assert.deepEqual(res.diagnostics, [{ severity: 'warning', file: 'main.tex', line: 3, message: 'Stub warning on this line.' }]);
  assert.equal(engine.job, 'main');
  assert.equal(text(engine.pdf().slice(0, 5)), '%PDF-');
  assert.match(engine.log(), /Output written on main\.pdf/);
  assert.equal(engine.output('nothing.pdf'), undefined);
  assert.equal(out.join(''), 'stub engine: compiling main.tex\n');
  engine.clearOutputs();
  assert.equal(engine.pdf(), undefined);
  engine.clearFiles();
  assert.equal(engine.fileCount, 0);
});

test('the engine reports missing packages and errors, and survives a long jump', async (t) => {
  const bytes = await stubEngineBytes();
  if (!bytes) return t.skip('clang with the wasm32 target is not installed');
  const engine = await TexEngine.load(bytes);
  engine.addFile('main.tex', '\\usepackage{tikz}\n\\stubjump\n\\stuberror\n');
  const res = engine.compile({ entry: 'main.tex' });
  assert.equal(res.status, 'failed');
  assert.deepEqual(res.missingFiles, ['tikz.sty']);
  assert.deepEqual(res.diagnostics.map((d) => [d.severity, d.line, d.message]), [
    ['error', 1, "File `tikz.sty' not found."],
    ['error', 3, 'Undefined control sequence.'],
  ]);
  assert.equal(engine.pdf(), undefined);
  assert.match(engine.log(), /Undefined control sequence/);
});

test('a compile that traps leaves the engine spent, and the next call says so', async (t) => {
  const bytes = await stubEngineBytes();
  if (!bytes) return t.skip('clang with the wasm32 target is not installed');
  const engine = await TexEngine.load(new WebAssembly.Module(bytes));
  engine.addFile('main.tex', '\\stubcrash');
  assert.throws(() => engine.compile({ entry: 'main.tex' }), WebAssembly.RuntimeError);
  for (const call of [() => engine.compile({ entry: 'main.tex' }), () => engine.addFile('x.tex', 'x'), () => engine.fileCount]) {
    assert.throws(call, (err) => err instanceof EnginePoisonedError && err.code === -4 && err instanceof EngineError
      && err.message === 'the TeX engine is no longer usable: an earlier compile crashed inside the module. Load a new engine instance to continue.');
  }
  const fresh = await TexEngine.load(Promise.resolve(new Response(bytes)));
  assert.equal(fresh.fileCount, 0);
});

test('load refuses modules of another ABI or without one, and options that do not parse', async (t) => {
  await assert.rejects(TexEngine.load(constantModule({ tex_abi_version: 3 })), { name: 'EngineError', message: 'engine ABI 3 is not supported by this wrapper (expected 2)' });
  await assert.rejects(TexEngine.load(constantModule({ other_a: 1, __private: 2, other_b: 3 })), {
    name: 'EngineError',
    message: 'the TeX engine module has no ABI version export (it exports other_a, other_b): it was built from a different source than this wrapper',
  });
  const bytes = await stubEngineBytes();
  if (!bytes) return t.skip('clang with the wasm32 target is not installed');
  const engine = await TexEngine.load(bytes);
  const res = engine.compile({ noEntry: true });
  assert.equal(res.status, 'failed');
});
