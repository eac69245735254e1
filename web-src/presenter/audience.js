/**
 * The audience page's behaviour: slides from "vlx-pres-frame", keys and
 * wheel steps back as "vlx-pres-ctl". DOM and host access come in through
 * `view` and `host`, so the rules can run without a window.
 */

export const FRAME_EVENT = 'vlx-pres-frame';
export const CTL_EVENT = 'vlx-pres-ctl';
const RESIZE_DELAY_MS = 180;
const IDLE_DELAY_MS = 1800;
const WHEEL_GAP_MS = 250;
const WHEEL_MIN = 20;

const TEXT = {
  fullscreenTip: ['Double-click or F11 for full screen · share this window in your meeting',
    '双击或按 F11 全屏 · 在会议软件里共享此窗口即可'],
  escTip: ['Esc to leave full screen', '按 Esc 退出全屏'],
};

/**
 * @param {object} deps
 * @param {object} deps.view {showSlide(img, w, h), hideSlide(), showMessage('waiting'|'ended', zh), setCover(mode), setTitle(text), showHint(text, ms), setIdle(bool)}
 * @param {object} deps.host {emit(name, payload), isFullscreen(): Promise<bool>, setFullscreen(bool): Promise} (members may be missing)
 * @param {(src: string) => Promise<{naturalWidth: number, naturalHeight: number}>} deps.loadImage
 * @param {() => {w: number, h: number, dpr: number}} deps.size inner size and device pixel ratio
 * @param {() => number} deps.now
 * @param {Function} deps.setTimeout
 * @param {Function} deps.clearTimeout
 * @param {boolean} [deps.zh]
 * @param {{warn: Function}} [deps.console]
 */
export function createAudience(deps) {
  const { view, host } = deps;
  const log = deps.console || console;
  const st = {
    zh: !!deps.zh, lastSeq: 0, resizeTimer: null, idleTimer: null,
    wheelSum: 0, lastWheelAt: -Infinity, tipShown: false,
  };
  const text = (key) => TEXT[key][st.zh ? 1 : 0];

  function sizeFields() {
    const s = deps.size();
    const dpr = Number(s.dpr) > 0 ? Number(s.dpr) : 1;
    return { w: Math.round(s.w * dpr), h: Math.round(s.h * dpr), dpr };
  }

  function send(payload) {
    try {
      if (host && typeof host.emit === 'function') {
        const p = host.emit(CTL_EVENT, payload);
        if (p && typeof p.catch === 'function') p.catch(() => {});
      }
    } catch (_) { /* nothing to tell the audience */ }
  }

  function applyCover(mode) {
    view.setCover(mode === 'black' || mode === 'white' ? mode : '');
  }

  async function readFullscreen() {
    if (!host || typeof host.isFullscreen !== 'function') return null;
    try {
      return !!(await host.isFullscreen());
    } catch (_) {
      return null;
    }
  }

  async function toggleFullscreen(force) {
    if (!host || typeof host.setFullscreen !== 'function') return;
    try {
      const now = !!(await host.isFullscreen());
      const target = force === undefined ? !now : !!force;
      if (target !== now) await host.setFullscreen(target);
      if (target) view.showHint(text('escTip'), 1800);
    } catch (_) {
      log.warn('[audience] fullscreen failed');
    }
  }

  async function maybeShowFirstTip() {
    if (st.tipShown) return;
    st.tipShown = true;
    const full = await readFullscreen();
    if (full !== true) view.showHint(text('fullscreenTip'), 5000);
  }

  function handleFrame(p) {
    const hasSeq = typeof p.seq === 'number';
    if (hasSeq) {
      if (p.seq < st.lastSeq) return;
      st.lastSeq = p.seq;
    }
    if (typeof p.title === 'string' && p.title) view.setTitle(p.title);
    if (typeof p.src === 'string' && p.src) {
      const seq = p.seq;
      deps.loadImage(p.src).then((img) => {
        if (hasSeq && seq !== st.lastSeq) return;
        const dpr = sizeFields().dpr;
        view.showSlide(img, img.naturalWidth / dpr, img.naturalHeight / dpr);
      }, () => {});
    }
    applyCover(typeof p.cover === 'string' ? p.cover : '');
    maybeShowFirstTip();
  }

  /** One "vlx-pres-frame" payload. */
  function onFrameEvent(p) {
    if (!p || typeof p !== 'object' || Array.isArray(p)) return;
    if (typeof p.zh === 'boolean') st.zh = p.zh;
    switch (p.type) {
      case 'frame': handleFrame(p); break;
      case 'cover': applyCover(typeof p.mode === 'string' ? p.mode : ''); break;
      case 'end':
        // A reloaded workbench numbers its frames from 1 again; without this
        // an audience window left open would drop them all.
        st.lastSeq = 0;
        view.hideSlide();
        applyCover('');
        view.showMessage('ended', st.zh);
        break;
      case 'ping': send({ type: 'ready', ...sizeFields() }); break;
      default: break;
    }
  }

  /** @returns {boolean} whether the key's default action was taken over */
  function onKey(e) {
    if (e.key === 'F11') { toggleFullscreen(); return true; }
    if (e.key === 'Escape') {
      readFullscreen().then((full) => { if (full) toggleFullscreen(false); });
      return true;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    send({ type: 'key', key: e.key, shift: !!e.shiftKey });
    return true;
  }

  function onWheel(deltaY) {
    st.wheelSum += Number(deltaY) || 0;
    const t = deps.now();
    if (t - st.lastWheelAt < WHEEL_GAP_MS || Math.abs(st.wheelSum) < WHEEL_MIN) return;
    st.lastWheelAt = t;
    send({ type: 'key', key: st.wheelSum > 0 ? 'PageDown' : 'PageUp', shift: false });
    st.wheelSum = 0;
  }

  function onResize() {
    if (st.resizeTimer !== null) deps.clearTimeout(st.resizeTimer);
    st.resizeTimer = deps.setTimeout(() => {
      st.resizeTimer = null;
      send({ type: 'resize', ...sizeFields() });
    }, RESIZE_DELAY_MS);
  }

  function onPointerActive() {
    view.setIdle(false);
    if (st.idleTimer !== null) deps.clearTimeout(st.idleTimer);
    st.idleTimer = deps.setTimeout(() => { st.idleTimer = null; view.setIdle(true); }, IDLE_DELAY_MS);
  }

  /** Listens for frames, then announces itself. */
  async function start() {
    onPointerActive();
    if (!host || typeof host.listen !== 'function') return;
    try {
      await host.listen(FRAME_EVENT, (event) => onFrameEvent(event ? event.payload : undefined));
      send({ type: 'ready', ...sizeFields() });
    } catch (_) { /* no events: the waiting message stays */ }
  }

  return {
    start, onFrameEvent, onKey, onWheel, onResize, onPointerActive, toggleFullscreen,
    /** @returns {number} */
    get lastSeq() { return st.lastSeq; },
    get zh() { return st.zh; },
  };
}
