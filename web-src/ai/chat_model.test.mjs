import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  aiProjectKey, historyFields, formatAgo, noteOwners, paneStatusLabel, deleteQuestion, drawerOpenByRule, drawerIsOverlay,
  chatAnswerError, documentInAiProject, rememberThread, rememberedThread, storedDrawerChoice, annotationChip, threadMeta,
  noProjectOpen,
  summaryBesideName, localizedSummary,
} from './chat_model.js';
import { parseAiFileHref, findProjectFile } from './file_links.js';

test('a failure is isError or an error text in the structured content, wherever the pane reads it', () => {
  assert.equal(chatAnswerError({ structuredContent: { messages: [] } }), '');
  assert.equal(chatAnswerError({ structuredContent: { error: '' } }), '');
  assert.equal(chatAnswerError({ structuredContent: { error: 'Conversation not found.', renamed: false } }), 'Conversation not found.');
  assert.equal(chatAnswerError({ isError: true, content: [{ type: 'text', text: 'No PDF or folder opened.' }] }), 'No PDF or folder opened.');
  assert.equal(chatAnswerError({ isError: true }), 'Tool failed');
  assert.equal(chatAnswerError(null), 'No answer');
});

test('a history answer sets the pane; one without messages, or a failure, is ignored', () => {
  const jobs = { t1: { status: 'running' }, t2: { status: 'done' } };
  const h = historyFields({ structuredContent: {
    noProject: false, projectFolder: '/p', projectName: 'P', chatStoragePath: '/p/.vorlith/chats', threadId: 't2',
    threads: [{ id: 't2' }], messages: [{ id: 'm' }], replyNotes: 'nope', job: { status: 'done', jobsByThread: jobs },
  } });
  assert.deepEqual(h.fields, { aiNoProject: false, aiProjectFolder: '/p', aiProjectName: 'P', aiChatStoragePath: '/p/.vorlith/chats',
    aiThreads: [{ id: 't2' }], activeAiThreadId: 't2' });
  assert.deepEqual(h.notes, []);
  assert.deepEqual(h.jobs, { table: jobs });
  // Without a job table, the answered thread's job is its entry.
  assert.deepEqual(historyFields({ structuredContent: { threadId: 'x', messages: [], job: { status: 'idle' } } }).jobs,
    { threadId: 'x', job: { status: 'idle' } });
  assert.equal(historyFields({ structuredContent: { threadId: 'x' } }), null);
  assert.equal(historyFields({ isError: true, structuredContent: { messages: [] } }), null);
  assert.equal(historyFields({ structuredContent: { messages: [], error: 'broken store' } }), null);
});

test('the project key and the remembered thread of each project', () => {
  assert.equal(aiProjectKey({ aiProjectFolder: 'C:\\Work\\Paper', workspaceFolder: { path: '/x' } }), 'c:/work/paper');
  assert.equal(aiProjectKey({ aiProjectFolder: '', workspaceFolder: { path: '/Home/W' }, path: '/a.pdf' }), '/home/w');
  assert.equal(aiProjectKey({ aiProjectFolder: '', workspaceFolder: null, path: '/A.pdf' }), '/a.pdf');
  const stored = rememberThread(rememberThread(['broken'], '/a', 't1'), '/b', 't2');
  assert.deepEqual(stored, { '/a': 't1', '/b': 't2' });
  assert.equal(rememberedThread({ '/a': 5 }, '/a'), '');
  assert.equal(rememberedThread(stored, '/b'), 't2');
});

test('relative times round down to whole units', () => {
  const now = 100000;
  const cases = [[now - 59, 'just now'], [now - 60, '1m ago'], [now - 3599, '59m ago'], [now - 3600, '1h ago'],
    [now - 86399, '23h ago'], [now - 86400 * 3 - 5, '3d ago'], [undefined, '1d ago'], [now + 50, 'just now']];
  for (const [ts, want] of cases) assert.equal(formatAgo(ts, now)[0], want, String(ts));
  assert.equal(formatAgo(now - 120, now)[1], '2 分钟前');
});

test('notes sit under the reply they name, else the last reply, else nowhere', () => {
  const messages = [
    { id: 'u1', role: 'user' }, { id: 'a1', role: 'assistant' }, { id: 'e1', role: 'assistant', isError: true },
    { id: 'a2', role: 'assistant' }, { id: 'u2', role: 'user' },
  ];
  const notes = [{ id: 'n1', msgId: 'a1' }, { id: 'n2', msgId: 'gone' }, { id: 'n3', msgId: 'e1' }, { id: 'n4', msgId: 'u1' }];
  const owners = noteOwners(messages, notes);
  assert.deepEqual([...owners.keys()], [1, 3]);
  assert.deepEqual(owners.get(1).map((n) => n.id), ['n1']);
  assert.deepEqual(owners.get(3).map((n) => n.id), ['n2', 'n3', 'n4']);
  assert.equal(noteOwners([{ id: 'u', role: 'user' }], notes).size, 0);
});

test('the status label and the drawer rules', () => {
  const label = (s) => paneStatusLabel({ running: false, seconds: 0, runningCount: 0, othersRunning: 0, messages: 0, ...s })[0];
  assert.equal(label({ running: true, seconds: 7, runningCount: 1 }), 'Working (7s)...');
  assert.equal(label({ running: true, seconds: 7, runningCount: 3 }), 'Working (7s) · 3 active');
  assert.equal(label({ othersRunning: 2, messages: 4 }), '2 bg running');
  assert.equal(label({ messages: 4 }), '4 msg');
  assert.equal(label({}), '');
  // Alone and 1100 px wide, with no stored choice, the drawer opens; a choice wins at any width.
  assert.equal(drawerOpenByRule({ userToggled: false, open: false, aiAlone: true, width: 1100 }), true);
  assert.equal(drawerOpenByRule({ userToggled: false, open: true, aiAlone: false, width: 1100 }), false);
  assert.equal(drawerOpenByRule({ userToggled: true, open: false, aiAlone: true, width: 1500 }), false);
  assert.equal(drawerIsOverlay(449), true);
  assert.equal(drawerIsOverlay(450), false);
  assert.equal(drawerIsOverlay(0), false);
  assert.deepEqual(['1', '0', 'x', null].map(storedDrawerChoice), [true, false, null, null]);
});

test('deleting asks unless the thread is empty and idle', () => {
  assert.equal(deleteQuestion({ title: 'A', messageCount: 0 }, false), null);
  assert.equal(deleteQuestion({ title: 'A', messageCount: 0 }, true)[0], 'Stop & permanently delete running conversation "A"?');
  assert.equal(deleteQuestion({ title: '', messageCount: 2 }, false)[0], 'Permanently delete conversation "Chat"?');
});

test('thread rows and annotation chips', () => {
  assert.equal(threadMeta({ messageCount: 3, updatedAt: 1000 - 7200, pdfName: 'main.pdf' }, 1000, 'en'), '3 msg · 2h ago · main.pdf');
  assert.equal(threadMeta({ messageCount: 1 }, 1e9, 'zh'), '1 条 · 11574 天前');
  assert.deepEqual(annotationChip({ page: 2, quote: 'q', comment: '' }), { text: 'p.2 q', tip: 'q — ' });
  assert.deepEqual(annotationChip({ comment: 'c', quote: 'q' }), { text: 'p.? c', tip: 'q — c' });
  assert.equal(annotationChip({ page: 1 }).text, 'p.1 annotation');
});

test('file link targets give a path and a line, and name a project file', () => {
  const cases = [
    ['main.tex#L12', { path: 'main.tex', line: 12 }],
    [' file:///home/a%20b/ch%2F1.tex#l3 ', { path: '/home/a b/ch/1.tex', line: 3 }],
    ['file:///C:/Work/x.tex', { path: 'C:/Work/x.tex', line: 0 }],
    ['chapters\\intro.tex#sec', { path: 'chapters/intro.tex', line: 0 }],
    ['bad%zz.tex', { path: 'bad%zz.tex', line: 0 }],
    ['#L5', { path: '', line: 5 }],
  ];
  for (const [href, want] of cases) assert.deepEqual(parseAiFileHref(href), want, href);
  const files = [{ relPath: 'main.tex' }, { relPath: 'chapters/Intro.tex' }, { relPath: 'appendix/intro.tex' }];
  assert.equal(findProjectFile('/Proj/chapters/intro.tex', files, '/proj/').relPath, 'chapters/Intro.tex');
  assert.equal(findProjectFile('/elsewhere/APPENDIX/intro.tex', files, '/proj').relPath, 'appendix/intro.tex');
  assert.equal(findProjectFile('intro.tex', files, '/proj').relPath, 'chapters/Intro.tex');
  assert.equal(findProjectFile('main.tex', files, '').relPath, 'main.tex');
  assert.equal(findProjectFile('/x/none.tex', files, '/proj'), null);
  assert.equal(findProjectFile('main.tex', [], '/proj'), null);
});

test('a loaded document keeps the thread only when its folder lies in the AI project', () => {
  const cases = [
    ['/p/paper/main.pdf', '/p/paper', true],
    ['/p/paper/out/main.pdf', '/p/paper/', true],
    ['C:\\p\\paper\\main.pdf', 'C:/p/paper', true],
    ['/p/paper-2/main.pdf', '/p/paper', false],
    ['/p/main.pdf', '/p/paper', false],
    ['/p/paper/main.pdf', '', false],
    ['', '/p/paper', false],
  ];
  for (const [doc, folder, inside] of cases) assert.equal(documentInAiProject(doc, folder), inside, `${doc} in ${folder}`);
});

test('the pane is without a project when the back end says so or nothing is open', () => {
  const cases = [
    [{ aiNoProject: true, path: '/p/a.pdf', workspaceFolder: null }, true],
    [{ aiNoProject: false, path: '', workspaceFolder: null }, true],
    [{ aiNoProject: false, path: null, workspaceFolder: { path: '' } }, true],
    [{ aiNoProject: false, path: '/p/a.pdf', workspaceFolder: null }, false],
    [{ aiNoProject: false, path: '', workspaceFolder: { path: '/p' } }, false],
  ];
  for (const [state, want] of cases) assert.equal(noProjectOpen(state), want, JSON.stringify(state));
});

test('a reply summary beside its name does not repeat the name and reads in the interface language', () => {
  for (const [summary, lang, shown] of [
    ['AI (openai) replied ✓', 'en', 'replied ✓'],
    ['AI (openai) replied ✓', 'zh', '已回复 ✓'],
    ['AI (openai) suggestions ready ✓', 'zh', '建议已就绪 ✓'],
    ['AI (openai) edited main.tex, sub/a.tex & recompiled ✓', 'en', 'edited main.tex, sub/a.tex & recompiled ✓'],
    ['AI (openai) edited main.tex, sub/a.tex & recompiled ✓', 'zh', '已修改 main.tex, sub/a.tex，并已重新编译 ✓'],
    ['AI (openai) proposed edits to notes.tex for review ✓', 'zh', '已提出对 notes.tex 的修改建议，等待审阅 ✓'],
    ['AI (openai) edited main.tex (compile had errors — check Logs)', 'zh', '已修改 main.tex（编译有错误，请查看日志）'],
    // Another engine's name is not taken for this one's.
    ['AI (claude) replied ✓', 'en', 'AI (claude) replied ✓'],
    [undefined, 'zh', ''],
  ]) assert.equal(summaryBesideName(summary, 'openai', lang), shown, `${summary} / ${lang}`);
});

test('a whole summary line in Chinese keeps the engine and the files', () => {
  assert.equal(localizedSummary('AI (openai) replied ✓', 'zh'), 'AI（openai）已回复 ✓');
  assert.equal(localizedSummary('AI (openai) edited main.tex & recompiled ✓', 'zh'), 'AI（openai）已修改 main.tex，并已重新编译 ✓');
  assert.equal(localizedSummary('AI (openai) edited main.tex & recompiled ✓', 'en'), 'AI (openai) edited main.tex & recompiled ✓');
});
