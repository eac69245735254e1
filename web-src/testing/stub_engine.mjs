// The stub TeX engine for the loader's tests (tests/window/stub_tex_engine.c
// built to WebAssembly), and tar archives made the way the engine's
// bundles are.
import { execFileSync } from 'node:child_process';
import { promises as fs } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SOURCE = path.join(root, 'tests', 'window', 'stub_tex_engine.c');

let cached = null;

/**
 * The stub engine's bytes: the build's copy (KESTROVA_STUB_TEX_WASM), else
 * one built here with clang; null when neither is possible.
 * @returns {Promise<Uint8Array|null>}
 */
export async function stubEngineBytes() {
  if (cached) return cached;
  const built = process.env.KESTROVA_STUB_TEX_WASM;
  if (built) {
    cached = new Uint8Array(await fs.readFile(built));
    return cached;
  }
  const out = path.join(await fs.mkdtemp(path.join(os.tmpdir(), 'vlx_stub_tex_')), 'stub.wasm');
  try {
    execFileSync('clang', ['--target=wasm32', '-O2', '-nostdlib', '-Wl,--no-entry', '-Wl,--export-dynamic', '-Wl,--export-table', '-o', out, SOURCE], { stdio: 'pipe' });
  } catch (_) {
    return null;
  }
  cached = new Uint8Array(await fs.readFile(out));
  return cached;
}

function octal(n, width) {
  return n.toString(8).padStart(width - 1, '0') + '\0';
}

/**
 * One ustar header block.
 * @param {{name: string, size: number, type?: string, prefix?: string, base256?: boolean, magic?: string}} e
 */
export function tarHeader(e) {
  const h = Buffer.alloc(512);
  h.write(e.name, 0, 100, 'utf8');
  h.write(octal(0o644, 8), 100);
  h.write(octal(0, 8), 108);
  h.write(octal(0, 8), 116);
  if (e.base256) {
    h[124] = 0x80;
    let n = BigInt(e.size);
    for (let i = 135; i > 124; i--) {
      h[i] = Number(n & 0xffn);
      n >>= 8n;
    }
  } else {
    h.write(octal(e.size, 12), 124);
  }
  h.write(octal(0, 12), 136);
  h.write(e.type === undefined ? '0' : e.type, 156);
  h.write(e.magic === undefined ? 'ustar\0' : e.magic, 257);
  h.write('00', 263);
  if (e.prefix) h.write(e.prefix, 345, 155, 'utf8');
  h.fill(' ', 148, 156);
  let sum = 0;
  for (const b of h) sum += b;
  h.write(octal(sum, 7) + ' ', 148);
  return h;
}

const pad = (buf) => Buffer.concat([buf, Buffer.alloc((512 - (buf.length % 512)) % 512)]);

/**
 * A tar archive of files given as [name, text or bytes] (with optional
 * header overrides as a third element).
 */
export function makeTar(entries) {
  const parts = [];
  for (const [name, data, extra = {}] of entries) {
    const body = Buffer.from(data);
    if (name.length > 100 && !extra.prefix) {
      const long = Buffer.from(name + '\0');
      parts.push(tarHeader({ name: '././@LongLink', size: long.length, type: 'L' }), pad(long));
      parts.push(tarHeader({ name: name.slice(0, 99), size: body.length, ...extra }), pad(body));
    } else {
      parts.push(tarHeader({ name, size: body.length, ...extra }), pad(body));
    }
  }
  parts.push(Buffer.alloc(1024));
  return new Uint8Array(Buffer.concat(parts));
}

export const gzip = (bytes) => new Uint8Array(zlib.gzipSync(Buffer.from(bytes)));
