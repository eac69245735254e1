/**
 * The viewer's jump history as data: entries {page, scrollTop, scrollLeft},
 * a back and a forward stack, and the texts of the two buttons.
 */

export const MAX_HISTORY = 60;
/** Two places closer than this in scroll are one history entry. */
export const HISTORY_MERGE_PX = 16;

/**
 * The stacks after recording the current view.
 * @param {{backStack: object[], forwardStack: object[]}} stacks
 * @param {{page: number, scrollTop: number, scrollLeft: number}} entry
 */
export function pushedHistory(stacks, entry) {
  const top = stacks.backStack[stacks.backStack.length - 1];
  const back = top && Math.abs(top.scrollTop - entry.scrollTop) <= HISTORY_MERGE_PX
    ? stacks.backStack.slice() : [...stacks.backStack, { ...entry }];
  return { backStack: back.slice(-MAX_HISTORY), forwardStack: [] };
}

/**
 * One step back (direction -1) or forward (+1): the entry to show and the
 * new stacks; null when that stack is empty.
 * @param {{backStack: object[], forwardStack: object[]}} stacks
 * @param {{page: number, scrollTop: number, scrollLeft: number}} current
 * @param {-1|1} direction
 */
export function historyStep(stacks, current, direction) {
  const from = direction < 0 ? stacks.backStack : stacks.forwardStack;
  if (!from.length) return null;
  const entry = from[from.length - 1];
  const rest = from.slice(0, -1);
  const to = [...(direction < 0 ? stacks.forwardStack : stacks.backStack), { ...current }];
  return {
    entry,
    stacks: direction < 0 ? { backStack: rest, forwardStack: to } : { backStack: to, forwardStack: rest },
  };
}

/** The history buttons' state and tooltips. */
export function historyButtons(stacks) {
  const back = stacks.backStack[stacks.backStack.length - 1];
  const fwd = stacks.forwardStack[stacks.forwardStack.length - 1];
  return {
    shown: !!(back || fwd),
    backDisabled: !back,
    forwardDisabled: !fwd,
    backTitle: back ? [`Jump Back to p. ${back.page} (Alt+Left)`, `后退到第 ${back.page} 页 (Alt+Left)`] : ['Jump Back (Alt+Left)', '后退 (Alt+Left)'],
    forwardTitle: fwd ? [`Jump Forward to p. ${fwd.page} (Alt+Right)`, `前进到第 ${fwd.page} 页 (Alt+Right)`] : ['Jump Forward (Alt+Right)', '前进 (Alt+Right)'],
  };
}
