/**
 * Two one-click tools of the Code pane bar: the word count of the open
 * file, and the clean submission ZIP the back end builds.
 */
import { showStatus, structuredOf, translateUiText } from '../common/index.js';
import { getEditorText } from './editor.js';
import { countWords } from './word_count.js';

export function showWordCount(ctx) {
  const text = getEditorText(ctx);
  if (!text) {
    showStatus(translateUiText('Open a .tex file to count words', '请先打开一个 .tex 文件再统计字数'), 2000);
    return;
  }
  const n = countWords(text);
  const rel = ctx.state.editor.relPath || translateUiText('file', '文件');
  showStatus(translateUiText(`Word count (${rel}): ~${n} words`, `字数统计（${rel}）：约 ${n} 词`), 3600);
}

export async function exportSubmission(ctx) {
  try {
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'export_submission_zip', arguments: { path: ctx.state.path || '' } }));
    if (sc.cancelled) return;
    if (sc.ok) {
      showStatus(translateUiText(`Exported ${sc.fileCount} clean files → ${sc.zipPath}`, `已导出 ${sc.fileCount} 个纯净文件 → ${sc.zipPath}`), 4200);
    } else {
      showStatus((typeof sc.error === 'string' && sc.error) || translateUiText('Could not export submission ZIP', '无法导出投稿 ZIP'), 3200);
    }
  } catch (err) {
    showStatus(translateUiText(`Export failed: ${(err && err.message) || err}`, `导出失败：${(err && err.message) || err}`), 3200);
  }
}

export function installSubmissionControls(ctx) {
  ctx.doc.getElementById('btnWordCount')?.addEventListener('click', () => showWordCount(ctx));
  ctx.doc.getElementById('btnExportArxiv')?.addEventListener('click', () => exportSubmission(ctx));
}
