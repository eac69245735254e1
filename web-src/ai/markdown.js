/**
 * `renderAiMarkdown`: the page's own small renderer for AI replies, a fixed
 * subset of Markdown with TeX formulas. Everything of the reply is escaped
 * first; the only markup in the result is the renderer's own elements and
 * KaTeX's output (trust off). Pieces later steps must not touch (code,
 * formulas) are cut out first and stand in the text as placeholder tokens.
 */
import { escapeHtml, translateUiText, externalLinkUrl } from '../common/index.js';
import { katexMarkup } from './katex.js';

const OPEN = '\uE000';
const CLOSE = '\uE001';
// Inline stash of finished anchors, so bold and italic never reach into
// their attributes.
const LINK_OPEN = '\uE002';
const LINK_CLOSE = '\uE003';
const PRIVATE_MARKS = /[\uE000-\uE003]/g;
const TOKEN = /\uE000(FENCE|ICODE|MBLK|MINL)_(\d+)\uE001/g;
const LONE_BLOCK = /^\uE000(?:FENCE|MBLK)_\d+\uE001$/;

const FENCE = /```([A-Za-z0-9_+-]*)[ \t]*\n([\s\S]*?)```/g;
const INLINE_CODE = /`([^`\n]+)`/g;
const DISPLAY_DOLLARS = /\$\$([\s\S]*?)\$\$/g;
const DISPLAY_BRACKETS = /\\\[([\s\S]*?)\\\]/g;

const HEADING = /^(#{1,6})\s+(.+)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const QUOTE = /^&gt;\s?(.*)$/;
const ITEM = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/;
const ITEM_START = /^(?:[-*+]|\d+[.)])\s/;
const SEPARATOR = /^\s*\|?\s*:?-{2,}:?\s*(?:\|\s*:?-{2,}:?\s*)+\|?\s*$/;

const LINK = /\[([^\]\n]*)\]\(([^)\s]+)\)/g;
const FILE_TARGET = /\.(?:tex|bib|sty|cls|pdf)(?:#.*)?$/i;

/**
 * One formula: KaTeX's markup, in the display block for display formulas;
 * without KaTeX (or when it throws) the escaped source, as a fallback block
 * or in inline-code style.
 * @param {string} tex
 * @param {boolean} display
 * @returns {string} '' for an empty body
 */
export function renderAiMath(tex, display) {
  const body = String(tex === undefined || tex === null ? '' : tex).trim();
  if (!body) return '';
  const html = katexMarkup(body, !!display);
  if (html === null) {
    return display
      ? `<pre class="ai-math-fallback">${escapeHtml(body)}</pre>`
      : `<code class="ai-inline-code">${escapeHtml(body)}</code>`;
  }
  return display ? `<div class="ai-math-block">${html}</div>` : html;
}

function unescapeHtml(text) {
  return text.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

function fileLink(target, text) {
  let shown = text;
  const line = /#L(\d+)/.exec(target);
  if (line && !/L\d/.test(text) && !/:\d/.test(text)) shown += ':' + line[1];
  const attr = escapeHtml(target);
  return `<a class="ai-file-link" href="#" data-file-href="${attr}" title="${attr}">&#128196; ${shown}</a>`;
}

function webLink(target, text) {
  return `<a class="ai-ext-link" href="${escapeHtml(target)}" target="_blank" rel="noopener noreferrer">${text}</a>`;
}

// Most lines of a reply hold none of the marks; the patterns run only where
// their mark occurs (a long reply has thousands of lines).
function emphasis(text) {
  let out = text;
  const star = out.includes('*');
  if (star) out = out.replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>');
  if (out.includes('__')) out = out.replace(/__([^\n]+?)__/g, '<strong>$1</strong>');
  if (star) out = out.replace(/\*([^*\n]+)\*/g, '<em>$1</em>');
  // The placeholders' own "_" follows a letter and opens nothing; the
  // letter classes are costly, so they run only after an opening "_" may stand.
  if (/(?:^|\W)_/.test(out)) out = out.replace(/(^|[^\p{L}\p{N}_])_([^_\n]+)_(?=$|[^\p{L}\p{N}_])/gu, '$1<em>$2</em>');
  if (out.includes('~~')) out = out.replace(/~~([^\n]+?)~~/g, '<del>$1</del>');
  return out;
}

/**
 * The inline forms of one escaped line: links, bold, italic, struck text.
 * @param {string} escaped
 * @returns {string}
 */
export function renderAiInline(escaped) {
  const anchors = [];
  const line = String(escaped);
  if (!line.includes('](')) return emphasis(line);
  const stashed = line.replace(LINK, (whole, label, rawTarget) => {
    // A target holding a cut-out piece would carry markup into an attribute.
    if (rawTarget.includes(OPEN)) return whole;
    const target = unescapeHtml(rawTarget);
    const text = emphasis(label);
    // Web and mail addresses go to the system through the host's link
    // command; every other scheme shows its text only.
    const web = externalLinkUrl(target);
    let markup;
    if (web) markup = webLink(web, text);
    else if (/^file:\/\//i.test(target) || FILE_TARGET.test(target)) markup = fileLink(target, text);
    else markup = text;
    anchors.push(markup);
    return LINK_OPEN + (anchors.length - 1) + LINK_CLOSE;
  });
  return emphasis(stashed).replace(/\uE002(\d+)\uE003/g, (_, i) => anchors[Number(i)]);
}

/** Cuts the matches of `re` out of `text` into `pieces`. */
function cut(text, re, kind, pieces, make) {
  return text.replace(re, (...m) => {
    pieces.push(make(...m));
    return OPEN + kind + '_' + (pieces.length - 1) + CLOSE;
  });
}

const isSpace = (c) => c !== undefined && /\s/.test(c);

/** Inline formulas by one scan: \( ... \) and $...$ on one line. */
function cutInlineMath(text, pieces) {
  // Plain runs are copied as slices, not character by character.
  let out = '';
  let copied = 0;
  let i = 0;
  const n = text.length;
  const take = (from, body, to) => {
    pieces.push(renderAiMath(body, false));
    out += text.slice(copied, from) + OPEN + 'MINL_' + (pieces.length - 1) + CLOSE;
    copied = to;
  };
  while (i < n) {
    const c = text[i];
    if (c === '\\' && text[i + 1] === '(') {
      const end = text.indexOf('\\)', i + 2);
      if (end > i + 2 && text.slice(i + 2, end).trim()) {
        take(i, text.slice(i + 2, end), end + 2);
        i = end + 2;
        continue;
      }
    } else if (c === '$' && text[i - 1] !== '\\' && text[i + 1] !== '$' && i + 1 < n && !isSpace(text[i + 1])) {
      let close = -1;
      for (let j = i + 1; j < n && text[j] !== '\n'; j++) {
        if (text[j] !== '$') continue;
        let slashes = 0;
        for (let k = j - 1; k > i && text[k] === '\\'; k--) slashes++;
        if (slashes % 2 === 0) {
          close = j;
          break;
        }
      }
      if (close > 0 && !isSpace(text[close - 1])) {
        take(i, text.slice(i + 1, close), close + 1);
        i = close + 1;
        continue;
      }
    }
    i++;
  }
  return out + text.slice(copied);
}

const isBlank = (line) => line === undefined || line.trim() === '';
const isSeparator = (line) => line !== undefined && line.includes('|') && line.includes('-') && SEPARATOR.test(line);
const isTableStart = (line, next) => line.includes('|') && isSeparator(next);

function startsBlock(line, next) {
  const t = line.trim();
  return t === '' || LONE_BLOCK.test(t) || HEADING.test(t) || RULE.test(t) || QUOTE.test(t) || ITEM_START.test(t)
    || isTableStart(line, next);
}

function cells(row) {
  let t = row.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function renderTable(lines, start) {
  const head = cells(lines[start]);
  let i = start + 2;
  const rows = [];
  while (i < lines.length && lines[i].includes('|') && !isBlank(lines[i])) {
    const row = cells(lines[i]);
    rows.push(head.map((_, k) => row[k] || ''));
    i++;
  }
  const th = head.map((c) => `<th>${renderAiInline(c)}</th>`).join('');
  let html = `<div class="ai-table-wrap"><table><thead><tr>${th}</tr></thead>`;
  if (rows.length) {
    html += '<tbody>' + rows.map((r) => '<tr>' + r.map((c) => `<td>${renderAiInline(c)}</td>`).join('') + '</tr>').join('') + '</tbody>';
  }
  return { html: html + '</table></div>', next: i };
}

const indentOf = (ws) => [...ws].reduce((n, c) => n + (c === '\t' ? 2 : 1), 0);
const isNumbered = (marker) => /^\d/.test(marker);

function renderList(lines, start) {
  const first = ITEM.exec(lines[start]);
  const root = { indent: indentOf(first[1]), ordered: isNumbered(first[2]), items: [] };
  const stack = [root];
  const top = () => stack[stack.length - 1];
  const close = () => {
    const level = stack.pop();
    const tag = level.ordered ? 'ol' : 'ul';
    const markup = `<${tag}>${level.items.map((it) => `<li>${it.html}${it.sub}</li>`).join('')}</${tag}>`;
    const parent = top();
    if (parent.items.length) parent.items[parent.items.length - 1].sub += markup;
    else parent.items.push({ html: '', sub: markup });
  };
  let i = start;
  while (i < lines.length) {
    const m = ITEM.exec(lines[i]);
    if (!m) break;
    const indent = indentOf(m[1]);
    while (stack.length > 1 && indent < top().indent) close();
    if (indent > top().indent && top().items.length) stack.push({ indent, ordered: isNumbered(m[2]), items: [] });
    let html = renderAiInline(m[3]);
    let j = i + 1;
    while (j < lines.length && !isBlank(lines[j]) && !startsBlock(lines[j], lines[j + 1])) {
      html += '<br>' + renderAiInline(lines[j].trim());
      j++;
    }
    top().items.push({ html, sub: '' });
    i = j;
  }
  while (stack.length > 1) close();
  const tag = root.ordered ? 'ol' : 'ul';
  return { html: `<${tag}>${root.items.map((it) => `<li>${it.html}${it.sub}</li>`).join('')}</${tag}>`, next: i };
}

function renderBlocks(lines) {
  const blocks = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const t = line.trim();
    if (t === '') {
      i++;
      continue;
    }
    if (LONE_BLOCK.test(t)) {
      blocks.push(t);
      i++;
      continue;
    }
    const heading = HEADING.exec(t);
    if (heading) {
      const level = heading[1].length;
      blocks.push(`<h${level}>${renderAiInline(heading[2])}</h${level}>`);
      i++;
      continue;
    }
    if (RULE.test(t)) {
      blocks.push('<hr>');
      i++;
      continue;
    }
    if (QUOTE.test(t)) {
      const parts = [];
      while (i < lines.length && QUOTE.test(lines[i].trim())) {
        parts.push(renderAiInline(QUOTE.exec(lines[i].trim())[1]));
        i++;
      }
      blocks.push(`<blockquote>${parts.join('<br>')}</blockquote>`);
      continue;
    }
    if (isTableStart(line, lines[i + 1])) {
      const table = renderTable(lines, i);
      blocks.push(table.html);
      i = table.next;
      continue;
    }
    if (ITEM.test(line)) {
      const list = renderList(lines, i);
      blocks.push(list.html);
      i = list.next;
      continue;
    }
    const parts = [renderAiInline(line)];
    i++;
    while (i < lines.length && !startsBlock(lines[i], lines[i + 1])) {
      parts.push(renderAiInline(lines[i]));
      i++;
    }
    blocks.push(`<p>${parts.join('<br>')}</p>`);
  }
  return blocks;
}

function codeBlock(label, body) {
  const lang = escapeHtml(label.trim() || 'code');
  const code = escapeHtml(body.replace(/\n$/, ''));
  return `<div class="ai-code-wrap"><div class="ai-code-head"><span class="ai-code-lang">${lang}</span>`
    + `<button type="button" class="ai-code-copy">${escapeHtml(translateUiText('Copy', '复制'))}</button></div>`
    + `<pre><code>${code}</code></pre></div>`;
}

/**
 * A reply's text as markup.
 * @param {*} text
 * @returns {string} '' for a text that is empty or only white space
 */
export function renderAiMarkdown(text) {
  // The reply's own private-use marks could pose as placeholders.
  let src = String(text === undefined || text === null ? '' : text).replace(/\r\n/g, '\n').replace(PRIVATE_MARKS, '\uFFFD');
  if (!src.trim()) return '';
  const pieces = [];
  src = cut(src, FENCE, 'FENCE', pieces, (_, label, body) => codeBlock(label, body));
  src = cut(src, INLINE_CODE, 'ICODE', pieces, (_, body) => `<code class="ai-inline-code">${escapeHtml(body)}</code>`);
  src = cut(src, DISPLAY_DOLLARS, 'MBLK', pieces, (_, body) => renderAiMath(body, true));
  src = cut(src, DISPLAY_BRACKETS, 'MBLK', pieces, (_, body) => renderAiMath(body, true));
  src = cutInlineMath(src, pieces);
  let html = renderBlocks(escapeHtml(src).split('\n')).join('\n');
  for (let pass = 0; pass < 3; pass++) {
    const next = html.replace(TOKEN, (_, kind, i) => (pieces[Number(i)] === undefined ? '' : pieces[Number(i)]));
    if (next === html) break;
    html = next;
  }
  return html;
}
