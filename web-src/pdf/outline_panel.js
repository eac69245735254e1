/**
 * The Outline panel: the user's own bookmarks of the open PDF and the
 * PDF's built-in outline, adding and removing bookmarks, and the AI button.
 */
import { showStatus, translateUiText, catalogText, promptDialog } from '../common/index.js';
import { isDesktop } from './area.js';
import { BOOKMARKS_KEY, bookmarksOf, withBookmarks, addedBookmark } from './bookmarks.js';
import { documentOutline } from './pdfjs.js';
import { goToPdfDestination, goToPdfPage, resolvePdfDestination } from './navigation.js';
import { syncPdfNativeFile } from './native_sync.js';

/** The stored bookmarks of a PDF (none for unreadable storage). */
export function loadPdfBookmarks(ctx, path) {
  return bookmarksOf(ctx.store.getJson(BOOKMARKS_KEY), path);
}

/** Replaces a PDF's bookmarks and writes the whole object back. */
export function storePdfBookmarks(ctx, path, list) {
  ctx.store.setJson(BOOKMARKS_KEY, withBookmarks(ctx.store.getJson(BOOKMARKS_KEY), path, list));
}

/** Writes the open PDF's bookmarks and annotation boxes into the file. */
export function syncOpenPdf(ctx) {
  return syncPdfNativeFile(ctx, loadPdfBookmarks(ctx, ctx.state.path));
}

function hint(doc, key) {
  const el = doc.createElement('div');
  el.className = 'outline-hint';
  el.textContent = catalogText(key);
  return el;
}

function aiButton(ctx, cls, label) {
  const b = ctx.doc.createElement('button');
  b.className = cls;
  b.textContent = label;
  b.addEventListener('click', async () => {
    b.disabled = true;
    b.textContent = translateUiText('Generating...', 'AI 生成中...');
    try {
      await ctx.features.call('generatePdfBookmarksWithAi');
    } finally {
      if (b.isConnected) {
        b.disabled = false;
        b.textContent = label;
      }
    }
  });
  return b;
}

async function addBookmark(ctx) {
  const { state } = ctx;
  if (!state.path) return;
  const path = state.path;
  const n = state.currentPage || 1;
  const def = translateUiText(`Page ${n}`, `第 ${n} 页`);
  const answer = await promptDialog(translateUiText(`Bookmark name for page ${n}:`, `为第 ${n} 页输入书签名称：`), def,
    translateUiText('Add Bookmark', '添加书签'));
  if (answer === null || answer === undefined || state.path !== path) return;
  storePdfBookmarks(ctx, path, addedBookmark(loadPdfBookmarks(ctx, path), n, answer, Date.now(), def));
  await renderOutlinePanel(ctx);
  syncOpenPdf(ctx);
  showStatus(translateUiText(`Bookmarked page ${n} & saved to PDF`, `已添加第 ${n} 页书签并写入 PDF`), 1800);
}

function bookmarkRow(ctx, b) {
  const { doc, state } = ctx;
  const row = doc.createElement('div');
  row.className = 'bm-row';
  row.title = b.title;
  const icon = doc.createElement('span');
  icon.className = 'bm-icon';
  icon.textContent = '🔖';
  const title = doc.createElement('span');
  title.className = 'bm-title';
  title.textContent = b.title;
  const page = doc.createElement('span');
  page.className = 'bm-page';
  page.textContent = `p.${b.page}`;
  const del = doc.createElement('button');
  del.className = 'bm-del';
  del.textContent = '×';
  del.title = translateUiText('Remove bookmark', '删除书签');
  del.addEventListener('click', async (e) => {
    e.stopPropagation();
    const path = state.path;
    storePdfBookmarks(ctx, path, loadPdfBookmarks(ctx, path).filter((x) => x.id !== b.id));
    await renderOutlinePanel(ctx);
    syncOpenPdf(ctx);
  });
  row.append(icon, title, page, del);
  row.addEventListener('click', () => goToPdfPage(ctx, b.page, { recordHistory: true, flash: false }));
  return row;
}

function outlineList(ctx, items) {
  const { doc } = ctx;
  const ul = doc.createElement('ul');
  ul.className = 'outline-list';
  for (const item of items) {
    const li = doc.createElement('li');
    const b = doc.createElement('button');
    b.className = 'outline-item';
    const title = item.title || translateUiText('(Untitled)', '（无标题）');
    b.textContent = title;
    b.title = title;
    b.addEventListener('click', async () => {
      if (item.dest === null || item.dest === undefined) return;
      const target = await resolvePdfDestination(ctx, item.dest);
      if (target) goToPdfDestination(ctx, target, { recordHistory: true, flash: true });
    });
    li.appendChild(b);
    if (item.items.length) li.appendChild(outlineList(ctx, item.items));
    ul.appendChild(li);
  }
  return ul;
}

/** Redraws the panel. */
export async function renderOutlinePanel(ctx) {
  const { els, state, doc } = ctx;
  const panel = els.panelOutline;
  if (!panel) return;
  panel.textContent = '';
  if (!state.pdfDoc) {
    panel.appendChild(hint(doc, 'sidebar.openPdf'));
    return;
  }
  const pdfDoc = state.pdfDoc;
  const head = doc.createElement('div');
  head.className = 'outline-head';
  const label = doc.createElement('span');
  label.className = 'outline-label';
  label.textContent = translateUiText('Bookmarks', '书签');
  const ai = aiButton(ctx, 'btn outline-ai', translateUiText('✨ AI Bookmarks', '✨ AI 制作书签'));
  ai.style.display = 'none';
  const add = doc.createElement('button');
  add.className = 'btn outline-add';
  add.textContent = translateUiText('+ Add Page', '+ 添加当前页');
  add.addEventListener('click', () => addBookmark(ctx));
  head.append(label, ai, add);
  panel.appendChild(head);
  const stored = loadPdfBookmarks(ctx, state.path);
  if (stored.length) {
    const list = doc.createElement('div');
    list.className = 'bm-list';
    for (const b of stored) list.appendChild(bookmarkRow(ctx, b));
    panel.appendChild(list);
  }
  let outline;
  try {
    outline = await documentOutline(pdfDoc);
  } catch (_) {
    if (state.pdfDoc === pdfDoc && !stored.length) panel.appendChild(hint(doc, 'sidebar.bookmarksFailed'));
    return;
  }
  if (state.pdfDoc !== pdfDoc || !panel.contains(head)) return;
  if (!outline || !outline.length) {
    if (isDesktop(ctx)) ai.style.display = '';
    if (!stored.length) {
      panel.appendChild(hint(doc, 'sidebar.noBookmarks'));
      panel.appendChild(aiButton(ctx, 'btn primary outline-ai-big', translateUiText('✨ Generate Bookmarks with AI', '✨ 让 AI 制作书签')));
    }
    return;
  }
  if (stored.length) {
    const section = doc.createElement('div');
    section.className = 'outline-section';
    section.textContent = translateUiText('Contents', '目录');
    panel.appendChild(section);
  }
  panel.appendChild(outlineList(ctx, outline));
}
