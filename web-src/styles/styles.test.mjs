import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createStyleDialogState, nextStyleVersionName, renameFirstHeading, styleSavePlan, offeredLocalSkills, syncStatusView,
  styleButtonView, profileRow, saveVersionChoice,
} from './style_model.js';
import {
  mergeQaPairs, toggleChipAnswer, parseClarifyReply, clarifyItems, headingTitle, newAssistSession, assistStep, pushUndo, undoButtonText,
} from './assist_model.js';

const profiles = [
  { id: 'g1', name: 'Guide', fileName: 'g1.md', charCount: 2048, sourceDesc: 'Imported from /home/u/.claude/skills/math/SKILL.md' },
  { id: 'g3', name: 'Guide (v3)', charCount: 10 },
];

test('version names count past the names in use', () => {
  const cases = [
    ['Guide v2', 'Guide (v4)'], ['Guide', 'Guide (v2)'], ['Guide (V2)', 'Guide (v4)'], ['  ', 'Writing style (v2)'],
    ['Notes (v9)', 'Notes (v10)'], ['Guide  (v1)', 'Guide (v2)'],
  ];
  for (const [name, want] of cases) assert.equal(nextStyleVersionName(name, profiles, false), want, name);
  assert.equal(nextStyleVersionName('', [], true), '写作风格 (v2)');
});

test('keep-old saving renames the heading of the old name and keeps a foreign one', () => {
  assert.equal(renameFirstHeading('intro\n# Guide\n- a', 'Guide (v2)', 'Guide', 'Guide'), 'intro\n# Guide (v2)\n- a');
  assert.equal(renameFirstHeading('# Notes\n- a', 'Guide (v2)', 'Guide', 'Guide'), '# Notes\n- a');
  assert.equal(renameFirstHeading('# Current\n', 'X', 'Guide', 'Current'), '# X\n');
  assert.equal(renameFirstHeading('## Sub\n', 'X', 'Guide', 'Guide'), '## Sub\n');
});

test('save plans: new drafts, overwrites, the version choice and keep-old', () => {
  const st = { ...createStyleDialogState(), profiles, activeIds: ['g1'], selectedId: 'g1' };
  const base = { name: ' Guide ', content: '# Guide\n- rule\n', zh: false };
  assert.deepEqual(styleSavePlan(st, { ...base, content: '  ' }), { empty: true });
  assert.deepEqual(styleSavePlan(st, base).args, { name: 'Guide', content: '# Guide\n- rule', id: 'g1' });
  const draft = { ...st, isNewDraft: true, selectedId: '' };
  assert.deepEqual(styleSavePlan(draft, { ...base, name: '' }).args, { name: 'Math & academic writing guide', content: '# Guide\n- rule', active: true });
  const modified = { ...st, aiModifiedExisting: true };
  assert.deepEqual(styleSavePlan(modified, base), { choose: true });
  assert.ok(styleSavePlan(modified, { ...base, silent: true }).args.id);
  const keep = styleSavePlan(modified, { ...base, mode: 'keep_old', newVerName: '', autoSwitch: true });
  assert.deepEqual(keep.args, { name: 'Guide (v2)', content: '# Guide (v2)\n- rule', saveAsNew: true, active: true, sourceDesc: 'Evolved from Guide', deactivateId: 'g1' });
  const noSwitch = styleSavePlan(modified, { ...base, mode: 'keep_old', newVerName: ' Mine ', autoSwitch: false });
  assert.equal(noSwitch.args.name, 'Mine');
  assert.equal(noSwitch.args.deactivateId, undefined);
  assert.equal(styleSavePlan(draft, { ...base, mode: 'keep_old' }).keepOld, false);
  const choice = saveVersionChoice(modified, 'Guide', false);
  assert.deepEqual([choice.newName, choice.autoSwitch], ['Guide (v2)', true]);
  assert.match(choice.prompt, /existing version "Guide"/);
  assert.equal(saveVersionChoice(modified, 'Renamed', false).newName, 'Renamed');
});

test('the library lines: offered rules, sync status, the Style button and rows', () => {
  const skills = [{ id: 'G1', path: '/x' }, { id: 'math', path: '/home/u/.claude/skills/math/SKILL.md' }, { id: 'new', path: '/y' }, { id: 'np', path: '' }];
  assert.deepEqual(offeredLocalSkills(skills, profiles).map((s) => s.id), ['new', 'np']);
  const cases = [
    [{ syncExternalAi: false }, 1, 'External sync paused', false],
    [{ externalSyncStatus: { targets: [{ ok: false }] } }, 1, 'Syncs automatically after saving or selecting', false],
    [{ externalSyncStatus: { activeCount: 2, targets: [{ ok: true, name: 'Claude', path: '/c' }, { ok: false, name: 'Codex', path: '/d' }] } }, 0, '✓ Synced to 1 AI', true],
    [{ externalSyncStatus: { activeCount: 0, targets: [{ ok: true }] } }, 3, '✓ Cleared (no style selected)', true],
    [{ externalSyncStatus: { targets: [{ ok: true }] } }, 2, '✓ Synced to 1 AI', true],
  ];
  for (const [sc, n, text, ok] of cases) assert.deepEqual([syncStatusView(sc, n, false).text, syncStatusView(sc, n, false).ok], [text, ok], text);
  assert.equal(syncStatusView(cases[2][0], 0, false).title, '✓ Claude: /c\n✗ Codex: /d');
  assert.deepEqual(styleButtonView(profiles, ['g1', 'g3'], false).text, '✦ Style (2)');
  assert.match(styleButtonView(profiles, ['g1', 'g3'], true).title, /Guide、Guide \(v3\)/);
  assert.equal(styleButtonView(profiles, [], false).active, false);
  assert.deepEqual(profileRow(profiles[0]), { name: 'Guide', meta: 'g1.md · 2.0 KB' });
  assert.deepEqual(profileRow({ id: 'z' }), { name: 'z', meta: 'z.md · 0.1 KB' });
});

test('clarify answers: merged pairs, chips and the reply forms', () => {
  const history = [{ question: 'A', answer: 'old' }];
  assert.deepEqual(mergeQaPairs([{ question: 'A', answer: ' new ' }, { question: 'B', answer: '' }, { question: '', answer: 'x' }, { question: 'C', answer: 'c' }], history),
    [{ question: 'A', answer: 'new' }, { question: 'C', answer: 'c' }]);
  assert.deepEqual(mergeQaPairs([], history), history);
  let answer = toggleChipAnswer('', 'terse', true);
  answer = toggleChipAnswer(answer, 'formal', true);
  assert.equal(answer, 'terse；formal');
  assert.equal(toggleChipAnswer(answer, 'terse', false), 'formal');
  assert.equal(toggleChipAnswer('a; b', 'a', true), 'a；b');
  assert.deepEqual(parseClarifyReply(''), { intro: '', questions: [] });
  assert.deepEqual(parseClarifyReply('What tone?'), { intro: '', questions: [{ question: 'What tone?', options: [] }] });
  assert.deepEqual(parseClarifyReply('[1]').questions, [{ question: '[1]', options: [] }]);
  const items = clarifyItems([{ question: '' }, { question: '2、已编号' }, { question: ' tone? ', why: ' w ', options: [' a ', '', 'b'] }, { question: '3) x' }]);
  assert.deepEqual(items.map((i) => i.line), ['2、已编号', '3. tone?', '3) x']);
  assert.deepEqual(items[1].options, ['a', 'b']);
  assert.equal(headingTitle('text\n#  My Guide  \n'), 'My Guide');
  assert.equal(headingTitle('x'.repeat(3)), '');
  assert.equal([...headingTitle(`# ${'é'.repeat(80)}`)].length, 64);
});

test('poll answers: stale generations, another profile, one handling of done', () => {
  const s1 = newAssistSession(null, 'polish', 'g1', 'before');
  const s2 = newAssistSession(s1, 'polish', 'g1', 'before');
  const running = { status: 'running', stage: 'Drafting', summaryShort: 'polish', streamText: 'partial', startedAt: 100 };
  assert.equal(assistStep(s2, s1.gen, running, 'g1', 105, false).kind, 'drop');
  assert.deepEqual(assistStep(s2, s2.gen, running, 'g1', 104.6, false), { kind: 'running', status: '⏳ Drafting (5s)', stream: 'partial' });
  assert.equal(assistStep(s2, s2.gen, running, 'g3', 105, false).stream, '');
  assert.equal(assistStep(s2, s2.gen, { ...running, stage: '', startedAt: undefined }, 'g1', 5, false).status, '⏳ AI is polishing your writing style guide... (0s)');
  assert.equal(assistStep(s2, s2.gen, null, 'g1', 0, false).kind, 'wait');
  const done = { status: 'done', summaryShort: 'polish', replyText: ' # New\n- r ', providerUsed: 'Codex CLI' };
  const first = assistStep(s2, s2.gen, done, 'g1', 0, false);
  assert.equal(first.kind, 'polish');
  assert.equal(first.reply, '# New\n- r');
  assert.match(first.status, /\(Codex CLI\)/);
  assert.equal(assistStep(s2, s2.gen, done, 'g1', 0, false).kind, 'drop');
  const moved = newAssistSession(s2, 'polish', 'g1', 'x');
  assert.equal(assistStep(moved, moved.gen, done, 'draft:1', 0, false).kind, 'elsewhere');
  const clarify = newAssistSession(moved, 'clarify', 'g1', 'x');
  const asked = assistStep(clarify, clarify.gen, { status: 'done', summaryShort: 'clarify', replyText: '{"intro":"i","questions":[{"question":"q"}]}' }, 'g1', 0, false);
  assert.deepEqual([asked.kind, asked.intro, asked.questions.length], ['clarify', 'i', 1]);
  assert.match(asked.status, /\(AI\)/);
  const failed = newAssistSession(clarify, 'polish', 'g1', 'keep me');
  // The back end's Chinese stop message is shown in the interface language.
  assert.deepEqual(assistStep(failed, failed.gen, { status: 'error', error: '已手动停止 AI 风格协助。' }, 'g1', 0, false), { kind: 'error', reason: 'AI style assist was stopped.', restore: true });
  const failedZh = newAssistSession(failed, 'polish', 'g1', 'keep me');
  assert.equal(assistStep(failedZh, failedZh.gen, { status: 'error', error: '已手动停止 AI 风格协助。' }, 'g1', 0, true).reason, '已手动停止 AI 风格协助。');
  const other = newAssistSession(failedZh, 'polish', 'g1', 'keep me');
  assert.equal(assistStep(other, other.gen, { status: 'error' }, 'g3', 0, false).restore, false);
  const idle = newAssistSession(other, 'clarify', 'g1', '');
  assert.equal(assistStep(idle, idle.gen, { status: 'idle' }, 'g1', 0, false).kind, 'idle');
});

test('undo stack: one entry per polish that changed the text', () => {
  let stack = pushUndo([], 'draft one', '# Polished');
  stack = pushUndo(stack, '# Polished', '# Polished twice');
  assert.deepEqual(stack, ['draft one', '# Polished']);
  assert.equal(undoButtonText(stack.length, false), '↩ Undo polish (2)');
  assert.equal(undoButtonText(1, true), '↩ 撤销润色');
  assert.deepEqual(pushUndo(stack, ' same ', 'same'), stack);
  assert.deepEqual(pushUndo([], '   ', 'x'), []);
});
