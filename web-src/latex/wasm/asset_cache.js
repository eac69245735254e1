/**
 * The IndexedDB cache of the in-page TeX engine's files: database
 * "vlx-wasm-tex-v1", store "blobs", keys "v0.1.7:" + the asset name.
 */

export const ASSET_DB = 'vlx-wasm-tex-v1';
export const ASSET_STORE = 'blobs';
export const ASSET_VERSION = 'v0.1.7';

/** The cache key of an asset. */
export const assetKey = (name) => `${ASSET_VERSION}:${name}`;

const asPromise = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error || new Error('IDB request failed'));
});

/**
 * The cache over a page's IndexedDB: {get, put}; get answers undefined for
 * a miss, and a cache that cannot be opened counts as empty.
 * @param {object} g the page's global object
 */
export function indexedDbCache(g) {
  let opened = null;
  const open = () => {
    opened ||= new Promise((resolve, reject) => {
      const idb = g.indexedDB;
      if (!idb) {
        reject(new Error('IndexedDB unavailable'));
        return;
      }
      const request = idb.open(ASSET_DB, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(ASSET_STORE)) request.result.createObjectStore(ASSET_STORE);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(new Error('IDB open error'));
    });
    opened.catch(() => {
      opened = null;
    });
    return opened;
  };
  return {
    async get(key) {
      try {
        const db = await open();
        const value = await asPromise(db.transaction(ASSET_STORE, 'readonly').objectStore(ASSET_STORE).get(key));
        if (value instanceof ArrayBuffer) return new Uint8Array(value);
        if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
        return undefined;
      } catch (_) {
        return undefined;
      }
    },
    async put(key, bytes) {
      try {
        const db = await open();
        await asPromise(db.transaction(ASSET_STORE, 'readwrite').objectStore(ASSET_STORE).put(bytes, key));
      } catch (_) {
        // Only the next download is lost.
      }
    },
  };
}

/** A cache in memory, for the page's tests. */
export function memoryCache() {
  const map = new Map();
  return {
    map,
    async get(key) {
      return map.get(key);
    },
    async put(key, bytes) {
      map.set(key, bytes);
    },
  };
}
