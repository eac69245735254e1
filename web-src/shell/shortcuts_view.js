/**
 * The user's shortcut bindings in the page: matching key events, the
 * Shortcuts tab of the settings dialog and recording a new binding.
 */
import { currentLanguage, showStatus, uiText, translateUiText } from '../common/index.js';
import {
  SHORTCUTS, CUSTOM_SHORTCUTS_KEY, bindingsFromStored, comboFor, eventMatches, prettyCombo, recordKey, hasCustomBinding,
} from './shortcuts.js';

let recordingId = null;

const bindings = (ctx) => bindingsFromStored(ctx.store.getJson(CUSTOM_SHORTCUTS_KEY));

/** The id being recorded, or null. */
export function recordingShortcut() {
  return recordingId;
}

function setRecording(ctx, id) {
  recordingId = id;
  ctx.g.__recordingShortcut = id !== null;
}

/** @returns {string} the id's combination, "" for an unknown id */
export function getShortcutCombo(ctx, id) {
  return comboFor(id, bindings(ctx));
}

/** @returns {boolean} true when the key event is the id's combination */
export function matchesShortcut(ctx, id, event) {
  return eventMatches(id, event, bindings(ctx));
}

function refreshZenTitle(ctx) {
  const zen = ctx.doc.getElementById('btnZenMode');
  if (!zen) return;
  const combo = prettyCombo(getShortcutCombo(ctx, 'zenMode'));
  zen.title = translateUiText(`Zen Mode (${combo} · Esc to exit)`, `禅模式（${combo} · Esc 退出）`);
}

let resetWired = false;

/** Draws the Shortcuts tab and refreshes the zen button's tooltip. */
export function renderShortcutsSettings(ctx) {
  const { doc } = ctx;
  const hint = doc.getElementById('shortcutsSettingsHint');
  if (hint) hint.textContent = uiText('点击右侧快捷键按钮后按下新的组合键（按 Esc 取消）。', 'Click a shortcut button, then press a new key combination (Esc to cancel).');
  const resetAll = doc.getElementById('btnResetAllShortcuts');
  if (resetAll) {
    resetAll.textContent = uiText('全部恢复默认', 'Reset all');
    if (!resetWired) {
      resetWired = true;
      resetAll.addEventListener('click', () => {
        ctx.store.setJson(CUSTOM_SHORTCUTS_KEY, {});
        setRecording(ctx, null);
        renderShortcutsSettings(ctx);
      });
    }
  }
  refreshZenTitle(ctx);
  const list = doc.getElementById('shortcutsSettingsList');
  if (!list) return;
  list.textContent = '';
  const current = bindings(ctx);
  const zh = currentLanguage() === 'zh';
  for (const s of SHORTCUTS) {
    const row = doc.createElement('div');
    row.className = 'shortcut-row';
    row.dataset.shortcut = s.id;
    const label = doc.createElement('span');
    label.className = 'shortcut-label';
    label.textContent = zh ? s.zh : s.en;
    const cap = doc.createElement('button');
    cap.className = 'kbd-cap-btn' + (recordingId === s.id ? ' recording' : '');
    cap.textContent = recordingId === s.id ? uiText('请按键...', 'Press keys...') : prettyCombo(comboFor(s.id, current));
    cap.addEventListener('click', () => {
      setRecording(ctx, recordingId === s.id ? null : s.id);
      renderShortcutsSettings(ctx);
    });
    row.append(label, cap);
    if (hasCustomBinding(s.id, current)) {
      const reset = doc.createElement('button');
      reset.className = 'btn shortcut-reset';
      reset.textContent = uiText('重置', 'Reset');
      reset.addEventListener('click', () => {
        const next = bindings(ctx);
        delete next[s.id];
        ctx.store.setJson(CUSTOM_SHORTCUTS_KEY, next);
        renderShortcutsSettings(ctx);
      });
      row.appendChild(reset);
    }
    list.appendChild(row);
  }
}

/**
 * The first step of the page-wide key handler: while an id is recorded,
 * the key is taken here.
 * @returns {boolean} true when the key was taken
 */
export function handleRecordingKey(ctx, event) {
  if (recordingId === null) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  const outcome = recordKey(recordingId, event, bindings(ctx));
  if (outcome.action === 'ignore') return true;
  if (outcome.action === 'conflict') {
    const combo = prettyCombo(outcome.combo);
    showStatus(uiText(`快捷键 ${combo} 已被「${outcome.other.zh}」占用`, `${combo} is already used by ${outcome.other.en}`), 2200);
  } else if (outcome.action === 'bind') {
    ctx.store.setJson(CUSTOM_SHORTCUTS_KEY, outcome.bindings);
  }
  setRecording(ctx, null);
  renderShortcutsSettings(ctx);
  return true;
}
