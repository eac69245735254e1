/**
 * The room key and the two sealed forms (AES-GCM, 96-bit iv, 128-bit tag).
 * Sealed text "iv.ciphertext" (base64url) travels over the socket; a sealed
 * blob (iv followed by the ciphertext) is what the server stores for a file.
 * Every function takes the Web Crypto object, so that tests can use node's.
 */
import { bytesToBase64Url, base64ToBytes } from '../common/index.js';

const KEY_BYTES = 32;
const IV_BYTES = 12;
const ROOM_ID_RANDOM_BYTES = 9;
export const ROOM_ID_PREFIX = 'vlx_';

/**
 * @param {Crypto} crypto
 * @returns {string} 32 random bytes as base64url (43 characters)
 */
export function newRoomKeyText(crypto) {
  return bytesToBase64Url(crypto.getRandomValues(new Uint8Array(KEY_BYTES)));
}

/**
 * "vlx_" and 12 characters of base64url from 9 random bytes.
 * @param {Crypto} crypto
 * @returns {string}
 */
export function newRoomId(crypto) {
  const tail = bytesToBase64Url(crypto.getRandomValues(new Uint8Array(ROOM_ID_RANDOM_BYTES)))
    .replace(/[^A-Za-z0-9_-]/g, 'x').slice(0, 12);
  return ROOM_ID_PREFIX + tail;
}

/**
 * @param {Crypto} crypto
 * @param {string} keyB64
 * @returns {Promise<CryptoKey>} raw, non-extractable, encrypt and decrypt
 */
export async function importRoomKey(crypto, keyB64) {
  let raw;
  try {
    raw = base64ToBytes(keyB64);
  } catch (_) {
    raw = null;
  }
  if (!raw || raw.length !== KEY_BYTES) throw new Error('Invalid E2EE room key length');
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

async function encrypt(crypto, key, bytes) {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes);
  return { iv, sealed: new Uint8Array(sealed) };
}

async function decrypt(crypto, key, iv, sealed) {
  return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealed));
}

/**
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {Uint8Array} bytes
 * @returns {Promise<string>} base64url(iv) "." base64url(ciphertext and tag)
 */
export async function sealRoomPayload(crypto, key, bytes) {
  const { iv, sealed } = await encrypt(crypto, key, bytes);
  return bytesToBase64Url(iv) + '.' + bytesToBase64Url(sealed);
}

/**
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {string} text
 * @returns {Promise<Uint8Array>} fails on a malformed text, a wrong key or altered data
 */
export async function openRoomPayload(crypto, key, text) {
  const s = typeof text === 'string' ? text : '';
  const dot = s.indexOf('.');
  if (dot <= 0) throw new Error('Malformed encrypted payload');
  let iv;
  let sealed;
  try {
    iv = base64ToBytes(s.slice(0, dot));
    sealed = base64ToBytes(s.slice(dot + 1));
  } catch (_) {
    throw new Error('Malformed encrypted payload');
  }
  return decrypt(crypto, key, iv, sealed);
}

/**
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {Uint8Array} bytes
 * @returns {Promise<Uint8Array>} the iv followed by the ciphertext and tag
 */
export async function sealRoomBlob(crypto, key, bytes) {
  const { iv, sealed } = await encrypt(crypto, key, bytes);
  const out = new Uint8Array(iv.length + sealed.length);
  out.set(iv, 0);
  out.set(sealed, iv.length);
  return out;
}

/**
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {Uint8Array} blob
 * @returns {Promise<Uint8Array>}
 */
export async function openRoomBlob(crypto, key, blob) {
  if (!blob || blob.length <= IV_BYTES) throw new Error('Truncated encrypted blob');
  return decrypt(crypto, key, blob.subarray(0, IV_BYTES), blob.subarray(IV_BYTES));
}

/**
 * The name of a stored file: the first 32 hex digits of the SHA-256 of its
 * plain bytes.
 * @param {Crypto} crypto
 * @param {Uint8Array} bytes
 * @returns {Promise<string>}
 */
export async function assetHash(crypto, bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex.slice(0, 32);
}
