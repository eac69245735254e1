/**
 * The link layer of a rendered page: internal links jump (with the hover
 * preview), external ones go to the system through the host's link
 * command. Nothing opens inside the web view.
 */
import { showStatus, translateUiText, hostErrorText, externalLinkUrl } from '../common/index.js';
import { pageLinks } from './pdfjs.js';
import { goToPdfDestination, resolvePdfDestination } from './navigation.js';
import { showLinkPreview, scheduleHideLinkPreview, hideLinkPreview } from './preview.js';

/**
 * Opens an external address through the host; other schemes are refused.
 * @param {object} ctx
 * @param {string} url
 */
export async function openExternalLink(ctx, url) {
  const safe = externalLinkUrl(url);
  if (!safe) {
    showStatus(translateUiText('Could not open link: unsupported address', '无法打开链接：不支持的地址'), 2400);
    return false;
  }
  try {
    await ctx.bridge.openLink({ url: safe });
    return true;
  } catch (err) {
    showStatus(translateUiText('Could not open link: ', '无法打开链接：') + hostErrorText(err), 2600);
    return false;
  }
}

const internalLinkTitle = (dest) => (dest
  ? translateUiText(`Jump to ${dest}`, `跳转到 ${dest}`)
  : translateUiText('Jump to internal link', '跳转到内部链接'));

/** Words the tooltips of the drawn internal links in the interface language. */
export function relabelPdfLinks(ctx) {
  for (const a of ctx.doc.querySelectorAll('a.pdf-link[data-link-dest]')) a.title = internalLinkTitle(a.dataset.linkDest);
}

/**
 * Fills a page's link layer.
 * @param {object} ctx
 * @param {object} page PDF.js page
 * @param {object} viewport
 * @param {HTMLElement} layer
 */
export async function drawLinkLayer(ctx, page, viewport, layer) {
  const { doc } = ctx;
  let links;
  try {
    links = await pageLinks(page, viewport);
  } catch (_) {
    return;
  }
  for (const link of links) {
    if (link.width < 2 || link.height < 2) continue;
    const hasDest = link.dest !== null && link.dest !== undefined && link.dest !== '';
    if (!hasDest && !link.url) continue;
    const a = doc.createElement('a');
    a.className = 'pdf-link';
    a.style.left = link.left + 'px';
    a.style.top = link.top + 'px';
    a.style.width = link.width + 'px';
    a.style.height = link.height + 'px';
    if (hasDest) {
      // Kept on the anchor so a change of language can word the tooltip again.
      a.dataset.linkDest = typeof link.dest === 'string' ? link.dest : '';
      a.title = internalLinkTitle(a.dataset.linkDest);
      a.addEventListener('click', async (e) => {
        e.preventDefault();
        e.stopPropagation();
        hideLinkPreview(ctx);
        const target = await resolvePdfDestination(ctx, link.dest);
        if (target) goToPdfDestination(ctx, target, { recordHistory: true, flash: true });
      });
      a.addEventListener('pointerenter', () => {
        if (ctx.state.hoverPreviewEnabled) showLinkPreview(ctx, link.dest, a);
      });
      a.addEventListener('pointerleave', () => scheduleHideLinkPreview(ctx));
    } else {
      // The address is shown as text; the anchor has no href, so the web
      // view never follows it itself.
      a.title = link.url;
      a.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openExternalLink(ctx, link.url);
      });
    }
    layer.appendChild(a);
  }
}
