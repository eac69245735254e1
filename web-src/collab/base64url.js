/**
 * base64url without padding, the text form of room keys and sealed payloads.
 * Bytes are converted in slices, so that payloads of any size encode without
 * overflowing the argument list of String.fromCharCode.
 */

const SLICE = 32768;

/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function bytesToBase64Url(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (let at = 0; at < view.length; at += SLICE) {
    binary += String.fromCharCode.apply(null, view.subarray(at, at + SLICE));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/**
 * @param {string} text base64url, with or without padding
 * @returns {Uint8Array}
 */
export function base64UrlToBytes(text) {
  let b64 = String(text).replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4) b64 += '=';
  const binary = atob(b64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

