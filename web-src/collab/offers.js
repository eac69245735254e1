// The names the collaboration area offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'openCollabDialog', 'updateCollabButton', 'applyCollabConfig', 'confirmLeaveCollab',
  'collabPendingWrites', 'leaveCollabRoom', 'collabRoomConnected', 'collabSharedText',
  'collabAddFile', 'collabMergeDiskText', 'collabProjectFiles', 'collabShareAnnotation',
  'collabEditorExtensions', 'rebindEditorToRoom', 'refreshRoomFileList', 'scheduleRoomDiskWrite',
]);
