import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bookmarksOf, withBookmarks, addedBookmark, aiSnippets, aiBookmarkRequest, parseAiBookmarkReply, mergeAiBookmarks,
  lastAssistantText, sortedByPage,
} from './bookmarks.js';

test('bookmarks are kept per exact path, sorted by page in insertion order', () => {
  let stored = null;
  stored = withBookmarks(stored, ' /d/Paper.pdf ', addedBookmark([], 3, '', 100, 'Page 3'));
  stored = withBookmarks(stored, '/d/Paper.pdf', addedBookmark(bookmarksOf(stored, '/d/Paper.pdf'), 1, ' Intro ', 101, 'Page 1'));
  stored = withBookmarks(stored, '/d/Paper.pdf', addedBookmark(bookmarksOf(stored, '/d/Paper.pdf'), 3, 'Again', 102, 'Page 3'));
  assert.deepEqual(bookmarksOf(stored, '/d/Paper.pdf'), [
    { id: 'bm_101', page: 1, title: 'Intro' }, { id: 'bm_100', page: 3, title: 'Page 3' }, { id: 'bm_102', page: 3, title: 'Again' },
  ]);
  // Another file that differs only in letter case has its own list.
  assert.deepEqual(bookmarksOf(stored, '/d/paper.pdf'), []);
  for (const broken of [null, 'x', [], { '/d/Paper.pdf': 'no' }]) assert.deepEqual(bookmarksOf(broken, '/d/Paper.pdf'), []);
  assert.deepEqual(bookmarksOf({ '/a.pdf': [{ id: 'x', page: 'one', title: 't' }, { id: 'y', page: 2, title: 't' }] }, '/a.pdf'), [{ id: 'y', page: 2, title: 't' }]);
});

test('snippets: collapsed text, 700 characters early, 220 later, at most 26,000 in all', () => {
  const texts = [' Intro\n\n text ', '', null, ...Array.from({ length: 20 }, () => 'w '.repeat(500))];
  const snippets = aiSnippets(texts);
  assert.equal(snippets[0], '[p.1] Intro text');
  assert.equal(snippets[1].startsWith('[p.4] '), true);
  assert.equal(snippets[1].length, 6 + 700);
  assert.equal(snippets.find((s) => s.startsWith('[p.16] ')).length, 7 + 220);
  const many = aiSnippets(Array.from({ length: 300 }, () => 'z'.repeat(1000)));
  assert.ok(many.reduce((n, s) => n + s.length, 0) <= 26000);
  assert.ok(many.length < 200);
  const request = aiBookmarkRequest('', 4, ['[p.1] A']).split('\n');
  assert.equal(request[0], 'Generate a clean PDF bookmark outline (table of contents) for "document.pdf" (4 pages).');
  assert.equal(request[4], '');
  assert.equal(request[5], '[p.1] A');
});

test('the reply is read from its first [ to its last ]', () => {
  const cases = [
    ['Here:\n```json\n[{"title":"A","page":1}]\n```', 'ok'],
    ['no array here', 'none'],
    ['[] ', 'empty'],
    ['{"a": 1}', 'none'],
    ['[{"title":"A","page":1}] and [{"title":"B","page":2}]', 'error'],
    ['see [1] first: [{"title":"A","page":1}]', 'error'],
  ];
  for (const [reply, kind] of cases) assert.equal(parseAiBookmarkReply(reply).kind, kind, reply);
});

test('AI entries are merged by page and title, pages held in 1..N', () => {
  const stored = [{ id: 'bm_1', page: 2, title: 'Methods' }];
  const items = [
    { title: ' Intro ', page: 0 }, { title: 'Way out', page: 99 }, { title: 'Seven', page: '7' }, { title: 'Methods', page: 2 },
    { title: '', page: 3 }, { title: 'Half', page: 2.6 }, { title: 'Words', page: 'seven' }, 'junk', { title: 'Intro', page: 1 },
  ];
  const { list, added } = mergeAiBookmarks(stored, items, 10, 5);
  assert.equal(added, 5);
  assert.deepEqual(list.map((b) => [b.page, b.title, b.id]), [
    [1, 'Intro', 'bm_ai_5_0'], [1, 'Words', 'bm_ai_5_4'], [2, 'Methods', 'bm_1'], [3, 'Half', 'bm_ai_5_3'], [7, 'Seven', 'bm_ai_5_2'], [10, 'Way out', 'bm_ai_5_1'],
  ]);
  // A second run adds nothing new.
  assert.equal(mergeAiBookmarks(list, items, 10, 6).added, 0);
  assert.deepEqual(sortedByPage([{ page: 2, t: 1 }, { page: 1 }, { page: 2, t: 2 }]).map((b) => b.t), [undefined, 1, 2]);
  assert.equal(lastAssistantText([{ role: 'assistant', text: 'old' }, { role: 'assistant', text: ' ' }, { role: 'user', text: 'q' }]), 'old');
  assert.equal(lastAssistantText(null), '');
});
