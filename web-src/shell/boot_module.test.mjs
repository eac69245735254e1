import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runBootModule } from './boot_module.js';
import { FakeDocument, fakeHost } from '../testing/fake_dom.mjs';

class FakeBlob {
  constructor(parts, opts) { this.parts = parts; this.type = opts.type; }
}

function env(host, { importFails = false } = {}) {
  const doc = new FakeDocument(['vlxAppStyle']);
  doc.getElementById('vlxAppStyle').textContent = 'embedded css';
  doc.body.innerHTML = '<main>embedded</main>';
  const log = { imported: [], embedded: 0, created: [], revoked: [], warnings: [] };
  const e = {
    global: host ? { __HOST__: host } : {},
    document: doc,
    Blob: FakeBlob,
    urls: {
      createObjectURL: (blob) => { log.created.push(blob); return 'blob:' + log.created.length; },
      revokeObjectURL: (url) => log.revoked.push(url),
    },
    importModule: async (url) => {
      log.imported.push(url);
      if (importFails) throw new SyntaxError('Unexpected token');
    },
    importEmbedded: async () => { log.embedded++; },
    console: { warn: (...a) => log.warnings.push(a[0]) },
  };
  return { e, doc, log };
}

const complete = { live: true, dir: '/opt/web', css: 'body{}', body: '<div id="x"></div>', js: 'export {}' };

test('a complete bundle replaces style and markup and runs instead of the embedded script', async () => {
  const { e, doc, log } = env(fakeHost({ read_live_ui_bundle: complete }));
  assert.equal(await runBootModule(e), 'live');
  assert.equal(doc.getElementById('vlxAppStyle').textContent, 'body{}');
  assert.equal(doc.body.innerHTML, '<div id="x"></div>');
  assert.equal(e.global.__VLX_LIVE_UI__, true);
  assert.equal(e.global.__VLX_LIVE_UI_DIR__, '/opt/web');
  assert.deepEqual(log.created.map((b) => [b.parts[0], b.type]), [['export {}', 'text/javascript']]);
  assert.deepEqual(log.imported, ['blob:1']);
  assert.deepEqual(log.revoked, ['blob:1']);
  assert.equal(log.embedded, 0);
});

test('answers that are not a usable bundle start the embedded script untouched', async () => {
  const answers = [
    { live: false },
    { live: true, css: 'a{}', body: '' },
    { live: 'true', js: 'x' },
    null,
    'live',
  ];
  for (const answer of answers) {
    const { e, doc, log } = env(fakeHost({ read_live_ui_bundle: answer }));
    assert.equal(await runBootModule(e), 'embedded', JSON.stringify(answer));
    assert.equal(doc.getElementById('vlxAppStyle').textContent, 'embedded css');
    assert.equal(e.global.__VLX_LIVE_UI__, undefined);
    assert.equal(log.embedded, 1);
    assert.deepEqual(log.warnings, []);
  }
});

test('empty style and markup are taken as given, and a missing dir gives empty text', async () => {
  const { e, doc } = env(fakeHost({ read_live_ui_bundle: { live: true, css: '', body: '', js: '' } }));
  assert.equal(await runBootModule(e), 'live');
  assert.equal(doc.getElementById('vlxAppStyle').textContent, '');
  assert.equal(doc.body.innerHTML, '');
  assert.equal(e.global.__VLX_LIVE_UI_DIR__, '');
});

test('a failing override script falls back to the embedded one and keeps what was swapped', async () => {
  const { e, doc, log } = env(fakeHost({ read_live_ui_bundle: complete }), { importFails: true });
  assert.equal(await runBootModule(e), 'embedded');
  assert.deepEqual(log.revoked, ['blob:1']);
  assert.equal(log.embedded, 1);
  assert.equal(doc.getElementById('vlxAppStyle').textContent, 'body{}');
  assert.deepEqual(log.warnings, ['[vlx] live UI override check failed, falling back to embedded bundle:']);
});

test('a rejected check or no host at all starts the embedded script', async () => {
  const rejected = env(fakeHost({}));
  assert.equal(await runBootModule(rejected.e), 'embedded');
  assert.equal(rejected.log.warnings.length, 1);
  const none = env(null);
  assert.equal(await runBootModule(none.e), 'embedded');
  assert.deepEqual(none.log.warnings, []);
});
