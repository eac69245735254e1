import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  recordRecent, visibleProjects, projectCounts, withTag, tagSelected, flipArchived, withoutSelected, readRecentProjects,
  readProjectTags, defaultProjectName, RECENT_LIMIT, pathKey,
} from './projects_model.js';
import { feedbackBody, feedbackOutcome, feedbackServiceBase, FEEDBACK_SERVICE_URL } from './feedback_model.js';

const entry = (path, extra = {}) => ({ path, name: defaultProjectName(path), kind: 'folder', tags: [], archived: false, ts: 1, ...extra });

test('recording puts the project first, keeps its name and tags, and drops the oldest beyond sixty', () => {
  let list = [];
  for (let i = 0; i < RECENT_LIMIT; i++) list = recordRecent(list, { path: `/w/p${i}`, kind: 'folder' }, i);
  assert.equal(list.length, 60);
  list = recordRecent(list, { path: '/w/p60' }, 100);
  assert.equal(list.length, 60);
  assert.equal(list.at(-1).path, '/w/p1');
  // The same folder in another letter case moves up with its name and tags, stored as written now.
  list = list.map((e) => (e.path === '/w/p5' ? { ...e, name: 'Mine', tags: ['t'], archived: true } : e));
  list = recordRecent(list, { path: ' /W/P5 ', kind: 'folder' }, 200);
  assert.deepEqual(list[0], { path: '/W/P5', name: 'Mine', kind: 'folder', tags: ['t'], archived: true, ts: 200 });
  assert.equal(list.filter((e) => pathKey(e.path) === '/w/p5').length, 1);
  assert.equal(recordRecent(list, { path: '  ' }, 1), list);
  assert.equal(recordRecent([], { path: 'C:\\Docs\\paper.pdf', kind: 'file' }, 1)[0].name, 'paper.pdf');
  assert.equal(defaultProjectName('/a/b/'), 'b');
});

test('views: filters, tag filter over archive, and search', () => {
  const list = [
    entry('/a/alpha'), entry('/a/beta.pdf', { kind: 'file', tags: ['x'] }), entry('/a/gamma', { archived: true, tags: ['x'] }),
    entry('/b/delta', { tags: ['x'] }), entry('/b/eps.pdf', { kind: 'file' }),
  ];
  const names = (rows) => rows.map((e) => e.name);
  assert.deepEqual(projectCounts(list), { all: 4, folders: 2, files: 2, archived: 1 });
  assert.deepEqual(names(visibleProjects(list, { filter: 'folder', tag: '', search: '' })), ['alpha', 'delta']);
  assert.deepEqual(names(visibleProjects(list, { filter: 'file', tag: '', search: '' })), ['beta.pdf', 'eps.pdf']);
  assert.deepEqual(names(visibleProjects(list, { filter: 'archived', tag: '', search: '' })), ['gamma']);
  // A tag filter shows only live entries, whatever filter was chosen before.
  assert.deepEqual(names(visibleProjects(list, { filter: 'archived', tag: 'x', search: '' })), ['beta.pdf', 'delta']);
  assert.deepEqual(names(visibleProjects(list, { filter: 'all', tag: '', search: ' /B/ ' })), ['delta', 'eps.pdf']);
});

test('batch actions act on the selection only; tags are made once', () => {
  const list = [entry('/a'), entry('/b', { tags: ['x'] }), entry('/c')];
  const sel = new Set(['/a', '/b']);
  let tags = withTag([], 'x');
  tags = withTag(tags, 'x');
  tags = withTag(tags, 'y');
  assert.deepEqual(tags, [{ name: 'x', color: '#3b82f6' }, { name: 'y', color: '#10b981' }]);
  assert.deepEqual(tagSelected(list, sel, 'x').map((e) => e.tags), [['x'], ['x'], []]);
  assert.deepEqual(tagSelected(list, sel, '').map((e) => e.tags), [[], [], []]);
  assert.deepEqual(flipArchived(list, sel).map((e) => e.archived), [true, true, false]);
  assert.deepEqual(withoutSelected(list, sel).map((e) => e.path), ['/c']);
  assert.deepEqual(readRecentProjects([{ path: '/x', kind: 'odd', ts: 'no' }, 'junk', { name: 'nopath' }]),
    [{ path: '/x', name: '', kind: 'folder', tags: [], archived: false, ts: 0 }]);
  assert.deepEqual(readRecentProjects({ path: '/x' }), []);
  assert.deepEqual(readProjectTags([{ name: 'a' }, { color: '#f00' }]), [{ name: 'a', color: '' }]);
});

test('the feedback request and its answer', () => {
  const form = { category: 'Bug / Issue', message: '  it broke ', email: ' me@x.org ', includeEnv: true, version: '2.0.5', platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' };
  assert.deepEqual(feedbackBody(form), { category: 'Bug / Issue', message: 'it broke', contactEmail: 'me@x.org', appVersion: 'v2.0.5', os: 'Mozilla/5.0 (X11; Linux x86_64) AppleWeb' });
  assert.equal(feedbackBody({ ...form, platform: 'Linux x86_64' }).os, 'Linux x86_64');
  // Cleared, the two fields are sent empty, not left out.
  const bare = feedbackBody({ ...form, includeEnv: false });
  assert.equal(bare.appVersion, '');
  assert.equal(bare.os, '');
  assert.deepEqual(feedbackOutcome(200, { ok: true }), { ok: true, reason: '' });
  assert.deepEqual(feedbackOutcome(200, { ok: false, message: 'Too many reports' }), { ok: false, reason: 'Too many reports' });
  assert.deepEqual(feedbackOutcome(500, { ok: true, error: 'down' }), { ok: false, reason: 'down' });
  assert.deepEqual(feedbackOutcome(503, null), { ok: false, reason: 'HTTP 503' });
  assert.equal(feedbackServiceBase(' http://127.0.0.1:8080/ '), 'http://127.0.0.1:8080');
  assert.equal(feedbackServiceBase('javascript:alert(1)'), FEEDBACK_SERVICE_URL);
  assert.equal(feedbackServiceBase(null), FEEDBACK_SERVICE_URL);
});
