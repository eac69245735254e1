/**
 * Presence drawn in the page: the peer chips of the collaboration dialog,
 * the peers' laser dots on the PDF pages, the follow bar, and the own PDF
 * view published to the room. Names and colours come from peers and are
 * drawn as text and as one style variable, never as markup.
 */
import { isChinese } from '../common/index.js';
import {
  createViewPublisher, pointerOnPage, laserPlacements, followAfterPresence, followScrollTarget, toggleFollow,
  peerChips, followBarModel,
} from './presence.js';

/**
 * @param {object} ctx the workbench context
 * @param {() => object|null} getRoom the room record while a room is joined, else null
 */
export function createPresenceView(ctx, getRoom) {
  const { g, doc, state, els } = ctx;
  const awareness = () => {
    const r = getRoom();
    return r && r.connected && r.awareness ? r.awareness : null;
  };
  const viewer = () => els.viewerWrap || doc.getElementById('viewerWrap');
  // A peer's colour as a dot, the same in a chip and in the follow bar.
  const peerDot = (color) => {
    const dot = doc.createElement('span');
    dot.className = 'collab-dot';
    dot.style.background = color;
    return dot;
  };
  const shellOf = (page) => {
    const rs = state.pageRenderState.get(page);
    return rs && rs.shell && rs.shell.isConnected ? rs.shell : null;
  };
  // The box of a page shell in the viewer's scroll space.
  const shellBox = (shell) => {
    const wrap = viewer();
    if (!wrap || !shell) return null;
    const box = shell.getBoundingClientRect();
    return { top: box.top - wrap.getBoundingClientRect().top + wrap.scrollTop, height: box.height };
  };

  const publisher = createViewPublisher({
    setTimeout: (fn, ms) => g.setTimeout(fn, ms),
    clearTimeout: (id) => g.clearTimeout(id),
    now: () => Date.now(),
    inRoom: () => !!awareness(),
    readLayout: () => {
      const wrap = viewer();
      const page = Math.max(1, Number(state.currentPage) || 1);
      const box = shellBox(shellOf(page));
      return { page, scrollTop: wrap ? wrap.scrollTop : 0, pageTop: box ? box.top : 0, pageHeight: box ? box.height : 0 };
    },
    publish: (view) => {
      const a = awareness();
      if (a) a.setLocalStateField('pdfView', view);
    },
  });
  const follow = publisher.state;

  function followId() {
    const r = getRoom();
    return r && r.followClientId !== undefined ? r.followClientId : null;
  }

  function setFollowId(id) {
    const r = getRoom();
    if (r) r.followClientId = id;
  }

  function applyFollowView(view) {
    if (!view) return;
    const wrap = viewer();
    const shell = shellOf(Math.max(1, Number(view.page) || 1));
    const target = followScrollTarget(view, shellBox(shell), wrap ? wrap.scrollTop : 0);
    if (target === null || !wrap) return;
    follow.applyingFollow = true;
    wrap.scrollTop = target;
    g.requestAnimationFrame(() => { follow.applyingFollow = false; });
  }

  function followPeer(id) {
    const a = awareness();
    setFollowId(id === undefined ? null : id);
    if (a && id !== null && id !== undefined) applyFollowView(followAfterPresence(id, a.getStates()).view);
    renderCollabPeers();
    renderFollowBar();
  }

  function renderCollabPeers() {
    const list = els.collabPeersList || doc.getElementById('collabPeersList');
    const a = awareness();
    if (!list) return;
    list.textContent = '';
    if (!a) return;
    for (const chip of peerChips(a.getStates(), a.clientID, followId(), isChinese())) {
      const el = doc.createElement('div');
      el.className = 'collab-peer-chip' + (chip.clickable ? ' clickable' : '') + (chip.following ? ' following' : '');
      el.dataset.cid = String(chip.cid);
      const name = doc.createElement('span');
      name.textContent = chip.label;
      el.append(peerDot(chip.color), name);
      if (chip.clickable) {
        el.title = chip.title;
        el.addEventListener('click', () => followPeer(toggleFollow(followId(), chip.cid)));
      }
      list.appendChild(el);
    }
  }

  function followBarElement() {
    if (follow.followBarEl && follow.followBarEl.isConnected) return follow.followBarEl;
    let bar = doc.getElementById('collabFollowBar');
    const wrap = viewer();
    if (!bar && wrap && wrap.parentElement) {
      bar = doc.createElement('div');
      bar.id = 'collabFollowBar';
      bar.className = 'collab-follow-bar';
      bar.style.display = 'none';
      const parent = wrap.parentElement;
      if (g.getComputedStyle && g.getComputedStyle(parent).position === 'static') parent.style.position = 'relative';
      parent.appendChild(bar);
    }
    follow.followBarEl = bar;
    return bar;
  }

  function renderFollowBar() {
    const bar = followBarElement();
    const a = awareness();
    const model = a ? followBarModel(a.getStates(), a.clientID, followId(), isChinese()) : { visible: false, followId: null };
    if (a && model.followId !== followId()) setFollowId(model.followId);
    if (!bar) return;
    bar.textContent = '';
    if (!model.visible) {
      bar.style.display = 'none';
      return;
    }
    bar.style.display = '';
    const button = doc.createElement('button');
    button.type = 'button';
    if (model.following) {
      const text = doc.createElement('span');
      text.className = 'collab-follow-text';
      text.textContent = model.text;
      button.className = 'collab-follow-btn following';
      button.textContent = model.stopLabel;
      button.addEventListener('click', () => followPeer(null));
      bar.append(text, button);
    } else {
      button.className = 'collab-follow-btn';
      const text = doc.createElement('span');
      text.textContent = model.text;
      button.append(peerDot(model.color), text);
      button.addEventListener('click', () => followPeer(model.target));
      bar.appendChild(button);
    }
  }

  function renderLaserMarkers() {
    const a = awareness();
    const placed = new Set();
    if (a) {
      const list = laserPlacements(a.getStates(), a.clientID, Date.now(), (page) => !!shellOf(page));
      for (const p of list) {
        const shell = shellOf(p.page);
        let marker = doc.querySelector(`.collab-laser[data-cid="${Number(p.cid)}"]`);
        if (!marker) {
          marker = doc.createElement('div');
          marker.className = 'collab-laser';
          marker.dataset.cid = String(p.cid);
          const dot = doc.createElement('span');
          dot.className = 'collab-laser-dot';
          const label = doc.createElement('span');
          label.className = 'collab-laser-label';
          marker.append(dot, label);
        }
        marker.querySelector('.collab-laser-label').textContent = p.name;
        marker.style.setProperty('--peer-color', p.color);
        marker.style.left = p.left.toFixed(2) + '%';
        marker.style.top = p.top.toFixed(2) + '%';
        if (marker.parentElement !== shell) shell.appendChild(marker);
        placed.add(String(p.cid));
      }
    }
    for (const marker of [...doc.querySelectorAll('.collab-laser')]) {
      if (!placed.has(marker.dataset.cid)) marker.remove();
    }
    if (a && followId() !== null) {
      const next = followAfterPresence(followId(), a.getStates());
      setFollowId(next.followId);
      if (next.view) applyFollowView(next.view);
    }
    renderFollowBar();
  }

  function clearFollowState() {
    setFollowId(null);
    publisher.clear();
    for (const marker of [...doc.querySelectorAll('.collab-laser')]) marker.remove();
    const bar = followBarElement();
    if (bar) {
      bar.textContent = '';
      bar.style.display = 'none';
    }
  }

  function install() {
    if (follow.wired) return;
    const wrap = viewer();
    const column = els.pagesColumn || doc.getElementById('pagesColumn');
    if (!wrap || !column) return;
    follow.wired = true;
    wrap.addEventListener('scroll', () => publisher.onScroll(), { passive: true });
    column.addEventListener('pointermove', (ev) => {
      if (!awareness()) return;
      const shell = ev.target && ev.target.closest ? ev.target.closest('.page-shell') : null;
      if (!shell) return;
      publisher.onPointerMove(pointerOnPage(shell.dataset.pageNumber, ev.clientX, ev.clientY, shell.getBoundingClientRect(), Date.now()));
    });
    column.addEventListener('pointerleave', () => publisher.onPointerLeave());
    const stop = () => {
      if (followId() !== null) followPeer(null);
    };
    wrap.addEventListener('wheel', stop, { passive: true });
    wrap.addEventListener('touchmove', stop, { passive: true });
  }

  return {
    install,
    broadcastPdfView: (immediate) => publisher.broadcastPdfView(!!immediate),
    applyFollowView,
    followPeer,
    renderCollabPeers,
    renderLaserMarkers,
    renderFollowBar,
    clearFollowState,
  };
}
