// The writing-style area: the style dialog and its AI assist. It plugs
// into the shell through the feature registry before the workbench starts.
import { ensureStyleMarkup } from './markup.js';
import { createStyleDialogState } from './style_model.js';
import {
  installStyleDialog, openStyleDialog, closeStyleDialog, applyStylesState, selectStyleProfile, startNewStyleDraft, saveStyleProfile,
} from './style_dialog.js';
import { installStyleAssist, updateUndoPolishButton, hideClarifyBox } from './assist.js';

export { nextStyleVersionName, styleSavePlan, offeredLocalSkills, syncStatusView } from './style_model.js';
export { mergeQaPairs, toggleChipAnswer, parseClarifyReply, assistStep } from './assist_model.js';

export function installStylesArea(ctx) {
  ensureStyleMarkup(ctx.doc);
  const st = createStyleDialogState();
  const hooks = {
    redrawUndo: () => updateUndoPolishButton(ctx, st),
    hideClarify: (forget) => hideClarifyBox(ctx, st, forget),
  };
  const p = (name, fn) => ctx.features.provide(name, fn);
  p('openStyleDialog', () => openStyleDialog(ctx, st, hooks));
  p('closeStyleDialog', () => closeStyleDialog(ctx, st));
  p('applyStylesState', (sc) => applyStylesState(ctx, st, sc, hooks));
  p('selectStyleProfile', (id, content) => selectStyleProfile(ctx, st, id, content, hooks));
  p('startNewStyleDraft', (opts) => startNewStyleDraft(ctx, st, hooks, !!(opts && opts.skipConfirm)));
  p('saveStyleProfile', (opts) => saveStyleProfile(ctx, st, hooks, opts || {}));
  installStyleDialog(ctx, st, hooks);
  installStyleAssist(ctx, st);
  // For diagnostics and the window tests.
  ctx.g.__VLX_STYLES__ = st;
}
