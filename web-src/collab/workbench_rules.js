/**
 * What the workbench decides about a room, without the DOM or the room
 * itself: the settings a save keeps, the menu entry and the room panel's
 * hint, the host's upload plan, the clone's questions and messages, and the
 * editor's file list of a room.
 */
import { checkPeerRelPath, peerColor, PEER_PALETTE } from './peer_input.js';

export const DEFAULT_USER_COLOR = '#24588a';
/** Rooms need a server of their protocol; none is assumed until one is set. */
export const BUILT_IN_SERVER_URL = '';
export const DISK_WRITE_DELAY_MS = 750;
export const CONFLICTS_LISTED = 12;

const SETTING_KEYS = ['serverUrl', 'displayName', 'userColor', 'wasmAssetBaseUrl', 'recentRooms'];

/** @param {*} text @returns {string} trimmed, without trailing "/" */
export function cleanAddress(text) {
  return String(text === undefined || text === null ? '' : text).trim().replace(/\/+$/, '');
}

/**
 * The page's settings before the data folder's are read.
 * @param {() => number} [random]
 */
export function initialCollabSettings(random = Math.random) {
  return {
    serverUrl: BUILT_IN_SERVER_URL,
    displayName: '',
    userColor: PEER_PALETTE[Math.floor(random() * PEER_PALETTE.length) % PEER_PALETTE.length],
    wasmAssetBaseUrl: '',
    recentRooms: [],
  };
}

/**
 * The settings after `get_collab_config`: every key the answer holds wins.
 * @param {object} settings
 * @param {*} config
 */
export function mergeCollabConfig(settings, config) {
  const out = { ...settings };
  if (!config || typeof config !== 'object' || Array.isArray(config)) return out;
  for (const key of SETTING_KEYS) if (Object.prototype.hasOwnProperty.call(config, key)) out[key] = config[key];
  return out;
}

/**
 * The settings a save stores, from the dialog's fields.
 * @param {object} settings the current settings (their other keys are kept)
 * @param {{serverUrl: string, displayName: string, userColor: string, wasmAssetBaseUrl: string}} fields
 */
export function settingsFromFields(settings, fields) {
  return {
    ...settings,
    serverUrl: cleanAddress(fields.serverUrl),
    displayName: String(fields.displayName || '').trim(),
    userColor: peerColor(fields.userColor, DEFAULT_USER_COLOR),
    wasmAssetBaseUrl: cleanAddress(fields.wasmAssetBaseUrl),
  };
}

/**
 * The menu entry's label: in a room with the number of presence states,
 * at least 1 (the own one may not be counted yet).
 */
export function collabButtonLabel(base, inRoom, presenceCount) {
  if (!inRoom) return base;
  return `${base} (${Math.max(1, Number(presenceCount) || 0)})`;
}

/**
 * @param {string} address
 * @returns {boolean} true when the address names this computer (loopback)
 */
export function isLoopbackAddress(address) {
  let host = '';
  try {
    host = new URL(cleanAddress(address)).hostname.toLowerCase();
  } catch (_) {
    return false;
  }
  host = host.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host.endsWith('.localhost') || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}

/**
 * The room panel's hint: the room server that the room runs on, by its
 * address; one on this computer cannot be reached by anyone else.
 * @param {string} serverUrl the configured server
 * @param {string} serverBase the server of the joined room
 * @param {boolean} [zh]
 */
export function collabRoomHint(serverUrl, serverBase, zh = false) {
  const address = cleanAddress(serverBase) || cleanAddress(serverUrl);
  if (isLoopbackAddress(address)) {
    return zh
      ? `已连接到本机上的房间服务器 ${address}。其他电脑无法访问这个地址，所以这个邀请链接只能在本机使用。`
      : `Connected to the room server at ${address} on this computer. Other computers cannot reach this address, so the invite link works only here.`;
  }
  return zh
    ? `已连接到房间服务器 ${address}。房间和它的文件保存在这台服务器上；所有协作者编辑权限相同，你的电脑离线时也可以继续编辑。`
    : `Connected to the room server at ${address}. The room and its files are kept on that server; collaborators have equal edit permissions, also while your PC is offline.`;
}

/**
 * What the host uploads from `list_project_sync_manifest`.
 * @param {*} manifest structuredContent
 * @returns {{projectRoot: string, mainTex: string|null, projectName: string|null, texts: string[], binaries: string[]}}
 */
export function hostUploadPlan(manifest) {
  const m = manifest && typeof manifest === 'object' ? manifest : {};
  const items = Array.isArray(m.items) ? m.items : [];
  const pick = (kind) => items
    .filter((it) => it && it.kind === kind && checkPeerRelPath(it.relPath).ok)
    .map((it) => it.relPath);
  return {
    projectRoot: typeof m.projectRoot === 'string' ? m.projectRoot : '',
    mainTex: typeof m.mainTex === 'string' && m.mainTex ? m.mainTex : null,
    projectName: typeof m.projectRootName === 'string' && m.projectRootName ? m.projectRootName : null,
    texts: pick('text'),
    binaries: pick('binary'),
  };
}

/**
 * The question before a clone replaces differing files.
 * @param {string[]} conflicts
 * @param {boolean} zh
 */
export function cloneConflictMessage(conflicts, zh) {
  const listed = conflicts.slice(0, CONFLICTS_LISTED).map((p) => '  • ' + p);
  if (conflicts.length > CONFLICTS_LISTED) listed.push(`  … (+${conflicts.length - CONFLICTS_LISTED})`);
  const lines = zh
    ? [`这个文件夹里已有 ${conflicts.length} 个文件和房间里的版本不同：`, '', ...listed, '',
      '继续的话会被房间版本替换。你现在的文件会先备份到此文件夹下的 .kestrova-backup/。', '',
      '要继续吗？（取消后可改选一个空文件夹）']
    : [`This folder already has ${conflicts.length} file(s) that differ from the room's version:`, '', ...listed, '',
      "They will be replaced by the room's version. Your current copies are backed up first to .kestrova-backup/ in this folder.", '',
      'Continue? (Cancel to choose an empty folder instead.)'];
  return lines.join('\n');
}

export const CLONE_CANCELLED = ['Cancelled — no files were changed.', '已取消，没有改动任何文件。'];

/**
 * The clone's note about replaced files, '' when none was backed up.
 * @param {*} result structuredContent of the real run
 * @param {boolean} zh
 */
export function cloneBackupMessage(result, zh) {
  const n = Number(result && result.backedUpFiles) || 0;
  if (n <= 0) return '';
  const dir = String((result && result.backupDir) || '');
  return zh ? `已把 ${n} 个被替换的文件备份到 ${dir}` : `Backed up ${n} replaced file(s) to ${dir}`;
}

const extOf = (rel) => {
  const base = rel.split('/').pop();
  const dot = base.lastIndexOf('.');
  return dot > 0 || (dot === 0 && base.length > 1) ? '.' + base.slice(dot + 1).toLowerCase() : '.tex';
};

/**
 * The editor's file list of a room.
 * @param {Array<[string, number]>} entries relPath and text length of every entry of "files"
 * @param {*} metaMainTex "meta"."mainTex"
 * @param {number} nowSeconds
 * @returns {{files: object[], mainTex: string|null, hasTex: boolean}}
 */
export function roomFileList(entries, metaMainTex, nowSeconds) {
  const main = typeof metaMainTex === 'string' && metaMainTex ? metaMainTex : null;
  const files = entries
    .filter(([rel]) => checkPeerRelPath(rel).ok)
    .map(([relPath, size]) => ({
      relPath, name: relPath.split('/').pop(), ext: extOf(relPath), size, mtime: nowSeconds, isMain: relPath === main,
    }));
  files.sort((a, b) => (a.isMain !== b.isMain ? (a.isMain ? -1 : 1) : a.relPath.localeCompare(b.relPath)));
  return { files, mainTex: main || (files[0] ? files[0].relPath : null), hasTex: files.length > 0 };
}

/**
 * The smallest change that turns `from` into `to`: one deletion and one
 * insertion at the first differing place, so a disk text merged into a
 * shared text leaves the peers' cursors elsewhere in place.
 * @returns {{index: number, remove: number, insert: string}|null} null when equal
 */
export function textChange(from, to) {
  if (from === to) return null;
  let start = 0;
  const max = Math.min(from.length, to.length);
  while (start < max && from.charCodeAt(start) === to.charCodeAt(start)) start += 1;
  let endFrom = from.length;
  let endTo = to.length;
  while (endFrom > start && endTo > start && from.charCodeAt(endFrom - 1) === to.charCodeAt(endTo - 1)) {
    endFrom -= 1;
    endTo -= 1;
  }
  return { index: start, remove: endFrom - start, insert: to.slice(start, endTo) };
}

export const LEAVE_TEXT = Object.freeze({
  ask: ['Some collaboration edits are unsynced. Leave and discard those changes?', '还有编辑未同步。确定放弃这些协作改动并退出？'],
  wait: ['Collaboration edits are still waiting to sync. Reconnect before leaving.', '还有协作编辑未同步，请等连接恢复后再退出。'],
});
