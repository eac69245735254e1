/**
 * Workspace modes and the pane layout as data: what a mode shows, how a
 * stored layout is read, how the row's widths are shared and how drags
 * change weights and order. The drawing lives in panes.js.
 */

export const PANES = Object.freeze(['ai', 'code', 'pdf']);
export const LAYOUT_KEY = 'vlx_workspace_layout_v1_desktop';
export const MODE_KEY = 'vlx_workspace_mode_v1_desktop';
export const MIN_STORED_WEIGHT = 0.1;
export const MAX_STORED_WEIGHT = 0.85;
export const MIN_SHARE_WEIGHT = 0.12;
const MISSING_WEIGHT = 0.33;

/** Mode to the panes it starts with, its box annotation and its AI apply mode. */
export const MODES = Object.freeze({
  read: { panes: { ai: false, code: false, pdf: true }, annotate: false, applyMode: null, label: ['PDF Read', '纯 PDF 阅读'] },
  latex: { panes: { ai: false, code: true, pdf: true }, annotate: false, applyMode: null, label: ['LaTeX Edit', 'LaTeX 编辑'] },
  ai_auto: { panes: { ai: true, code: true, pdf: true }, annotate: true, applyMode: 'direct', label: ['Annotate → AI Edit', '批注 → AI 自动修改'] },
  ai_suggest: { panes: { ai: true, code: true, pdf: true }, annotate: true, applyMode: 'propose', label: ['AI Suggest → Human Edit', 'AI 建议 → 人工编辑'] },
});
export const DEFAULT_MODE = 'ai_auto';
/** Modes that need an open workspace folder. */
export const FOLDER_MODES = Object.freeze(['latex', 'ai_suggest']);

/** @returns {boolean} */
export function isAiModeValue(mode) {
  return mode === 'ai_auto' || mode === 'ai_suggest';
}

/**
 * A stored mode read at start: one of the four, else the default.
 * @param {*} stored
 */
export function storedMode(stored) {
  return Object.hasOwn(MODES, stored) ? stored : DEFAULT_MODE;
}

/**
 * The mode a request leads to: folder modes fall back to "read" without a
 * folder, and an unknown mode is the default.
 * @param {*} mode
 * @param {boolean} hasFolder
 */
export function resolveMode(mode, hasFolder) {
  if (!Object.hasOwn(MODES, mode)) return DEFAULT_MODE;
  if (FOLDER_MODES.includes(mode) && !hasFolder) return 'read';
  return mode;
}

/** @returns {{order: string[], visible: Object<string, boolean>, weights: Object<string, number>}} */
export function defaultLayout() {
  return {
    order: ['ai', 'code', 'pdf'],
    visible: { ai: true, code: true, pdf: true },
    weights: { ai: 0.27, code: 0.36, pdf: 0.37 },
  };
}

/**
 * The layout from the defaults and a stored record (the parsed JSON, or
 * anything else, which counts as none).
 * @param {*} stored
 */
export function layoutFromStored(stored) {
  const layout = defaultLayout();
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return layout;
  if (Array.isArray(stored.order)) {
    const order = [];
    for (const p of stored.order) if (PANES.includes(p) && !order.includes(p)) order.push(p);
    for (const p of PANES) if (!order.includes(p)) order.push(p);
    layout.order = order;
  }
  if (stored.visible && typeof stored.visible === 'object') {
    for (const p of PANES) if (typeof stored.visible[p] === 'boolean') layout.visible[p] = stored.visible[p];
  }
  if (stored.weights && typeof stored.weights === 'object') {
    for (const p of PANES) {
      const w = stored.weights[p];
      if (typeof w === 'number' && Number.isFinite(w) && w >= MIN_STORED_WEIGHT && w <= MAX_STORED_WEIGHT) layout.weights[p] = w;
    }
  }
  if (!PANES.some((p) => layout.visible[p])) layout.visible.pdf = true;
  return layout;
}

/**
 * The panes shown after the mode's rules: no AI pane outside the AI modes,
 * only the PDF in "read", and the PDF when nothing else would show.
 * @param {{visible: Object<string, boolean>}} layout
 * @param {string} mode
 */
export function forcedVisibility(layout, mode) {
  const visible = { ...layout.visible };
  if (!isAiModeValue(mode)) visible.ai = false;
  if (mode === 'read') {
    visible.ai = false;
    visible.code = false;
    visible.pdf = true;
  }
  if (!PANES.some((p) => visible[p])) visible.pdf = true;
  return visible;
}

/**
 * How the row is shared: the visible panes in order, each pane's grow
 * factor (four decimals; null for a lone pane, which fills the row) and the
 * two dividers' panes.
 * @param {{order: string[], weights: Object<string, number>}} layout
 * @param {Object<string, boolean>} visible
 */
export function rowPlan(layout, visible) {
  const shown = layout.order.filter((p) => visible[p]);
  const weight = (p) => {
    const w = layout.weights[p];
    return Math.max(typeof w === 'number' && Number.isFinite(w) ? w : MISSING_WEIGHT, MIN_SHARE_WEIGHT);
  };
  const total = shown.reduce((sum, p) => sum + weight(p), 0);
  const grow = {};
  for (const p of shown) grow[p] = shown.length === 1 ? null : ((weight(p) / total) * 100).toFixed(4);
  const dividers = [0, 1].map((i) => (shown[i + 1] ? [shown[i], shown[i + 1]] : null));
  return { shown, grow, dividers };
}

/** "split" with code and PDF, "code" with code alone of the two, else "pdf". */
export function viewModeOf(visible) {
  if (visible.code && visible.pdf) return 'split';
  if (visible.code) return 'code';
  return 'pdf';
}

/**
 * The two weights after dragging the divider between panes of start widths
 * L and R by dx pixels.
 * @returns {{left: number, right: number}}
 */
export function dividerDragWeights({ leftWidth, rightWidth, leftWeight, rightWeight, dx }) {
  const pairWidth = Math.max(460, leftWidth + rightWidth);
  const wl = typeof leftWeight === 'number' && Number.isFinite(leftWeight) ? leftWeight : MISSING_WEIGHT;
  const wr = typeof rightWeight === 'number' && Number.isFinite(rightWeight) ? rightWeight : MISSING_WEIGHT;
  const pairWeight = Math.max(0.24, wl + wr);
  const minWidth = Math.min(220, pairWidth / 4);
  const left = Math.min(Math.max(leftWidth + dx, minWidth), pairWidth - minWidth);
  const f = left / pairWidth;
  return { left: pairWeight * f, right: pairWeight * (1 - f) };
}

/**
 * The order with `dragged` moved before or after `target`.
 * @param {string[]} order
 */
export function movedPane(order, dragged, target, before) {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return order.slice();
  const rest = order.filter((p) => p !== dragged);
  const at = rest.indexOf(target) + (before ? 0 : 1);
  rest.splice(at, 0, dragged);
  return rest;
}

/**
 * Where a dragged pill would drop among the other displayed pills: the pill
 * under the pointer, else the one whose centre is nearest; before it when
 * the pointer is left of its centre.
 * @param {{pane: string, left: number, right: number}[]} pills the other pills
 * @param {number} x
 * @returns {null|{pane: string, before: boolean}}
 */
export function pillDropTarget(pills, x) {
  if (!pills.length) return null;
  let target = pills.find((p) => x >= p.left && x <= p.right);
  if (!target) {
    const centre = (p) => (p.left + p.right) / 2;
    target = pills.reduce((best, p) => (Math.abs(centre(p) - x) < Math.abs(centre(best) - x) ? p : best));
  }
  return { pane: target.pane, before: x < (target.left + target.right) / 2 };
}

/** Pixels a pill must move before a press becomes a drag. */
export const PILL_DRAG_THRESHOLD = 5;
