import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isFailureText, statusDuration, feedbackReportText } from './status.js';
import { dialogAnswer } from './dialogs.js';

test('failures are told by their words and stay at least 4.5 s', () => {
  const cases = [
    ['Could not open file', 2200, true, 4500],
    ['Restored all hidden subfolders', 1800, false, 1800],
    ['Compile ERROR in main.tex', 9000, true, 9000],
    ['Failed — please Send Feedback', 2200, false, 2200],
    ['复制 MCP 配置失败：denied', 3000, true, 4500],
    ['暂时无法连接 example.org，请稍后再试', 2800, true, 4500],
    ['', undefined, false, 2200],
    [undefined, 'x', false, 2200],
  ];
  for (const [text, ms, failure, stays] of cases) {
    assert.equal(isFailureText(text), failure, String(text));
    assert.equal(statusDuration(text, ms), stays, String(text));
  }
  assert.equal(feedbackReportText('Could not open file'), '[Auto Error Report]\nCould not open file\n\nWhat I was doing:\n');
});

test('the dialog answers by mode', () => {
  const cases = [
    ['confirm', true, '', null, true],
    ['confirm', false, 'typed', null, false],
    ['prompt', true, '', null, ''],
    ['prompt', false, 'typed', null, null],
    ['new_project', true, 'paper', 'beamer', { name: 'paper', template: 'beamer' }],
    ['new_project', true, 'paper', null, { name: 'paper', template: 'article' }],
    ['new_project', false, 'paper', 'notes', null],
  ];
  for (const [mode, ok, input, tpl, want] of cases) assert.deepEqual(dialogAnswer(mode, ok, input, tpl), want, `${mode} ${ok}`);
});
