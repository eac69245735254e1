/**
 * The page's one room client, on the page's own WebSocket, fetch, Web
 * Crypto and timers, with Yjs from the editor library.
 */
import { collabLibrary } from './yjs.js';
import { createCollabRoomClient } from './room_client.js';

const pageAssetCache = new Map();

/**
 * @param {object} g the page's global object
 * @param {object} options
 * @param {(text: string, ms: number) => void} options.showStatus
 * @param {() => {displayName?: string, userColor?: string}} options.settings
 * @param {object} [options.hooks] as createCollabRoomClient takes them
 */
export function createPageRoomClient(g, { showStatus, settings, hooks }) {
  let library = {};
  try {
    library = collabLibrary(g);
  } catch (_) {
    // Joins are refused with their own message.
  }
  return createCollabRoomClient({
    Y: library.Y,
    awarenessProtocol: library.awarenessProtocol,
    WebSocket: g.WebSocket,
    fetch: (...args) => g.fetch(...args),
    crypto: g.crypto,
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    clearTimeout: (id) => g.clearTimeout(id),
    setInterval: (fn, ms) => g.setInterval(fn, ms),
    clearInterval: (id) => g.clearInterval(id),
    showStatus,
    settings,
    hooks,
    assetMemoryCache: pageAssetCache,
  });
}
