export { collabLibrary, createSharedText } from './yjs.js';
export { createCollabRoomClient, ROOM_TIMING, ROOM_TEXT } from './room_client.js';
export { createPageRoomClient } from './page_room.js';
export { newRoomId, newRoomKeyText, assetHash } from './room_crypto.js';
export { buildInviteUrl, parseCollabInvite } from './invite.js';
export {
  isValidRoomId, isValidAssetHash, peerColor, peerName, checkPeerRelPath, sanitizePeerStates, PEER_NAME_MAX, PEER_PALETTE,
} from './peer_input.js';
export {
  currentPdfView, pointerOnPage, createViewPublisher, peerIdentity, peerPdfView, laserPlacements,
  followAfterPresence, followScrollTarget, toggleFollow, peerChips, followBarModel, PRESENCE_TIMING,
} from './presence.js';
export {
  roomDiskFolder, mayWriteRemoteFile, cloneSelection, remoteChangedFiles, remoteChangedAssets,
} from './room_disk.js';
export { installCollabArea } from './install.js';
