import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  treeGroups, groupRows, groupOtherPdfs, pathBelow, samePath, hiddenFromStored, withHiddenFolder, withoutHiddenFolders,
} from './file_tree.js';
import { createWorkbenchState } from './state.js';

const stateWith = (fields) => Object.assign(createWorkbenchState(), { workspaceMode: 'latex' }, fields);
const tex = (relPath, extra = {}) => ({ relPath, name: relPath.split('/').pop(), ...extra });
// The rows as short texts: folders as "name/", files by name, indented by depth.
const shape = (rows) => rows.map((r) => '  '.repeat(r.depth) + (r.type === 'folder' ? r.name + (r.expanded ? '/' : '/+')
  : r.type === 'restore' ? `restore ${r.count}` : r.entry.name + (r.isMain ? ' (main)' : '') + (r.active ? ' *' : '')));

test('paths compare normalised and ignoring case', () => {
  const cases = [['/W/P/a.pdf', '/w/p', 'a.pdf'], ['C:\\w\\p\\x\\b.pdf', 'C:/w/p/', 'x/b.pdf'], ['/w/pp/a.pdf', '/w/p', null],
    ['/w/p', '/w/p', null], ['/a.pdf', '', null]];
  for (const [p, f, want] of cases) assert.equal(pathBelow(p, f), want, `${p} in ${f}`);
  assert.ok(samePath('C:\\A\\b.PDF', 'c:/a/B.pdf/'));
});

test('a workspace folder gives one group: its sources, then its PDFs not yet listed', () => {
  const state = stateWith({
    workspaceFolder: { path: '/w/thesis', name: 'thesis', texFiles: [tex('ch/intro.tex'), tex('main.tex', { isMain: true }), tex('refs.bib')] },
    pdfs: [{ path: '/w/thesis/main.pdf', name: 'main.pdf' }, { path: '/elsewhere/x.pdf', name: 'x.pdf' }, { path: '/w/thesis/MAIN.TEX' }],
    path: '/w/thesis/main.pdf',
  });
  const { groups, hint } = treeGroups(state);
  assert.equal(hint, '');
  assert.equal(groups.length, 1);
  assert.equal(groups[0].key, 'ws_/w/thesis');
  assert.equal(groups[0].closeFolder, true);
  assert.deepEqual(shape(groupRows(groups[0], state, {})), ['ch/', '  intro.tex', 'main.tex (main)', 'refs.bib', 'main.pdf *']);
  const empty = treeGroups(stateWith({ workspaceFolder: { path: '/w/e', name: 'e', texFiles: [] }, pdfs: [] }));
  assert.deepEqual([empty.hint, empty.groups.length], ['sidebar.emptyFolder', 0]);
});

test('mode read draws nothing; no folder and no PDF shows the empty hint', () => {
  const read = treeGroups(stateWith({ workspaceMode: 'read', pdfs: [{ path: '/a.pdf' }] }));
  assert.deepEqual([read.empty, read.groups.length], [true, 0]);
  assert.equal(treeGroups(stateWith({})).hint, 'sidebar.emptyProject');
});

test('without a folder the project groups its files and the PDFs under it; the others group by folder', () => {
  const state = stateWith({
    path: '/p/paper/out/paper.pdf', name: 'paper.pdf',
    pdfs: [{ path: '/a/b/c/d/x.pdf', name: 'x.pdf' }, { path: '/a/b/e/y.pdf', name: 'y.pdf' }, { path: '/P/Paper/out/paper.pdf' }],
    editor: { ...createWorkbenchState().editor, projectRoot: '/p/paper', projectRootName: 'paper', files: [tex('paper.tex', { isMain: true })] },
  });
  const { groups } = treeGroups(state);
  assert.deepEqual(groups.map((g) => [g.key, g.title]), [['proj_/p/paper', 'paper'], ['other_0_/a/b', '/a/b']]);
  assert.deepEqual(shape(groupRows(groups[0], state, {})), ['out/', '  paper.pdf *', 'paper.tex (main)']);
  assert.deepEqual(shape(groupRows(groups[1], state, {})), ['c/', '  d/', '    x.pdf', 'e/', '  y.pdf']);
  const lone = groupOtherPdfs([{ path: '/a/b/c/d/e/z.pdf' }]);
  assert.deepEqual(lone.map((g) => [g.root, g.title, g.entries[0].relPath]), [['/a/b/c/d/e', '…/d/e', 'z.pdf']]);
  assert.deepEqual(groupOtherPdfs([{ path: 'bare.pdf' }]).map((g) => [g.root, g.title]), [['', 'PDFs']]);
  // A source shown without its PDF is no PDF of the tree.
  const source = stateWith({ path: '/p/paper/paper.tex', name: 'paper.tex', editor: state.editor });
  assert.deepEqual(shape(groupRows(treeGroups(source).groups[0], source, {})), ['paper.tex (main)']);
});

test('an open LaTeX source without a known project asks for the project once', () => {
  const cases = [
    [{ path: '/p/main.tex' }, true],
    [{ path: '/p/main.PDF' }, false],
    [{ path: '/p/main.tex', _fetchingTexTree: true }, false],
    [{ path: '/p/main.tex', editor: { ...createWorkbenchState().editor, projectRoot: '/p' } }, false],
  ];
  for (const [fields, want] of cases) assert.equal(treeGroups(stateWith(fields)).needsProjectFetch, want, JSON.stringify(fields));
});

test('hidden folders are per group and counted; collapsed folders keep their row', () => {
  const state = stateWith({
    workspaceFolder: { path: '/w', name: 'w', texFiles: [tex('chapters/figs/a.tex'), tex('chapters/b.tex'), tex('figs/c.tex')] },
  });
  const [group] = treeGroups(state).groups;
  const hidden = withHiddenFolder({}, group.key, 'chapters / figs');
  assert.deepEqual(hidden, { 'ws_/w': ['chapters / figs'] });
  assert.deepEqual(shape(groupRows(group, state, { hidden })), ['chapters/', '  b.tex', 'figs/', '  c.tex', 'restore 1']);
  assert.deepEqual(shape(groupRows(group, state, { hidden: { other: ['chapters / figs'] } })),
    ['chapters/', '  figs/', '    a.tex', '  b.tex', 'figs/', '  c.tex']);
  const collapsed = new Set(['ws_/w::chapters']);
  assert.deepEqual(shape(groupRows(group, state, { collapsed })), ['chapters/+', 'figs/', '  c.tex']);
  assert.deepEqual(withoutHiddenFolders(hidden, group.key), {});
  assert.deepEqual(hiddenFromStored('nope'), {});
  assert.deepEqual(hiddenFromStored({ a: ['x', 3], b: 'y' }), { a: ['x'] });
});

test('the open source is marked and shows its unsaved dot', () => {
  const editor = { ...createWorkbenchState().editor, projectRoot: '/w', relPath: 'main.tex', dirty: true, proposeDrafts: new Map([['b.tex', {}]]) };
  const state = stateWith({ workspaceFolder: { path: '/w', name: 'w', texFiles: [tex('main.tex', { absPath: '/w/main.tex' }), tex('b.tex', { absPath: '/w/b.tex' })] }, editor });
  const rows = groupRows(treeGroups(state).groups[0], state, {});
  assert.deepEqual(rows.map((r) => [r.entry.name, r.activeCode, r.unsaved]), [['b.tex', false, true], ['main.tex', true, true]]);
});

test('names sort ignoring case, with numbers in numeric order', async () => {
  const { nameKey } = await import('./file_tree.js');
  const names = ['part10.tex', 'Part2.tex', 'part1.tex', 'part01.tex', 'a.tex', 'B.tex', 'ch2sec10', 'ch2sec9', 'x007y'];
  const sorted = names.slice().sort((a, b) => (nameKey(a) < nameKey(b) ? -1 : nameKey(a) > nameKey(b) ? 1 : 0));
  assert.deepEqual(sorted, ['a.tex', 'B.tex', 'ch2sec9', 'ch2sec10', 'part1.tex', 'part01.tex', 'Part2.tex', 'part10.tex', 'x007y']);
  assert.equal(nameKey('abc'), 'abc');
});

test('any range of a group\'s rows is the same slice of all its rows', async () => {
  const { groupRowIndex } = await import('./file_tree.js');
  const texFiles = [];
  for (let i = 0; i < 300; i++) texFiles.push(tex(`c${i % 4}/s${i % 3}/f${i}.tex`, { isMain: i === 7 }));
  texFiles.push(tex('top.tex'));
  const state = stateWith({ workspaceFolder: { path: '/w', name: 'w', texFiles } });
  const [group] = treeGroups(state).groups;
  const view = { hidden: { 'ws_/w': ['c1 / s2'] }, collapsed: new Set(['ws_/w::c2']) };
  const all = groupRows(group, state, view);
  const index = groupRowIndex(group, state, view);
  assert.equal(index.count, all.length);
  const label = (r) => (r.type === 'file' ? r.entry.relPath : r.type === 'folder' ? r.folderPath : `restore ${r.count}`);
  for (const [start, end] of [[0, 5], [3, 40], [100, 130], [all.length - 3, all.length], [0, all.length], [all.length, all.length + 5]]) {
    assert.deepEqual(groupRowIndex(group, state, view).rows(start, end).map(label), all.slice(start, end).map(label), `${start}..${end}`);
  }
  assert.equal(label(all.at(-1)), 'restore 1');
});
