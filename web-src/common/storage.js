/**
 * The page's preferences in the web view's local storage, read and written
 * in guarded steps: storage that cannot be read gives nothing (the caller's
 * default), and a write that fails only loses persistence.
 */

/**
 * @param {() => *} getBackend gives the Storage object (may throw)
 * @returns {{get(key: string): (string|null), set(key: string, value: *): boolean,
 *   remove(key: string): boolean, getJson(key: string): *, setJson(key: string, value: *): boolean}}
 */
export function createStore(getBackend) {
  const backend = () => {
    try {
      return getBackend() || null;
    } catch (_) {
      return null;
    }
  };
  const store = {
    get(key) {
      try {
        const value = backend()?.getItem(key);
        return typeof value === 'string' ? value : null;
      } catch (_) {
        return null;
      }
    },
    set(key, value) {
      try {
        const b = backend();
        if (!b) return false;
        b.setItem(key, String(value));
        return true;
      } catch (_) {
        return false;
      }
    },
    remove(key) {
      try {
        const b = backend();
        if (!b) return false;
        b.removeItem(key);
        return true;
      } catch (_) {
        return false;
      }
    },
    /** The parsed JSON text under the key, or null when absent or broken. */
    getJson(key) {
      const text = store.get(key);
      if (text === null) return null;
      try {
        return JSON.parse(text);
      } catch (_) {
        return null;
      }
    },
    setJson(key, value) {
      let text;
      try {
        text = JSON.stringify(value);
      } catch (_) {
        return false;
      }
      return store.set(key, text);
    },
  };
  return store;
}

/**
 * A store over the page's own local storage.
 * @param {object} [g] the page's global object
 */
export function pageStore(g = globalThis) {
  return createStore(() => g.localStorage);
}

/** A store kept in memory, for tests and for pages without storage. */
export function memoryStore(initial = {}, { refuseWrites = false } = {}) {
  const data = new Map(Object.entries(initial));
  return createStore(() => ({
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (refuseWrites) throw new Error('QuotaExceededError');
      data.set(k, String(v));
    },
    removeItem: (k) => data.delete(k),
    dump: () => Object.fromEntries(data),
  }));
}
