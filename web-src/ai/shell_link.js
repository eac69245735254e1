/**
 * The shell's panes as the AI area sees them: whether a pane is shown, and
 * showing it.
 */
import { togglePane, isAiMode } from '../shell/index.js';
import { byId } from './area.js';

const PANE_IDS = { ai: 'aiChatPane', code: 'editorPane', pdf: 'pdfPane' };

/** True when the pane is laid out in the row (the AI pane only in an AI mode). */
export function paneVisible(ctx, pane) {
  if (pane === 'ai' && !isAiMode(ctx)) return false;
  const el = byId(ctx, PANE_IDS[pane]);
  return !!el && el.style.display !== 'none';
}

/** Shows the pane when it is hidden. */
export function showPane(ctx, pane) {
  if (!paneVisible(ctx, pane)) togglePane(ctx, pane, true);
}

export { isAiMode };
