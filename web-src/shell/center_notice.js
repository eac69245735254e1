/**
 * The centre notice of the PDF pane while no PDF is shown: the empty
 * workspace with its open buttons, the start payload's failure, and both
 * drawn again in a new language.
 */
import { baseName, showCenterNotice, translateUiText } from '../common/index.js';
import { emptyNoticeText } from './workspace_state.js';
import { openLocalFile, openLocalFolder } from './open_workspace.js';

/** The centre notice when no PDF is shown, with the two open buttons. */
export function showEmptyNotice(ctx) {
  const { state } = ctx;
  const source = !state.pdfDoc && /\.tex$/i.test(state.path || '') ? baseName(state.path) : '';
  const text = emptyNoticeText(state.workspaceFolder, source);
  showCenterNotice(ctx.doc, {
    kind: 'empty',
    heading: translateUiText(...text.heading),
    line: translateUiText(...text.line),
    buttons: [
      { id: 'btnCenterOpenLocal', label: translateUiText('📄 Open File...', '📄 打开文件...'), primary: true, onClick: () => openLocalFile(ctx) },
      { id: 'btnCenterOpenFolder', label: translateUiText('📁 Open Folder...', '📁 打开文件夹...'), onClick: () => openLocalFolder(ctx) },
    ],
  });
}

/** The start payload's failure in the page area; the text is the back end's. */
export function showOpenError(ctx, text) {
  showCenterNotice(ctx.doc, { kind: 'open-error', heading: translateUiText('Could not open PDF', '无法打开 PDF'), line: text, error: true });
}

/** Draws the centre notice again in the current language. */
export function redrawCenterNotice(ctx) {
  const box = ctx.doc.querySelector('#pagesColumn > .center-state[data-notice]');
  if (!box) return;
  if (box.dataset.notice === 'empty') showEmptyNotice(ctx);
  else if (box.dataset.notice === 'open-error') showOpenError(ctx, box.querySelector('p')?.textContent || '');
}
