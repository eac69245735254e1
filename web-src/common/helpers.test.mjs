import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatBytes, escapeHtml, baseName, externalLinkUrl } from './helpers.js';

test('byte sizes and escaped markup', () => {
  const sizes = [[0, ''], [undefined, ''], [1023, '1023 B'], [1024, '1 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [5767168, '5.5 MB']];
  for (const [n, want] of sizes) assert.equal(formatBytes(n), want, String(n));
  assert.equal(escapeHtml('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
});

test('the base name of a path, split at either separator', () => {
  const cases = [
    ['/w/p/a.pdf', 'a.pdf'], ['C:\\papers\\b.pdf', 'b.pdf'], ['c.pdf', 'c.pdf'],
    ['/w/p/', 'document.pdf'], ['', 'document.pdf'], [undefined, 'document.pdf'], [null, 'document.pdf'],
  ];
  for (const [path, want] of cases) assert.equal(baseName(path), want, String(path));
  assert.equal(baseName('', ''), '');
});

test('external links open only for http, https and mailto', () => {
  const cases = [
    ['https://example.org/a', 'https://example.org/a'], [' HTTP://Example.org ', 'http://Example.org'], ['mailto:a@b.c', 'mailto:a@b.c'],
    ['javascript:alert(1)', null], ['file:///etc/passwd', null], ['ftp://x', null], ['https://', null], ['data:text/html,x', null], [7, null],
  ];
  for (const [url, want] of cases) assert.equal(externalLinkUrl(url), want, String(url));
});
