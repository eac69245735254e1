/**
 * The start-up sequence: connect the bridge and show what the back end hands
 * the page first (a folder, a PDF, or nothing).
 */
import { showCenterNotice } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import { renderFileList } from './file_list.js';
import { installWindowControls } from './window_controls.js';
import { payloadFields, folderOpened, fileOpened } from './workspace_state.js';

/**
 * @param {object} ctx {g, doc, state, bridge}
 */
export async function startWorkbench(ctx) {
  ctx.g.__VLX_APP_BOOTED__ = true;
  installWindowControls(ctx);
  ctx.bridge.ontoolresult = (result) => showInitialPayload(ctx, result);
  try {
    await ctx.bridge.connect();
  } catch (err) {
    console.error('[vorlith] Connect failed:', err);
  }
}

/**
 * @param {object} ctx
 * @param {{structuredContent?: object}} result
 */
export function showInitialPayload(ctx, result) {
  const p = result && result.structuredContent;
  if (!p || typeof p !== 'object') return;
  const { state, doc } = ctx;
  Object.assign(state, payloadFields(p, state.editorPrefs));
  renderFileList(ctx);
  const next = initialView(p, state.workspaceFolder);
  if (next.kind === 'error') {
    showCenterNotice(doc, { heading: 'Could not open PDF', line: next.text });
    return;
  }
  if (next.kind === 'open') {
    openPdfDocument(ctx, next.path, { initialPage: next.page });
    return;
  }
  const folder = state.workspaceFolder;
  const title = doc.getElementById('docTitle');
  if (title) {
    title.textContent = folder ? (folder.name || 'Vorlith') : 'Vorlith';
    title.title = folder ? folder.path : '';
  }
  showCenterNotice(doc, {
    heading: next.heading,
    line: next.line,
    buttons: [
      { id: 'btnCenterOpenLocal', label: '📄 Open File...', primary: true, onClick: () => openLocalFile(ctx) },
      { id: 'btnCenterOpenFolder', label: '📁 Open Folder...', onClick: () => openLocalFolder(ctx) },
    ],
  });
}

/**
 * What the first payload leads to: its error, the PDF to open (at a page
 * when it names a whole number), or the empty notice.
 * @param {object} p the start payload
 * @param {null|object} folder the workspace folder after the payload
 * @returns {{kind: 'error', text: string}|{kind: 'open', path: string, page?: number}|{kind: 'empty', heading: string, line: string}}
 */
export function initialView(p, folder) {
  if (typeof p.error === 'string' && p.error) return { kind: 'error', text: p.error };
  if (typeof p.path === 'string' && p.path) {
    const page = Number(p.page);
    return { kind: 'open', path: p.path, page: p.page !== null && Number.isInteger(page) ? page : undefined };
  }
  return { kind: 'empty', ...emptyNoticeText(folder) };
}

/**
 * The centre notice's texts when no PDF is shown.
 * @param {null|{name?: string, texFiles?: Array}} folder
 * @returns {{heading: string, line: string}}
 */
export function emptyNoticeText(folder) {
  if (!folder) return { heading: 'No PDF selected', line: 'Open a local file or folder to get started.' };
  const n = Array.isArray(folder.texFiles) ? folder.texFiles.length : 0;
  return {
    heading: `Opened folder: ${folder.name || 'Folder'}`,
    line: n > 0
      ? `${n} LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.`
      : 'No PDF or LaTeX files in this folder yet. Open a file or another folder.',
  };
}

/** Picks a file with the system dialog and opens it. */
export async function openLocalFile(ctx) {
  try {
    const opened = fileOpened(await ctx.bridge.callServerTool({ name: 'pick_local_file', arguments: {} }));
    if (!opened) return;
    Object.assign(ctx.state, opened.fields);
    renderFileList(ctx);
    await openPdfDocument(ctx, opened.pdfPath);
  } catch (err) {
    console.error('[vorlith] open file failed:', err);
  }
}

/** Opens a folder (dialog) as the workspace. */
export async function openLocalFolder(ctx) {
  try {
    const opened = folderOpened(await ctx.bridge.callServerTool({ name: 'open_local_folder', arguments: {} }));
    if (!opened) return;
    Object.assign(ctx.state, opened.fields);
    renderFileList(ctx);
    if (opened.pdfPath) await openPdfDocument(ctx, opened.pdfPath);
    else showInitialPayload(ctx, { structuredContent: {} });
  } catch (err) {
    console.error('[vorlith] open folder failed:', err);
  }
}
