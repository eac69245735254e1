import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aiRequestCall, requestOutcome, pollTable, finishedJobs, describeAiDone, aiFailureText, effortSibling, quickReviewText,
  progressKey, provisionalJob, historyJobTable,
} from './jobs_model.js';

test('a request names the tool by whether it has a text, and carries the thread, ids and review mode', () => {
  const state = { path: '/p/main.pdf', workspaceFolder: { path: '/p' }, activeAiThreadId: 't1', workspaceMode: 'ai_suggest' };
  assert.deepEqual(aiRequestCall(state, [{ id: 'a1' }, { id: 'a2' }], 'fix it'), {
    name: 'send_ai_chat',
    arguments: { path: '/p/main.pdf', workspaceRoot: '/p', ids: ['a1', 'a2'], message: 'fix it', reviewMode: 'suggest', threadId: 't1' },
  });
  const bare = aiRequestCall({ path: null, workspaceFolder: null, activeAiThreadId: '', workspaceMode: 'ai_auto' }, [{ id: 'a' }], '');
  assert.equal(bare.name, 'run_standalone_ai');
  assert.deepEqual(bare.arguments, { path: '', workspaceRoot: '', ids: ['a'], message: '', reviewMode: 'auto' });
  assert.equal(provisionalJob('t', 5000).startedAt, 5);
});

test('the answer of a request: set-up, busy, refused or started; an error is never a start', () => {
  const cases = [
    [{ structuredContent: { started: false, needsSetup: true, threadId: 't9', error: 'Choose an engine' } }, 'needsSetup', 't9', 'Choose an engine'],
    [{ structuredContent: { started: false, busy: true, threadId: 't1', job: { status: 'running' } } }, 'busy', 't1', ''],
    [{ structuredContent: { started: false, threadId: 't1', error: 'Type a message or attach at least one pending annotation.' } }, 'failed', 't1',
      'Type a message or attach at least one pending annotation.'],
    [{ isError: true, content: [{ type: 'text', text: 'No PDF or folder opened.' }], structuredContent: { started: false, noProject: true } },
      'failed', 'active', 'No PDF or folder opened.'],
    [{ structuredContent: { started: true, threadId: 't2', error: 'half-broken' } }, 'failed', 't2', 'half-broken'],
    [{ structuredContent: {} }, 'failed', 'active', ''],
    [{ structuredContent: { started: true, threadId: 't2', threads: [], job: { status: 'running' } } }, 'started', 't2', ''],
  ];
  for (const [answer, kind, threadId, error] of cases) {
    const o = requestOutcome(answer, 'active');
    assert.deepEqual([o.kind, o.threadId, o.error], [kind, threadId, error], JSON.stringify(answer));
  }
});

test('polling: the job table, the running ids, and the jobs that just finished', () => {
  const sc = { threadId: 'a', status: 'running', jobsByThread: { a: { status: 'running' }, b: { status: 'done' }, c: { status: 'error' } } };
  assert.deepEqual(pollTable(sc).running, ['a']);
  assert.deepEqual(pollTable({ ...sc, runningThreadIds: ['b'] }).running, ['b']);
  assert.deepEqual(pollTable({ threadId: 'x', status: 'running' }), { table: { x: { threadId: 'x', status: 'running' } }, running: ['x'] });
  assert.deepEqual(pollTable({}), { table: {}, running: [] });
  const before = { a: { status: 'running' }, b: { status: 'running' }, c: { status: 'error' } };
  const after = { b: { status: 'done' }, a: { status: 'running' }, c: { status: 'error' }, d: { status: 'done' } };
  // Only a change from running counts, once; a job unknown before was idle.
  assert.deepEqual(finishedJobs(before, after).map(([id]) => id), ['b']);
  assert.deepEqual(finishedJobs(after, after), []);
  assert.notEqual(progressKey('a', 3, 's', 'xy'), progressKey('a', 3, 's', 'xyz'));
  assert.equal(progressKey('a', 3, 's', 'xy'), progressKey('a', 3, 's', 'ab'));
});

test('the done title names up to two files and says when the compile failed', () => {
  const cases = [
    [{ changedFiles: ['main.tex'], summaryShort: 'AI edited main.tex & recompiled ✓' }, 'AI edited main.tex & recompiled', 'AI 已修改 main.tex 并重新编译'],
    [{ changedFiles: ['a/x.tex', { relPath: 'b\\y.bib' }, { path: 'z.tex' }, 'w.tex'], summaryShort: '... Compile had errors' },
      'AI edited x.tex, y.bib +2 more (compile had errors)', 'AI 已修改 x.tex、y.bib 等 4 个文件，但编译有错误'],
    [{ changedFiles: [], summaryShort: 'Answered.' }, 'Answered.', 'Answered.'],
    [{}, 'AI completed ✓', 'AI 已完成 ✓'],
  ];
  for (const [job, en, zh] of cases) {
    assert.equal(describeAiDone(job, false), en);
    assert.equal(describeAiDone(job, true), zh);
  }
});

test('a lost service reads as a notice to restart; other failures as themselves', () => {
  assert.match(aiFailureText(new TypeError('Failed to fetch'))[0], /local Kestrova service/);
  assert.match(aiFailureText('')[0], /local Kestrova service/);
  assert.deepEqual(aiFailureText('Host IPC invoke is not available'), ['Host IPC invoke is not available', 'Host IPC invoke is not available']);
});

test('the effort select picks a sibling model that exists, else keeps the model', () => {
  const models = [{ id: 'gem-pro-low' }, { id: 'gem-pro-high' }, 'gem-pro-medium'];
  assert.equal(effortSibling('gem-pro-medium', 'low', models), 'gem-pro-low');
  assert.equal(effortSibling('gem-pro-medium', 'xhigh', models), 'gem-pro-high');
  assert.equal(effortSibling('gem-pro-medium', 'xhigh', [...models, { id: 'gem-pro-xhigh' }]), 'gem-pro-xhigh');
  assert.equal(effortSibling('gem-pro-medium', 'xhigh', ['gem-pro-low']), '');
  assert.equal(effortSibling('gem-pro', 'low', models), '');
  assert.equal(effortSibling('', 'low', models), '');
});

test('the quick review names the open source file when there is one', () => {
  assert.equal(quickReviewText('chapters/intro.tex'), 'Please review the current paper (currently viewing chapters/intro.tex) and give numbered, concrete suggestions (clarity, mathematical rigor, typos, or LaTeX improvements) for me to apply manually.');
  assert.match(quickReviewText(''), /^Please review the current paper and give/);
});

test('a history answer does not end a running job before the poller has seen it end', () => {
  const before = { a: { status: 'running', id: 'ai_1' }, b: { status: 'done' } };
  const after = { a: { status: 'done', id: 'ai_1', replyText: 'ok' }, b: { status: 'running' }, c: { status: 'error' } };
  assert.deepEqual(historyJobTable(before, after), { a: before.a, b: { status: 'running' }, c: { status: 'error' } });
  // The poller's tick then finds the change from running.
  assert.deepEqual(finishedJobs(historyJobTable(before, after), after).map(([id]) => id), ['a']);
});
