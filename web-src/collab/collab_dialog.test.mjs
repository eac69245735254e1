import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeDocument } from '../testing/fake_dom.mjs';
import { configureStatus } from '../common/index.js';
import { createCollabDialog } from './collab_dialog.js';

const FIELDS = ['collabServerUrlInput', 'collabNameInput', 'collabColorInput', 'collabWasmBaseInput'];

function dialogWith(saveAnswer) {
  const doc = new FakeDocument(['statusPill', 'collabModal', 'btnSaveCollabSettings', ...FIELDS]);
  configureStatus({ doc, setTimeout: () => 0, clearTimeout: () => {} });
  const saved = [];
  const bridge = {
    async callServerTool({ name, arguments: args }) {
      if (name !== 'save_collab_config') return {};
      saved.push(args);
      return saveAnswer();
    },
  };
  const rt = { settings: { serverUrl: '', displayName: '', userColor: '#24588a', wasmAssetBaseUrl: '', recentRooms: ['r'] } };
  const wr = { rt, inRoom: () => false, client: { room: {} } };
  const dialog = createCollabDialog({ doc, state: {}, bridge, features: {}, g: {} }, wr, { renderCollabPeers() {} });
  dialog.install();
  return { doc, saved, rt, field: (id) => doc.getElementById(id) };
}

test('a settings save stores the cleaned fields, and a save that fails says so and keeps what was typed', async () => {
  const cases = [
    ['saved', () => ({ structuredContent: { config: {} } }), 'Collab settings saved ✓', 'https://rooms.example.org'],
    ['refused', () => ({ isError: true, content: [{ type: 'text', text: 'Disk full' }] }), 'Failed to save collab settings: Disk full', ' https://rooms.example.org/ '],
    ['bridge down', () => { throw new Error('IPC closed'); }, 'Failed to save collab settings: IPC closed', ' https://rooms.example.org/ '],
  ];
  for (const [name, answer, status, fieldAfter] of cases) {
    const d = dialogWith(answer);
    d.field('collabServerUrlInput').value = ' https://rooms.example.org/ ';
    d.field('collabNameInput').value = ' Ada ';
    d.field('collabColorInput').value = '#1e7e46';
    d.field('collabWasmBaseInput').value = '';
    d.field('btnSaveCollabSettings').click();
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(d.saved, [{ serverUrl: 'https://rooms.example.org', displayName: 'Ada', userColor: '#1e7e46', wasmAssetBaseUrl: '', recentRooms: ['r'] }], name);
    assert.equal(d.field('statusPill').textContent, status, name);
    assert.equal(d.field('collabServerUrlInput').value, fieldAfter, name);
  }
});
