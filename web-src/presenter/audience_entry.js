// The audience page's one inline script: binds the page's elements and the
// host to the audience rules.
import { createAudience } from './audience.js';

const $ = (id) => document.getElementById(id);
const hostApi = globalThis.__HOST__;
let hostWin = null;
try {
  hostWin = hostApi && hostApi.window && hostApi.window.getCurrentWindow();
} catch (_) {
  hostWin = null;
}

let hintTimer = null;
const WAITING = 'Waiting for the presenter… / 等待演讲者开始放映…';
function setMessage(second) {
  const msg = $('msg');
  msg.textContent = '';
  const b = document.createElement('b');
  b.textContent = 'Kestrova';
  msg.append(b, document.createElement('br'), second);
  msg.style.display = '';
}

const view = {
  showSlide(img, w, h) {
    const slide = $('slide');
    slide.src = img.src;
    slide.style.width = w + 'px';
    slide.style.height = h + 'px';
    slide.style.display = 'block';
    $('msg').style.display = 'none';
  },
  hideSlide() {
    const slide = $('slide');
    slide.style.display = 'none';
    slide.removeAttribute('src');
  },
  showMessage(kind, zh) {
    setMessage(kind === 'ended' ? (zh ? '放映已结束' : 'The presentation has ended.') : WAITING);
  },
  setCover(mode) { $('cover').className = mode; },
  setTitle(text) { document.title = text; },
  showHint(text, ms = 3500) {
    const hint = $('hint');
    hint.textContent = text;
    hint.classList.add('show');
    if (hintTimer) clearTimeout(hintTimer);
    hintTimer = setTimeout(() => hint.classList.remove('show'), ms);
  },
  setIdle(idle) { document.body.classList.toggle('idle', idle); },
};

const host = {
  emit: hostApi && hostApi.event ? (n, p) => hostApi.event.emit(n, p) : undefined,
  listen: hostApi && hostApi.event ? (n, h) => hostApi.event.listen(n, h) : undefined,
  isFullscreen: hostWin ? () => hostWin.isFullscreen() : undefined,
  setFullscreen: hostWin ? (v) => hostWin.setFullscreen(v) : undefined,
};

const audience = createAudience({
  view, host,
  loadImage: (src) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = reject;
    img.src = src;
  }),
  size: () => ({ w: window.innerWidth, h: window.innerHeight, dpr: window.devicePixelRatio || 1 }),
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  zh: /^zh/i.test(navigator.language || ''),
});

window.addEventListener('keydown', (e) => { if (audience.onKey(e)) e.preventDefault(); });
window.addEventListener('wheel', (e) => { e.preventDefault(); audience.onWheel(e.deltaY); }, { passive: false });
window.addEventListener('resize', () => audience.onResize());
window.addEventListener('mousemove', () => audience.onPointerActive());
window.addEventListener('dblclick', () => audience.toggleFullscreen());
window.addEventListener('contextmenu', (e) => e.preventDefault());
audience.start();
