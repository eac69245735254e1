import { test } from 'node:test';
import assert from 'node:assert/strict';
import katex from 'katex';
import { renderAiMarkdown, renderAiInline, renderAiMath } from './markdown.js';
import { clearMathCache } from './katex.js';

// A stand-in that shows what KaTeX was asked, for the renderer's own markup.
const fakeKatex = { renderToString: (tex, o) => `<span class="katex">[${tex}${o.displayMode ? '|D' : ''}]</span>` };

const withKatex = (fn, engine = katex) => () => {
  globalThis.katex = engine;
  clearMathCache();
  try {
    fn();
  } finally {
    delete globalThis.katex;
    clearMathCache();
  }
};


const ALLOWED_TAGS = new Set([
  'p', 'br', 'strong', 'em', 'del', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'blockquote', 'ul', 'ol', 'li', 'table', 'thead',
  'tbody', 'tr', 'th', 'td', 'div', 'span', 'pre', 'code', 'button', 'a',
  // KaTeX's HTML and MathML
  'math', 'semantics', 'mrow', 'mi', 'mo', 'mn', 'msup', 'msub', 'msubsup', 'mfrac', 'msqrt', 'mroot', 'mtext', 'mspace',
  'annotation', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle', 'menclose', 'mpadded', 'merror', 'svg',
  'path', 'line', 'mphantom',
]);

/**
 * Every tag is one of the known ones with well-formed attributes (no markup
 * inside a value), no handler attributes, and links only of our own kinds.
 */
function assertSafe(html, input) {
  const tag = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\s+[a-zA-Z_:][-a-zA-Z0-9_:.]*(?:="[^"<>]*")?)*)\s*(\/?)>/g;
  const rest = html.replace(tag, (whole, close, name, attrs) => {
    assert.ok(ALLOWED_TAGS.has(name.toLowerCase()), `tag <${name}> from ${JSON.stringify(input)}`);
    for (const m of attrs.matchAll(/([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:="([^"]*)")?/g)) {
      const [, attr, value = ''] = m;
      assert.ok(!/^on/i.test(attr), `handler ${attr} from ${JSON.stringify(input)}`);
      if (attr === 'href') assert.ok(value === '#' || /^https?:\/\//i.test(value), `href ${value} from ${JSON.stringify(input)}`);
      if (attr === 'src' || attr === 'srcdoc' || attr === 'formaction') assert.fail(`${attr} from ${JSON.stringify(input)}`);
    }
    if (name.toLowerCase() === 'a' && !close) assert.match(attrs, /class="ai-(?:ext|file)-link"/);
    return '';
  });
  assert.ok(!/[<>]/.test(rest), `stray angle bracket in ${JSON.stringify(html)} from ${JSON.stringify(input)}`);
}

test('blocks and inline forms, as the reply writes them', withKatex(() => {
  const cases = [
    ['', ''],
    [' \n \t\n', ''],
    ['# Title', '<h1>Title</h1>'],
    ['###### six', '<h6>six</h6>'],
    ['#nospace', '<p>#nospace</p>'],
    ['---', '<hr>'],
    ['> quoted **bold**\n> second', '<blockquote>quoted <strong>bold</strong><br>second</blockquote>'],
    ['one\ntwo\n\nthree', '<p>one<br>two</p>\n<p>three</p>'],
    ['*it* and _it_ and snake_case_name and ~~gone~~', '<p><em>it</em> and <em>it</em> and snake_case_name and <del>gone</del></p>'],
    ['__b__ **c**', '<p><strong>b</strong> <strong>c</strong></p>'],
    // An opening "_" at the line's start or after a sign, never after a letter of any script.
    ['_a_ (_b_) é_c_ 中_d_', '<p><em>a</em> (<em>b</em>) é_c_ 中_d_</p>'],
    ['`x_y` then _z_', '<p><code class="ai-inline-code">x_y</code> then <em>z</em></p>'],
    ['- a\n- b\n- c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['- a\n  - b\n- c', '<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>'],
    ['\t- tab\n\t\t- deeper', '<ul><li>tab<ul><li>deeper</li></ul></li></ul>'],
    ['3. x\n\n7. y', '<ol><li>x</li></ol>\n<ol><li>y</li></ol>'],
    ['1) one\n   more of one\n2) two', '<ol><li>one<br>more of one</li><li>two</li></ol>'],
    ['- a\n  1. n\n- b', '<ul><li>a<ol><li>n</li></ol></li><li>b</li></ul>'],
    ['| a | b |\n|---|:--:|\n| 1 | 2 | 3 |\n| x |', '<div class="ai-table-wrap"><table><thead><tr><th>a</th><th>b</th></tr></thead>'
      + '<tbody><tr><td>1</td><td>2</td></tr><tr><td>x</td><td></td></tr></tbody></table></div>'],
    ['a | b\n-- | --', '<div class="ai-table-wrap"><table><thead><tr><th>a</th><th>b</th></tr></thead></table></div>'],
    ['a | b\n--- ', '<p>a | b</p>\n<hr>'],
    ['a | b\n|-|-|', '<p>a | b<br>|-|-|</p>'],
    ['Use `x < y` here', '<p>Use <code class="ai-inline-code">x &lt; y</code> here</p>'],
    ['```\nplain\n```', '<div class="ai-code-wrap"><div class="ai-code-head"><span class="ai-code-lang">code</span>'
      + '<button type="button" class="ai-code-copy">Copy</button></div><pre><code>plain</code></pre></div>'],
    ['```latex  \n\\alpha $x$ <b>\n\n```', '<div class="ai-code-wrap"><div class="ai-code-head"><span class="ai-code-lang">latex</span>'
      + '<button type="button" class="ai-code-copy">Copy</button></div><pre><code>\\alpha $x$ &lt;b&gt;\n</code></pre></div>'],
    ['```python\nno end', '<p>```python<br>no end</p>'],
    ['[see](main.tex#L12)', '<p><a class="ai-file-link" href="#" data-file-href="main.tex#L12" title="main.tex#L12">&#128196; see:12</a></p>'],
    ['[main.tex:12](main.tex#L12)', '<p><a class="ai-file-link" href="#" data-file-href="main.tex#L12" title="main.tex#L12">&#128196; main.tex:12</a></p>'],
    ['[doc](file:///home/a%20b/x.txt)', '<p><a class="ai-file-link" href="#" data-file-href="file:///home/a%20b/x.txt" title="file:///home/a%20b/x.txt">&#128196; doc</a></p>'],
    ['[site](https://example.org/a?b=1&c=2)', '<p><a class="ai-ext-link" href="https://example.org/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">site</a></p>'],
    // A web address wins over the file ending: the paper opens in the browser.
    ['[paper](https://arxiv.org/pdf/1.pdf)', '<p><a class="ai-ext-link" href="https://arxiv.org/pdf/1.pdf" target="_blank" rel="noopener noreferrer">paper</a></p>'],
    // Mail addresses go to the mail program; the scheme is written as the host expects it.
    ['[mail](mailto:a@b.c)', '<p><a class="ai-ext-link" href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">mail</a></p>'],
    ['[Mail](MAILTO:a@b.c?subject=x&body=y)', '<p><a class="ai-ext-link" href="mailto:a@b.c?subject=x&amp;body=y" target="_blank" rel="noopener noreferrer">Mail</a></p>'],
    ['[nobody](mailto:)', '<p>nobody</p>'],
    ['[ftp](ftp://x.org/a)', '<p>ftp</p>'],
    ['[**bold** link](https://x.org/a_b_c)', '<p><a class="ai-ext-link" href="https://x.org/a_b_c" target="_blank" rel="noopener noreferrer"><strong>bold</strong> link</a></p>'],
  ];
  for (const [input, want] of cases) assert.equal(renderAiMarkdown(input), want, JSON.stringify(input));
}));

test('formulas: dollars, brackets and parentheses, blocks of their own or inside a sentence', withKatex(() => {
  const K = (tex, display) => `<span class="katex">[${tex}${display ? '|D' : ''}]</span>`;
  const cases = [
    ['$x$', `<p>${K('x')}</p>`],
    ['costs $5 and $6 today', '<p>costs $5 and $6 today</p>'],
    ['\\$x$ stays', '<p>\\$x$ stays</p>'],
    ['a $ b$ c', '<p>a $ b$ c</p>'],
    ['a $b $ c', '<p>a $b $ c</p>'],
    ['$a\\$b$ then', `<p>${K('a\\$b')} then</p>`],
    ['$a\\\\$b$', `<p>${K('a\\\\')}b$</p>`],
    ['$x$y', `<p>${K('x')}y</p>`],
    ['\\(a+b\\) and \\(\\)', `<p>${K('a+b')} and \\(\\)</p>`],
    ['\\(a\nb\\)', `<p>${K('a\nb')}</p>`],
    ['$x\ny$', '<p>$x<br>y$</p>'],
    ['$$\nE=mc^2\n$$', `<div class="ai-math-block">${K('E=mc^2', true)}</div>`],
    ['Then $$E$$ holds.', `<p>Then <div class="ai-math-block">${K('E', true)}</div> holds.</p>`],
    ['\\[\\int_0^1 f\\]', `<div class="ai-math-block">${K('\\int_0^1 f', true)}</div>`],
    ['$$ $$', ''],
    ['| $a|b$ | c |\n|--|--|', `<div class="ai-table-wrap"><table><thead><tr><th>${K('a|b')}</th><th>c</th></tr></thead></table></div>`],
  ];
  for (const [input, want] of cases) assert.equal(renderAiMarkdown(input), want, JSON.stringify(input));
}, fakeKatex));

test('real KaTeX keeps the source for copying and shows parse errors in red', withKatex(() => {
  // KaTeX's MathML keeps the source, which copying as LaTeX reads back.
  assert.match(renderAiMarkdown('$x^2$'), /<annotation encoding="application\/x-tex">x\^2<\/annotation>/);
  assert.match(renderAiMarkdown('$$\\sum_i i$$'), /^<div class="ai-math-block"><span class="katex-display">/);
  // A formula KaTeX cannot parse shows as its red error, not as a thrown error.
  assert.match(renderAiMarkdown('$\\frac{1}{$'), /katex-error/);
}));

test('without KaTeX a formula falls back to its escaped source', () => {
  assert.equal(renderAiMath('a<b', true), '<pre class="ai-math-fallback">a&lt;b</pre>');
  assert.equal(renderAiMath(' a<b ', false), '<code class="ai-inline-code">a&lt;b</code>');
  assert.equal(renderAiMath('  ', false), '');
  assert.equal(renderAiMarkdown('see $x<1$'), '<p>see <code class="ai-inline-code">x&lt;1</code></p>');
});

test('hostile replies never become markup, scripts, styles or other links', withKatex(() => {
  const hostile = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '<style>body{display:none}</style>',
    '"><svg onload=alert(1)>',
    '[x](javascript:alert(1))',
    '[x](JaVaScRiPt:alert(1))',
    '[x](data:text/html;base64,PHNjcmlwdD4=)',
    '[x](vbscript:msgbox)',
    '[x](https://a.org/"onmouseover="alert(1))',
    '[x](https://a.org/$a$)',
    '[x](https://a.org/`c`)',
    '[x](main.tex"onclick="alert(1)#L3)',
    '[<b>t</b>](https://a.org)',
    '[x](https://a.org) and b_ c_ d **e** f_',
    '`<b>` **`x`** $<b>$',
    '$\\href{javascript:alert(1)}{x}$',
    '$\\url{javascript:alert(1)}$',
    '$\\includegraphics{https://evil.example/x.png}$',
    '$\\htmlClass{x}{y}$ $\\htmlStyle{color:red}{y}$ $\\htmlId{a}{b}$ $\\htmlData{a=b}{c}$',
    '$\\text{"><img src=x onerror=alert(1)>}$',
    '$$\\text{</span><script>alert(1)</script>}$$',
    '\uE000FENCE_0\uE001 \uE000MINL_99\uE001 \uE002 0 \uE003',
    '```\n</code></pre><script>alert(1)</script>\n```',
    '```x" onclick="alert(1)\ncode\n```',
    '| <i>a</i> | b |\n|---|---|\n| <script> | [x](javascript:1) |',
    '- <img src=x>\n  - [y](data:x)',
    '> <iframe src="https://evil.example"></iframe>',
    '# <a href="javascript:1">h</a>',
    '[a](#L1) [b](//evil.example/x.tex)',
  ];
  for (const input of hostile) {
    const html = renderAiMarkdown(input);
    assertSafe(html, input);
    assert.ok(!/<(?:script|img|iframe|style|object|embed|link|meta)\b/i.test(html), `${JSON.stringify(input)} -> ${html}`);
  }
  // Escaped text stays visible as text.
  assert.equal(renderAiMarkdown('<b>x</b> & "y"'), '<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;</p>');
  // A link whose target carries a cut-out piece is not made a link.
  assert.ok(!/href="https:\/\/a\.org\/</.test(renderAiMarkdown('[x](https://a.org/$a$)')));
}));

test('inline forms on escaped text', () => {
  assert.equal(renderAiInline('a **b** *c*'), 'a <strong>b</strong> <em>c</em>');
  assert.equal(renderAiInline('[t](x.bib)'), '<a class="ai-file-link" href="#" data-file-href="x.bib" title="x.bib">&#128196; t</a>');
  assert.equal(renderAiInline('[t](other.txt)'), 't');
});
