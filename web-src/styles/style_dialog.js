/**
 * What the writing style dialog does: selecting a profile, a new draft,
 * saving (over the profile or as a new version), activation, delete,
 * import, export, local rules, opening a guide in the code pane and the
 * mirroring into the provider tools' instruction files. Its drawing is
 * style_view.js.
 */
import {
  structuredOf, toolErrorText, translateUiText, showStatus, confirmDialog, catalogText, localizeCodedText,
} from '../common/index.js';
import { showPaneView } from '../shell/index.js';
import { takeStylesState, styleSavePlan } from './style_model.js';
import {
  zh, byId, show, editorText, setEditor, renderStyleButtons, renderLocalSkills, renderSyncStatus, renderProfileList,
  showProfileHeader, showSaveVersionChoice,
} from './style_view.js';

const say = (en, cn, ms) => showStatus(translateUiText(en, cn), ms);

export const STYLES_START_DELAY_MS = 350;

async function call(ctx, name, args = {}) {
  return ctx.bridge.callServerTool({ name, arguments: args });
}

/** Imports a local skill as a profile and selects it. */
async function importLocalSkill(ctx, st, skill, pill, hooks) {
  pill.disabled = true;
  try {
    const answer = await call(ctx, 'import_writing_style_dialog', { skillPath: skill.path });
    const err = toolErrorText(answer);
    if (err) showStatus(localizeCodedText(err, structuredOf(answer).errorCode), 2600);
    else {
      const sc = structuredOf(answer);
      applyStylesState(ctx, st, sc, hooks);
      if (sc.profile && typeof sc.profile.id === 'string') selectStyleProfile(ctx, st, sc.profile.id, sc.content, hooks);
      say(`Imported and enabled style: ${skill.id} ✓`, `已导入并启用风格：${skill.id} ✓`, 2200);
    }
  } catch (_) {
    say('Failed to import local style', '导入本机规范失败', 2200);
  }
  pill.disabled = false;
}

/** Turns a profile's activation on or off. */
async function setStyleActive(ctx, st, p, checked, hooks) {
  const ids = st.activeIds.filter((id) => id !== p.id);
  if (checked) ids.push(p.id);
  try {
    const answer = await call(ctx, 'set_active_writing_styles', { activeIds: ids });
    if (!toolErrorText(answer)) applyStylesState(ctx, st, structuredOf(answer), hooks);
  } catch (_) {
    // The box keeps its new state until the next redraw.
  }
}

function drawLocalSkills(ctx, st, hooks) {
  renderLocalSkills(ctx, st, (skill, pill) => importLocalSkill(ctx, st, skill, pill, hooks));
}

function drawProfiles(ctx, st, hooks) {
  renderProfileList(ctx, st, {
    toggle: (p, checked) => setStyleActive(ctx, st, p, checked, hooks),
    select: (id) => selectStyleProfile(ctx, st, id, undefined, hooks),
  });
}

export function applyStylesState(ctx, st, sc, hooks) {
  if (!takeStylesState(st, sc)) return;
  renderStyleButtons(ctx, st);
  drawLocalSkills(ctx, st, hooks);
  drawProfiles(ctx, st, hooks);
  renderSyncStatus(ctx, st, sc);
}

export async function selectStyleProfile(ctx, st, id, content, hooks) {
  if (!id) return;
  st.selectedId = id;
  st.isNewDraft = false;
  st.dirty = false;
  st.aiModifiedExisting = false;
  st.undoStack = [];
  hooks.redrawUndo();
  hooks.hideClarify(true);
  show(byId(ctx, 'styleSaveVersionBox'), false);
  drawProfiles(ctx, st, hooks);
  showProfileHeader(ctx, st, st.profiles.find((p) => p.id === id), id);
  if (typeof content === 'string') {
    setEditor(ctx, content);
    return;
  }
  try {
    const sc = structuredOf(await call(ctx, 'read_writing_style', { id }));
    if (typeof sc.content === 'string' && st.selectedId === id && !st.isNewDraft) setEditor(ctx, sc.content);
  } catch (_) {
    // The editor keeps what it showed.
  }
}

export async function startNewStyleDraft(ctx, st, hooks, skipConfirm = false) {
  if (!skipConfirm && st.dirty && editorText(ctx).trim()) {
    const ok = await confirmDialog(translateUiText('The editor has unsaved content. Start a new blank style draft anyway?', '当前编辑框有未保存的内容，确定新建空白风格草稿吗？'));
    if (!ok) return;
  }
  st.isNewDraft = true;
  st.draftSerial += 1;
  st.selectedId = '';
  st.dirty = false;
  st.aiModifiedExisting = false;
  st.undoStack = [];
  hooks.redrawUndo();
  hooks.hideClarify(true);
  show(byId(ctx, 'styleSaveVersionBox'), false);
  show(byId(ctx, 'styleAiStatus'), false);
  drawProfiles(ctx, st, hooks);
  const name = byId(ctx, 'styleEditNameInput');
  if (name) {
    name.value = '';
    name.focus();
  }
  const label = byId(ctx, 'styleEditPathLabel');
  if (label) label.textContent = translateUiText('(unsaved new draft .md)', '(未保存新草稿 .md)');
  st.selectedPath = '';
  setEditor(ctx, '');
}

export async function saveStyleProfile(ctx, st, hooks, { mode = 'auto', silent = false } = {}) {
  const plan = styleSavePlan(st, {
    mode, silent, zh: zh(),
    name: byId(ctx, 'styleEditNameInput')?.value, content: editorText(ctx),
    newVerName: byId(ctx, 'styleNewVerNameInput')?.value, autoSwitch: !!byId(ctx, 'styleSwitchActiveCheck')?.checked,
  });
  if (plan.empty) {
    if (!silent) say('Write some style content before saving', '请先填写写作风格内容后再保存', 2200);
    return null;
  }
  if (plan.choose) {
    showSaveVersionChoice(ctx, st);
    return null;
  }
  const buttons = ['btnStyleSave', 'btnStyleVerOverwrite', 'btnStyleVerKeepOld'].map((id) => byId(ctx, id)).filter(Boolean);
  for (const b of buttons) b.disabled = true;
  let result = null;
  try {
    const answer = await call(ctx, 'save_writing_style', plan.args);
    const err = toolErrorText(answer);
    if (err) {
      // A refused save keeps the editor as the user left it.
      if (!silent) showStatus(localizeCodedText(err, structuredOf(answer).errorCode), 2600);
    } else {
      const sc = structuredOf(answer);
      show(byId(ctx, 'styleSaveVersionBox'), false);
      applyStylesState(ctx, st, sc, hooks);
      const profile = sc.profile && typeof sc.profile.id === 'string' ? sc.profile : null;
      if (profile) {
        st.selectedId = profile.id;
        st.isNewDraft = false;
        st.dirty = false;
        st.aiModifiedExisting = false;
        st.undoStack = [];
        hooks.redrawUndo();
        drawProfiles(ctx, st, hooks);
        showProfileHeader(ctx, st, profile, profile.id);
        if (typeof sc.content === 'string') setEditor(ctx, sc.content);
      }
      const name = (profile && profile.name) || plan.name;
      if (!silent) {
        if (plan.keepOld) say(`Kept the old version and saved/enabled new version "${name}" ✓`, `已保留老版本，并另存启用新版本「${name}」 ✓`, 2600);
        else if (mode === 'overwrite') say(`Updated "${name}" ✓`, `已覆盖更新「${name}」 ✓`, 2200);
        else say('Saved and enabled Markdown style profile ✓', '已保存并启用 Markdown 风格档案 ✓', 2000);
      }
      result = profile || { id: st.selectedId };
    }
  } catch (_) {
    if (!silent) say('Failed to save style profile', '保存风格档案失败', 2200);
  }
  for (const b of buttons) b.disabled = false;
  return result;
}

export async function openStyleDialog(ctx, st, hooks) {
  byId(ctx, 'aiStyleModal')?.classList.add('visible');
  try {
    const answer = await call(ctx, 'list_writing_styles', {});
    if (toolErrorText(answer)) throw new Error(toolErrorText(answer));
    applyStylesState(ctx, st, structuredOf(answer), hooks);
  } catch (_) {
    say('Failed to load writing styles', '加载写作风格列表失败', 2200);
    return;
  }
  const selected = st.profiles.find((p) => p.id === st.selectedId);
  if (selected && !st.isNewDraft) {
    if (!st.dirty) await selectStyleProfile(ctx, st, selected.id, undefined, hooks);
  } else if (!st.isNewDraft && st.profiles.length) {
    await selectStyleProfile(ctx, st, st.profiles[0].id, undefined, hooks);
  } else if (!st.profiles.length && !editorText(ctx).trim()) {
    await startNewStyleDraft(ctx, st, hooks, true);
  }
}

let closing = false;

export async function closeStyleDialog(ctx, st) {
  const modal = byId(ctx, 'aiStyleModal');
  if (!modal || !modal.classList.contains('visible') || closing) return false;
  if (st.dirty && editorText(ctx).trim()) {
    closing = true;
    const ok = await confirmDialog(translateUiText('This style is not saved yet (click "💾 Save .md" to apply). Close anyway?', '当前风格内容尚未保存（需点击右下角「💾 保存 .md」生效），确定直接关闭吗？'));
    closing = false;
    if (!ok) return false;
  }
  modal.classList.remove('visible');
  return true;
}

async function toggleSync(ctx, st, hooks) {
  const box = byId(ctx, 'chkStyleSyncExternal');
  if (!box) return;
  const enabled = !!box.checked;
  box.disabled = true;
  try {
    const answer = await call(ctx, 'sync_writing_styles_external', { enabled });
    if (toolErrorText(answer)) throw new Error(toolErrorText(answer));
    applyStylesState(ctx, st, structuredOf(answer), hooks);
    if (enabled) say('Sync on: selected styles synced to all local AI ✓', '已开启并同步已勾选写作风格到本机所有 AI ✓', 2600);
    else say('External AI sync off and synced blocks removed (in-app AI still uses styles)', '已关闭外部 AI 同步并清理同步区块（软件内 AI 仍生效）', 2600);
  } catch (_) {
    say('Failed to toggle sync', '切换同步状态失败', 2200);
  }
  box.disabled = false;
}

async function syncNow(ctx, st, hooks) {
  const button = byId(ctx, 'btnStyleSyncNow');
  if (button) button.disabled = true;
  const box = byId(ctx, 'chkStyleSyncExternal');
  const wasOn = box ? !!box.checked : true;
  try {
    const answer = await call(ctx, 'sync_writing_styles_external', { enabled: true });
    if (toolErrorText(answer)) throw new Error(toolErrorText(answer));
    applyStylesState(ctx, st, structuredOf(answer), hooks);
    if (wasOn) say('Synced selected styles to Antigravity / Claude / Codex / Gemini ✓', '已同步已勾选写作风格到 Antigravity / Claude / Codex / Gemini ✓', 2600);
    else say('Enabled and synced writing styles to all local AI ✓', '已启用并同步写作风格到本机所有 AI ✓', 2600);
  } catch (_) {
    say('Failed to sync to external AI', '同步到外部 AI 失败', 2200);
  }
  if (button) button.disabled = false;
}

async function importMd(ctx, st, hooks) {
  const button = byId(ctx, 'btnStyleImport');
  if (button) button.disabled = true;
  try {
    const answer = await call(ctx, 'import_writing_style_dialog', {});
    const sc = structuredOf(answer);
    const err = toolErrorText(answer);
    if (err) showStatus(localizeCodedText(err, structuredOf(answer).errorCode), 2600);
    else if (answer && !sc.cancelled) {
      applyStylesState(ctx, st, sc, hooks);
      if (sc.profile && typeof sc.profile.id === 'string') await selectStyleProfile(ctx, st, sc.profile.id, sc.content, hooks);
      say('Imported and enabled Markdown style profile ✓', '已导入并启用 Markdown 风格档案 ✓', 2200);
    }
  } catch (_) {
    say('Failed to import .md', '导入 .md 失败', 2200);
  }
  if (button) button.disabled = false;
}

async function exportMd(ctx, st) {
  const content = editorText(ctx).trim();
  if (!content) {
    say('Nothing to export', '当前没有可导出的 Markdown 内容', 2000);
    return;
  }
  const name = (byId(ctx, 'styleEditNameInput')?.value || '').trim() || st.selectedId || 'writing-style';
  try {
    const answer = await call(ctx, 'export_writing_style_dialog', { id: st.selectedId || '', name, content });
    const sc = structuredOf(answer);
    const err = toolErrorText(answer);
    if (sc.cancelled) return;
    if (err) showStatus(localizeCodedText(err, structuredOf(answer).errorCode), 2600);
    else if (sc.exported) say(`Exported to ${sc.savedPath} ✓`, `已导出至 ${sc.savedPath} ✓`, 2800);
  } catch (_) {
    say('Failed to export .md', '导出 .md 失败', 2200);
  }
}

async function openInCode(ctx, st, hooks) {
  if (!st.isNewDraft && st.selectedId && st.aiModifiedExisting) {
    showSaveVersionChoice(ctx, st);
    say('Choose "Keep old version" or "Overwrite" to finish saving before opening it in the Code pane', '请先选择「保留老版本」或「覆盖老版本」完成保存后，再在代码栏打开', 2600);
    return;
  }
  const saved = await saveStyleProfile(ctx, st, hooks, { mode: 'auto', silent: true });
  const id = (saved && saved.id) || st.selectedId;
  if (!id) {
    say('Select or save a style profile first', '请先选择或保存一个风格档案', 2000);
    return;
  }
  const path = ctx.state.path || ctx.state.workspaceFolder || '';
  try {
    const answer = await call(ctx, 'sync_style_to_project_editor', { id, path: typeof path === 'string' ? path : '' });
    const err = toolErrorText(answer);
    const sc = structuredOf(answer);
    if (err) {
      showStatus(localizeCodedText(err, structuredOf(answer).errorCode), 2800);
      return;
    }
    if (typeof sc.relPath === 'string' && sc.relPath) {
      byId(ctx, 'aiStyleModal')?.classList.remove('visible');
      showPaneView(ctx, 'code');
      await ctx.features.call('refreshTexProject', { preserveOpenFile: true });
      // Only an open that happened is told as one.
      if ((await ctx.features.call('openTexFile', sc.relPath, { forceReload: true })) !== true) {
        say('Could not open this style file in the Code pane', '无法在代码栏打开该风格文件', 2400);
        return;
      }
      say(`Opened ${sc.relPath} in the Code pane (saving syncs the style library)`, `已在代码栏打开 ${sc.relPath}（保存时自动同步风格库）`, 2800);
    }
  } catch (_) {
    say('Could not open this style file in the Code pane', '无法在代码栏打开该风格文件', 2400);
  }
}

async function deleteStyle(ctx, st, hooks) {
  if (st.isNewDraft || !st.selectedId) {
    st.isNewDraft = false;
    if (st.profiles.length) await selectStyleProfile(ctx, st, st.profiles[0].id, undefined, hooks);
    else setEditor(ctx, '');
    return;
  }
  const profile = st.profiles.find((p) => p.id === st.selectedId);
  const name = (profile && profile.name) || st.selectedId;
  const ok = await confirmDialog(translateUiText(`Delete writing style "${name}" (.md)?`, `确定删除写作风格档案「${name}」(.md) 吗？`));
  if (!ok) return;
  try {
    const answer = await call(ctx, 'delete_writing_style', { id: st.selectedId });
    const err = toolErrorText(answer);
    if (err) throw new Error(err);
    st.selectedId = '';
    applyStylesState(ctx, st, structuredOf(answer), hooks);
    if (st.profiles.length) await selectStyleProfile(ctx, st, st.profiles[0].id, undefined, hooks);
    else {
      const input = byId(ctx, 'styleEditNameInput');
      if (input) input.value = '';
      const label = byId(ctx, 'styleEditPathLabel');
      if (label) label.textContent = '';
      st.selectedPath = '';
      setEditor(ctx, '');
    }
    say('Style profile deleted', '已删除该风格档案', 1800);
  } catch (_) {
    say('Delete failed', '删除失败', 2000);
  }
}

async function copyPath(ctx, st) {
  if (!st.selectedPath) return;
  try {
    const copied = ctx.features.call('copyTextToClipboard', st.selectedPath);
    const ok = copied === undefined ? (await ctx.g.navigator.clipboard.writeText(st.selectedPath), true) : !!(await copied);
    if (ok) say(`Copied path: ${st.selectedPath}`, `已复制路径：${st.selectedPath}`, 2000);
  } catch (_) {
    // Nothing was copied.
  }
}

export function installStyleDialog(ctx, st, hooks) {
  const on = (id, type, fn) => byId(ctx, id)?.addEventListener(type, fn);
  on('btnCloseStyleModal', 'click', () => closeStyleDialog(ctx, st));
  on('btnCancelStyleModal', 'click', () => closeStyleDialog(ctx, st));
  on('btnStyleNew', 'click', () => startNewStyleDraft(ctx, st, hooks));
  on('btnStyleSave', 'click', () => saveStyleProfile(ctx, st, hooks, { mode: 'auto' }));
  on('btnStyleVerOverwrite', 'click', () => saveStyleProfile(ctx, st, hooks, { mode: 'overwrite' }));
  on('btnStyleVerKeepOld', 'click', () => saveStyleProfile(ctx, st, hooks, { mode: 'keep_old' }));
  on('btnStyleVerCancel', 'click', () => show(byId(ctx, 'styleSaveVersionBox'), false));
  on('styleNewVerNameInput', 'keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveStyleProfile(ctx, st, hooks, { mode: 'keep_old' });
    } else if (e.key === 'Escape') {
      e.preventDefault();
      show(byId(ctx, 'styleSaveVersionBox'), false);
    }
  });
  on('btnStyleDelete', 'click', () => deleteStyle(ctx, st, hooks));
  on('btnStyleImport', 'click', () => importMd(ctx, st, hooks));
  on('btnStyleExport', 'click', () => exportMd(ctx, st));
  on('btnStyleOpenInCode', 'click', () => openInCode(ctx, st, hooks));
  on('btnStyleSyncNow', 'click', () => syncNow(ctx, st, hooks));
  on('chkStyleSyncExternal', 'change', () => toggleSync(ctx, st, hooks));
  on('styleEditPathLabel', 'click', () => copyPath(ctx, st));
  on('styleEditTextarea', 'input', () => {
    st.dirty = true;
  });
  on('styleEditNameInput', 'input', () => {
    if (editorText(ctx).trim()) st.dirty = true;
  });
  const ed = byId(ctx, 'styleEditTextarea');
  if (ed) ed.placeholder = catalogText('style.editorPlaceholder');
  renderStyleButtons(ctx, st);
  ctx.g.setTimeout(async () => {
    try {
      const answer = await call(ctx, 'list_writing_styles', {});
      if (!toolErrorText(answer)) {
        takeStylesState(st, structuredOf(answer));
        renderStyleButtons(ctx, st);
      }
    } catch (_) {
      // The button keeps its plain label.
    }
  }, STYLES_START_DELAY_MS);
}
