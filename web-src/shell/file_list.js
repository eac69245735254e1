/**
 * The sidebar's list of the workspace's PDFs.
 */
import { openPdfDocument } from '../pdf/index.js';

/** @param {object} ctx {doc, state} */
export function renderFileList(ctx) {
  const { doc, state } = ctx;
  const list = doc.getElementById('fileTree');
  if (!list) return;
  list.textContent = '';
  const folder = doc.getElementById('workspaceName');
  if (folder) folder.textContent = state.workspaceFolder ? (state.workspaceFolder.name || '') : '';
  for (const pdf of state.pdfs) {
    if (!pdf || !pdf.path) continue;
    const row = doc.createElement('button');
    row.className = 'file-row';
    row.textContent = '📄 ' + (pdf.relPath || pdf.name || pdf.path);
    row.title = pdf.path;
    row.addEventListener('click', () => openPdfDocument(ctx, pdf.path));
    list.appendChild(row);
  }
}
