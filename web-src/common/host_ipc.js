/**
 * The host's IPC function, looked up anew on every call: the host may
 * install its API after the page script has loaded.
 * @param {object} [g] the page's global object
 * @returns {(command: string, args?: object) => Promise<*>}
 */
export function findIpcInvoke(g = globalThis) {
  const host = g.__HOST__;
  if (host && host.core && typeof host.core.invoke === 'function') {
    return host.core.invoke.bind(host.core);
  }
  if (host && typeof host.invoke === 'function') return host.invoke.bind(host);
  const internals = g.__HOST_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals.invoke.bind(internals);
  throw new Error('Host IPC invoke is not available');
}

/**
 * The error text of a rejected host call; the host rejects with plain text.
 * @param {*} err
 * @returns {string}
 */
export function hostErrorText(err) {
  if (err === undefined || err === null) return '';
  if (typeof err === 'string') return err;
  if (typeof err.message === 'string') return err.message;
  return String(err);
}
