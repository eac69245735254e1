/**
 * The collaboration dialog: its three tabs, starting a room from the open
 * project, joining by clone or inside the page, the room panel with the
 * invite link and the peers, and the collaboration settings.
 */
import { showStatus, catalogText, structuredOf, toolErrorText, isChinese, translateUiText } from '../common/index.js';
import { newRoomId, newRoomKeyText } from './room_crypto.js';
import { buildInviteUrl, parseCollabInvite } from './invite.js';
import {
  cleanAddress, mergeCollabConfig, settingsFromFields, collabButtonLabel, collabRoomHint, DEFAULT_USER_COLOR,
} from './workbench_rules.js';

const TABS = { room: ['collabTabRoom', 'collabPanelRoom'], join: ['collabTabJoin', 'collabPanelJoin'], settings: ['collabTabSettings', 'collabPanelSettings'] };

/**
 * @param {object} ctx the workbench context
 * @param {object} wr the workbench room (createWorkbenchRoom)
 * @param {object} presence the presence view
 */
export function createCollabDialog(ctx, wr, presence) {
  const { doc, state, bridge, features, g } = ctx;
  const el = (id) => (ctx.els && ctx.els[id]) || doc.getElementById(id);
  const rt = wr.rt;

  function fillSettingsFields() {
    const s = rt.settings;
    const set = (id, v) => { const e = el(id); if (e) e.value = String(v === undefined || v === null ? '' : v); };
    set('collabServerUrlInput', s.serverUrl);
    set('collabNameInput', s.displayName);
    set('collabColorInput', s.userColor || DEFAULT_USER_COLOR);
    set('collabWasmBaseInput', s.wasmAssetBaseUrl);
  }

  function selectTab(tab) {
    const name = TABS[tab] ? tab : 'room';
    for (const [key, [tabId, panelId]] of Object.entries(TABS)) {
      el(tabId)?.classList.toggle('active', key === name);
      const panel = el(panelId);
      if (panel) panel.style.display = key === name ? '' : 'none';
    }
  }

  async function openCollabDialog(tab = 'room') {
    el('collabModal')?.classList.add('visible');
    selectTab(tab);
    try {
      const sc = structuredOf(await bridge.callServerTool({ name: 'get_collab_config', arguments: {} }));
      if (sc.config && typeof sc.config === 'object') rt.settings = mergeCollabConfig(rt.settings, sc.config);
    } catch (_) {
      // The page's settings stay.
    }
    fillSettingsFields();
    const clone = el('btnJoinCloneLocal');
    if (clone) clone.style.display = '';
    updateCollabButton();
  }

  function updateCollabButton() {
    const r = wr.client.room;
    const live = wr.inRoom();
    const button = el('btnCollab');
    if (button) {
      button.classList.toggle('live', live);
      const label = button.querySelector('.set-lbl') || button;
      const count = live && r.awareness ? r.awareness.getStates().size : 0;
      label.textContent = collabButtonLabel(catalogText('settings.collabRoom', 'Collab room'), live, count);
    }
    const idle = el('collabRoomIdleBox');
    const active = el('collabRoomActiveBox');
    if (idle) idle.style.display = live ? 'none' : '';
    if (active) active.style.display = live ? '' : 'none';
    if (live) {
      const invite = el('collabInviteInput');
      if (invite) invite.value = r.inviteUrl || '';
      const hint = el('collabRoomHint');
      if (hint) hint.textContent = collabRoomHint(rt.settings.serverUrl, r.serverBase, isChinese());
      presence.renderCollabPeers();
    }
  }

  function setText(id, text) {
    const e = el(id);
    if (e) e.textContent = text;
  }

  async function startRoom() {
    if (!state.path) {
      showStatus('Open a PDF / LaTeX project first', 2200);
      return;
    }
    const button = el('btnStartCollabRoom');
    if (button) button.disabled = true;
    setText('collabStartHint', translateUiText('Starting E2EE room...', '正在开启端到端加密房间…'));
    try {
      const keyB64 = newRoomKeyText(g.crypto);
      const roomId = newRoomId(g.crypto);
      const server = cleanAddress(rt.settings.serverUrl);
      setText('collabStartHint', translateUiText('Starting relay tunnel (~3-5s)...', '正在启动中继隧道（约 3-5 秒）…'));
      try {
        await bridge.callServerTool({ name: 'start_collab_relay', arguments: { noTunnel: false } });
      } catch (_) {
        // No relay runs in this system; a server address is needed anyway.
      }
      if (!server) throw new Error('No Collab Server URL available');
      const inviteUrl = buildInviteUrl(server, roomId, keyB64);
      await wr.join({ roomId, keyB64, serverBase: server, inviteUrl, seedFromLocal: true });
      setText('collabStartHint', '');
      showStatus('☁ E2EE Collab Room ready!', 2400);
    } catch (err) {
      setText('collabStartHint', 'Error: ' + ((err && err.message) || String(err)));
      showStatus('Failed to start Collab room', 2600);
    } finally {
      if (button) button.disabled = false;
      updateCollabButton();
    }
  }

  // The invite link typed into the join tab; null, with the reason shown, when it is not one.
  function typedInvite() {
    try {
      return parseCollabInvite(el('collabJoinUrlInput')?.value || '');
    } catch (err) {
      setText('collabJoinStatus', 'Join failed: ' + err.message);
      return null;
    }
  }

  async function joinByClone() {
    const parsed = typedInvite();
    if (!parsed) return;
    let picked;
    try {
      const answer = await bridge.callServerTool({ name: 'pick_local_folder', arguments: {} });
      if (toolErrorText(answer)) return;
      picked = structuredOf(answer);
    } catch (_) {
      return;
    }
    if (picked.cancelled || typeof picked.folderPath !== 'string' || !picked.folderPath) return;
    const joined = await joinWith('btnJoinCloneLocal', 'Connecting, decrypting & cloning project...',
      { ...parsed, cloneTargetFolder: picked.folderPath });
    if (!joined) return;
    const note = wr.client.room.cloneBackupMsg;
    if (note) showStatus(note, 8000);
    else showStatus('Cloned & synced project!', 2400);
  }

  async function joinInPage() {
    const parsed = typedInvite();
    if (parsed) await joinWith('btnJoinBrowserOnly', 'Joining room in browser...', parsed);
  }

  // Joins with `options`, its button held down meanwhile; closes the dialog
  // on success, else shows why in the join status. True once joined.
  async function joinWith(buttonId, progress, options) {
    const button = el(buttonId);
    if (button) button.disabled = true;
    setText('collabJoinStatus', progress);
    try {
      await wr.join(options);
      el('collabModal')?.classList.remove('visible');
      setText('collabJoinStatus', '');
      return true;
    } catch (err) {
      setText('collabJoinStatus', 'Join failed: ' + ((err && err.message) || String(err)));
      return false;
    } finally {
      if (button) button.disabled = false;
      updateCollabButton();
    }
  }

  async function disconnect() {
    if (!(await wr.confirmLeaveCollab({ allowDiscard: true }))) return;
    wr.client.leaveCollabRoom();
    showStatus('Disconnected from Collab room', 1800);
  }

  async function copyInvite() {
    const text = el('collabInviteInput')?.value || '';
    if (!text) return;
    const ok = await features.call('copyTextToClipboard', text);
    showStatus(ok ? 'Invite link copied!' : 'Copy failed', 1800);
  }

  async function saveSettings() {
    rt.settings = settingsFromFields(rt.settings, {
      serverUrl: el('collabServerUrlInput')?.value,
      displayName: el('collabNameInput')?.value,
      userColor: el('collabColorInput')?.value,
      wasmAssetBaseUrl: el('collabWasmBaseInput')?.value,
    });
    if (wr.inRoom()) wr.client.setOwnUser();
    let error = '';
    try {
      error = toolErrorText(await bridge.callServerTool({ name: 'save_collab_config', arguments: { ...rt.settings } }));
    } catch (err) {
      error = (err && err.message) || String(err);
    }
    // A save that did not reach the data folder says so; the page keeps the
    // settings for this session and the fields keep what was typed.
    if (error) {
      showStatus(`Failed to save collab settings: ${error}`, 4000);
      return;
    }
    fillSettingsFields();
    showStatus('Collab settings saved ✓', 1800);
  }

  function install() {
    for (const [key, [tabId]] of Object.entries(TABS)) el(tabId)?.addEventListener('click', () => selectTab(key));
    el('btnCloseCollabModal')?.addEventListener('click', () => el('collabModal')?.classList.remove('visible'));
    el('btnStartCollabRoom')?.addEventListener('click', startRoom);
    el('btnJoinCloneLocal')?.addEventListener('click', joinByClone);
    el('btnJoinBrowserOnly')?.addEventListener('click', joinInPage);
    el('btnDisconnectCollab')?.addEventListener('click', disconnect);
    el('btnCopyCollabInvite')?.addEventListener('click', copyInvite);
    el('btnSaveCollabSettings')?.addEventListener('click', saveSettings);
    const server = el('collabServerUrlInput');
    if (server) server.placeholder = catalogText('collab.serverUrlPlaceholder', server.placeholder || '');
    selectTab('room');
    updateCollabButton();
  }

  return { install, openCollabDialog, updateCollabButton, selectTab };
}
