/**
 * The presenter's rules as plain functions: preferences and notes as
 * stored, frame sizes and keys, the timer's text, the slide-number buffer,
 * wheel steps, the keys of a show and the slide's annotations.
 */

export const PREFS_KEY = 'vlx_pres_prefs_v1';
export const NOTES_KEY_PREFIX = 'vlx_pres_notes_v1:';
export const FRAME_EVENT = 'vlx-pres-frame';
export const CTL_EVENT = 'vlx-pres-ctl';
export const FRAME_CACHE_LIMIT = 8;
export const JUMP_EXPIRY_MS = 1600;
export const WHEEL_GAP_MS = 250;
export const WHEEL_MIN = 20;

const PREF_RANGES = { notesFont: [11, 34], sideWidth: [22, 60] };
export const DEFAULT_PREFS = Object.freeze({ protect: true, notesFont: 16, sideWidth: 36 });

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/**
 * The stored preferences over the defaults: a value of the wrong type is
 * ignored, numbers are held in their range.
 * @param {*} raw the parsed storage value
 */
export function readPrefs(raw) {
  const prefs = { ...DEFAULT_PREFS };
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return prefs;
  if (typeof raw.protect === 'boolean') prefs.protect = raw.protect;
  for (const [key, [lo, hi]] of Object.entries(PREF_RANGES)) {
    if (typeof raw[key] === 'number' && Number.isFinite(raw[key])) prefs[key] = clamp(raw[key], lo, hi);
  }
  return prefs;
}

/** The notes' storage key: the document's path, else its name, else "untitled". */
export function notesKey(path, name) {
  return NOTES_KEY_PREFIX + (path || name || 'untitled');
}

/** Stored notes as a plain object of slide number to text; anything else is none. */
export function readNotes(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
  const out = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === 'string') out[k] = v;
  return out;
}

/** The notes with one slide's text stored as typed, or removed when it is blank. */
export function withNote(notes, slide, text) {
  const out = { ...notes };
  const key = String(slide);
  if (String(text ?? '').trim() === '') delete out[key];
  else out[key] = String(text);
  return out;
}

/** The audience view's size held in 320..3840 x 180..2400 device pixels. */
export function frameSize(audSize) {
  const w = Math.trunc(Number(audSize && audSize.w)) || 0;
  const h = Math.trunc(Number(audSize && audSize.h)) || 0;
  return { w: clamp(w, 320, 3840), h: clamp(h, 180, 2400) };
}

export const frameKey = (page, size) => `${page}@${size.w}x${size.h}`;

/**
 * The canvas size of a page of `width` x `height` fitted into a box.
 * @returns {{scale: number, w: number, h: number}}
 */
export function fitInto(width, height, boxW, boxH) {
  const scale = Math.max(0.05, Math.min(boxW / width, boxH / height));
  return { scale, w: Math.max(1, Math.floor(width * scale)), h: Math.max(1, Math.floor(height * scale)) };
}

/** Elapsed milliseconds of a timer {running, startedAt, accumulated}. */
export function elapsedMs(timer, now) {
  return (timer.accumulated || 0) + (timer.running ? now - timer.startedAt : 0);
}

const two = (n) => String(n).padStart(2, '0');

/** "mm:ss", or "h:mm:ss" from one hour on. */
export function formatElapsed(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export const formatClock = (date) => `${two(date.getHours())}:${two(date.getMinutes())}`;

/** The timer after Pause/Resume. */
export function toggledTimer(timer, now) {
  if (timer.running) return { running: false, startedAt: 0, accumulated: elapsedMs(timer, now) };
  return { running: true, startedAt: now, accumulated: timer.accumulated || 0 };
}

/** The slide-number buffer after a digit: its last 5 digits. */
export const pushDigit = (buf, digit) => (String(buf || '') + digit).slice(-5);

/** The target of a slide number: rounded, not-a-number as 1, held in 1..total. */
export function slideTarget(n, total) {
  const v = Math.round(Number(n));
  return clamp(Number.isFinite(v) ? v : 1, 1, Math.max(1, total));
}

/**
 * Wheel steps: deltas add up; a step needs 250 ms since the last one and a
 * sum of at least 20 either way.
 * @returns {{sum: number, lastAt: number, step: -1|0|1}}
 */
export function wheelStep(wheel, deltaY, now) {
  const sum = (wheel.sum || 0) + (Number(deltaY) || 0);
  if (now - wheel.lastAt < WHEEL_GAP_MS || Math.abs(sum) < WHEEL_MIN) return { sum, lastAt: wheel.lastAt, step: 0 };
  return { sum: 0, lastAt: now, step: sum > 0 ? 1 : -1 };
}

const NEXT_KEYS = new Set(['ArrowRight', 'ArrowDown', ' ', 'Spacebar', 'n', 'N']);
const PREV_KEYS = new Set(['ArrowLeft', 'ArrowUp', 'Backspace', 'p', 'P']);

/**
 * What a key does during a show.
 * @param {string} key
 * @param {{typing?: boolean, fromAudience?: boolean, jumpBuf?: string}} facts
 * @returns {null|{action: string, digit?: string}} null when the key is not handled;
 *   actions: next, prev, first, last, jump (to jumpBuf), digit, leaveField, end, black, white, ignore
 */
export function presenterKeyAction(key, { typing = false, fromAudience = false, jumpBuf = '' } = {}) {
  const k = String(key);
  if (k === 'PageDown') return { action: 'next' };
  if (k === 'PageUp') return { action: 'prev' };
  if (k === 'Escape') {
    if (typing) return { action: 'leaveField' };
    return fromAudience ? { action: 'ignore' } : { action: 'end' };
  }
  if (typing) return null;
  if (/^[0-9]$/.test(k)) return { action: 'digit', digit: k };
  if (k === 'Enter') return jumpBuf ? { action: 'jump' } : { action: 'next' };
  if (NEXT_KEYS.has(k)) return { action: 'next' };
  if (PREV_KEYS.has(k)) return { action: 'prev' };
  if (k === 'Home') return { action: 'first' };
  if (k === 'End') return { action: 'last' };
  if (k === 'b' || k === 'B' || k === '.') return { action: 'black' };
  if (k === 'w' || k === 'W' || k === ',') return { action: 'white' };
  return null;
}

/** Control/Command/Alt combinations that keep their editing default during a show. */
export const keepsEditingDefault = (key) => ['c', 'v', 'x', 'a', 'z', 'y'].includes(String(key).toLowerCase());

/** The cover after pressing `mode`: the same again lifts it. */
export const nextCover = (current, mode) => (current === mode ? '' : mode);

/**
 * The slide's annotations, each with its number in the whole list.
 * @returns {{number: number, boxes: object[], comment: string, quote: string}[]}
 */
export function slideAnnotations(list, page) {
  const out = [];
  (Array.isArray(list) ? list : []).forEach((a, i) => {
    if (!a || Number(a.page) !== Number(page)) return;
    const boxes = Array.isArray(a.rects) && a.rects.length ? a.rects : a.rect ? [a.rect] : [];
    out.push({
      number: i + 1,
      boxes: boxes.filter((b) => b && typeof b === 'object'),
      comment: typeof a.comment === 'string' ? a.comment.trim() : '',
      quote: typeof a.quote === 'string' ? a.quote.slice(0, 160) : '',
    });
  });
  return out;
}

/** A box's left, top, width and height as percentages with three decimals. */
export function boxPercents(b) {
  const pct = (v) => `${(Number(v) * 100 || 0).toFixed(3)}%`;
  return { left: pct(b.x), top: pct(b.y), width: pct(b.w), height: pct(b.h) };
}

/** The document's title for the audience: its name, else its path's last segment, else "PDF". */
export function documentTitle(name, path) {
  if (name) return String(name);
  const seg = String(path || '').split(/[\\/]/).filter(Boolean).pop();
  return seg || 'PDF';
}

/** The size fields of "ready" and "resize" as the presenter takes them, or null. */
export function audienceSize(payload) {
  if (!payload || typeof payload.w !== 'number' || typeof payload.h !== 'number') return null;
  const { w, h } = payload;
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? { w, h } : null;
}
