import { test } from 'node:test';
import assert from 'node:assert/strict';
import { configureStatus, showStatus } from './status.js';
import { FakeDocument } from '../testing/fake_dom.mjs';

function pill(report) {
  const doc = new FakeDocument(['statusPill']);
  const timers = [];
  configureStatus({
    doc, report,
    setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout: (id) => { if (timers[id]) timers[id].live = false; },
  });
  return { el: doc.getElementById('statusPill'), timers };
}

test('a failure offers a report when the feedback form exists, and stays longer', () => {
  const reports = [];
  const { el, timers } = pill((text) => reports.push(text));
  showStatus('Could not open file', 2200);
  const [span, button] = el.children;
  assert.equal(span.textContent, 'Could not open file');
  assert.equal(button.textContent, 'Report?');
  assert.equal(timers.at(-1).ms, 4500);
  button.click();
  assert.equal(el.classList.contains('show'), false);
  assert.deepEqual(reports, ['[Auto Error Report]\nCould not open file\n\nWhat I was doing:\n']);
  showStatus('Restored all hidden subfolders', 1800);
  assert.equal(el.children.length, 1);
  assert.equal(timers.at(-1).ms, 1800);
});

test('a new message replaces the last and gets its own full time; without the form no report', () => {
  const { el, timers } = pill(null);
  showStatus('First', 2200);
  showStatus('Failed to copy MCP config: denied', 3000);
  assert.equal(el.children.length, 1);
  assert.equal(timers[0].live, false);
  assert.equal(timers[1].ms, 4500);
  assert.equal(el.classList.contains('show'), true);
  timers[1].fn();
  assert.equal(el.classList.contains('show'), false);
  showStatus(undefined);
  assert.equal(el.textContent, '');
});
