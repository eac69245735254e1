/**
 * The loader of the in-page TeX engine: it wraps the WebAssembly engine
 * module (its imports, memory protocol and errors), and unpacks the gzip
 * and tar files the engine reads, and answers which packs provide missing
 * files. The page carries it twice, as the global `__WASMTEX__` and as its
 * own source text (`__WASMTEX_MOD_SRC__`) for the compile worker, so this
 * file imports nothing.
 */

/** The engine ABI this wrapper speaks. */
export const ENGINE_ABI = 2;

const CODE_TEXTS = {
  '-1': 'invalid pointer or length',
  '-2': 'argument was not valid UTF-8',
  '-3': 'options JSON could not be parsed',
  '-4': 'the engine is spent — a previous compile trapped and left it unusable',
};
const codeText = (code) => CODE_TEXTS[String(code)] || `error ${code}`;

/** A failure of the engine, with its numeric code. */
export class EngineError extends Error {
  constructor(message, code = -1, options) {
    super(message, options);
    this.name = 'EngineError';
    this.code = code;
  }
}

/** The engine trapped in an earlier compile and cannot be used again. */
export class EnginePoisonedError extends EngineError {
  constructor() {
    super('the TeX engine is no longer usable: an earlier compile crashed inside the module. Load a new engine instance to continue.', -4);
    this.name = 'EnginePoisonedError';
  }
}

class LongjmpError extends Error {
  constructor() {
    super('longjmp');
    this.name = 'LongjmpError';
  }
}

class ExitStatus extends Error {
  constructor(code) {
    super(`wasm exited with status ${code}`);
    this.name = 'ExitStatus';
    this.code = code;
  }
}

// The export names of the engine module, by what they do.
const EXPORTS = {
  abi: 'tex_abi_version',
  fileCount: 'tex_file_count',
  addFile: 'tex_add_file',
  removeFile: 'tex_remove_file',
  clearFiles: 'tex_clear_files',
  clearOutputs: 'tex_clear_outputs',
  compile: 'tex_compile',
  resultPtr: 'tex_result_ptr',
  resultLen: 'tex_result_len',
  outputLen: 'tex_output_len',
  outputCopy: 'tex_output_copy',
  alloc: 'tex_alloc',
  free: 'tex_free',
};

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (typeof data === 'string') return encoder.encode(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new EngineError('file data must be text or bytes');
}

function importsFor(state, options) {
  const memory = () => new Uint8Array(state.exports.memory.buffer);
  const view = () => new DataView(state.exports.memory.buffer);
  const invoke = (index, ...args) => {
    try {
      return state.exports.__indirect_function_table.get(index)(...args);
    } catch (err) {
      if (!(err instanceof LongjmpError)) throw err;
      state.exports.setThrew(1, 0);
      return 0;
    }
  };
  const invokeVoid = (index, ...args) => {
    invoke(index, ...args);
  };
  const longjmp = () => {
    throw new LongjmpError();
  };
  const random = globalThis.crypto;
  return {
    env: {
      invoke_iii: invoke,
      invoke_iiii: invoke,
      invoke_iiiii: invoke,
      invoke_vii: invokeVoid,
      invoke_iiij: invoke,
      invoke_iiiiiiiiiiji: invoke,
      _emscripten_throw_longjmp: longjmp,
      emscripten_longjmp: longjmp,
      emscripten_notify_memory_growth: () => {},
      hb_graphite2_face_get_gr_face: () => 0,
      __main_argc_argv: () => 0,
      __syscall_getcwd: (buf, size) => {
        if (size < 2) return -1;
        memory().set([47, 0], buf);
        return 2;
      },
      __syscall_unlinkat: () => 0,
      __syscall_rmdir: () => 0,
    },
    wasi_snapshot_preview1: {
      fd_write: (fd, iovs, count, written) => {
        const dv = view();
        let total = 0;
        for (let i = 0; i < count; i++) {
          const ptr = dv.getUint32(iovs + i * 8, true);
          const len = dv.getUint32(iovs + i * 8 + 4, true);
          total += len;
          if (!len) continue;
          const text = decoder.decode(memory().slice(ptr, ptr + len));
          const sink = fd === 1 ? options.onStdout : options.onStderr;
          if (typeof sink === 'function') sink(text);
        }
        dv.setUint32(written, total, true);
        return 0;
      },
      fd_read: (fd, iovs, count, read) => {
        view().setUint32(read, 0, true);
        return 0;
      },
      fd_close: () => 0,
      fd_seek: () => 0,
      args_sizes_get: (argc, size) => {
        view().setUint32(argc, 0, true);
        view().setUint32(size, 0, true);
        return 0;
      },
      args_get: () => 0,
      environ_sizes_get: (count, size) => {
        view().setUint32(count, 0, true);
        view().setUint32(size, 0, true);
        return 0;
      },
      environ_get: () => 0,
      clock_time_get: (id, precision, out) => {
        view().setBigUint64(out, BigInt(Date.now()) * 1000000n, true);
        return 0;
      },
      random_get: (buf, len) => {
        random.getRandomValues(new Uint8Array(state.exports.memory.buffer, buf, len));
        return 0;
      },
      proc_exit: (code) => {
        throw new ExitStatus(code);
      },
    },
  };
}

async function moduleOf(source) {
  const value = await source;
  if (value instanceof WebAssembly.Module) return value;
  if (value && typeof value.arrayBuffer === 'function' && !(value instanceof Uint8Array)) {
    return WebAssembly.compile(await value.arrayBuffer());
  }
  return WebAssembly.compile(toBytes(value));
}

/** One instance of the TeX engine, with its input files and outputs. */
export class TexEngine {
  /**
   * @param {Response|Promise<Response>|WebAssembly.Module|Uint8Array|ArrayBuffer} source
   * @param {{onStdout?: (text: string) => void, onStderr?: (text: string) => void}} [options]
   * @returns {Promise<TexEngine>}
   */
  static async load(source, options = {}) {
    const module = await moduleOf(source);
    const state = { exports: null };
    const instance = await WebAssembly.instantiate(module, importsFor(state, options));
    state.exports = instance.exports;
    const start = state.exports._start || state.exports._initialize;
    if (typeof start === 'function') {
      try {
        start();
      } catch (err) {
        if (!(err instanceof ExitStatus)) throw err;
      }
    }
    if (typeof state.exports[EXPORTS.abi] !== 'function') {
      const names = Object.keys(state.exports).filter((n) => !n.startsWith('__') && n !== 'memory').slice(0, 8);
      throw new EngineError(`the TeX engine module has no ABI version export (it exports ${names.join(', ') || 'nothing'}): it was built from a different source than this wrapper`);
    }
    const abi = state.exports[EXPORTS.abi]();
    if (abi !== ENGINE_ABI) throw new EngineError(`engine ABI ${abi} is not supported by this wrapper (expected ${ENGINE_ABI})`);
    return new TexEngine(state.exports);
  }

  constructor(exports) {
    this.exports = exports;
    this.job = 'main';
  }

  // Copies byte strings into module memory for one call, and frees them.
  withBytes(list, fn) {
    const e = this.exports;
    const held = [];
    try {
      const args = [];
      for (const bytes of list) {
        if (!bytes.length) {
          args.push(0, 0);
          continue;
        }
        const ptr = e[EXPORTS.alloc](bytes.length);
        if (!ptr) throw new EngineError(`could not allocate ${bytes.length} bytes`);
        held.push([ptr, bytes.length]);
        new Uint8Array(e.memory.buffer).set(bytes, ptr);
        args.push(ptr, bytes.length);
      }
      return fn(...args);
    } finally {
      for (const [ptr, len] of held) e[EXPORTS.free](ptr, len);
    }
  }

  check(code, context) {
    if (code === -4) throw new EnginePoisonedError();
    if (code < 0) throw new EngineError(`${context}: ${codeText(code)}`, code);
    return code;
  }

  get fileCount() {
    return this.check(this.exports[EXPORTS.fileCount](), 'could not read the file count');
  }

  addFile(name, data) {
    const code = this.withBytes([encoder.encode(String(name)), toBytes(data)], (n, nl, d, dl) => this.exports[EXPORTS.addFile](n, nl, d, dl));
    if (code === -4) throw new EnginePoisonedError();
    if (code !== 0) throw new EngineError(`could not add "${name}": ${codeText(code)}`, code);
  }

  addFiles(files) {
    const entries = files instanceof Map || typeof files[Symbol.iterator] === 'function' ? files : Object.entries(files);
    for (const [name, data] of entries) this.addFile(name, data);
  }

  removeFile(name) {
    const code = this.withBytes([encoder.encode(String(name))], (n, nl) => this.exports[EXPORTS.removeFile](n, nl));
    return this.check(code, `could not remove "${name}"`) === 1;
  }

  clearFiles() {
    this.check(this.exports[EXPORTS.clearFiles](), 'could not clear the input files');
  }

  clearOutputs() {
    this.check(this.exports[EXPORTS.clearOutputs](), 'could not clear the previous outputs');
  }

  /**
   * @param {object} options {entry, maxPasses, synctex}
   * @returns {object} the engine's result: status, outputs, missingFiles, diagnostics, message
   */
  compile(options) {
    const e = this.exports;
    const code = this.withBytes([encoder.encode(JSON.stringify(options || {}))], (p, l) => e[EXPORTS.compile](p, l));
    if (code === -4) throw new EnginePoisonedError();
    const ptr = e[EXPORTS.resultPtr]();
    const len = e[EXPORTS.resultLen]();
    if (!ptr || len <= 0) throw new EngineError('engine returned an empty result', code);
    const result = JSON.parse(decoder.decode(new Uint8Array(e.memory.buffer).slice(ptr, ptr + len)));
    if (code < 0 && (!result || result.status !== 'failed')) throw new EngineError(`compile request rejected: ${codeText(code)}`, code);
    const first = Array.isArray(result.outputs) ? result.outputs.find((o) => o && (o.kind === 'pdf' || o.kind === 'log')) : null;
    if (first && typeof first.name === 'string') this.job = first.name.replace(/\.[^./]*$/, '');
    return result;
  }

  /** @returns {Uint8Array|undefined} the bytes of an output */
  output(name) {
    const e = this.exports;
    const nameBytes = encoder.encode(String(name));
    const len = this.withBytes([nameBytes], (n, nl) => e[EXPORTS.outputLen](n, nl));
    if (len === -4) throw new EnginePoisonedError();
    if (len < 0) return undefined;
    if (len === 0) return new Uint8Array(0);
    const dest = e[EXPORTS.alloc](len);
    if (!dest) throw new EngineError(`could not allocate ${len} bytes for "${name}"`);
    try {
      const n = e[EXPORTS.outputCopy](dest, len);
      if (n === -4) throw new EnginePoisonedError();
      if (n < 0) throw new EngineError(`could not read "${name}": ${codeText(n)}`, n);
      return new Uint8Array(e.memory.buffer).slice(dest, dest + n);
    } finally {
      e[EXPORTS.free](dest, len);
    }
  }

  pdf(job = this.job) {
    return this.output(`${job}.pdf`);
  }

  log(job = this.job) {
    const bytes = this.output(`${job}.log`);
    return bytes ? decoder.decode(bytes) : '';
  }
}

/**
 * Bytes that start with the gzip magic, decompressed; others unchanged.
 * @returns {Promise<Uint8Array>}
 */
export async function gunzip(bytes) {
  const data = toBytes(bytes);
  if (!(data.length >= 2 && data[0] === 31 && data[1] === 139)) return data;
  if (typeof DecompressionStream !== 'function') throw new Error('This runtime cannot decompress gzip (no DecompressionStream; Node 18+ has it).');
  try {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (cause) {
    throw new Error('The TeX bundle is corrupt and could not be decompressed.', { cause });
  }
}

function field(block, offset, length) {
  let end = offset;
  while (end < offset + length && block[end] !== 0) end++;
  return decoder.decode(block.subarray(offset, end)).replace(/[\s\0]+$/, '');
}

function entrySize(block) {
  if (block[124] & 0x80) {
    let n = 0;
    for (let i = 125; i < 136; i++) n = n * 256 + block[i];
    return n;
  }
  const text = field(block, 124, 12).trim();
  return text ? parseInt(text, 8) : 0;
}

/**
 * The regular files of a ustar archive (GNU long names too), by base name.
 * @returns {Map<string, Uint8Array>}
 */
export function untar(bytes) {
  const data = toBytes(bytes);
  const files = new Map();
  let offset = 0;
  let longName = null;
  while (offset + 512 <= data.length) {
    const header = data.subarray(offset, offset + 512);
    if (header.every((b) => b === 0)) break;
    const magic = field(header, 257, 6);
    if (magic !== 'ustar' && magic !== '') throw new Error(`not a tar archive (bad magic "${magic}" at byte ${offset})`);
    const size = entrySize(header);
    const type = header[156] === 0 ? '0' : String.fromCharCode(header[156]);
    const body = data.subarray(offset + 512, offset + 512 + size);
    offset += 512 + Math.ceil(size / 512) * 512;
    if (type === 'L') {
      let end = body.length;
      while (end > 0 && body[end - 1] === 0) end--;
      longName = decoder.decode(body.subarray(0, end));
      continue;
    }
    let name = longName;
    longName = null;
    if (name === null) {
      const prefix = field(header, 345, 155);
      name = (prefix ? prefix + '/' : '') + field(header, 0, 100);
    }
    if (type !== '0') continue;
    const key = name.replace(/^\.\//, '').split('/').pop();
    if (key) files.set(key, body.slice());
  }
  return files;
}

/** `untar` of `gunzip`. */
export async function unpackTarGz(bytes) {
  return untar(await gunzip(bytes));
}

const isText = (v) => typeof v === 'string';
const isTextList = (v) => Array.isArray(v) && v.every(isText);

function wellFormedPack(p) {
  return !!p && typeof p === 'object' && isText(p.id) && isText(p.label) && isText(p.description) && isTextList(p.packages)
    && isTextList(p.requires) && typeof p.optional === 'boolean' && typeof p.bytes === 'number' && isText(p.hash);
}

/**
 * The validated `TexPackIndex`.
 * @param {*} value the parsed JSON
 */
export function parsePackIndex(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('The package index is malformed.');
  if (value.version !== 1) throw new Error(`Unsupported package index version ${value.version} (expected 1).`);
  if (!Array.isArray(value.packs) || !value.packs.every(wellFormedPack)) throw new Error('The package index contains a malformed pack.');
  const provides = value.provides;
  if (!provides || typeof provides !== 'object' || Array.isArray(provides) || !Object.values(provides).every(isText)) {
    throw new Error('The package index has a malformed file map.');
  }
  const ids = new Set(value.packs.map((p) => p.id));
  for (const [file, id] of Object.entries(provides)) {
    if (!ids.has(id)) throw new Error(`The package index maps ${file} to unknown pack "${id}".`);
  }
  for (const p of value.packs) {
    for (const r of p.requires) if (!ids.has(r)) throw new Error(`Pack "${p.id}" requires unknown pack "${r}".`);
  }
  return { version: 1, packs: value.packs, provides };
}

function withRequired(index, start, excluded) {
  const byId = new Map(index.packs.map((p) => [p.id, p]));
  const taken = new Set();
  const visit = (id) => {
    if (taken.has(id) || excluded.has(id)) return;
    taken.add(id);
    for (const r of byId.get(id).requires) visit(r);
  };
  for (const id of start) visit(id);
  return taken;
}

const UNPROVIDED_OK = new Set(['lstlang0.sty', 'lstmisc0.sty']);

/**
 * The packs that provide the missing files (with what they require), and
 * the package files no pack provides.
 * @returns {{packs: Array<object>, unsupported: string[]}}
 */
export function resolveMissing(index, missing, loaded = []) {
  const have = new Set(loaded);
  const start = [];
  const unsupported = [];
  for (const name of missing || []) {
    const id = Object.hasOwn(index.provides, name) ? index.provides[name] : undefined;
    if (id !== undefined) {
      if (!have.has(id)) start.push(id);
    } else if (/^[^./]+\.(sty|cls)$/.test(name) && !UNPROVIDED_OK.has(name)) {
      unsupported.push(name);
    }
  }
  const taken = withRequired(index, start, have);
  return { packs: index.packs.filter((p) => taken.has(p.id)), unsupported };
}

/** Every non-optional pack and what it requires, in index order. */
export function defaultPacks(index) {
  const taken = withRequired(index, index.packs.filter((p) => !p.optional).map((p) => p.id), new Set());
  return index.packs.filter((p) => taken.has(p.id));
}
