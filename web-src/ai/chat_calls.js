/**
 * The chat tools' way to the back end, with the open project merged into
 * their arguments, and the project's last thread kept in the page's store.
 */
import { OPEN_THREADS_KEY, aiProjectKey, aiChatScopeArgs, rememberThread } from './chat_model.js';

/** Calls a chat tool with the open project merged into its arguments. */
export function callChatTool(ctx, name, args = {}) {
  return ctx.bridge.callServerTool({ name, arguments: { ...aiChatScopeArgs(ctx.state), ...args } });
}

/** Stores the active thread as the project's last one. */
export function rememberActiveAiThread(ctx) {
  const { state } = ctx;
  if (!state.activeAiThreadId) return;
  const key = aiProjectKey(state);
  if (!key) return;
  ctx.store.setJson(OPEN_THREADS_KEY, rememberThread(ctx.store.getJson(OPEN_THREADS_KEY), key, state.activeAiThreadId));
}
