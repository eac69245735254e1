/**
 * The page coming back after its web process died. The window reloads the
 * page with the reason in the address ("?viewRestarted=crashed" or
 * "=memory"); the page then asks for what it had open (the view it kept
 * with the host, below), says in a notice that it was restarted and why,
 * and reopens the document where it was. When the page keeps dying the
 * window loads it with "viewRestarted=loop": it then opens nothing and
 * says how to go on.
 */
import { addElementTexts, findIpcInvoke, translateUiText } from '../common/index.js';

export const VIEW_RESTART_PARAM = 'viewRestarted';
/** How often the kept view is brought up to date (only a changed one is sent). */
export const VIEW_SESSION_TICK_MS = 1000;

const REASONS = new Set(['crashed', 'memory']);

/**
 * How the address says the page came back.
 * @param {string} search the address's query ("?..." or "")
 * @returns {null|{kind: 'crashed'|'memory'|'loop'|'retry', reason: ('crashed'|'memory'|'')}}
 */
export function restartOfSearch(search) {
  let params;
  try {
    params = new URLSearchParams(String(search || ''));
  } catch (_) {
    return null;
  }
  const kind = params.get(VIEW_RESTART_PARAM);
  if (REASONS.has(kind)) return { kind, reason: kind };
  if (kind === 'loop') {
    const reason = params.get('reason');
    return { kind, reason: REASONS.has(reason) ? reason : '' };
  }
  if (kind === 'retry') return { kind, reason: '' };
  return null;
}

/** Whether the page should ask for the view it had (every way back but the loop message). */
export function resumesView(restart) {
  return !!restart && restart.kind !== 'loop';
}

/**
 * What the page shows now, as the host keeps it for a restart. The place
 * in the PDF is the current page and how far into it the view's top is,
 * in points, so that it holds at a slightly different zoom.
 * @param {object} state the WorkbenchState
 * @param {{scrollTop?: number, scrollLeft?: number}|null} wrap the PDF viewer's scroller
 * @param {number|null} pageTop where the current page's box starts in the scroller
 */
export function viewSnapshot(state, wrap, pageTop) {
  const ed = state.editor || {};
  const scale = Number(state.scale) || 0;
  const top = (wrap && wrap.scrollTop) || 0;
  return {
    folder: (state.workspaceFolder && state.workspaceFolder.path) || '',
    pdf: state.path || '',
    page: state.currentPage || 1,
    pageY: Number.isFinite(pageTop) && scale > 0 ? Math.round(((top - pageTop) / scale) * 10) / 10 : 0,
    scrollLeft: Math.round((wrap && wrap.scrollLeft) || 0),
    scale,
    fitWidth: !!state.fitWidth,
    projectRoot: ed.projectRoot || '',
    relPath: ed.relPath || '',
  };
}

const pathKey = (p) => String(p || '').replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();

/**
 * The options that open `path` at the kept view's zoom; null when the view
 * kept another document. The place follows once the pages are laid out
 * (`resumedScroll`).
 * @param {*} view the payload's resumeView
 * @param {string} path the PDF the payload opens
 */
export function resumedOpenOptions(view, path) {
  if (!view || typeof view !== 'object' || !path || pathKey(view.pdf) !== pathKey(path)) return null;
  return {
    tabRestore: {
      path,
      scrollTop: 0,
      scrollLeft: 0,
      scale: Number(view.scale) > 0 ? Number(view.scale) : undefined,
      fitWidth: view.fitWidth !== false,
      backStack: [],
      forwardStack: [],
    },
  };
}

/**
 * Where the scroller goes for the kept place: null when the kept page has
 * no box.
 * @param {*} view the payload's resumeView
 * @param {(page: number) => (number|null)} pageTopOf where a page's box starts
 * @param {number} scale the zoom now
 */
export function resumedScroll(view, pageTopOf, scale) {
  const page = Number(view && view.page);
  if (!Number.isInteger(page) || page < 1) return null;
  const top = pageTopOf(page);
  if (!Number.isFinite(top)) return null;
  const inPage = Number(view.pageY);
  const left = Number(view.scrollLeft);
  return {
    top: Math.max(0, top + (Number.isFinite(inPage) ? inPage : 0) * (Number(scale) || 1)),
    left: Number.isFinite(left) && left > 0 ? left : 0,
  };
}

const pageTopIn = (doc) => (page) => {
  const box = doc.getElementById('pageBox' + page);
  return box ? box.offsetTop : null;
};

/** Puts the viewer back at the kept place. */
export function placeResumedView(ctx, view) {
  const wrap = ctx.els.viewerWrap;
  const place = wrap && resumedScroll(view, pageTopIn(ctx.doc), ctx.state.scale);
  if (!place) return;
  wrap.scrollTop = place.top;
  wrap.scrollLeft = place.left;
}

/**
 * The source entry of a folder's list that the kept view had open in the
 * editor, else the list's first.
 * @param {Array<{absPath?: string}>} texFiles
 * @param {*} view
 */
export function resumedTexEntry(texFiles, view) {
  const list = Array.isArray(texFiles) ? texFiles : [];
  if (view && typeof view === 'object' && view.projectRoot && view.relPath) {
    const want = pathKey(String(view.projectRoot).replace(/\/+$/, '') + '/' + view.relPath);
    const found = list.find((f) => f && pathKey(f.absPath) === want);
    if (found) return found;
  }
  return list[0] || null;
}

/** [English, Chinese] of the notice after a restart. */
export function restartNoticeText(reason) {
  return reason === 'memory'
    ? ['The view ran out of memory and was restarted. What was open has been reopened.', '视图内存不足，已重新启动，之前打开的内容已重新打开。']
    : ['The view crashed and was restarted. What was open has been reopened.', '视图崩溃后已重新启动，之前打开的内容已重新打开。'];
}

/** [English, Chinese] heading and line of the message when the view keeps stopping. */
export function stoppedNoticeText(reason) {
  const why = reason === 'memory' ? ['it ran out of memory', '内存不足'] : reason === 'crashed' ? ['it crashed', '崩溃'] : ['', ''];
  return {
    heading: ['The view keeps stopping', '视图反复停止运行'],
    line: [
      `The view stopped again right after it was restarted${why[0] ? ` (${why[0]})` : ''}, so Kestrova stopped reloading it and opened nothing. `
        + 'Unsaved editor text is kept and offered when you open the file again. Try again, open another file or folder, or close and restart Kestrova.',
      `视图重新启动后很快再次停止${why[1] ? `（${why[1]}）` : ''}，因此 Kestrova 已停止重新加载，也没有打开任何内容。`
        + '未保存的编辑内容已保留，再次打开该文件时会提供恢复。你可以重试、打开其他文件或文件夹，或关闭并重新启动 Kestrova。',
    ],
  };
}

const records = new WeakMap();
const record = (ctx) => {
  let r = records.get(ctx);
  if (!r) {
    r = { timer: null, sent: '', ready: false, busy: false };
    records.set(ctx, r);
  }
  return r;
};

/** Reads the address's restart query once and takes it off the address, so a later reload is a plain one. */
export function takeRestartFromAddress(g) {
  const restart = restartOfSearch(g.location ? g.location.search : '');
  if (restart) {
    try {
      g.history.replaceState(g.history.state, '', g.location.pathname);
    } catch (_) {
      // The query stays; a later reload then says the same once more.
    }
  }
  return restart;
}

/**
 * Keeps the host's copy of the view up to date. Nothing is sent until the
 * first view has been shown (`markViewShown`), so a page that dies while it
 * reopens a document still finds that document kept.
 */
export function installViewSession(ctx) {
  const r = record(ctx);
  if (r.timer !== null) return;
  r.timer = ctx.g.setInterval(() => sendViewSession(ctx), VIEW_SESSION_TICK_MS);
}

/** From now on the view is sent; with `whenOpen`, once a document or folder is open. */
export function markViewShown(ctx, { whenOpen = false } = {}) {
  record(ctx).ready = whenOpen ? 'when-open' : true;
}

async function sendViewSession(ctx) {
  const r = record(ctx);
  if (!r.ready || r.busy || ctx.state.loading) return;
  const snapshot = viewSnapshot(ctx.state, ctx.els.viewerWrap, pageTopIn(ctx.doc)(ctx.state.currentPage));
  if (r.ready === 'when-open') {
    if (!snapshot.pdf && !snapshot.folder) return;
    r.ready = true;
  }
  const text = JSON.stringify(snapshot);
  if (text === r.sent) return;
  r.busy = true;
  try {
    await findIpcInvoke(ctx.g)('keep_view_session', { session: snapshot });
    r.sent = text;
    // What the host holds now, for diagnostics and the window tests.
    ctx.g.__VLX_VIEW_KEPT__ = snapshot;
  } catch (_) {
    // Tried again on the next tick.
  } finally {
    r.busy = false;
  }
}

/** The notice that the view was restarted, until it is dismissed. */
export function showRestartNotice(ctx, restart) {
  const { doc } = ctx;
  const pair = restartNoticeText(restart.reason);
  addElementTexts({ viewRestartNoticeText: { text: pair }, btnDismissViewRestart: { text: ['Dismiss', '关闭'] } });
  let box = doc.getElementById('viewRestartNotice');
  if (!box) {
    box = doc.createElement('div');
    box.id = 'viewRestartNotice';
    box.className = 'view-restart-notice';
    box.setAttribute('role', 'alert');
    const text = doc.createElement('span');
    text.id = 'viewRestartNoticeText';
    const dismiss = doc.createElement('button');
    dismiss.id = 'btnDismissViewRestart';
    dismiss.className = 'btn';
    dismiss.addEventListener('click', () => box.remove());
    box.append(text, dismiss);
    doc.body.appendChild(box);
  }
  box.dataset.reason = restart.reason;
  doc.getElementById('viewRestartNoticeText').textContent = translateUiText(...pair);
  doc.getElementById('btnDismissViewRestart').textContent = translateUiText('Dismiss', '关闭');
}

/**
 * The message of a view that keeps stopping, over the whole page, with the
 * ways on: try again (the page reopens what it had), open a file or a folder.
 */
export function showStoppedNotice(ctx, restart) {
  const { doc, g } = ctx;
  const text = stoppedNoticeText(restart.reason);
  addElementTexts({
    viewStoppedHeading: { text: text.heading },
    viewStoppedLine: { text: text.line },
    btnViewTryAgain: { text: ['Try again', '重试'] },
    btnViewStoppedOpenFile: { text: ['📄 Open File...', '📄 打开文件...'] },
    btnViewStoppedOpenFolder: { text: ['📁 Open Folder...', '📁 打开文件夹...'] },
  });
  doc.getElementById('viewStoppedNotice')?.remove();
  const box = doc.createElement('div');
  box.id = 'viewStoppedNotice';
  box.className = 'view-stopped-notice';
  box.setAttribute('role', 'alert');
  const card = doc.createElement('div');
  card.className = 'view-stopped-card';
  const h = doc.createElement('h3');
  h.id = 'viewStoppedHeading';
  h.textContent = translateUiText(...text.heading);
  const p = doc.createElement('p');
  p.id = 'viewStoppedLine';
  p.textContent = translateUiText(...text.line);
  const row = doc.createElement('div');
  row.className = 'center-actions';
  const button = (id, pair, primary, onClick) => {
    const b = doc.createElement('button');
    b.id = id;
    b.className = primary ? 'btn primary' : 'btn';
    b.textContent = translateUiText(...pair);
    b.addEventListener('click', onClick);
    row.appendChild(b);
  };
  button('btnViewTryAgain', ['Try again', '重试'], true, () => g.location.replace(`${g.location.pathname}?${VIEW_RESTART_PARAM}=retry`));
  button('btnViewStoppedOpenFile', ['📄 Open File...', '📄 打开文件...'], false, () => {
    box.remove();
    ctx.features.call('openLocalFile');
  });
  button('btnViewStoppedOpenFolder', ['📁 Open Folder...', '📁 打开文件夹...'], false, () => {
    box.remove();
    ctx.features.call('openLocalFolder');
  });
  card.append(h, p, row);
  box.appendChild(card);
  doc.body.appendChild(box);
}
