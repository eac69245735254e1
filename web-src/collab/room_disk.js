/**
 * Which of a room's files may go to the local disk, and where. Remote files
 * are written only into the folder this page brought into the room (the
 * project it started the room from, or the folder it cloned the room into),
 * and only while that folder is the open project: a room joined in the page
 * alone writes nothing into whatever project happens to be open. Every path
 * comes from a peer and is checked before any tool sees it.
 */
import { checkPeerRelPath, isValidAssetHash } from './peer_input.js';

const DEFAULT_MAIN_TEX = 'main.tex';
const folderKey = (p) => (typeof p === 'string' ? p.trim().replace(/\/+$/, '') : '');

/**
 * The folder remote files may be written into, fixed when the room is joined.
 * @param {{seedFromLocal?: boolean, projectRoot?: string, cloneFolder?: string}} join
 *   projectRoot: the started project's folder; cloneFolder: the folder the clone wrote
 * @returns {string|null} null for a join inside the page only
 */
export function roomDiskFolder({ seedFromLocal, projectRoot, cloneFolder }) {
  if (folderKey(cloneFolder)) return folderKey(cloneFolder);
  if (seedFromLocal && folderKey(projectRoot)) return folderKey(projectRoot);
  return null;
}

/**
 * The folder a clone wrote, as the open project will name it: the back end
 * answers the clone's PDF inside the chosen folder with links resolved, and
 * the workbench opens that path, so a folder chosen through a link is
 * compared by where it really is.
 * @param {*} answer what "init_collab_project_folder" answered
 * @param {string} chosenFolder the folder the user chose
 */
export function clonedFolder(answer, chosenFolder) {
  const pdf = answer && typeof answer.path === 'string' ? answer.path : '';
  const cut = pdf.lastIndexOf('/');
  return cut > 0 ? pdf.slice(0, cut) : chosenFolder;
}

/**
 * @param {string|null} diskFolder from roomDiskFolder
 * @param {string|null} openProjectRoot the folder of the project open in the workbench
 * @param {*} relPath the room's key of the file
 * @returns {{ok: true, relPath: string} | {ok: false, error: string}}
 */
export function mayWriteRemoteFile(diskFolder, openProjectRoot, relPath) {
  if (!diskFolder || folderKey(openProjectRoot) !== diskFolder) {
    return { ok: false, error: 'The open project is not the folder of this room.' };
  }
  return checkPeerRelPath(relPath);
}

/**
 * What a clone writes: the room's texts and stored files whose paths check,
 * and the main file.
 * @param {Iterable<[string, {toString(): string}]>} files entries of "files"
 * @param {Iterable<[string, *]>} assets entries of "assets"
 * @param {*} metaMainTex "meta"."mainTex"
 * @returns {{textFiles: Object<string, string>, assets: {relPath: string, sha: string}[], mainTex: string, refused: string[]}}
 */
export function cloneSelection(files, assets, metaMainTex) {
  const textFiles = {};
  const picked = [];
  const refused = [];
  for (const [relPath, text] of files) {
    if (checkPeerRelPath(relPath).ok && text && typeof text.toString === 'function') textFiles[relPath] = text.toString();
    else refused.push(String(relPath));
  }
  for (const [relPath, entry] of assets) {
    const sha = entry && typeof entry === 'object' ? entry.sha : undefined;
    if (!sha) continue;
    if (checkPeerRelPath(relPath).ok && isValidAssetHash(sha)) picked.push({ relPath, sha });
    else refused.push(String(relPath));
  }
  const first = Object.keys(textFiles)[0];
  const mainTex = checkPeerRelPath(metaMainTex).ok ? metaMainTex : first || DEFAULT_MAIN_TEX;
  return { textFiles, assets: picked, mainTex, refused };
}

/**
 * The texts a remote transaction changed, from the deep events of "files":
 * keys added or replaced that are still in the map, and texts edited inside.
 * @param {object[]} events the events of `yfiles.observeDeep`
 * @param {*} origin the transaction's origin
 * @param {{has(key: string): boolean}} yfiles
 * @returns {string[]}
 */
export function remoteChangedFiles(events, origin, yfiles) {
  if (origin !== 'remote') return [];
  const out = new Set();
  for (const event of events) {
    if (event.target === yfiles) {
      for (const key of event.keysChanged) if (yfiles.has(key)) out.add(key);
    } else if (event.path.length && typeof event.path[0] === 'string') {
      out.add(event.path[0]);
    }
  }
  return [...out];
}

/**
 * The stored files a remote transaction changed in "assets", with a hash of
 * the right form.
 * @param {{keysChanged: Set<string>}} event the event of `yassets.observe`
 * @param {*} origin
 * @param {{get(key: string): *}} yassets
 * @returns {{relPath: string, sha: string}[]}
 */
export function remoteChangedAssets(event, origin, yassets) {
  if (origin !== 'remote') return [];
  const out = [];
  for (const relPath of event.keysChanged) {
    const entry = yassets.get(relPath);
    if (entry && typeof entry === 'object' && isValidAssetHash(entry.sha)) out.push({ relPath, sha: entry.sha });
  }
  return out;
}
