/**
 * The bytes of recently shown PDFs, for instant tab switches: at most 6
 * documents of at most 25 MiB each, ordered by use (most recent last).
 * PDF.js takes ownership of the buffer it is given, so the cache keeps its
 * own copy and hands out copies.
 */

export const MAX_CACHED_DOCUMENTS = 6;
export const MAX_CACHED_BYTES = 26214400;

/**
 * Stores a copy of a read at the most-recent end and drops the oldest
 * entries beyond the limit. An empty key or a document above 25 MiB is not
 * stored.
 * @param {Map<string, object>} cache
 * @param {string} key
 * @param {{bytes: Uint8Array, totalSize: number, mtime: number, name: string}} read
 * @returns {boolean} true when stored
 */
export function cachePut(cache, key, read) {
  if (!key || !read || !read.bytes || read.bytes.length > MAX_CACHED_BYTES) return false;
  cache.delete(key);
  cache.set(key, { bytes: read.bytes.slice(), totalSize: read.totalSize, mtime: read.mtime, name: read.name });
  while (cache.size > MAX_CACHED_DOCUMENTS) cache.delete(cache.keys().next().value);
  return true;
}

/**
 * A copy of a cached entry, moved to the most-recent end; null when absent.
 * @param {Map<string, object>} cache
 * @param {string} key
 */
export function cacheTake(cache, key) {
  const entry = cache.get(key);
  if (!entry) return null;
  cache.delete(key);
  cache.set(key, entry);
  return { ...entry, bytes: entry.bytes.slice() };
}
