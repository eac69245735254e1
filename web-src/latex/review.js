/**
 * Collaborators' edit proposals (listed, accepted or rejected), the share
 * mode of the document, and the snapshots of the open file with their
 * restore. Every text from the back end is put into the page as text.
 */
import { openPdfDocument } from '../pdf/index.js';
import { formatBytes, showStatus, structuredOf, toolErrorText, translateUiText } from '../common/index.js';
import { acceptedStatus, diffLines, localTime, proposalTag, snapshotMeta, SHARE_MODES } from './review_view.js';
import { chosenEngine, renderCompileLog } from './compile.js';
import { openTexFile } from './project.js';

const el = (doc, tag, className, text) => {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

/** The proposals button of the top bar and the share-mode select. */
export function refreshShareModeUi(ctx) {
  const { state, els } = ctx;
  const button = els.btnProposals;
  if (button) {
    const n = state.pendingProposalsCount;
    button.style.display = n > 0 ? '' : 'none';
    button.textContent = translateUiText(`Proposals (${n})`, `修改建议 (${n})`);
  }
  const select = ctx.doc.getElementById('shareModeSelect');
  if (select) {
    select.value = SHARE_MODES.includes(state.shareMode) ? state.shareMode : 'readonly';
    select.disabled = !state.path;
  }
}

async function setShareMode(ctx, mode) {
  const { state, bridge } = ctx;
  if (!state.path || !SHARE_MODES.includes(mode)) return;
  try {
    const answer = await bridge.callServerTool({ name: 'set_share_permissions', arguments: { path: state.path, mode } });
    const error = toolErrorText(answer);
    if (error) {
      showStatus(error, 2600);
    } else {
      state.shareMode = structuredOf(answer).mode || mode;
      const [en, zh] = {
        readonly: ['Collaborators can read and comment', '协作者可阅读与批注'],
        propose: ['Collaborators can propose edits', '协作者可提交修改建议'],
        edit: ['Collaborators can edit and compile', '协作者可直接编辑并编译'],
      }[state.shareMode] || ['Share mode updated', '共享模式已更新'];
      showStatus(translateUiText(en, zh), 1800);
    }
  } catch (_) {
    showStatus(translateUiText('Could not change the share mode', '无法更改共享模式'), 2400);
  }
  refreshShareModeUi(ctx);
}

export function closeProposalsDialog(ctx) {
  ctx.els.proposalsModal?.classList.remove('visible');
}

export function closeHistoryDialog(ctx) {
  ctx.els.historyModal?.classList.remove('visible');
}

/** Opens the proposals dialog and fills it. */
export async function openProposalsDialog(ctx) {
  const { state, els, doc, bridge } = ctx;
  const body = els.proposalsModalBody;
  if (!state.path || !body) return;
  body.textContent = translateUiText('Loading proposals...', '正在加载修改建议...');
  els.proposalsModal?.classList.add('visible');
  let sc;
  try {
    const answer = await bridge.callServerTool({ name: 'list_edit_proposals', arguments: { path: state.path } });
    if (toolErrorText(answer)) throw new Error(toolErrorText(answer));
    sc = structuredOf(answer);
  } catch (_) {
    body.textContent = translateUiText('Failed to load proposals.', '无法加载修改建议。');
    return;
  }
  state.pendingProposalsCount = typeof sc.pendingCount === 'number' ? sc.pendingCount : 0;
  refreshShareModeUi(ctx);
  const proposals = Array.isArray(sc.proposals) ? sc.proposals.filter((p) => p && typeof p === 'object') : [];
  body.textContent = '';
  if (!proposals.length) {
    body.appendChild(el(doc, 'div', 'review-empty', translateUiText('No collaborator edit proposals yet.', '暂无协作者修改建议。')));
    return;
  }
  for (const p of proposals) body.appendChild(proposalItem(ctx, p));
}

function proposalItem(ctx, p) {
  const { doc } = ctx;
  const item = el(doc, 'div', 'review-item');
  const head = el(doc, 'div', 'review-head');
  const who = el(doc, 'span', 'review-who');
  const when = localTime(p.createdAt);
  who.append(el(doc, 'b', '', p.relPath || ''), translateUiText(' · by ', ' · 来自 '), el(doc, 'b', '', p.author || 'Collaborator'));
  if (when) who.append(` (${when})`);
  const tag = proposalTag(p);
  head.append(who, el(doc, 'span', 'review-tag ' + tag.tone, tag.text));
  item.appendChild(head);
  if (p.note) item.appendChild(el(doc, 'p', 'review-note', String(p.note)));
  const diff = el(doc, 'div', 'diff-view');
  for (const line of diffLines(p.diffText)) diff.appendChild(el(doc, 'span', line.className, line.text));
  item.appendChild(diff);
  if (p.status === 'pending') {
    const actions = el(doc, 'div', 'review-actions');
    const reject = el(doc, 'button', 'btn danger', translateUiText('Reject', '拒绝'));
    const accept = el(doc, 'button', 'btn primary', translateUiText('Accept & Recompile', '接受并编译'));
    reject.addEventListener('click', () => reviewProposal(ctx, p, 'reject', [reject, accept]));
    accept.addEventListener('click', () => reviewProposal(ctx, p, 'accept', [reject, accept]));
    actions.append(reject, accept);
    item.appendChild(actions);
  }
  return item;
}

async function reviewProposal(ctx, p, action, buttons) {
  const { state, bridge } = ctx;
  for (const b of buttons) b.disabled = true;
  const path = state.path;
  if (action === 'reject') {
    try {
      await bridge.callServerTool({ name: 'review_edit_proposal', arguments: { path, proposalId: p.id, action: 'reject' } });
    } catch (_) {
      // The reloaded list shows what happened.
    }
    await openProposalsDialog(ctx);
    showStatus(translateUiText('Proposal rejected', '已拒绝修改建议'), 1800);
    return;
  }
  buttons[1].textContent = translateUiText('Applying...', '正在应用...');
  let sc = {};
  let error = '';
  try {
    const answer = await bridge.callServerTool({
      name: 'review_edit_proposal',
      arguments: { path, proposalId: p.id, action: 'accept', recompile: true, engine: chosenEngine(ctx) === 'wasm' ? 'auto' : chosenEngine(ctx) },
    });
    error = toolErrorText(answer);
    sc = structuredOf(answer);
  } catch (_) {
    error = translateUiText('Could not accept the proposal', '无法接受修改建议');
  }
  if (state.path !== path) return;
  if (error) {
    await openProposalsDialog(ctx);
    showStatus(error, 2600);
    return;
  }
  if (sc.compileResult && typeof sc.compileResult === 'object') {
    state.editor.lastCompile = sc.compileResult;
    renderCompileLog(ctx);
  }
  if (sc.relPath && sc.relPath === state.editor.relPath) await openTexFile(ctx, sc.relPath, { forceReload: true });
  await openPdfDocument(ctx, state.path, { preserveScroll: true, initialPage: state.currentPage });
  await openProposalsDialog(ctx);
  const [en, zh, ms] = acceptedStatus(sc.compileResult);
  showStatus(translateUiText(en, zh), ms);
}

/** Opens the snapshots dialog of the open file (every snapshot without one). */
export async function openSnapshotHistory(ctx) {
  const { state, els, doc, bridge } = ctx;
  const body = els.historyModalBody;
  if (!state.path || !body) return;
  const relPath = state.editor.relPath;
  if (els.historyModalTitle) els.historyModalTitle.textContent = relPath ? translateUiText(`Snapshots — ${relPath}`, `版本快照 — ${relPath}`) : translateUiText('Snapshots', '版本快照');
  body.textContent = translateUiText('Loading snapshots...', '正在加载快照...');
  els.historyModal?.classList.add('visible');
  let list;
  try {
    const answer = await bridge.callServerTool({ name: 'list_tex_snapshots', arguments: relPath ? { path: state.path, relPath } : { path: state.path } });
    if (toolErrorText(answer)) throw new Error(toolErrorText(answer));
    const sc = structuredOf(answer);
    list = Array.isArray(sc.snapshots) ? sc.snapshots.filter((s) => s && typeof s === 'object') : [];
  } catch (_) {
    body.textContent = translateUiText('Failed to load snapshots.', '无法加载快照。');
    return;
  }
  body.textContent = '';
  if (!list.length) {
    body.appendChild(el(doc, 'div', 'review-empty', translateUiText(
      'No backup snapshots saved for this file yet. Snapshots are created automatically before edits, collaborator changes, and proposal accepts.',
      '此文件还没有备份快照。编辑、协作者修改和接受修改建议之前都会自动创建快照。')));
    return;
  }
  for (const s of list) {
    const row = el(doc, 'div', 'snapshot-item');
    const left = el(doc, 'span', 'snapshot-where');
    left.append(el(doc, 'b', '', s.relPath || ''), ' · ' + localTime(s.createdAt));
    const restore = el(doc, 'button', 'btn', translateUiText('Restore This Version', '恢复此版本'));
    restore.addEventListener('click', () => restoreSnapshot(ctx, s, restore));
    row.append(left, el(doc, 'span', 'snapshot-meta', snapshotMeta(s, formatBytes)), restore);
    body.appendChild(row);
  }
}

async function restoreSnapshot(ctx, s, button) {
  const { state, bridge } = ctx;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = translateUiText('Restoring...', '正在恢复...');
  let sc = {};
  try {
    sc = structuredOf(await bridge.callServerTool({ name: 'restore_tex_snapshot', arguments: { path: state.path, snapshotId: s.id } }));
  } catch (_) {
    sc = {};
  }
  if (!sc.restored) {
    button.disabled = false;
    button.textContent = label;
    showStatus(translateUiText('Restore failed', '恢复失败'), 2000);
    return;
  }
  closeHistoryDialog(ctx);
  await openTexFile(ctx, sc.relPath, { forceReload: true });
  showStatus(translateUiText(`Restored ${sc.relPath}`, `已恢复 ${sc.relPath}`), 2200);
}

/** The top-bar button, the dialogs' close buttons, the history button and the share select. */
export function installReviewControls(ctx) {
  const { els } = ctx;
  els.btnProposals?.addEventListener('click', () => openProposalsDialog(ctx));
  els.btnCloseProposalsModal?.addEventListener('click', () => closeProposalsDialog(ctx));
  els.btnTexHistory?.addEventListener('click', () => openSnapshotHistory(ctx));
  els.btnCloseHistoryModal?.addEventListener('click', () => closeHistoryDialog(ctx));
  const select = ctx.doc.getElementById('shareModeSelect');
  select?.addEventListener('change', () => setShareMode(ctx, select.value));
}
