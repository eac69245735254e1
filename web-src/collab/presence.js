/**
 * Presence in a room, without the DOM: the own "pdfView" published through
 * the room's awareness, what peers' states say (read as untrusted input),
 * where their laser dots go, and the follow decisions. The drawing code
 * measures the viewer, calls these and draws names and colours as text.
 */
import { peerColor, peerName } from './peer_input.js';

export const PRESENCE_TIMING = Object.freeze({
  throttle: 65,
  pointerFresh: 3500,
  pointerIdle: 3000,
  laserMaxAge: 6000,
});
const FOLLOW_SLACK_PX = 3;
const CHIP_COLOR = '#24588a';
const LASER_COLOR = '#4b86ff';

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const round = (v, places) => Math.round(v * 10 ** places) / 10 ** places;
const pageNumber = (v) => (Number.isSafeInteger(v) && v >= 1 ? v : null);

const TEXT = {
  you: [' (you)', ' (you)'],
  following: [' · following', ' · 跟随中'],
  chipTitle: ['Click to follow or unfollow this peer', '点击跟随或取消跟随此成员视角'],
  peer: ['Peer', '协作者'],
  followingName: ['Following {name}', '正在跟随 {name}'],
  stop: ['Stop', '停止跟随'],
  followName: ['Follow {name}', '跟随 {name} 视角'],
  followCount: ['Follow peer ({n})', '跟随视角 ({n})'],
};
const say = (key, zh, fill = {}) => TEXT[key][zh ? 1 : 0].replace(/\{(\w+)\}/g, (_, k) => String(fill[k]));

/**
 * The own view as published.
 * @param {{page: number, scrollTop: number, pageTop: number, pageHeight: number}} layout the viewer's current page and its box
 * @param {{pPage: number, px: number, py: number, ts: number}|null} lastPointer
 * @param {number} now milliseconds since the epoch
 * @returns {{page: number, offsetY: number, pPage: number|null, px: number|null, py: number|null, ts: number}}
 */
export function currentPdfView(layout, lastPointer, now) {
  const page = Math.max(1, Math.floor(Number(layout && layout.page)) || 1);
  let offsetY = 0;
  if (layout && finite(layout.pageHeight) && layout.pageHeight > 0 && finite(layout.scrollTop) && finite(layout.pageTop)) {
    offsetY = round(clamp01((layout.scrollTop - layout.pageTop) / layout.pageHeight), 4);
  }
  const fresh = !!lastPointer && now - lastPointer.ts < PRESENCE_TIMING.pointerFresh;
  return {
    page,
    offsetY,
    pPage: fresh ? lastPointer.pPage : null,
    px: fresh ? lastPointer.px : null,
    py: fresh ? lastPointer.py : null,
    ts: now,
  };
}

/**
 * The pointer over a page shell, or null off a numbered, non-empty page box.
 * @param {*} page the shell's page number
 * @param {number} clientX
 * @param {number} clientY
 * @param {{left: number, top: number, width: number, height: number}} box
 * @param {number} now
 */
export function pointerOnPage(page, clientX, clientY, box, now) {
  const pPage = pageNumber(Number(page));
  if (!pPage || !box || !(box.width > 0) || !(box.height > 0)) return null;
  return {
    pPage,
    px: round(clamp01((clientX - box.left) / box.width), 4),
    py: round(clamp01((clientY - box.top) / box.height), 4),
    ts: now,
  };
}

/**
 * Publishes the own view at most once per throttle period, with the latest
 * view, and forgets a pointer that rests.
 * @param {object} deps
 * @param {Function} deps.setTimeout
 * @param {Function} deps.clearTimeout
 * @param {() => number} deps.now
 * @param {() => boolean} deps.inRoom
 * @param {() => object} deps.readLayout the `layout` of currentPdfView
 * @param {(view: object) => void} deps.publish sets the presence field "pdfView"
 */
export function createViewPublisher(deps) {
  const state = {
    wired: false, broadcastTimer: null, pointerIdleTimer: null, lastPointer: null, applyingFollow: false, followBarEl: null,
  };
  const publishNow = () => deps.publish(currentPdfView(deps.readLayout(), state.lastPointer, deps.now()));

  function broadcastPdfView(immediate) {
    if (!deps.inRoom()) return;
    if (immediate) {
      deps.clearTimeout(state.broadcastTimer);
      state.broadcastTimer = null;
      publishNow();
      return;
    }
    if (state.broadcastTimer !== null) return;
    state.broadcastTimer = deps.setTimeout(() => {
      state.broadcastTimer = null;
      if (deps.inRoom()) publishNow();
    }, PRESENCE_TIMING.throttle);
  }

  function stopIdleTimer() {
    deps.clearTimeout(state.pointerIdleTimer);
    state.pointerIdleTimer = null;
  }

  return {
    state,
    broadcastPdfView,
    /** A scroll of the viewer; one made by following is not the own view. */
    onScroll() {
      if (!state.applyingFollow) broadcastPdfView(false);
    },
    /** @param {object|null} pointer from pointerOnPage */
    onPointerMove(pointer) {
      if (!pointer || !deps.inRoom()) return;
      state.lastPointer = pointer;
      broadcastPdfView(false);
      stopIdleTimer();
      state.pointerIdleTimer = deps.setTimeout(() => {
        state.pointerIdleTimer = null;
        state.lastPointer = null;
        broadcastPdfView(true);
      }, PRESENCE_TIMING.pointerIdle);
    },
    onPointerLeave() {
      if (!state.lastPointer) return;
      state.lastPointer = null;
      stopIdleTimer();
      broadcastPdfView(true);
    },
    /** Leaving the room. */
    clear() {
      deps.clearTimeout(state.broadcastTimer);
      state.broadcastTimer = null;
      stopIdleTimer();
      state.lastPointer = null;
      state.applyingFollow = false;
    },
  };
}

/**
 * A peer's "user", checked: null without one.
 * @param {*} presence one presence state
 * @param {string} fallbackColor
 * @param {string} [fallbackName]
 * @returns {{name: string, color: string}|null}
 */
export function peerIdentity(presence, fallbackColor, fallbackName = 'Peer') {
  const user = presence && typeof presence === 'object' ? presence.user : null;
  if (!user || typeof user !== 'object') return null;
  return { name: peerName(user.name, fallbackName), color: peerColor(user.color, fallbackColor) };
}

/**
 * A peer's "pdfView", checked: numbers outside their ranges are held in
 * them or dropped, as the field's definition allows.
 * @param {*} presence
 * @returns {{page: number, offsetY: number, pPage: number|null, px: number|null, py: number|null, ts: number|null}|null}
 */
export function peerPdfView(presence) {
  const v = presence && typeof presence === 'object' ? presence.pdfView : null;
  if (!v || typeof v !== 'object') return null;
  const pointer = pageNumber(v.pPage) !== null && finite(v.px) && finite(v.py);
  return {
    page: pageNumber(v.page) || 1,
    offsetY: finite(v.offsetY) ? clamp01(v.offsetY) : 0,
    pPage: pointer ? v.pPage : null,
    px: pointer ? clamp01(v.px) : null,
    py: pointer ? clamp01(v.py) : null,
    ts: finite(v.ts) ? v.ts : null,
  };
}

const entriesOf = (states) => (states instanceof Map ? [...states.entries()] : [...states]);

/**
 * Where the other clients' laser dots go.
 * @param {Map<number, object>} states the awareness states, in their order
 * @param {number} ownId
 * @param {number} now
 * @param {(page: number) => boolean} isRendered whether that page has a shell here
 * @returns {{cid: number, page: number, left: number, top: number, name: string, color: string}[]}
 *   left and top in percent of the page, two decimals; every other marker is removed
 */
export function laserPlacements(states, ownId, now, isRendered) {
  const out = [];
  for (const [cid, presence] of entriesOf(states)) {
    if (cid === ownId) continue;
    const who = peerIdentity(presence, LASER_COLOR);
    const view = peerPdfView(presence);
    if (!who || !view || view.pPage === null || view.ts === null) continue;
    if (!(now - view.ts < PRESENCE_TIMING.laserMaxAge) || !isRendered(view.pPage)) continue;
    out.push({ cid, page: view.pPage, left: round(view.px * 100, 2), top: round(view.py * 100, 2), ...who });
  }
  return out;
}

/**
 * Following after a presence change.
 * @param {number|null} followId
 * @param {Map<number, object>} states
 * @returns {{followId: number|null, view: object|null}} the view to apply, if any
 */
export function followAfterPresence(followId, states) {
  if (followId === null || followId === undefined) return { followId: null, view: null };
  const presence = states.get(followId);
  if (!presence) return { followId: null, view: null };
  return { followId, view: peerPdfView(presence) };
}

/**
 * The scroll position that shows a peer's view, or null when the page is
 * not rendered here or the viewer is already within a few pixels of it.
 * @param {{page: number, offsetY: number}} view
 * @param {{top: number, height: number}|null} shell the box of that page in the viewer's scroll space
 * @param {number} scrollTop
 * @returns {number|null}
 */
export function followScrollTarget(view, shell, scrollTop) {
  if (!view || !shell) return null;
  const offset = finite(view.offsetY) ? clamp01(view.offsetY) : 0;
  const target = Math.max(0, shell.top + shell.height * offset);
  return Math.abs(scrollTop - target) >= FOLLOW_SLACK_PX ? target : null;
}

/**
 * @param {number|null} followId
 * @param {number} cid the clicked chip's client
 * @returns {number|null} the client followed afterwards
 */
export function toggleFollow(followId, cid) {
  return followId === cid ? null : cid;
}

/**
 * The chips of the peer list, in the order of the presence states.
 * @returns {{cid: number, name: string, color: string, label: string, clickable: boolean, following: boolean, title: string}[]}
 */
export function peerChips(states, ownId, followId, zh = false) {
  const out = [];
  for (const [cid, presence] of entriesOf(states)) {
    const who = peerIdentity(presence, CHIP_COLOR);
    if (!who) continue;
    const own = cid === ownId;
    const following = !own && cid === followId;
    const label = who.name + (own ? say('you', zh) : following ? say('following', zh) : '');
    out.push({ cid, ...who, label, clickable: !own, following, title: own ? '' : say('chipTitle', zh) });
  }
  return out;
}

/**
 * What the follow bar shows.
 * @returns {{visible: false, followId: number|null}
 *   | {visible: true, following: true, followId: number, text: string, stopLabel: string}
 *   | {visible: true, following: false, followId: null, target: number, color: string, text: string}}
 */
export function followBarModel(states, ownId, followId, zh = false) {
  const others = entriesOf(states).filter(([cid, s]) => cid !== ownId && peerIdentity(s, LASER_COLOR));
  if (!others.length) return { visible: false, followId: null };
  const followed = others.find(([cid]) => cid === followId);
  if (followed) {
    const { name } = peerIdentity(followed[1], LASER_COLOR, say('peer', zh));
    return { visible: true, following: true, followId, text: say('followingName', zh, { name }), stopLabel: say('stop', zh) };
  }
  const [target, presence] = others[0];
  const first = peerIdentity(presence, LASER_COLOR, say('peer', zh));
  const text = others.length === 1 ? say('followName', zh, { name: first.name }) : say('followCount', zh, { n: others.length });
  return { visible: true, following: false, followId: null, target, color: first.color, text };
}
