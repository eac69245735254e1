/**
 * Workspace modes and the pane row: the mode select, the pane pills (click
 * toggles, drag reorders), the hide buttons and the dividers between panes.
 */
import { showStatus, translateUiText } from '../common/index.js';
import {
  PANES, LAYOUT_KEY, MODE_KEY, MODES, isAiModeValue, resolveMode, layoutFromStored, forcedVisibility, rowPlan,
  viewModeOf, dividerDragWeights, movedPane, pillDropTarget, PILL_DRAG_THRESHOLD, storedMode,
} from './layout.js';
import { fitCenteredPanes } from './theme.js';
import { syncSidebarToMode } from './sidebar.js';

const PANE_IDS = { ai: 'aiChatPane', code: 'editorPane', pdf: 'pdfPane' };
const PILL_IDS = { ai: 'btnPaneAi', code: 'btnPaneCode', pdf: 'btnPanePdf' };

/** @returns {boolean} true in the AI workspace modes */
export function isAiMode(ctx) {
  return isAiModeValue(ctx.state.workspaceMode);
}

export function loadPaneLayout(ctx) {
  ctx.state.layout = layoutFromStored(ctx.store.getJson(LAYOUT_KEY));
  return ctx.state.layout;
}

export function savePaneLayout(ctx) {
  if (ctx.state.layout) ctx.store.setJson(LAYOUT_KEY, ctx.state.layout);
}

const layoutOf = (ctx) => ctx.state.layout || loadPaneLayout(ctx);

/** The mode stored at the last change, as start-up reads it. */
export function readStoredMode(ctx) {
  return storedMode(ctx.store.get(MODE_KEY));
}

/** Whether a layout was stored at all. */
export function hasStoredLayout(ctx) {
  return ctx.store.get(LAYOUT_KEY) !== null;
}

function refitDrawers(ctx) {
  ctx.features.call('refitAiDrawer');
  ctx.features.call('refitPdfTabDrawer');
}

function setGrow(ctx, plan) {
  plan.shown.forEach((pane, i) => {
    const el = ctx.els[PANE_IDS[pane]];
    if (!el) return;
    el.style.order = String(2 * i);
    if (plan.grow[pane] === null) el.style.flex = '1 1 0px';
    else el.style.flex = `${plan.grow[pane]} 1 0px`;
  });
}

/**
 * Shows the layout: the mode's forced panes, the widths by weight, the
 * dividers, the pills; then the features that depend on the visible panes.
 * @param {object} ctx
 * @param {boolean} [skipPdfScale]
 * @param {boolean} [skipSave]
 */
export function applyPaneLayout(ctx, skipPdfScale = false, skipSave = false) {
  const { state, els, g } = ctx;
  const layout = layoutOf(ctx);
  const visible = forcedVisibility(layout, state.workspaceMode);
  const plan = rowPlan(layout, visible);
  for (const pane of PANES) {
    const el = els[PANE_IDS[pane]];
    if (el) {
      el.style.display = visible[pane] ? '' : 'none';
      el.classList.toggle('visible', !!visible[pane]);
    }
  }
  setGrow(ctx, plan);
  plan.dividers.forEach((pair, i) => {
    const divider = els['paneResizer' + (i + 1)];
    if (!divider) return;
    if (pair) {
      divider.classList.add('visible');
      divider.style.order = String(2 * i + 1);
      divider.dataset.left = pair[0];
      divider.dataset.right = pair[1];
    } else {
      divider.classList.remove('visible');
      delete divider.dataset.left;
      delete divider.dataset.right;
    }
  });
  if (els.btnPaneAi) els.btnPaneAi.style.display = isAiMode(ctx) ? '' : 'none';
  for (const pane of PANES) els[PILL_IDS[pane]]?.classList.toggle('active', !!visible[pane]);
  const group = els.viewModeGroup;
  if (group) for (const pane of layout.order) if (els[PILL_IDS[pane]]) group.appendChild(els[PILL_IDS[pane]]);
  refitDrawers(ctx);
  g.requestAnimationFrame(() => fitCenteredPanes(ctx));
  state.viewMode = viewModeOf(visible);
  if (visible.code) {
    ctx.features.call('ensureCodeEditor');
    if (!state.editor.relPath && state.path) ctx.features.call('refreshTexProject', { keepFile: false });
    g.requestAnimationFrame(() => ctx.features.call('measureCodeEditor'));
  }
  if (visible.ai && state.path && !state.aiChatMessages.length) ctx.features.call('loadAiChatHistory', { keepActive: true });
  if (!skipPdfScale && visible.pdf && state.fitWidth && state.pdfDoc) g.requestAnimationFrame(() => ctx.features.call('refitPdfZoom'));
  if (!skipSave) savePaneLayout(ctx);
}

function switchReadToLatex(ctx) {
  if (ctx.state.workspaceMode !== 'read') return;
  ctx.state.workspaceMode = 'latex';
  ctx.store.set(MODE_KEY, 'latex');
  applyModeChrome(ctx);
}

/**
 * @param {object} ctx
 * @param {'ai'|'code'|'pdf'} pane
 * @param {boolean} [force] true shows, false hides, absent flips
 */
export function togglePane(ctx, pane, force) {
  const layout = layoutOf(ctx);
  if (pane === 'ai' && !isAiMode(ctx)) return;
  const shown = forcedVisibility(layout, ctx.state.workspaceMode);
  const on = force === undefined ? !shown[pane] : !!force;
  if (on && pane === 'code') switchReadToLatex(ctx);
  const now = forcedVisibility(layout, ctx.state.workspaceMode);
  if (!on && now[pane] && PANES.filter((p) => now[p]).length === 1) {
    showStatus(translateUiText('At least one pane must remain open', '至少需要保留一个窗格'), 1600);
    return;
  }
  layout.visible = { ...layout.visible, [pane]: on };
  applyPaneLayout(ctx);
}

/**
 * "pdf" shows the PDF without code, "code" the code without the PDF,
 * anything else both.
 */
export function showPaneView(ctx, view) {
  const layout = layoutOf(ctx);
  if (view !== 'pdf') switchReadToLatex(ctx);
  layout.visible = { ...layout.visible, code: view !== 'pdf', pdf: view !== 'code' };
  applyPaneLayout(ctx);
}

const MODE_STATUS = {
  read: ['Mode: PDF Read', '模式：纯 PDF 阅读'],
  latex: ['Mode: LaTeX Edit', '模式：LaTeX 编辑'],
  ai_auto: ['Mode: Annotate → AI Edit', '模式：批注 → AI 自动修改'],
  ai_suggest: ['Mode: AI Suggest → Human Edit', '模式：AI 建议 → 人工编辑'],
};

/**
 * @param {object} ctx
 * @param {string} mode
 * @param {boolean} [persist]
 * @param {boolean} [silent]
 * @param {boolean} [skipPdfScale]
 */
export function setWorkspaceMode(ctx, mode, persist = true, silent = false, skipPdfScale = false) {
  const { state } = ctx;
  const layout = layoutOf(ctx);
  const next = resolveMode(mode, !!(state.workspaceFolder && state.workspaceFolder.path));
  state.workspaceMode = next;
  if (persist) ctx.store.set(MODE_KEY, next);
  layout.visible = { ...MODES[next].panes };
  state.annotateMode = MODES[next].annotate;
  ctx.features.call('setBoxAnnotateMode', MODES[next].annotate, { silent: true });
  applyModeChrome(ctx);
  applyPaneLayout(ctx, skipPdfScale, !persist);
  const applyMode = MODES[next].applyMode;
  if (applyMode) {
    Promise.resolve()
      .then(() => ctx.bridge.callServerTool({ name: 'save_ai_settings', arguments: { applyMode } }))
      .catch(() => {});
  }
  if (!silent) showStatus(translateUiText(...MODE_STATUS[next]), 1600);
}

/** The page texts of the mode select's options, by the folder state. */
function relabelModeSelect(ctx, hasFolder) {
  const select = ctx.els.workspaceModeSelect;
  if (!select) return;
  for (const option of select.options) {
    if (option.value === 'latex' || option.value === 'ai_suggest') {
      option.hidden = !hasFolder;
      option.style.display = hasFolder ? '' : 'none';
    }
    if (option.value === 'ai_auto') {
      option.textContent = hasFolder
        ? translateUiText('Annotate → AI Edit', '批注 → AI 自动修改')
        : translateUiText('LaTeX Notes (AI + Annotate)', 'LaTeX 笔记模式（AI + 批注）');
    }
  }
  select.value = ctx.state.workspaceMode;
}

/** Shows and hides the controls that depend on the workspace mode. */
export function applyModeChrome(ctx) {
  const { state, els } = ctx;
  const mode = state.workspaceMode;
  const read = mode === 'read';
  const cluster = els.pdfControlsCluster;
  if (cluster) {
    if (read && els.topBarPdfSlot) els.topBarPdfSlot.appendChild(cluster);
    else if (!read && els.pdfPaneToolbar) els.pdfPaneToolbar.appendChild(cluster);
  }
  if (els.topBarPdfSlot) els.topBarPdfSlot.style.display = read ? '' : 'none';
  if (els.topBarPdfSep) els.topBarPdfSep.style.display = read ? '' : 'none';
  if (els.pdfPaneToolbar) els.pdfPaneToolbar.style.display = read ? 'none' : '';
  refreshPdfHeadBar(ctx);
  syncSidebarToMode(ctx);
  const hasFolder = !!(state.workspaceFolder && state.workspaceFolder.path);
  if (!hasFolder && (mode === 'latex' || mode === 'ai_suggest')) state.workspaceMode = 'read';
  relabelModeSelect(ctx, hasFolder);
  const ai = isAiModeValue(state.workspaceMode);
  if (els.viewModeGroup) els.viewModeGroup.style.display = state.workspaceMode === 'read' ? 'none' : '';
  if (els.viewModeSep) els.viewModeSep.style.display = state.workspaceMode === 'read' ? 'none' : '';
  if (els.btnPaneAi) els.btnPaneAi.style.display = ai ? '' : 'none';
  if (els.btnAiSettings) els.btnAiSettings.style.display = ai ? '' : 'none';
  if (els.tabSetAi) {
    els.tabSetAi.style.display = ai ? '' : 'none';
    if (!ai && els.tabSetAi.classList.contains('active')) ctx.features.call('selectSettingsTab', 'workspace');
  }
  if (!ai) {
    ctx.features.call('closeAiSettingsDialog');
    ctx.features.call('hideSidebarAiBox');
  }
  const suggest = state.workspaceMode === 'ai_suggest';
  els.aiChatModeBar?.classList.toggle('suggest', suggest);
  if (els.aiChatModeText) {
    els.aiChatModeText.textContent = suggest ? translateUiText('Suggest', '建议') : translateUiText('Auto', '自动');
    els.aiChatModeText.title = suggest ? translateUiText('Suggest-Only: AI reviews & advises; you edit', '仅建议：AI 审阅并给出建议，由你修改')
      : translateUiText('Auto-Edit: AI replies & edits .tex directly', '自动修改：AI 回复并直接修改 .tex');
  }
  if (els.btnAiQuickReview) els.btnAiQuickReview.style.display = suggest ? '' : 'none';
  ctx.features.call('renderCommentsPanel');
  ctx.features.call('renderPresenterButton');
  ctx.features.call('renderAiThreadList');
  ctx.features.call('renderFileTree');
}

/** The PDF pane's head bar: page label, hide button and whether it shows at all. */
export function refreshPdfHeadBar(ctx) {
  const { els, state } = ctx;
  const bar = els.pdfUnifiedBar;
  const tabBarShown = !!(els.pdfTabBar && els.pdfTabBar.style.display !== 'none' && els.pdfTabBar.isConnected);
  const toolbarShown = !!(els.pdfPaneToolbar && els.pdfPaneToolbar.style.display !== 'none');
  const label = els.pdfPanePageLabel;
  const labelShown = !!(label && !tabBarShown && label.textContent.trim());
  if (label) label.style.display = labelShown ? '' : 'none';
  const hideShown = state.workspaceMode !== 'read';
  if (els.btnHidePanePdf) els.btnHidePanePdf.style.display = hideShown ? '' : 'none';
  if (!bar) return;
  bar.classList.toggle('tabs-only', !toolbarShown);
  bar.style.display = tabBarShown || toolbarShown || labelShown || hideShown ? '' : 'none';
}

/** Wires the mode select, pills, hide buttons, dividers and the resize re-fit. */
export function installPaneControls(ctx) {
  const { els, g } = ctx;
  els.workspaceModeSelect?.addEventListener('change', () => setWorkspaceMode(ctx, els.workspaceModeSelect.value));
  let suppressClickUntil = 0;
  for (const pane of PANES) {
    const pill = els[PILL_IDS[pane]];
    if (pill) {
      pill.addEventListener('click', () => {
        if (Date.now() < suppressClickUntil) return;
        togglePane(ctx, pane);
      });
      installPillDrag(ctx, pill, pane, (until) => { suppressClickUntil = until; });
    }
  }
  const hide = { ai: 'btnHidePaneAi', code: 'btnHidePaneCode', pdf: 'btnHidePanePdf' };
  for (const pane of PANES) els[hide[pane]]?.addEventListener('click', () => togglePane(ctx, pane, false));
  for (const divider of [els.paneResizer1, els.paneResizer2]) if (divider) installDividerDrag(ctx, divider);
  g.addEventListener('resize', () => {
    refitDrawers(ctx);
    fitCenteredPanes(ctx);
  });
}

function installPillDrag(ctx, pill, pane, setSuppress) {
  const { els, doc } = ctx;
  let start = null;
  let dragging = false;
  let target = null;
  const clearMarks = () => {
    for (const p of Object.values(PILL_IDS)) els[p]?.classList.remove('drop-left', 'drop-right');
  };
  pill.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    start = e.clientX;
    dragging = false;
    target = null;
    try { pill.setPointerCapture(e.pointerId); } catch (_) { /* not capturable */ }
  });
  pill.addEventListener('pointermove', (e) => {
    if (start === null) return;
    if (!dragging && Math.abs(e.clientX - start) >= PILL_DRAG_THRESHOLD) {
      dragging = true;
      setSuppress(Date.now() + 500);
      pill.classList.add('dragging-pill');
      doc.body.style.cursor = 'grabbing';
    }
    if (!dragging) return;
    const others = PANES.filter((p) => p !== pane).map((p) => els[PILL_IDS[p]])
      .filter((el) => el && el.offsetParent !== null && el.style.display !== 'none')
      .map((el) => {
        const r = el.getBoundingClientRect();
        return { pane: el.dataset.paneBtn, left: r.left, right: r.right, el };
      });
    const drop = pillDropTarget(others, e.clientX);
    clearMarks();
    target = drop;
    if (drop) els[PILL_IDS[drop.pane]]?.classList.add(drop.before ? 'drop-left' : 'drop-right');
  });
  const end = (cancelled) => {
    if (start === null) return;
    start = null;
    if (!dragging) return;
    dragging = false;
    pill.classList.remove('dragging-pill');
    doc.body.style.cursor = '';
    clearMarks();
    setSuppress(Date.now() + (cancelled ? 250 : 350));
    if (!cancelled && target && target.pane !== pane) {
      const layout = layoutOf(ctx);
      layout.order = movedPane(layout.order, pane, target.pane, target.before);
      applyPaneLayout(ctx);
      showStatus(translateUiText('Pane order updated', '窗格顺序已更新'), 1200);
    }
    target = null;
  };
  pill.addEventListener('pointerup', () => end(false));
  pill.addEventListener('pointercancel', () => end(true));
}

function installDividerDrag(ctx, divider) {
  const { els, state, doc, g } = ctx;
  divider.addEventListener('mousedown', (e) => {
    const leftPane = divider.dataset.left;
    const rightPane = divider.dataset.right;
    if (!leftPane || !rightPane || e.button !== 0) return;
    e.preventDefault();
    const layout = layoutOf(ctx);
    const leftEl = els[PANE_IDS[leftPane]];
    const rightEl = els[PANE_IDS[rightPane]];
    if (!leftEl || !rightEl) return;
    const startX = e.clientX;
    const leftWidth = leftEl.getBoundingClientRect().width;
    const rightWidth = rightEl.getBoundingClientRect().width;
    const leftWeight = layout.weights[leftPane];
    const rightWeight = layout.weights[rightPane];
    divider.classList.add('dragging');
    const move = (ev) => {
      const w = dividerDragWeights({ leftWidth, rightWidth, leftWeight, rightWeight, dx: ev.clientX - startX });
      layout.weights = { ...layout.weights, [leftPane]: w.left, [rightPane]: w.right };
      setGrow(ctx, rowPlan(layout, forcedVisibility(layout, state.workspaceMode)));
      refitDrawers(ctx);
    };
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      divider.classList.remove('dragging');
      savePaneLayout(ctx);
      refitDrawers(ctx);
      ctx.features.call('measureCodeEditor');
      if (state.fitWidth && state.pdfDoc) ctx.features.call('refitPdfZoom');
      g.requestAnimationFrame(() => fitCenteredPanes(ctx));
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
}
