/**
 * Invite links: base + "/collab/?room=" + room id [+ "&server=" + server]
 * + "#key=" + key. The key stays in the fragment, which a browser never
 * sends to a server.
 */
import { isValidRoomId } from './peer_input.js';

/**
 * @param {string} base the room server's address, no trailing "/"
 * @param {string} roomId
 * @param {string} keyB64
 * @returns {string}
 */
export function buildInviteUrl(base, roomId, keyB64) {
  return `${base}/collab/?room=${encodeURIComponent(roomId)}#key=${encodeURIComponent(keyB64)}`;
}

/**
 * @param {string} text
 * @returns {{roomId: string, keyB64: string, serverBase: string, inviteUrl: string}}
 */
export function parseCollabInvite(text) {
  const inviteUrl = String(text === undefined || text === null ? '' : text).trim();
  const url = new URL(inviteUrl);
  const roomId = url.searchParams.get('room');
  const keyB64 = new URLSearchParams(url.hash.replace(/^#/, '')).get('key');
  if (!roomId || !keyB64) throw new Error('Invite URL must contain ?room=... and #key=...');
  // The room id becomes part of the server's paths.
  if (!isValidRoomId(roomId)) throw new Error('Invite URL names an invalid room id');
  const server = (url.searchParams.get('server') || '').trim().replace(/\/+$/, '');
  const serverBase = server || url.origin;
  if (!/^https?:\/\/[^/]/i.test(serverBase)) throw new Error('Invite URL must name an http:// or https:// room server');
  return { roomId, keyB64, serverBase, inviteUrl };
}

/**
 * @param {string} serverBase
 * @param {string} roomId
 * @returns {string} the room's WebSocket address
 */
export function roomSocketUrl(serverBase, roomId) {
  const ws = String(serverBase).replace(/^https:\/\//i, 'wss://').replace(/^http:\/\//i, 'ws://');
  return `${ws}/ws/${roomId}`;
}

/**
 * @param {string} serverBase
 * @param {string} roomId
 * @param {string} hash
 * @returns {string} where a stored file of the room is put and fetched
 */
export function roomAssetUrl(serverBase, roomId, hash) {
  return `${serverBase}/api/room/${roomId}/asset/${hash}`;
}
