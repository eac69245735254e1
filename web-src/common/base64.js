/**
 * base64: the one decoder of the page, for the standard alphabet and the
 * URL one, with or without padding; the standard encoder for the back end,
 * and base64url without padding, the text form of room keys and sealed
 * payloads. Tables convert base64url and decode, so that payloads of any
 * size convert without building one character string per byte first.
 */

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const ENCODE = new Uint8Array(64).map((_, i) => ALPHABET.charCodeAt(i));
// Two characters for each 12 bits, as they lie in memory, so that 3 bytes
// are written in 2 stores.
const PAIRS = new Uint16Array(4096);
const pairBytes = new Uint8Array(PAIRS.buffer);
for (let i = 0; i < 4096; i++) {
  pairBytes[2 * i] = ENCODE[i >> 6];
  pairBytes[2 * i + 1] = ENCODE[i & 63];
}
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; i++) DECODE[ALPHABET.charCodeAt(i)] = i;
// The decoder reads both alphabets.
DECODE['+'.charCodeAt(0)] = 62;
DECODE['/'.charCodeAt(0)] = 63;
const ascii = new TextDecoder('latin1');

/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function bytesToBase64Url(bytes) {
  const src = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  // The page's WebKit encodes natively; node before 25 does not.
  if (typeof src.toBase64 === 'function') return src.toBase64({ alphabet: 'base64url', omitPadding: true });
  const n = src.length;
  const whole = Math.floor(n / 3);
  const buf = new ArrayBuffer(whole * 4 + 4);
  const pairs = new Uint16Array(buf);
  let i = 0;
  for (let o = 0; o < whole * 2; o += 2, i += 3) {
    const v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    pairs[o] = PAIRS[v >> 12];
    pairs[o + 1] = PAIRS[v & 4095];
  }
  const out = new Uint8Array(buf);
  let o = whole * 4;
  if (n - i === 1) {
    const v = src[i] << 16;
    out[o++] = ENCODE[v >> 18];
    out[o++] = ENCODE[(v >> 12) & 63];
  } else if (n - i === 2) {
    const v = (src[i] << 16) | (src[i + 1] << 8);
    out[o++] = ENCODE[v >> 18];
    out[o++] = ENCODE[(v >> 12) & 63];
    out[o++] = ENCODE[(v >> 6) & 63];
  }
  return ascii.decode(out.subarray(0, o));
}

/**
 * @param {Uint8Array} bytes
 * @returns {string} standard base64
 */
export function bytesToBase64(bytes) {
  // In slices: one argument per byte would overflow the call stack.
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(bin);
}

/**
 * @param {string} text base64 or base64url, with or without padding
 * @returns {Uint8Array}
 */
export function base64ToBytes(text) {
  const s = String(text || '').replace(/=+$/, '');
  if (s.length % 4 === 1) throw new Error('Invalid base64 text');
  const out = new Uint8Array(Math.floor((s.length * 3) / 4));
  let o = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    const v = c < 128 ? DECODE[c] : -1;
    if (v < 0) throw new Error('Invalid base64 text');
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 255;
    }
  }
  return out;
}
