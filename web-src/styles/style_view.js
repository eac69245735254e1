/**
 * The writing style dialog as drawn: the style button of the AI pane, the
 * profile list with its activation boxes, the local skills offered for
 * import, the mirroring status, the editor's header and the save-version
 * choice. What a click sets going comes in from style_dialog.js. Every text
 * from the library (names, paths, file names) is set as text.
 */
import { translateUiText, isChinese } from '../common/index.js';
import {
  styleButtonView, offeredLocalSkills, syncStatusView, profileRow, saveVersionChoice,
} from './style_model.js';

export const zh = () => isChinese();
export const byId = (ctx, id) => ctx.els[id] || ctx.doc.getElementById(id);
export const show = (el, on, display = '') => {
  if (el) el.style.display = on ? display : 'none';
};
export const make = (doc, tag, className, text) => {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
};

export const editorText = (ctx) => byId(ctx, 'styleEditTextarea')?.value ?? '';
export const setEditor = (ctx, value) => {
  const ed = byId(ctx, 'styleEditTextarea');
  if (ed) ed.value = value;
};

export function renderStyleButtons(ctx, st) {
  const view = styleButtonView(st.profiles, st.activeIds, zh());
  const button = byId(ctx, 'btnAiHeadStyle');
  if (!button) return;
  button.textContent = view.text;
  button.title = view.title;
  button.classList.toggle('style-active', view.active);
}

/** The local skills not yet imported, as pills; a click imports one. */
export function renderLocalSkills(ctx, st, onImport) {
  const box = byId(ctx, 'styleLocalSkillsBox');
  const list = byId(ctx, 'styleLocalSkillsList');
  const offered = offeredLocalSkills(st.localSkills, st.profiles);
  if (list) list.textContent = '';
  show(box, offered.length > 0);
  if (!list) return;
  for (const skill of offered) {
    const pill = make(ctx.doc, 'button', 'style-local-pill', translateUiText(`+ Import ${skill.id}`, `+ 导入 ${skill.id}`));
    pill.title = `${skill.name || ''}\n${skill.path || ''}`;
    pill.addEventListener('click', () => onImport(skill, pill));
    list.appendChild(pill);
  }
}

export function renderSyncStatus(ctx, st, sc) {
  const view = syncStatusView(sc, st.activeIds.length, zh());
  const box = byId(ctx, 'chkStyleSyncExternal');
  if (box) box.checked = view.on;
  const line = byId(ctx, 'styleSyncStatusText');
  if (!line) return;
  line.textContent = view.text;
  line.title = view.title;
  line.classList.toggle('ok', view.ok);
}

/**
 * The profiles with their activation boxes.
 * @param {{toggle: (profile: object, on: boolean) => void, select: (id: string) => void}} on
 */
export function renderProfileList(ctx, st, on) {
  const list = byId(ctx, 'styleProfilesList');
  if (!list) return;
  list.textContent = '';
  if (!st.profiles.length) {
    const empty = make(ctx.doc, 'div', 'style-empty');
    const cn = zh();
    empty.append(ctx.doc.createTextNode(cn ? '暂无已保存的风格档案。\n\n直接在右侧填写你的写作偏好，点击 ' : 'No saved style profiles yet.\n\nWrite your preferences on the right, then click '));
    const bold = (t) => make(ctx.doc, 'b', '', t);
    if (cn) empty.append(bold('💬 AI 提问澄清'), ' 或 ', bold('✨ AI 润色成规范'), ' 后保存，或点击上方 ', bold('📥 导入 .md'), '。');
    else empty.append(bold('💬 AI clarify'), ' or ', bold('✨ AI polish'), ' and save, or click ', bold('📥 Import .md'), ' above.');
    list.appendChild(empty);
    return;
  }
  for (const p of st.profiles) {
    const row = make(ctx.doc, 'div', `style-profile-item${p.id === st.selectedId && !st.isNewDraft ? ' selected' : ''}`);
    row.dataset.styleId = p.id;
    const box = make(ctx.doc, 'input');
    box.type = 'checkbox';
    box.checked = st.activeIds.includes(p.id);
    box.title = translateUiText('When checked, all AI chats and automatic edits follow this .md style guide', '勾选后，所有 AI 对话与自动改稿都会遵循该 .md 风格规范');
    box.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', () => on.toggle(p, box.checked));
    const info = make(ctx.doc, 'div');
    const view = profileRow(p);
    info.append(make(ctx.doc, 'div', 'style-profile-name', view.name), make(ctx.doc, 'div', 'style-profile-meta', view.meta));
    row.append(box, info);
    row.addEventListener('click', () => on.select(p.id));
    list.appendChild(row);
  }
}

export function showProfileHeader(ctx, st, profile, fallbackId) {
  const name = byId(ctx, 'styleEditNameInput');
  if (name) name.value = (profile && profile.name) || fallbackId;
  const label = byId(ctx, 'styleEditPathLabel');
  if (label) label.textContent = (profile && profile.fileName) || `${fallbackId}.md`;
  st.selectedPath = profile && typeof profile.absPath === 'string' ? profile.absPath : '';
}

export function showSaveVersionChoice(ctx, st) {
  const choice = saveVersionChoice(st, byId(ctx, 'styleEditNameInput')?.value, zh());
  const prompt = byId(ctx, 'styleSaveVersionPrompt');
  if (prompt) prompt.textContent = choice.prompt;
  const input = byId(ctx, 'styleNewVerNameInput');
  if (input) input.value = choice.newName;
  const box = byId(ctx, 'styleSwitchActiveCheck');
  if (box) box.checked = choice.autoSwitch;
  show(byId(ctx, 'styleSaveVersionBox'), true, 'flex');
  if (input) {
    input.focus();
    input.select();
  }
}
