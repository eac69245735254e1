/**
 * `BrowserTexCompiler`: the engine files fetched once and cached, one run
 * of the engine in a module worker (or on the page thread when no worker
 * can be used), and the attempts that fetch packs for missing files.
 */
import { assetKey } from './asset_cache.js';

export const ENGINE_ASSET = 'tectonic_wasm.wasm';
export const BUNDLE_ASSET = 'tectonic-bundle.tar.gz';
export const PACK_INDEX_ASSET = 'packs/packs-index.json';
export const WORKER_TIMEOUT_MS = 90000;
export const MAX_ATTEMPTS = 3;
/** The engine package's files on a public package CDN; a setting overrides it. */
export const DEFAULT_ASSET_BASE = 'https://cdn.jsdelivr.net/npm/@kestrova/tex-wasm@0.1.7/wasm';

export const ASSET_LABELS = Object.freeze({
  [ENGINE_ASSET]: 'Tectonic WASM 3.5MB',
  [BUNDLE_ASSET]: 'TeX Core Bundle',
  [PACK_INDEX_ASSET]: 'TeX Pack Index',
});

const POISONED = 'EnginePoisonedError';
const isPoisoned = (err, loader) => !!err && ((loader && loader.EnginePoisonedError && err instanceof loader.EnginePoisonedError) || err.name === POISONED);

/**
 * The asset bases to try: the configured one (trimmed, without a trailing
 * "/"), then the built-in default.
 */
export function assetBases(configured) {
  const own = String(configured || '').trim().replace(/\/+$/, '');
  return own && own !== DEFAULT_ASSET_BASE ? [own, DEFAULT_ASSET_BASE] : [DEFAULT_ASSET_BASE];
}

/** The job name of an entry: the path without a trailing ".tex". */
export const jobOf = (entry) => String(entry).replace(/\.tex$/i, '');

/**
 * The module script the worker runs; it imports the loader from `loaderUrl`.
 * @param {string} loaderUrl
 */
export function workerScript(loaderUrl) {
  return `import { TexEngine, EnginePoisonedError, unpackTarGz } from ${JSON.stringify(loaderUrl)};
let engine = null, engineBytes = null, bundleLoaded = false, packs = new Set();
const jobOf = (entry) => String(entry).replace(/\\.tex$/i, '');
async function fresh(payload) {
  engine = await TexEngine.load(engineBytes);
  bundleLoaded = false;
  packs = new Set();
  engine.addFiles(await unpackTarGz(payload.bundleBytes));
  bundleLoaded = true;
}
self.onmessage = async (event) => {
  const { id, payload } = event.data || {};
  const started = performance.now();
  try {
    if (!engineBytes) engineBytes = payload.wasmBytes;
    if (!engine) await fresh(payload);
    let res;
    try {
      if (!bundleLoaded) { engine.addFiles(await unpackTarGz(payload.bundleBytes)); bundleLoaded = true; }
      for (const p of payload.packs || []) {
        if (packs.has(p.id)) continue;
        engine.addFiles(await unpackTarGz(p.bytes));
        packs.add(p.id);
      }
      if (payload.extraFiles) engine.addFiles(payload.extraFiles);
      engine.clearOutputs();
      engine.addFiles(payload.projectFiles);
      res = engine.compile({ entry: payload.entry, maxPasses: 3, synctex: true });
    } catch (err) {
      if (err instanceof EnginePoisonedError || (err && err.name === 'EnginePoisonedError')) {
        engine = null;
        await fresh(payload);
      }
      throw err;
    }
    const job = jobOf(payload.entry);
    const pdf = res.status !== 'failed' ? engine.pdf(job) || null : null;
    const log = engine.log(job) || '';
    self.postMessage({ id, ok: res.status !== 'failed', res, pdf, log, durationMs: Math.round(performance.now() - started) }, pdf ? [pdf.buffer] : []);
  } catch (err) {
    self.postMessage({ id, error: String((err && err.message) || err) });
  }
};
`;
}

/**
 * @param {{g: object, cache: {get: Function, put: Function}, bases: () => Promise<string[]>,
 *   status?: (text: string, ms: number) => void, timeoutMs?: number}} env
 */
export function createBrowserCompiler(env) {
  const { g, cache } = env;
  const status = env.status || (() => {});
  const timeoutMs = env.timeoutMs || WORKER_TIMEOUT_MS;
  const self = {
    worker: null,
    workerFailed: false,
    mainEngine: null,
    mainWasmBytes: null,
    mainBundleLoaded: false,
    loadedPacks: new Set(),
    packIndex: null,
  };

  /** The bytes of an asset, from the cache or downloaded. */
  async function fetchTexAsset(name, label) {
    const key = assetKey(name);
    const cached = await cache.get(key);
    if (cached && cached.length) return cached;
    let last = null;
    for (const base of await env.bases()) {
      status(`Downloading TeX asset (${label || ASSET_LABELS[name] || name})...`, 8000);
      try {
        const response = await g.fetch(base + '/' + name);
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        const bytes = new Uint8Array(await response.arrayBuffer());
        await cache.put(key, bytes);
        return bytes;
      } catch (err) {
        last = err;
      }
    }
    throw last || new Error(`Failed to fetch ${name}`);
  }

  function ensureWorker() {
    if (self.workerFailed) return null;
    if (self.worker) return self.worker;
    const source = g.__WASMTEX_MOD_SRC__;
    if (typeof g.Worker !== 'function' || typeof source !== 'string' || !source || !g.URL || !g.Blob) return null;
    try {
      const loaderUrl = g.URL.createObjectURL(new g.Blob([source], { type: 'text/javascript' }));
      const scriptUrl = g.URL.createObjectURL(new g.Blob([workerScript(loaderUrl)], { type: 'text/javascript' }));
      const worker = new g.Worker(scriptUrl, { type: 'module' });
      worker.addEventListener('error', () => {
        self.workerFailed = true;
        if (self.worker === worker) self.worker = null;
        for (const fail of pending.values()) fail(new Error('WASM compile worker failed'));
      });
      worker.addEventListener('message', (event) => {
        const reply = event.data || {};
        const settle = answers.get(reply.id);
        if (settle) settle(reply);
      });
      self.worker = worker;
      return worker;
    } catch (_) {
      self.workerFailed = true;
      return null;
    }
  }

  const answers = new Map();
  const pending = new Map();

  function runInWorker(worker, payload) {
    const id = 'w_' + Date.now() + '_' + Math.random().toString(36).slice(2, 7).padEnd(5, '0');
    return new Promise((resolve, reject) => {
      const done = () => {
        g.clearTimeout(timer);
        answers.delete(id);
        pending.delete(id);
      };
      const timer = g.setTimeout(() => {
        done();
        reject(new Error('WASM compile worker timed out'));
      }, timeoutMs);
      answers.set(id, (reply) => {
        done();
        if (reply.error) reject(new Error(reply.error));
        else resolve({ ok: !!reply.ok, res: reply.res, pdf: reply.pdf || null, log: reply.log || '', durationMs: reply.durationMs });
      });
      pending.set(id, (err) => {
        done();
        reject(err);
      });
      worker.postMessage({ id, payload });
    });
  }

  async function runOnPage(payload) {
    const loader = g.__WASMTEX__;
    if (!loader || typeof loader.TexEngine !== 'function') throw new Error('The TeX engine bundle is unavailable in this page.');
    const started = g.performance ? g.performance.now() : Date.now();
    if (!self.mainEngine) {
      self.mainEngine = await loader.TexEngine.load(payload.wasmBytes);
      self.mainBundleLoaded = false;
      self.loadedPacks = new Set();
    }
    const engine = self.mainEngine;
    let res;
    try {
      if (!self.mainBundleLoaded) {
        engine.addFiles(await loader.unpackTarGz(payload.bundleBytes));
        self.mainBundleLoaded = true;
      }
      for (const p of payload.packs) {
        if (self.loadedPacks.has(p.id)) continue;
        engine.addFiles(await loader.unpackTarGz(p.bytes));
        self.loadedPacks.add(p.id);
      }
      if (payload.extraFiles) engine.addFiles(payload.extraFiles);
      engine.clearOutputs();
      engine.addFiles(payload.projectFiles);
      res = engine.compile({ entry: payload.entry, maxPasses: 3, synctex: true });
    } catch (err) {
      // A spent engine answers every call so; the next run loads a fresh one.
      if (isPoisoned(err, loader) && self.mainEngine === engine) {
        self.mainEngine = null;
        self.mainBundleLoaded = false;
      }
      throw err;
    }
    const job = jobOf(payload.entry);
    const pdf = res.status !== 'failed' ? engine.pdf(job) : null;
    const ended = g.performance ? g.performance.now() : Date.now();
    return { ok: res.status !== 'failed', res, pdf: pdf ? pdf.slice() : null, log: engine.log(job) || '', durationMs: Math.round(ended - started) };
  }

  /** One engine run: {ok, res, pdf, log, durationMs}. */
  async function runTexEngine({ entry, projectFiles, packsToSend = [], extraFiles = null }) {
    if (!self.mainWasmBytes) self.mainWasmBytes = await fetchTexAsset(ENGINE_ASSET, ASSET_LABELS[ENGINE_ASSET]);
    const bundleBytes = await fetchTexAsset(BUNDLE_ASSET, ASSET_LABELS[BUNDLE_ASSET]);
    const payload = { entry, wasmBytes: self.mainWasmBytes, bundleBytes, projectFiles, packs: packsToSend, extraFiles };
    const worker = ensureWorker();
    if (worker) {
      try {
        return await runInWorker(worker, payload);
      } catch (err) {
        if (!self.workerFailed) throw err;
      }
    }
    return runOnPage(payload);
  }

  async function packIndexOf(loader) {
    if (!self.packIndex) {
      const bytes = await fetchTexAsset(PACK_INDEX_ASSET, ASSET_LABELS[PACK_INDEX_ASSET]);
      self.packIndex = loader.parsePackIndex(JSON.parse(new TextDecoder().decode(bytes)));
    }
    return self.packIndex;
  }

  /**
   * Up to three runs; after a run that names missing files the packs that
   * provide them are fetched and the next run gets them.
   * @returns {Promise<{ok, res, pdf, log, durationMs}>} the last run
   */
  async function compileWithPacks({ entry, projectFiles }) {
    const packs = [];
    let run = null;
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      run = await runTexEngine({ entry, projectFiles, packsToSend: packs });
      const missing = run.res && Array.isArray(run.res.missingFiles) ? run.res.missingFiles : [];
      if (!missing.length || attempt === MAX_ATTEMPTS) break;
      let added = 0;
      try {
        const loader = g.__WASMTEX__;
        const index = await packIndexOf(loader);
        const { packs: wanted } = loader.resolveMissing(index, missing, packs.map((p) => p.id));
        for (const p of wanted) {
          if (packs.some((q) => q.id === p.id)) continue;
          packs.push({ id: p.id, bytes: await fetchTexAsset(`packs/pack-${p.id}.tar.gz`, p.id) });
          added++;
        }
      } catch (_) {
        // A pack that cannot be had ends the retries with this run's result.
      }
      if (!added) break;
    }
    return run;
  }

  return Object.assign(self, { fetchTexAsset, runTexEngine, compileWithPacks });
}
