// The names the shell offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  // Its own functions that other parts of the shell call by name.
  'renderFileTree', 'selectSettingsTab', 'closeWorkspaceFolder', 'showEmptyNotice',
  // The shell functions the PDF reader calls by name.
  'openSidebar', 'refreshPdfHeadBar', 'openLocalFile', 'openLocalFolder',
  // The presenter of the PDF on show, which the shell builds.
  'renderPresenterButton',
]);
