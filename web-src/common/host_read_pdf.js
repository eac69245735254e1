/**
 * `__HOST_READ_PDF__`: the whole file in one host answer.
 */
import { findIpcInvoke } from './host_ipc.js';
import { baseName } from './helpers.js';

/**
 * The bytes of a read_pdf_bytes answer, or null when it is not a buffer.
 * @param {*} raw
 * @returns {Uint8Array|null}
 */
export function bytesFromHostBuffer(raw) {
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (Array.isArray(raw) && raw.every((n) => typeof n === 'number')) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  return null;
}

/**
 * Reads a PDF through stat_pdf_meta then read_pdf_bytes.
 * @param {string} path
 * @param {(loaded: number, total: number) => void} [onProgress]
 * @param {object} [g] the page's global object
 * @returns {Promise<{bytes: Uint8Array, totalSize: number, mtime: number, name: string}>}
 */
export async function hostReadPdf(path, onProgress, g = globalThis) {
  const invoke = findIpcInvoke(g);
  const meta = (await invoke('stat_pdf_meta', { path })) || {};
  const raw = await invoke('read_pdf_bytes', { path });
  const bytes = bytesFromHostBuffer(raw);
  if (!bytes) throw new Error('Unexpected PDF buffer from Host IPC');
  const read = bytes.length;
  const size = Number(meta.size);
  const total = Number.isFinite(size) && size > 0 ? size : read;
  if (typeof onProgress === 'function') onProgress(read, total || read);
  const mtime = Number(meta.mtime);
  return {
    bytes,
    totalSize: total || read,
    mtime: Number.isFinite(mtime) ? mtime : 0,
    name: typeof meta.name === 'string' && meta.name ? meta.name : baseName(path),
  };
}
