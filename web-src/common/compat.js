/**
 * Compatibility fills for older web views. Each one is installed only where
 * the feature is missing, so a current engine keeps its own.
 */

/**
 * Adds `at` to a prototype as a configurable, writable property.
 * @param {object} proto
 */
export function polyfillAt(proto) {
  if (!proto || typeof proto.at === 'function') return;
  Object.defineProperty(proto, 'at', {
    configurable: true,
    writable: true,
    value: function at(n) {
      const length = this.length >>> 0;
      let k = Math.trunc(Number(n));
      if (Number.isNaN(k)) k = 0;
      if (k < 0) k += length;
      if (k < 0 || k >= length) return undefined;
      return this[k];
    },
  });
}

/**
 * A deep copy good enough for the plain data the page clones.
 * @param {*} value
 * @returns {*}
 */
export function cloneFallback(value) {
  if (value === null || typeof value !== 'object') return value;
  if (value instanceof Uint8Array) return new Uint8Array(value);
  if (value instanceof ArrayBuffer) return value.slice(0);
  if (Array.isArray(value)) return value.map(cloneFallback);
  const out = {};
  for (const key of Object.keys(value)) out[key] = cloneFallback(value[key]);
  return out;
}

/**
 * Installs every missing fill on `g` (the page's global object).
 * @param {object} g
 */
export function installCompat(g) {
  const P = g.Promise;
  if (P && typeof P.withResolvers !== 'function') {
    P.withResolvers = function withResolvers() {
      let resolve;
      let reject;
      const promise = new P((res, rej) => { resolve = res; reject = rej; });
      return { promise, resolve, reject };
    };
  }
  if (typeof Object.hasOwn !== 'function') {
    Object.hasOwn = (obj, prop) => Object.prototype.hasOwnProperty.call(obj, prop);
  }
  polyfillAt(Array.prototype);
  polyfillAt(String.prototype);
  polyfillAt(Uint8Array.prototype);
  if (g.URL && typeof g.URL.parse !== 'function') {
    const U = g.URL;
    U.parse = function parse(url, base) {
      try {
        return base === undefined ? new U(url) : new U(url, base);
      } catch (_) {
        return null;
      }
    };
  }
  if (typeof g.structuredClone !== 'function') g.structuredClone = cloneFallback;
  if (typeof g.requestIdleCallback !== 'function') {
    g.requestIdleCallback = (callback) => {
      const start = Date.now();
      return g.setTimeout(() => callback({
        didTimeout: false,
        timeRemaining: () => Math.max(0, 50 - (Date.now() - start)),
      }), 1);
    };
    g.cancelIdleCallback = (id) => g.clearTimeout(id);
  }
}
