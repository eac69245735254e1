/**
 * The writing style dialog's decisions as pure functions: the Style
 * button, offered local rules, the sync status line, profile rows,
 * version names and what a save sends.
 */

const pick = (zh, en, cn) => (zh ? cn : en);
const text = (v) => (typeof v === 'string' ? v : '');

export function createStyleDialogState() {
  return {
    profiles: [], activeIds: [], localSkills: [], selectedId: '', isNewDraft: false, dirty: false, aiModifiedExisting: false,
    assisting: false, assistMode: '', prePolishBackup: '', undoStack: [], qaHistory: [], pollTimer: null,
    selectedPath: '', draftSerial: 0, assist: null,
  };
}

/** The lists of a StylesState answer, each kept when the answer lacks it. */
export function takeStylesState(st, sc) {
  if (!sc || typeof sc !== 'object') return false;
  if (Array.isArray(sc.profiles)) st.profiles = sc.profiles.filter((p) => p && typeof p === 'object' && typeof p.id === 'string');
  if (Array.isArray(sc.activeIds)) st.activeIds = sc.activeIds.filter((id) => typeof id === 'string');
  if (Array.isArray(sc.localSkills)) st.localSkills = sc.localSkills.filter((s) => s && typeof s === 'object');
  return true;
}

export function styleButtonView(profiles, activeIds, zh) {
  const active = new Set(activeIds);
  const names = profiles.filter((p) => active.has(p.id)).map((p) => text(p.name) || p.id);
  const n = activeIds.length;
  if (n > 0) {
    return {
      text: `✦ Style (${n})`, active: true,
      title: pick(zh, `Active writing styles (${n}): ${names.join(', ')} (click to edit, or let AI ask questions / polish)`,
        `已启用写作风格 (${n})：${names.join('、')}（点击编写、让 AI 提问澄清或润色）`),
    };
  }
  return {
    text: '✦ Style', active: false,
    title: pick(zh, 'Write your personal writing style / let AI ask questions and polish it into a Markdown profile (.md)', '编写个人写作风格 / 让 AI 提问澄清并润色为 Markdown 档案 (.md)'),
  };
}

/** Local rules not yet imported. */
export function offeredLocalSkills(localSkills, profiles) {
  const ids = new Set(profiles.map((p) => text(p.id).toLowerCase()));
  const sources = profiles.map((p) => text(p.sourceDesc).toLowerCase());
  return localSkills.filter((s) => {
    const id = text(s.id).toLowerCase();
    const path = text(s.path).toLowerCase();
    if (ids.has(id)) return false;
    return !(path && sources.some((d) => d.includes(path)));
  });
}

/** The sync bar's line. */
export function syncStatusView(sc, activeCount, zh) {
  const on = !sc || sc.syncExternalAi !== false;
  if (!on) {
    return {
      on, text: pick(zh, 'External sync paused', '已暂停外部同步'), ok: false,
      title: pick(zh, 'Sync to external AI global rule files is off (styles still apply to all AI inside the app)', '已关闭同步至外部 AI 全局规则文件（软件内所有 AI 仍正常生效）'),
    };
  }
  const status = sc && sc.externalSyncStatus && typeof sc.externalSyncStatus === 'object' ? sc.externalSyncStatus : {};
  const targets = Array.isArray(status.targets) ? status.targets.filter((t) => t && typeof t === 'object') : [];
  const ok = targets.filter((t) => t.ok === true).length;
  if (ok > 0) {
    const count = typeof status.activeCount === 'number' ? status.activeCount : activeCount;
    return {
      on, ok: true,
      text: count > 0 ? pick(zh, `✓ Synced to ${ok} AI`, `✓ 已同步 ${ok} 个 AI`) : pick(zh, '✓ Cleared (no style selected)', '✓ 已清空（未勾选风格）'),
      title: targets.map((t) => `${t.ok === true ? '✓' : '✗'} ${text(t.name)}: ${text(t.path)}`).join('\n'),
    };
  }
  return {
    on, ok: false, text: pick(zh, 'Syncs automatically after saving or selecting', '保存或勾选后自动同步'),
    title: `${pick(zh, 'Sync targets: ', '同步目标：')}Antigravity SKILL.md · Claude CLAUDE.md · Codex AGENTS.md · Gemini GEMINI.md`,
  };
}

export function profileRow(p) {
  const charCount = typeof p.charCount === 'number' ? p.charCount : 0;
  const size = Math.max(0.1, charCount / 1024).toFixed(1);
  return { name: text(p.name) || p.id, meta: `${text(p.fileName) || `${p.id}.md`} · ${size} KB` };
}

export function nextStyleVersionName(name, profiles, zh) {
  const t = text(name).trim() || pick(zh, 'Writing style', '写作风格');
  const m = /^(.*?)\s*(?:\(\s*v(\d+)\s*\)|v(\d+))$/i.exec(t);
  let base = t;
  let k = 2;
  if (m && (m[2] || m[3]) && m[1].trim()) {
    base = m[1].trim();
    k = Number(m[2] || m[3]) + 1;
  }
  const names = new Set(profiles.map((p) => text(p.name).trim().toLowerCase()));
  while (names.has(`${base} (v${k})`.toLowerCase())) k += 1;
  return `${base} (v${k})`;
}

/** The content with its first level-one heading renamed, unless that heading names something else. */
export function renameFirstHeading(content, newName, oldName, currentName) {
  const lines = content.split('\n');
  const i = lines.findIndex((l) => /^#[ \t]+\S/.test(l));
  if (i < 0) return content;
  const heading = lines[i].replace(/^#[ \t]+/, '').trim();
  if (oldName && heading !== oldName && heading !== currentName) return content;
  lines[i] = `# ${newName}`;
  return lines.join('\n');
}

/**
 * What Save sends.
 * @returns {{empty: true}|{choose: true}|{args: object, keepOld: boolean, name: string}}
 */
export function styleSavePlan(st, { mode = 'auto', silent = false, name, content, newVerName, autoSwitch, zh }) {
  const n = text(name).trim();
  let body = text(content).trim();
  if (!body) return { empty: true };
  const existing = !st.isNewDraft && !!st.selectedId;
  if (mode === 'auto' && !silent && existing && st.aiModifiedExisting) return { choose: true };
  const keepOld = mode === 'keep_old' && existing;
  const selected = st.profiles.find((p) => p.id === st.selectedId);
  const oldName = text(selected && selected.name).trim();
  let finalName = n;
  if (keepOld) {
    finalName = text(newVerName).trim() || nextStyleVersionName(oldName || n, st.profiles, zh);
    body = renameFirstHeading(body, finalName, oldName, n);
  }
  const args = { name: finalName || pick(zh, 'Math & academic writing guide', '数学与学术写作准则'), content: body };
  if (keepOld) {
    args.saveAsNew = true;
    args.active = true;
    args.sourceDesc = oldName ? `Evolved from ${oldName}` : 'AI Co-Polished Version';
    if (autoSwitch) args.deactivateId = st.selectedId;
  } else if (existing) {
    args.id = st.selectedId;
  } else {
    args.active = true;
  }
  return { args, keepOld, name: args.name };
}

/** The save-version box's prompt and proposed name. */
export function saveVersionChoice(st, currentName, zh) {
  const selected = st.profiles.find((p) => p.id === st.selectedId);
  const old = (text(selected && selected.name) || st.selectedId || pick(zh, 'original version', '原版本')).trim();
  const cur = text(currentName).trim();
  return {
    prompt: pick(zh, `This was edited by AI from the existing version "${old}". Keep the old version or overwrite it?`, `当前是在已有版本「${old}」基础上经 AI 修改，请选择保留老版本还是覆盖老版本：`),
    newName: cur && cur !== old ? cur : nextStyleVersionName(old, st.profiles, zh),
    autoSwitch: !!selected && st.activeIds.includes(selected.id),
  };
}
