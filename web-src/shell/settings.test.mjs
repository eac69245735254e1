import { test } from 'node:test';
import assert from 'node:assert/strict';
import { updateOutcome, APP_VERSION } from './update_check.js';
import { restartButtonLook } from './restart.js';
import { saveBeforeLeavingBounded } from './leave_guard.js';
import { createFeatures } from './features.js';

test('an update check answer changes the offer, the version line and the status', () => {
  const found = updateOutcome({ checked: true, hasUpdate: true, currentVersion: '2.0.5', latestVersion: '2.1.0', notes: 'n', downloadUrl: 'https://e.test/d' }, false);
  assert.deepEqual(found.offer, { known: true, latest: '2.1.0', notes: 'n', url: 'https://e.test/d' });
  assert.equal(found.versionLine[0], 'New version v2.1.0 available (current v2.0.5)');
  assert.deepEqual(found.status, ['Kestrova v2.1.0 is available. Click Restart to Update to open the download page.',
    '发现 Kestrova 新版本 v2.1.0，点击「重启更新」打开下载页', 3500]);
  assert.equal(updateOutcome({ checked: true, hasUpdate: true, latestVersion: '2.1.0' }, true).status, null);
  assert.equal(updateOutcome({ checked: true, hasUpdate: true, latestVersion: '2.1.0' }, false).offer.url, 'https://kestrova.app/download');
  const current = updateOutcome({ checked: true, hasUpdate: false, currentVersion: '2.0.5' }, true);
  assert.deepEqual([current.offer.known, current.versionLine[1], current.status], [false, 'Kestrova v2.0.5 · 已是最新版 ✓', null]);
  const away = updateOutcome({ checked: false, hasUpdate: false, currentVersion: '2.0.5', error: 'HTTP 503' }, false);
  assert.deepEqual([away.offer, away.versionLine[0], away.status[0]],
    [null, 'Kestrova v2.0.5 · update server unavailable', 'Could not reach kestrova.app, please try again later']);
  // A silent failed check and an answer without data change nothing.
  assert.equal(updateOutcome({ checked: false }, true), null);
  assert.equal(updateOutcome(undefined, false), null);
  assert.equal(updateOutcome({ checked: true }, false).versionLine[0], `Kestrova v${APP_VERSION} · up to date ✓`);
});

test('the restart buttons tell a restart, a known update and a running restart apart', () => {
  const t = (en) => en;
  const look = (restarting, known, notes = '') => restartButtonLook({ restarting, update: { known, latest: '2.1.0', notes } }, t);
  assert.deepEqual(look(false, false), { text: 'Restart', title: 'Restart Kestrova', live: false, disabled: false });
  assert.deepEqual(look(false, true, 'Faster.'), { text: 'Restart to Update', title: 'Download Kestrova v2.1.0\nFaster.', live: true, disabled: false });
  assert.deepEqual(look(false, true), { text: 'Restart to Update', title: 'Download Kestrova v2.1.0', live: true, disabled: false });
  assert.deepEqual(look(true, true), { text: 'Restarting…', title: 'Restarting…', live: false, disabled: true });
});

test('leaving waits for the save, within its bound', async () => {
  const timers = [];
  const ctx = (save) => {
    const features = createFeatures();
    if (save) features.provide('saveBeforeLeaving', save);
    return { features, g: { setTimeout: (fn) => { timers.push(fn); return timers.length; }, clearTimeout() {} } };
  };
  assert.equal(await saveBeforeLeavingBounded(ctx(null)), true);
  assert.equal(await saveBeforeLeavingBounded(ctx(async () => false)), false);
  assert.equal(await saveBeforeLeavingBounded(ctx(async () => { throw new Error('disk full'); })), false);
  // A save that never settles lets the page leave once the bound passes.
  const hung = saveBeforeLeavingBounded(ctx(() => new Promise(() => {})));
  await Promise.resolve();
  timers.at(-1)();
  assert.equal(await hung, true);
});
