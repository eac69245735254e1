/**
 * Compiling the project of the current document on the machine's TeX (or
 * in the page), the log drawer with its problems list and raw log, the
 * count badge, and the line diagnostics of the open file. Every text that
 * comes from a result is put into the page as text.
 */
import { openPdfDocument } from '../pdf/index.js';
import { confirmDialog, catalogText, setTextKeepingIcon, showStatus, translateUiText, uiText } from '../common/index.js';
import { compileLogView, editorDiagnostics, hostCompileNext, COMPILE_FAILED, diagnosticFile } from './compile_log.js';
import { editorHandle, revealEditorLine } from './editor.js';
import { openTexFile, saveBeforeLeaving } from './project.js';
import { installTinyTex } from './tex_env.js';
import { COMPILING_LABEL, RECOMPILE_LABEL } from './texts.js';

/** The engine chosen in the settings dialog. */
export function chosenEngine(ctx) {
  const select = ctx.els.texEngineSelect;
  return (select && select.value) || 'auto';
}

/** The compile command: saves the open file, then compiles. */
export async function compileProject(ctx) {
  const { state, els } = ctx;
  const ed = state.editor;
  if (!state.path || ed.compiling) return;
  if (!(await saveBeforeLeaving(ctx))) return;
  const engine = chosenEngine(ctx);
  ed.compiling = true;
  const button = els.btnCompile;
  if (button) {
    button.disabled = true;
    setTextKeepingIcon(button, translateUiText(...COMPILING_LABEL));
  }
  showStatus(engine === 'wasm'
    ? translateUiText('Compiling in browser (WebAssembly)...', '正在浏览器内编译（WebAssembly）...')
    : translateUiText('Compiling LaTeX...', '正在编译 LaTeX...'), 10000);
  try {
    if (engine === 'wasm') await ctx.features.call('compileInBrowser');
    else await compileOnHost(ctx, engine);
  } catch (err) {
    console.error('[latex] compile failed:', err);
    showStatus(translateUiText('Compile error', '编译出错'), 2400);
  } finally {
    ed.compiling = false;
    if (button) {
      button.disabled = false;
      setTextKeepingIcon(button, translateUiText(...RECOMPILE_LABEL));
    }
  }
}

/** One compile through the back end. */
export async function compileOnHost(ctx, engine) {
  const { state, bridge } = ctx;
  const path = state.path;
  const answer = await bridge.callServerTool({ name: 'compile_latex', arguments: { path, engine: engine || 'auto' } });
  if (state.path !== path) return;
  const sc = answer && answer.structuredContent && typeof answer.structuredContent === 'object' ? answer.structuredContent : null;
  const result = sc || { ...COMPILE_FAILED };
  state.editor.lastCompile = result;
  if (!result.ok) {
    state.editor.logDrawerOpen = true;
    state.editor.logTab = 'problems';
  }
  renderCompileLog(ctx);
  refreshEditorDiagnostics(ctx);
  const next = hostCompileNext(result);
  if (next.kind === 'show') {
    const text = next.seconds !== undefined
      ? translateUiText(`Compiled (${next.seconds}s)`, `编译完成（${next.seconds}s）`)
      : translateUiText(...next.status);
    showStatus(text, next.ms);
    await openPdfDocument(ctx, result.pdfPath || path, { preserveScroll: true, preserveEditor: true, initialPage: state.currentPage });
    return;
  }
  if (next.kind === 'missing') {
    showStatus(catalogText('tex.missingToast'), 3200);
    const accepted = await confirmDialog(catalogText('tex.missingConfirm'), translateUiText('LaTeX Compiler Not Found', '未找到 LaTeX 编译器'));
    if (accepted && (await installTinyTex(ctx))) await compileOnHost(ctx, engine);
    return;
  }
  showStatus(translateUiText('Compile failed — see Logs', '编译失败 — 请查看日志'), 2800);
}

const el = (doc, tag, className, text) => {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

/** Redraws the drawer, its tabs, the summary and the badge. */
export function renderCompileLog(ctx) {
  const { state, els, doc } = ctx;
  const ed = state.editor;
  const view = compileLogView(ed.lastCompile);
  els.compileLogDrawer?.classList.toggle('visible', !!ed.logDrawerOpen);
  els.btnToggleLogs?.classList.toggle('active', !!ed.logDrawerOpen);
  els.tabLogProblems?.classList.toggle('active', ed.logTab !== 'raw');
  els.tabLogRaw?.classList.toggle('active', ed.logTab === 'raw');
  if (els.tabLogProblems) els.tabLogProblems.textContent = translateUiText(`Problems (${view.problemsCount})`, `问题 (${view.problemsCount})`);
  if (els.compileSummaryText) els.compileSummaryText.textContent = view.summary;
  const badge = els.btnToggleLogs ? els.btnToggleLogs.querySelector('.log-badge') : null;
  if (badge) {
    badge.textContent = view.badge.text;
    badge.className = 'log-badge' + (view.badge.text ? ' has-count ' + view.badge.tone : '');
  }
  const body = els.compileLogBody;
  if (!body) return;
  body.textContent = '';
  if (!ed.lastCompile) {
    const hint = el(doc, 'div', 'log-hint');
    const [before, word, middle, key, after] = uiText(
      ['点击 ▶ ', '编译', '（或按 ', 'Ctrl+S', '）编译 LaTeX。'],
      ['Click ▶ ', 'Recompile', ' (or press ', 'Ctrl+S', ') to compile LaTeX.'],
    );
    hint.append(before, el(doc, 'b', '', word), middle, el(doc, 'b', '', key), after);
    body.appendChild(hint);
    return;
  }
  if (ed.logTab === 'raw') {
    body.appendChild(el(doc, 'pre', 'raw-log', view.raw));
    return;
  }
  if (!view.items.length) {
    const { engine, seconds } = view.clean;
    body.appendChild(el(doc, 'div', 'log-hint clean', translateUiText(`Compiled cleanly with ${engine} in ${seconds}s.`, `已用 ${engine} 编译成功，用时 ${seconds}s。`)));
    return;
  }
  for (const item of view.items) {
    const row = el(doc, item.location ? 'button' : 'div', 'log-item ' + item.severity);
    row.appendChild(el(doc, 'span', 'log-badge-sev ' + item.severity, item.severity));
    if (item.location) row.appendChild(el(doc, 'span', 'log-loc', item.location));
    const message = row.appendChild(el(doc, 'span', 'log-msg', item.message));
    if (item.context) message.appendChild(el(doc, 'code', 'log-ctx', item.context));
    if (item.location) row.addEventListener('click', () => openDiagnostic(ctx, item));
    body.appendChild(row);
  }
}

async function openDiagnostic(ctx, item) {
  const ed = ctx.state.editor;
  const file = diagnosticFile(item.file);
  if (ed.files.some((f) => f.relPath === file) && file !== ed.relPath) {
    if (!(await openTexFile(ctx, file))) return;
  }
  revealEditorLine(ctx, item.line || 1);
}

/** The diagnostics of lastCompile that belong to the open file, into the editor. */
export function refreshEditorDiagnostics(ctx) {
  const handle = editorHandle(ctx);
  if (!handle) return;
  const ed = ctx.state.editor;
  handle.setDiagnostics(editorDiagnostics(ed.lastCompile, ed.relPath, handle.lineCount()));
}

/** The drawer's toggle, its close button and tabs, and the compile button. */
export function installCompileControls(ctx) {
  const { els, state } = ctx;
  els.btnCompile?.addEventListener('click', () => compileProject(ctx));
  els.btnToggleLogs?.addEventListener('click', () => {
    state.editor.logDrawerOpen = !state.editor.logDrawerOpen;
    renderCompileLog(ctx);
  });
  els.btnCloseLogDrawer?.addEventListener('click', () => {
    state.editor.logDrawerOpen = false;
    renderCompileLog(ctx);
  });
  els.tabLogProblems?.addEventListener('click', () => {
    state.editor.logTab = 'problems';
    renderCompileLog(ctx);
  });
  els.tabLogRaw?.addEventListener('click', () => {
    state.editor.logTab = 'raw';
    renderCompileLog(ctx);
  });
}
