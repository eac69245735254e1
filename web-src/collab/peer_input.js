/**
 * Checks for what other peers put into a room: the room id of an invite
 * link, presence names and colours, file paths and stored-file hashes. A
 * room is shared with anyone who holds its link, so none of these is
 * trusted before it is used in a path, an address or the page.
 */

/** The longest display name kept, as the collaboration settings keep it. */
export const PEER_NAME_MAX = 60;

const ROOM_ID = /^vlx_[A-Za-z0-9_-]{12}$/;
const COLOR = /^#[0-9a-fA-F]{6}$/;
const ASSET_HASH = /^[0-9a-f]{32}$/;

/**
 * @param {*} value
 * @returns {boolean} "vlx_" followed by 12 base64url characters
 */
export function isValidRoomId(value) {
  return typeof value === 'string' && ROOM_ID.test(value);
}

/**
 * @param {*} value
 * @returns {boolean} 32 lower-case hex digits
 */
export function isValidAssetHash(value) {
  return typeof value === 'string' && ASSET_HASH.test(value);
}

/**
 * @param {*} value
 * @param {string} fallback
 * @returns {string} value when it is "#" and six hex digits, else fallback
 */
export function peerColor(value, fallback) {
  return typeof value === 'string' && COLOR.test(value) ? value : fallback;
}

/**
 * @param {*} value
 * @param {string} fallback
 * @returns {string} the trimmed text cut to PEER_NAME_MAX characters, else fallback
 */
export function peerName(value, fallback) {
  if (typeof value !== 'string') return fallback;
  const chars = Array.from(value.trim());
  const text = chars.slice(0, PEER_NAME_MAX).join('').trim();
  return text || fallback;
}

/**
 * A file path that came from a peer, checked as a path relative to the
 * project folder. The back end checks it again against the folder itself
 * (links out of it included) before it writes.
 * @param {*} value
 * @returns {{ok: true, relPath: string} | {ok: false, error: string}}
 */
export function checkPeerRelPath(value) {
  if (typeof value !== 'string' || value === '') return { ok: false, error: 'Missing relative path.' };
  if (value.includes('\0') || value.includes('\\')) return { ok: false, error: 'Invalid relative path.' };
  if (value.startsWith('/')) return { ok: false, error: 'Absolute paths are not allowed.' };
  for (const segment of value.split('/')) {
    if (segment === '' || segment === '.' || segment === '..') return { ok: false, error: 'Invalid relative path.' };
  }
  return { ok: true, relPath: value };
}

/**
 * Puts every other client's presence "user" into its checked form in place:
 * the editor binding draws the names of remote cursors and puts their
 * colours into style attributes, so nothing else of a peer's "user" may
 * stay there.
 * @param {Map<number, object>} states the awareness states
 * @param {number} ownId
 */
export function sanitizePeerStates(states, ownId) {
  for (const [cid, state] of states) {
    if (cid === ownId || !state || typeof state !== 'object' || !('user' in state)) continue;
    const user = state.user;
    state.user = user && typeof user === 'object'
      ? { name: peerName(user.name, 'Peer'), color: peerColor(user.color, '#4b86ff') }
      : { name: 'Peer', color: '#4b86ff' };
  }
}

/** Colours handed to peers that chose none, in this order. */
export const PEER_PALETTE = ['#24588a', '#1e7e46', '#c97a00', '#9c36b5', '#c63636', '#0c8599'];
