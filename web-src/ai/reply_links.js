/**
 * The behaviour of rendered replies: code blocks' copy buttons, links that
 * open project files in the editor, and web and mail links, which go to
 * the system through the host's link command.
 */
import { showStatus, translateUiText, hostErrorText, externalLinkUrl } from '../common/index.js';
import { openPdfDocument } from '../pdf/index.js';
import { parseAiFileHref, findProjectFile } from './file_links.js';
import { chatAnswerError, scOf } from './chat_model.js';
import { showPane } from './shell_link.js';

const COPIED_MS = 1400;
const REVEAL_FOUND_MS = 60;
const REVEAL_OPENED_MS = 80;

/**
 * Copies a text, through the PDF side's clipboard helper when it is there.
 * @returns {Promise<boolean>}
 */
export async function copyText(ctx, text) {
  if (ctx.features.has('copyTextToClipboard')) return !!(await ctx.features.call('copyTextToClipboard', text));
  try {
    await ctx.g.navigator.clipboard.writeText(String(text));
    return true;
  } catch (_) {
    return false;
  }
}

async function copyCode(ctx, button) {
  const code = button.closest('.ai-code-wrap')?.querySelector('pre code');
  if (!code) return;
  if (!(await copyText(ctx, code.textContent))) return;
  const before = button.textContent;
  button.textContent = translateUiText('Copied ✓', '已复制 ✓');
  ctx.g.setTimeout(() => {
    button.textContent = before;
  }, COPIED_MS);
}

function revealLine(ctx, line, ms) {
  if (line > 0) ctx.g.setTimeout(() => ctx.features.call('revealEditorLine', line), ms);
}

/**
 * Opens what a file link names: a PDF as the current document, else the
 * project file in the editor, else asks the back end for the file's project.
 * @param {object} ctx
 * @param {string} href
 */
export async function openAiFileLink(ctx, href) {
  const { path, line } = parseAiFileHref(href);
  if (!path) return;
  if (/\.pdf$/i.test(path)) {
    await openPdfDocument(ctx, path);
    return;
  }
  showPane(ctx, 'code');
  const { editor } = ctx.state;
  const file = findProjectFile(path, editor.files, editor.projectRoot);
  if (file) {
    await ctx.features.call('openTexFile', file.relPath);
    revealLine(ctx, line, REVEAL_FOUND_MS);
    return;
  }
  let answer;
  try {
    answer = await ctx.bridge.callServerTool({ name: 'open_local_tex_path', arguments: { absPath: path } });
  } catch (_) {
    return;
  }
  const error = chatAnswerError(answer);
  const sc = scOf(answer);
  if (error) {
    showStatus(error, 2400);
    return;
  }
  if (typeof sc.pdfPath === 'string' && sc.pdfPath) await openPdfDocument(ctx, sc.pdfPath, { preserveScroll: true });
  if (typeof sc.relPath === 'string' && sc.relPath) {
    await ctx.features.call('openTexFile', sc.relPath, { forceReload: true });
    revealLine(ctx, line, REVEAL_OPENED_MS);
  }
}

/** Opens an http(s) address in the browser, a mailto one in the mail program; other schemes never get here. */
export async function openWebLink(ctx, url) {
  const safe = externalLinkUrl(url);
  if (!safe) return;
  try {
    await ctx.bridge.openLink({ url: safe });
  } catch (err) {
    showStatus(translateUiText('Could not open link: ', '无法打开链接：') + hostErrorText(err), 3000);
  }
}

/**
 * Attaches the click behaviour of rendered markup once per container: the
 * handler is delegated, so markup drawn into it later is covered too.
 * @param {object} ctx
 * @param {Element} container
 */
export function wireAiMarkdown(ctx, container) {
  if (!container || container.dataset.aiWired === '1') return;
  container.dataset.aiWired = '1';
  container.addEventListener('click', (e) => {
    const target = e.target && e.target.closest ? e.target : null;
    if (!target) return;
    const copy = target.closest('.ai-code-copy');
    if (copy && container.contains(copy)) {
      e.preventDefault();
      copyCode(ctx, copy);
      return;
    }
    const file = target.closest('a.ai-file-link');
    if (file && container.contains(file)) {
      e.preventDefault();
      openAiFileLink(ctx, file.getAttribute('data-file-href') || '');
      return;
    }
    const web = target.closest('a.ai-ext-link');
    if (web && container.contains(web)) {
      e.preventDefault();
      openWebLink(ctx, web.getAttribute('href') || '');
      return;
    }
    // Anything else that could navigate the page stays put.
    const other = target.closest('a');
    if (other && container.contains(other)) e.preventDefault();
  });
}
