/**
 * Bringing a PDF's bytes into the page: the host's whole-file read first,
 * else the read_pdf_chunk tool chunk by chunk.
 */
import { base64ToBytes, baseName, structuredOf } from '../common/index.js';

export const CHUNK_LENGTH = 786432;
const RETRY_DELAYS_MS = [500, 1200];

/**
 * @param {string} path
 * @param {(loaded: number, total: number) => void} onProgress
 * @param {object} deps
 * @param {Function} [deps.hostRead] `__HOST_READ_PDF__`
 * @param {(call: object) => Promise<object>} deps.callTool HostBridge.callServerTool
 * @param {(ms: number) => Promise<void>} [deps.sleep]
 * @param {{warn: Function}} [deps.console]
 * @returns {Promise<{bytes: Uint8Array, totalSize: number, mtime: number, name: string}>}
 */
export async function readPdfFileBytes(path, onProgress, deps) {
  const log = deps.console || console;
  if (typeof deps.hostRead === 'function') {
    try {
      const fast = await deps.hostRead(path, onProgress);
      if (fast && fast.bytes && fast.bytes.length >= 4) return fast;
      log.warn('[pdf] host read gave too few bytes; reading in chunks');
    } catch (err) {
      log.warn('[pdf] host read failed; reading in chunks:', err);
    }
  }
  return readInChunks(path, onProgress, deps);
}

async function readInChunks(path, onProgress, deps) {
  const sleep = deps.sleep || ((ms) => new Promise((r) => setTimeout(r, ms)));
  const chunks = [];
  let offset = 0;
  let totalSize = 0;
  let mtime = 0;
  let name = '';
  for (;;) {
    const sc = await chunkWithRetries(path, offset, deps.callTool, sleep);
    const data = typeof sc.data === 'string' ? base64ToBytes(sc.data) : new Uint8Array(0);
    chunks.push(data);
    totalSize = Number(sc.totalSize) || 0;
    mtime = Number(sc.mtime) || 0;
    if (typeof sc.name === 'string' && sc.name) name = sc.name;
    const bytesRead = Number(sc.bytesRead) || 0;
    offset += bytesRead;
    if (typeof onProgress === 'function') onProgress(offset, totalSize);
    if (sc.done === true || bytesRead === 0) break;
  }
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    bytes.set(c, at);
    at += c.length;
  }
  return { bytes, totalSize, mtime, name: name || baseName(path) };
}

async function chunkWithRetries(path, offset, callTool, sleep) {
  let lastError = null;
  for (let attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0) await sleep(RETRY_DELAYS_MS[attempt - 1]);
    try {
      const result = await callTool({
        name: 'read_pdf_chunk',
        arguments: { path, offset, length: CHUNK_LENGTH },
      });
      const sc = result && typeof result === 'object' ? result.structuredContent : undefined;
      const failed = !sc || typeof sc !== 'object' || result.isError === true
        || (typeof sc.error === 'string' && sc.error !== '');
      if (!failed) return structuredOf(result);
      lastError = new Error((sc && typeof sc.error === 'string' && sc.error) || 'Failed to read PDF chunk');
    } catch (err) {
      lastError = err instanceof Error ? err : new Error(String(err || 'Failed to read PDF chunk'));
    }
  }
  throw lastError;
}
