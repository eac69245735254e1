/**
 * The browser compile behind the compile command: the project's files are
 * collected through the tools, the engine runs in the page, and its PDF is
 * shown without touching the disk.
 */
import { showPdfDocument } from '../../pdf/index.js';
import { base64ToBytes, showStatus, structuredOf, translateUiText } from '../../common/index.js';
import { engineDiagnostics, LOG_TAIL_CHARS } from '../compile_log.js';
import { getEditorText } from '../editor.js';
import { renderCompileLog, refreshEditorDiagnostics } from '../compile.js';
import { runtime } from '../runtime.js';
import { indexedDbCache } from './asset_cache.js';
import { createBrowserCompiler, assetBases } from './browser_compiler.js';

export const WASM_ENGINE_LABEL = 'WASM (Tectonic/XeTeX)';

/** The page's one browser compiler. */
export function browserCompiler(ctx) {
  const rt = runtime(ctx);
  rt.browserCompiler ||= createBrowserCompiler({
    g: ctx.g,
    cache: indexedDbCache(ctx.g),
    bases: async () => {
      try {
        const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'get_collab_config', arguments: {} }));
        return assetBases(sc.config && sc.config.wasmAssetBaseUrl);
      } catch (_) {
        return assetBases('');
      }
    },
    status: (text, ms) => showStatus(translateUiText(text, text.replace(/^Downloading TeX asset \((.*)\)\.\.\.$/, '正在下载 TeX 资源（$1）...')), ms),
  });
  return rt.browserCompiler;
}

/** The project's files: texts through read_tex_file, binaries through read_project_asset. */
async function projectFiles(ctx, mainRel) {
  const { state, bridge, features } = ctx;
  const ed = state.editor;
  if (features.call('collabRoomConnected')) {
    const files = await features.call('collabProjectFiles');
    if (Array.isArray(files)) {
      return files.map(([rel, data]) => [rel, rel === ed.relPath ? getEditorText(ctx) : data]);
    }
  }
  const files = [];
  for (const f of ed.files) {
    if (f.relPath === ed.relPath) {
      files.push([f.relPath, getEditorText(ctx)]);
      continue;
    }
    try {
      const sc = structuredOf(await bridge.callServerTool({ name: 'read_tex_file', arguments: { path: state.path, relPath: f.relPath, includeSymbols: false } }));
      if (typeof sc.content === 'string') files.push([f.relPath, sc.content]);
    } catch (_) {
      // A file that cannot be read is left out.
    }
  }
  if (!ed.files.length && ed.relPath) files.push([ed.relPath, getEditorText(ctx)]);
  try {
    const manifest = structuredOf(await bridge.callServerTool({ name: 'list_project_sync_manifest', arguments: { path: state.path } }));
    for (const item of Array.isArray(manifest.items) ? manifest.items : []) {
      if (!item || item.kind !== 'binary' || typeof item.relPath !== 'string') continue;
      try {
        const asset = structuredOf(await bridge.callServerTool({ name: 'read_project_asset', arguments: { path: state.path, relPath: item.relPath } }));
        if (typeof asset.dataB64 === 'string') files.push([item.relPath, base64ToBytes(asset.dataB64)]);
      } catch (_) {
        // Assets are optional to the compile.
      }
    }
  } catch (_) {
    // Without the manifest only the text files are compiled.
  }
  return files;
}

/** The PDF name shown for a browser compile of `mainRel`. */
export function browserPdfName(mainRel) {
  return String(mainRel).split('/').pop().replace(/\.tex$/i, '.pdf') || 'paper.pdf';
}

/** @returns {Promise<{ok: boolean}>} */
export async function compileInBrowser(ctx) {
  const { state, bridge } = ctx;
  const ed = state.editor;
  const path = state.path;
  const mainRel = ed.mainTex || ed.relPath || 'main.tex';
  const files = await projectFiles(ctx, mainRel);
  if (!files.length) {
    showStatus(translateUiText('No LaTeX files loaded for WASM compile', '没有可供 WASM 编译的 LaTeX 文件'), 2400);
    return { ok: false };
  }
  const run = await browserCompiler(ctx).compileWithPacks({ entry: mainRel, projectFiles: files });
  if (state.path !== path) return { ok: false };
  const res = run.res || {};
  const { errors, warnings } = engineDiagnostics(res.diagnostics, mainRel);
  const ok = !!run.ok && !!run.pdf && !errors.length;
  const log = run.log || (typeof res.message === 'string' ? res.message : '');
  ed.lastCompile = { ok, engine: WASM_ENGINE_LABEL, mainTex: mainRel, durationMs: run.durationMs, errors, warnings, logTail: log.slice(-LOG_TAIL_CHARS) };
  if (!ok) {
    ed.logDrawerOpen = true;
    ed.logTab = 'problems';
  }
  renderCompileLog(ctx);
  refreshEditorDiagnostics(ctx);
  if (run.pdf && run.pdf.length) {
    const disk = await diskBaseline(ctx, path);
    await showPdfDocument(ctx, run.pdf, {
      name: browserPdfName(mainRel), totalSize: disk ? disk.size : run.pdf.length, mtime: disk ? disk.mtime : Date.now() / 1000,
      pdfPath: path, preserveScroll: !!state.pdfDoc, skipTexRefresh: true,
    });
    const s = ((Number(run.durationMs) || 0) / 1000).toFixed(1);
    showStatus(translateUiText(`⚡ Compiled in browser (${s}s)`, `⚡ 已在浏览器内编译（${s}s）`), 2400);
  } else {
    showStatus(translateUiText('Browser WASM compile failed — check Logs', '浏览器 WASM 编译失败 — 请查看日志'), 2800);
  }
  return { ok };
}

/**
 * The stat of the PDF on disk at the shown path. The PDF compiled in the
 * page is shown with it as its time and size, so the watcher does not
 * replace it with the older file on disk, and a later change of the disk
 * file still reloads. Null when there is no such file.
 */
async function diskBaseline(ctx, path) {
  try {
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'stat_pdf', arguments: { path } }));
    return sc.exists && Number(sc.size) > 0 ? { mtime: Number(sc.mtime) || 0, size: Number(sc.size) } : null;
  } catch (_) {
    return null;
  }
}
