/**
 * Keyboard shortcuts as data: the rebindable actions with their defaults,
 * combination texts, matching and the rules of recording a new binding.
 */

export const CUSTOM_SHORTCUTS_KEY = 'vlx_custom_shortcuts_v1';

/** id, English label, Chinese label, default combination, in display order. */
export const SHORTCUTS = Object.freeze([
  ['recompile', 'Recompile / Save LaTeX', '编译 / 保存 LaTeX', 'Ctrl+S'],
  ['zenMode', 'Zen Mode', '禅模式', 'Ctrl+Shift+Z'],
  ['presentPdf', 'Present PDF (Read mode)', '演示 PDF（阅读模式）', 'F5'],
  ['toggleCode', 'Toggle Code Pane', '显示/隐藏代码栏', 'Ctrl+\\'],
  ['find', 'Find in PDF / Code', '在 PDF / 代码中查找', 'Ctrl+F'],
  ['goToPage', 'Go to PDF Page', '跳转到 PDF 页码', 'Ctrl+G'],
  ['pdfBack', 'PDF History Back', 'PDF 历史后退', 'Alt+ArrowLeft'],
  ['pdfForward', 'PDF History Forward', 'PDF 历史前进', 'Alt+ArrowRight'],
  ['annotate', 'Box Annotate Mode', '框选批注模式', 'C'],
  ['toggleBars', 'Auto-hide Top & Pane Bars', '自动隐藏顶部与工具栏', 'Ctrl+Shift+H'],
].map(([id, en, zh, combo]) => Object.freeze({ id, en, zh, combo })));

const byId = new Map(SHORTCUTS.map((s) => [s.id, s]));

/**
 * The stored bindings: only texts are kept.
 * @param {*} stored parsed JSON
 * @returns {Object<string, string>}
 */
export function bindingsFromStored(stored) {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const out = {};
  for (const [id, combo] of Object.entries(stored)) if (typeof combo === 'string') out[id] = combo;
  return out;
}

/**
 * The combination of an id: its stored binding when not blank, else its
 * default; "" for an unknown id.
 * @param {string} id
 * @param {Object<string, string>} bindings
 */
export function comboFor(id, bindings) {
  const shortcut = byId.get(id);
  if (!shortcut) return '';
  const stored = bindings && Object.hasOwn(bindings, id) ? bindings[id] : '';
  return typeof stored === 'string' && stored.trim() ? stored : shortcut.combo;
}

/**
 * The combination text of a key event; "" for a modifier pressed alone.
 * Command counts as Ctrl.
 * @param {{key?: string, ctrlKey?: boolean, metaKey?: boolean, altKey?: boolean, shiftKey?: boolean}} e
 */
export function comboFromEvent(e) {
  const key = e && typeof e.key === 'string' ? e.key : '';
  if (!key || ['Control', 'Shift', 'Alt', 'Meta'].includes(key)) return '';
  const parts = [];
  if (e.ctrlKey || e.metaKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(key === ' ' ? 'Space' : [...key].length === 1 ? key.toUpperCase() : key);
  return parts.join('+');
}

const ARROWS = { ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' };

/** The display form: arrow keys as arrows. */
export function prettyCombo(combo) {
  return String(combo || '').split('+').map((part) => ARROWS[part] || part).join('+');
}

/** True when the id has a combination and the event's equals it. */
export function eventMatches(id, e, bindings) {
  const combo = comboFor(id, bindings);
  return !!combo && comboFromEvent(e) === combo;
}

/**
 * What a key press does while `id` is being recorded.
 * @returns {{action: 'cancel'}|{action: 'ignore'}|{action: 'conflict', combo: string, other: object}|
 *   {action: 'bind', bindings: Object<string, string>}}
 */
export function recordKey(id, e, bindings) {
  if (e.key === 'Escape') return { action: 'cancel' };
  const combo = comboFromEvent(e);
  if (!combo) return { action: 'ignore' };
  const other = SHORTCUTS.find((s) => s.id !== id && comboFor(s.id, bindings) === combo);
  if (other) return { action: 'conflict', combo, other };
  const next = { ...bindings };
  if (combo === byId.get(id).combo) delete next[id];
  else next[id] = combo;
  return { action: 'bind', bindings: next };
}

/** True when an id has a stored binding that differs from its default. */
export function hasCustomBinding(id, bindings) {
  const shortcut = byId.get(id);
  const stored = bindings && bindings[id];
  return !!shortcut && typeof stored === 'string' && stored.trim() !== '' && stored !== shortcut.combo;
}
