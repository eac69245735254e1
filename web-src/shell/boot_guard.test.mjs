import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installBootGuards, showBootDiagnostic, BOOT_TIMEOUT_MS, BOOT_TIMEOUT_MESSAGE } from './boot_guard.js';
import { FakeDocument, fakeGlobal } from '../testing/fake_dom.mjs';

function booted() {
  const g = fakeGlobal();
  const doc = new FakeDocument(['pagesColumn']);
  installBootGuards(g, doc);
  return { g, doc, column: doc.getElementById('pagesColumn') };
}

test('a script failure before any PDF shows the diagnostic with its message', () => {
  const cases = [
    { type: 'error', event: { message: 'x is not defined' }, want: '(x is not defined)' },
    { type: 'error', event: {}, want: '(Script error)' },
    { type: 'unhandledrejection', event: { reason: new Error('boom') }, want: '(boom)' },
    { type: 'unhandledrejection', event: { reason: 'plain text' }, want: '(plain text)' },
    { type: 'unhandledrejection', event: {}, want: '(Promise rejected)' },
  ];
  for (const { type, event, want } of cases) {
    const { g, column } = booted();
    assert.equal(g.__VLX_PDF_LOADED__, false);
    assert.equal(g.__VLX_APP_BOOTED__, false);
    g.fire(type, event);
    assert.equal(column.children.length, 1);
    const text = column.textContent;
    assert.ok(text.includes('无法加载 PDF / Failed to Load PDF'), text);
    assert.ok(text.includes(want), `${type}: ${text}`);
  }
});

test('once a PDF has been parsed, failures leave the column alone', () => {
  const { g, column } = booted();
  column.textContent = 'pages';
  g.__VLX_PDF_LOADED__ = true;
  g.fire('error', { message: 'late' });
  g.fire('unhandledrejection', {});
  g.runTimers();
  assert.equal(column.textContent, 'pages');
});

test('the start-up timer fires the diagnostic only when nothing has started', () => {
  const cases = [
    { set: {}, shown: true },
    { set: { __VLX_APP_BOOTED__: true }, shown: false },
    { set: { __VLX_PDF_LOADED__: true }, shown: false },
  ];
  for (const { set, shown } of cases) {
    const { g, column } = booted();
    assert.deepEqual(g.timers.map((t) => t.ms), [BOOT_TIMEOUT_MS]);
    Object.assign(g, set);
    g.runTimers();
    assert.equal(column.textContent.includes(BOOT_TIMEOUT_MESSAGE), shown, JSON.stringify(set));
  }
});

test('each diagnostic replaces the last, and its button reloads', () => {
  const { g, doc, column } = booted();
  showBootDiagnostic(g, doc, 'first');
  showBootDiagnostic(g, doc, 'second');
  assert.equal(column.children.length, 1);
  assert.ok(!column.textContent.includes('first'));
  const button = column.all().find((el) => el.tagName === 'BUTTON');
  assert.equal(button.className, 'btn primary');
  button.click();
  assert.equal(g.reloads, 1);
});

test('a page without the PDF column ignores the diagnostic', () => {
  const g = fakeGlobal();
  const doc = new FakeDocument([]);
  installBootGuards(g, doc);
  assert.doesNotThrow(() => g.fire('error', { message: 'x' }));
});
