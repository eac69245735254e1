/**
 * The sidebar's list of the workspace's PDFs and LaTeX sources.
 */
import { openPdfDocument } from '../pdf/index.js';
import { baseName, showStatus, structuredOf, toolErrorText } from '../common/index.js';

/**
 * The rows the sidebar shows: the PDFs, then the LaTeX sources of the
 * workspace folder (entries without a path are left out).
 * @param {{pdfs?: Array, workspaceFolder?: null|{texFiles?: Array}}} state
 * @returns {Array<{kind: 'pdf'|'tex', path: string, label: string}>}
 */
export function fileListRows(state) {
  const rows = [];
  for (const pdf of Array.isArray(state.pdfs) ? state.pdfs : []) {
    if (pdf && pdf.path) rows.push({ kind: 'pdf', path: pdf.path, label: pdf.relPath || pdf.name || pdf.path });
  }
  const folder = state.workspaceFolder;
  const texFiles = folder && Array.isArray(folder.texFiles) ? folder.texFiles : [];
  for (const tex of texFiles) {
    if (tex && tex.absPath) rows.push({ kind: 'tex', path: tex.absPath, label: tex.relPath || tex.name || tex.absPath });
  }
  return rows;
}

/**
 * Shows the PDF of a LaTeX source: the one beside it, or a fresh compile.
 * @param {object} ctx {doc, bridge}
 * @param {string} absPath
 */
export async function openTexSource(ctx, absPath) {
  const { doc } = ctx;
  showStatus(doc, 'Opening ' + baseName(absPath, '') + '...');
  try {
    const result = await ctx.bridge.callServerTool({ name: 'open_local_tex_path', arguments: { absPath } });
    const error = toolErrorText(result);
    const sc = structuredOf(result);
    if (error || !sc.pdfPath) {
      showStatus(doc, 'Could not open the PDF of this source: ' + (error || 'no PDF'));
      return;
    }
    await openPdfDocument(ctx, sc.pdfPath);
  } catch (err) {
    showStatus(doc, 'Could not open the PDF of this source: ' + String((err && err.message) || err));
  }
}

/** @param {object} ctx {doc, state} */
export function renderFileList(ctx) {
  const { doc, state } = ctx;
  const list = doc.getElementById('fileTree');
  if (!list) return;
  list.textContent = '';
  const folder = doc.getElementById('workspaceName');
  if (folder) folder.textContent = state.workspaceFolder ? (state.workspaceFolder.name || '') : '';
  for (const row of fileListRows(state)) {
    const button = doc.createElement('button');
    button.className = 'file-row';
    button.textContent = (row.kind === 'pdf' ? '📄 ' : '📝 ') + row.label;
    button.title = row.path;
    button.addEventListener('click', () => (row.kind === 'pdf' ? openPdfDocument(ctx, row.path) : openTexSource(ctx, row.path)));
    list.appendChild(button);
  }
}
